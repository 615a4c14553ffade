#pragma once

#include <juce_core/juce_core.h>

// The native settings store: one JSON file per user that keeps the page's "quillmere-" settings for
// every instance of the plug-in in every host program. The page gets a filtered copy of it as
// window.QM_NATIVE_STORE before its own scripts run, and writes one setting at a time.

// "Tarvenhold/Quillmere Plugin/page-settings.json" in the user's application-data folder (on Linux
// the configuration folder, normally ~/.config). Missing folders are made first; a failure to make
// them is ignored.
juce::File nativeStoreFile();

// The file's JSON object with all its properties; an empty object when the file is missing,
// unreadable or holds anything but an object. Never writes.
juce::var readNativeStore (const juce::File& file = nativeStoreFile());

// A key the store accepts: "quillmere-" then lower-case letters, digits and "-", 64 characters at most.
bool isNativeStoreKey (const juce::String& key);

// The longest value a write accepts, in characters (code points).
inline constexpr int maxNativeStoreValueLength = 65536;

// Reads the file again, sets one key and replaces the whole file through a temporary file. False,
// with the file untouched, when the key breaks the key rules, the value is not a string, or the
// file could not be replaced. A value that is too long is refused too, and any older value of its
// key is taken out of the file, so that it no longer hides the newer one the page keeps in its own
// storage. Writers in one process, and in other processes, take turns through a lock file next to
// the settings file; a writer that cannot have the lock within 40 ms (a write holds it for a few)
// gives up and answers false, with the file untouched, so the interface never waits longer.
bool writeNativeStoreValue (const juce::String& key, const juce::var& value, const juce::File& file = nativeStoreFile());

// The user script that defines window.QM_NATIVE_STORE: the store's properties whose key follows the
// key rules and whose value is a string, as one line of JSON in which every "<" is written "\u003c".
juce::String nativeStoreScript (const juce::File& file = nativeStoreFile());
