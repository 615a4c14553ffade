#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Replaces a file's whole content without ever leaving a half-written file in its place: the
// bytes go to a new temporary file in the same folder, which is flushed to disk and then renamed
// over the file. False when any step fails; the old file (if any) then stays as it was and the
// temporary file is removed.
bool replaceFileContent (const juce::File& file, const void* data, size_t size);

// The same, for a file named `name` inside the folder open as `folderFd` (a name without slashes).
bool replaceFileContentAt (int folderFd, const juce::String& name, const void* data, size_t size);
