#include "FileReplace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <string>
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

// Gives the new file the old one's owner, group and permission bits. The owner and group are set
// first, since changing them may clear bits; a group that cannot be kept loses its rights.
void keepOwnerAndMode (int fd, const struct stat& old)
{
    auto mode = old.st_mode & 0777;

    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        if (::fchown (fd, old.st_uid, old.st_gid) != 0 && ::fchown (fd, (uid_t) -1, old.st_gid) != 0)
            mode &= ~(mode_t) 070;

    ::fchmod (fd, mode);
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
}

// The path with its last part's symbolic links followed to the file they end at (which need not
// exist yet); nothing for a loop or a chain longer than the system allows.
std::optional<std::string> followLinks (std::string path)
{
    for (int hops = 0; hops <= 40; ++hops)
    {
        struct stat info {};

        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return path;

        char target[PATH_MAX];
        const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);

        if (length <= 0)
            return std::nullopt;

        const std::string next (target, (size_t) length);
        path = next.front() == '/' ? next : folderOf (path) + "/" + next;
    }

    return std::nullopt;
}
} // namespace

bool replaceFileContentAt (int folderFd, const juce::String& name, const void* data, size_t size)
{
    if (folderFd < 0 || name.isEmpty() || name.containsChar ('/') || name == "." || name == "..")
        return false;

    struct stat old {};
    const bool existed = ::fstatat (folderFd, name.toRawUTF8(), &old, AT_SYMLINK_NOFOLLOW) == 0;

    if (existed && ! S_ISREG (old.st_mode) && ! S_ISLNK (old.st_mode))
        return false; // a folder, FIFO, device or socket is not a file of ours to replace

    const auto temporary = temporaryName();
    const int fd = ::openat (folderFd, temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

    if (fd < 0)
        return false;

    bool ok = writeAll (fd, static_cast<const char*> (data), size);

    if (existed && S_ISREG (old.st_mode))
        keepOwnerAndMode (fd, old);

    ok = (::fsync (fd) == 0) && ok;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::renameat (folderFd, temporary.toRawUTF8(), folderFd, name.toRawUTF8()) == 0;

    if (! ok)
        ::unlinkat (folderFd, temporary.toRawUTF8(), 0);
    else
        ::fsync (folderFd); // the rename itself reaches the disk

    return ok;
}

bool replaceFileContent (const juce::File& file, const void* data, size_t size)
{
    const auto target = followLinks (file.getFullPathName().toStdString());

    if (! target)
        return false;

    const int folderFd = ::open (folderOf (*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd < 0)
        return false;

    const auto name = juce::String::fromUTF8 (target->c_str()).fromLastOccurrenceOf ("/", false, false);
    const bool ok = replaceFileContentAt (folderFd, name, data, size);
    ::close (folderFd);
    return ok;
}
