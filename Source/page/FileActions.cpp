#include "FileActions.h"

#include "util/Base64Data.h"
#include "DetachedProcess.h"
#include "FileReplace.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Opens the folder, making it with owner-only permissions when missing. -1 when it is a symbolic
// link or not a folder, belongs to another user, or is open to others and cannot be closed to them.
int openPrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    ::mkdir (path.toRawUTF8(), 0700);

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return -1;

    struct stat info {};
    const bool mine = ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();

    if (mine && ((info.st_mode & 077) == 0 || ::fchmod (fd, 0700) == 0))
        return fd;

    ::close (fd);
    return -1;
}

// A folder, not a symbolic link, that belongs to this user and that no one else may enter.
bool isPrivateFolder (const juce::String& path)
{
    struct stat info {};
    return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Fills the block from the stream. One read may deliver less than was asked (a network or FUSE
// file system does), so it reads on until the block is full; false when the file ends first.
bool readExactly (juce::InputStream& in, juce::MemoryBlock& bytes)
{
    auto* out = static_cast<char*> (bytes.getData());

    for (size_t done = 0; done < bytes.getSize();)
    {
        const int got = in.read (out + done, (int) std::min<size_t> (bytes.getSize() - done, 1 << 20));

        if (got <= 0)
            return false;

        done += (size_t) got;
    }

    return true;
}
} // namespace

juce::String safeName (const juce::String& name)
{
    auto safe = name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -_.()").trim();

    if (safe.isEmpty() || safe.startsWithChar ('.'))
        safe = "Quillmere.mid";

    return safe.substring (0, 120);
}

juce::File makeDragFolder (const juce::String& runtimeFolder, const juce::File& temporaryFolder)
{
    if (juce::File::isAbsolutePath (runtimeFolder) && isPrivateFolder (runtimeFolder))
    {
        const auto folder = juce::File (runtimeFolder).getChildFile ("Quillmere");
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);

        if (isPrivateFolder (folder.getFullPathName()))
            return folder;
    }

    auto name = (temporaryFolder.getFullPathName() + "/Quillmere-" + juce::String (::geteuid()) + "-XXXXXX").toStdString();

    if (::mkdtemp (name.data()) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (name.c_str()));
}

juce::File dragFolder()
{
    static juce::File made;

    if (made == juce::File() || ! isPrivateFolder (made.getFullPathName()))
    {
        const auto* runtime = ::getenv ("XDG_RUNTIME_DIR");
        made = makeDragFolder (runtime != nullptr ? juce::String::fromUTF8 (runtime) : juce::String(),
                               juce::File::getSpecialLocation (juce::File::tempDirectory));
    }

    return made;
}

juce::File writeDragFile (const juce::File& dragFolder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const int folderFd = openPrivateFolder (dragFolder);

    if (folderFd < 0)
        return {};

    const auto fileName = safeName (name);
    const bool written = replaceFileContentAt (folderFd, fileName, bytes.getData(), bytes.getSize());
    ::close (folderFd);
    return written ? dragFolder.getChildFile (fileName) : juce::File();
}

bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    return replaceFileContent (file, bytes.getData(), bytes.getSize());
}

juce::File saveStartFolder (const juce::File& music, const juce::File& home)
{
    return music.isDirectory() ? music : home;
}

juce::File saveStartFile (const juce::String& name)
{
    return saveStartFolder (juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                            juce::File::getSpecialLocation (juce::File::userHomeDirectory))
        .getChildFile (safeName (name));
}

juce::String savePattern (const juce::String& name)
{
    return "*" + saveStartFile (name).getFileExtension();
}

juce::var readKitFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    const auto limit = extension == ".mxgrp" ? maxGroupFileBytes : extension == ".vstpreset" ? maxPresetFileBytes : 0;
    const auto size = file.getSize();

    if (limit == 0 || ! file.existsAsFile() || size < 1 || size > limit)
        return juce::String();

    juce::FileInputStream in (file);
    juce::MemoryBlock bytes ((size_t) size);

    if (! in.openedOk() || ! readExactly (in, bytes))
        return juce::String();

    char extra = 0;
    if (in.read (&extra, 1) != 0)
        return juce::String(); // the file grew while it was read: not the file that was measured

    auto* answer = new juce::DynamicObject();
    answer->setProperty ("name", file.getFileName());
    answer->setProperty ("data", encodeBase64 (bytes.getData(), bytes.getSize()));
    return answer;
}

bool isSecureWebAddress (const juce::String& address)
{
    return address.startsWith ("https://");
}

void openWebAddress (const juce::String& address)
{
    startDetachedProcess ({ "xdg-open", address });
}
