#include "FileReplace.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool writeAll (int fd, const char* bytes, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

// A hidden temporary name no other writer uses (the process, a counter and a random part), short
// enough for any folder whatever the length of the final name.
juce::String temporaryName()
{
    static std::atomic<juce::uint32> counter { 0 };
    return ".quillmere-" + juce::String (getpid()) + "-" + juce::String (++counter) + "-"
           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp";
}
} // namespace

bool replaceFileContentAt (int folderFd, const juce::String& name, const void* data, size_t size)
{
    if (folderFd < 0 || name.isEmpty() || name.containsChar ('/') || name == "." || name == "..")
        return false;

    const auto temporary = temporaryName();
    const int fd = ::openat (folderFd, temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

    if (fd < 0)
        return false;

    bool ok = writeAll (fd, static_cast<const char*> (data), size);
    ok = (::fsync (fd) == 0) && ok;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::renameat (folderFd, temporary.toRawUTF8(), folderFd, name.toRawUTF8()) == 0;

    if (! ok)
        ::unlinkat (folderFd, temporary.toRawUTF8(), 0);

    return ok;
}

bool replaceFileContent (const juce::File& file, const void* data, size_t size)
{
    const int folderFd = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd < 0)
        return false;

    const bool ok = replaceFileContentAt (folderFd, file.getFileName(), data, size);
    ::close (folderFd);
    return ok;
}
