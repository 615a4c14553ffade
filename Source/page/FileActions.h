#pragma once

#include <juce_core/juce_core.h>

// What the page's file and link functions do on disk and with the system, without the window:
// names made safe, the private drag folder, whole-file writes, kit files read back, and web
// addresses handed to the system's opener.

// A file name from the page made safe: only A-Z, a-z, 0-9, space, "-", "_", ".", "(" and ")" are
// kept, white space is trimmed at both ends, an empty name or one beginning with "." becomes
// "Quillmere.mid", and the result is cut to 120 characters.
juce::String safeName (const juce::String& name);

// Makes the drag folder, private to this user, and returns it; an empty File when none can be made.
// It is "Quillmere" inside the user's runtime folder `runtimeFolder` (normally $XDG_RUNTIME_DIR) when
// that is a folder of this user's that no one else may enter; else a fresh folder
// "Quillmere-<user id>-XXXXXX" made in `temporaryFolder` under a name no one can guess or take first.
juce::File makeDragFolder (const juce::String& runtimeFolder, const juce::File& temporaryFolder);

// This process's drag folder, made on first use from $XDG_RUNTIME_DIR or the system's temporary
// folder and made again when it has gone or is no longer private; an empty File when none can be made.
juce::File dragFolder();

// Writes a file of the page into the drag folder under safeName (name), replacing a file of that
// name, and returns it; an empty File on failure. The folder is made private to the user (owner-only
// permissions) when it is missing; a folder that is a symbolic link, belongs to another user or
// cannot be made private is refused.
juce::File writeDragFile (const juce::File& dragFolder, const juce::String& name, const juce::MemoryBlock& bytes);

// Writes the bytes as the file's whole new content, through a temporary file renamed over it.
bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes);

// The Save dialog's start: safeName (name) in the user's Music folder, or in the home folder when
// there is no Music folder (a dialog opened in a missing folder saves nowhere), and its pattern: "*"
// followed by that name's extension ("*" alone for a name without one).
juce::File saveStartFolder (const juce::File& music, const juce::File& home);
juce::File saveStartFile (const juce::String& name);
juce::String savePattern (const juce::String& name);

// The largest kit files: ".mxgrp" 4 MiB, ".vstpreset" 16 MiB.
inline constexpr juce::int64 maxGroupFileBytes = 4 * 1024 * 1024;
inline constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;

// The kit answer for a chosen file: {name, data (base64)}, or an empty text when the file has the
// wrong extension, is a folder, is empty, is too big for its kind or cannot be read whole.
juce::var readKitFile (const juce::File& file);

// True only for an address that begins "https://" exactly.
bool isSecureWebAddress (const juce::String& address);

// Hands an address to the system's opener (xdg-open) as one argument, with no shell in between.
void openWebAddress (const juce::String& address);
