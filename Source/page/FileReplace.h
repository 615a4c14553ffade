#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Replaces a file's whole content without ever leaving a half-written file in its place: the
// bytes go to a new temporary file in the same folder, which is flushed to disk and then renamed
// over the file. False when any step fails; the old file (if any) then stays as it was and the
// temporary file is removed. A write larger than the process's file size limit is refused before
// anything is written. A writer locks its temporary file until the file has taken its place (or is
// gone); temporary files that no writer holds any more (killed, or the machine stopped) are removed
// by the next replacement in the folder, whichever PID namespace or machine shared the folder.
// Where the file system has no working locks they stay.
//
// The new file keeps what the old one had: its permission bits and, where this process may set
// them, its owner and group (a group it cannot keep takes the group's rights away rather than
// hand them to its own group). Until then the temporary file is open to the old file's owner
// alone, so the new content is never readable by anyone the old file kept out. A symbolic link (or a chain of them) is followed: the file it
// points to is replaced and the link stays a link. A path that ends in anything but a regular
// file (a folder, a FIFO, a device), or in a loop of links, is refused. Other hard links to the
// old file keep the old content: the rename gives this name a new file, which is what keeps the
// replacement whole.
bool replaceFileContent (const juce::File& file, const void* data, size_t size);

// The same, for a file named `name` inside the folder open as `folderFd` (a name without slashes).
// Here a symbolic link of that name is replaced itself, never followed.
bool replaceFileContentAt (int folderFd, const juce::String& name, const void* data, size_t size);
