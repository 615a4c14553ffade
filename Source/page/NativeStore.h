#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <utility>
#include <vector>

// The native settings store: one JSON file per user that keeps the page's "quillmere-" settings for
// every instance of the plug-in in every host program. The page gets a filtered copy of it as
// window.QM_NATIVE_STORE before its own scripts run, and writes one setting at a time.
//
// What the store does not use is never lost. A write rewrites only the members it changes: every
// other member keeps its text as it stood, however deep, long or odd its value. Only a regular
// file of at most maxNativeStoreFileBytes is read, opened so that a FIFO, a device or a link to
// one can neither block nor feed endless bytes:
// - a missing file, or one of white space only, is an empty store;
// - a regular file that is too large or is not one JSON object is unreadable: it reads as an empty
//   store, and the next write that changes anything first moves it aside, whole, to
//   "<name>.unreadable" (or ".unreadable-2" and so on up to 9) next to it, then starts a new file;
// - anything else (a folder, a FIFO, a device, a file this user may not read, a loop of links)
//   reads as an empty store and is never touched: writes answer false.
// A write never makes the file too large to read: a store that would outgrow the limit in the
// multi-line form is written on one line, and one that would outgrow it even so is refused; the
// older values of the keys it set are then taken out, as for a value too long.
//
// A key that stands more than once counts once, in its first place, with its last value, as the
// page's JSON.parse reads it: in the store script, and in the file a write leaves.
//
// Behind this header, by concern: NativeStoreFile (finding and reading the file, setting an
// unreadable one aside), NativeStoreLock (writers taking turns), NativeStoreKeys (the key rules and
// the rule above), NativeStoreRewrite (a write's new text), NativeStoreScript (the page's copy),
// NativeStoreRead (the store as a value); NativeStore.cpp holds the value rules and the write's steps.

// "Tarvenhold/Quillmere Plugin/page-settings.json" in the user's application-data folder (on Linux
// the configuration folder, normally ~/.config). Missing folders are made first; a failure to make
// them is ignored.
juce::File nativeStoreFile();

// The largest settings file read: far above what the page's settings fill.
inline constexpr juce::int64 maxNativeStoreFileBytes = 4 * 1024 * 1024;

// The file's JSON object with every property the JSON reader takes; an empty object when the file
// is missing, unreadable or holds anything but an object. Never writes. Nothing in the plug-in reads
// the store this way (the write and the store script take the file's members as text); tests look
// into the file through it.
juce::var readNativeStore (const juce::File& file = nativeStoreFile());

// The longest value a write accepts, in characters (code points).
inline constexpr int maxNativeStoreValueLength = 65536;

// The longest store script: twice the largest file in its plainest form.
inline constexpr size_t maxNativeStoreScriptBytes = 2 * (size_t) maxNativeStoreFileBytes;

// What the key and value rules make of one key's write: refused (the key breaks the key rules or the
// value is not a string), too long (refused too, and the key's older value is taken out of the file, so
// that it no longer hides the newer one the page keeps in its own storage), or accepted.
enum class NativeStoreValue
{
    refused,
    tooLong,
    accepted,
};

NativeStoreValue checkNativeStoreValue (const juce::String& key, const juce::var& value);

// Changes to the file, in order: a key and its new string value, or a void value to take the key out.
using NativeStoreChanges = std::vector<std::pair<juce::String, juce::var>>;

enum class NativeStoreWrite
{
    written, // the file holds the changes (or needed none)
    failed,  // the file could not be replaced, is not one to touch, or the lock cannot be taken
             // whoever holds it; the file stays as it was
    busy,    // another writer held the lock past the wait; nothing was done
};

// Reads the file again, applies the changes and replaces the whole file through a temporary file.
// Writers in one process, and in other processes, take turns through a lock file next to the
// settings file; one that cannot have the lock within `lockWait` answers busy without waiting more.
// Without the lock nothing is written: a lock that cannot be taken at all fails the write.
NativeStoreWrite writeNativeStore (const juce::File& file, const NativeStoreChanges& changes,
                                   std::chrono::milliseconds lockWait = std::chrono::milliseconds (40));

// The user script that defines window.QM_NATIVE_STORE: the store's properties whose key follows the
// key rules and whose value is a string, as one line of JSON in which every "<" is written "\u003c".
// `waiting` are accepted writes that have not reached the file yet; they stand over its values.
//
// The script is at most maxNativeStoreScriptBytes long, whatever the file holds (a file of 4 MiB
// could make one six times as long, and a script too large to hand over keeps the page from loading
// at all): a value longer than any write accepts (its text in the script longer than that of
// maxNativeStoreValueLength characters beyond the basic plane), or one that would take the script
// past its bound, is left out as unreadable, and the page falls back to its own copy of that key.
juce::String nativeStoreScript (const juce::File& file = nativeStoreFile(), const NativeStoreChanges& waiting = {});
