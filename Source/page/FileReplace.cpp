#include "FileReplace.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/resource.h>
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
constexpr std::string_view temporaryPrefix = ".quillmere-", temporarySuffix = ".tmp";

juce::String temporaryName()
{
    static std::atomic<juce::uint32> counter { 0 };
    return juce::String (temporaryPrefix.data()) + juce::String (getpid()) + "-" + juce::String (++counter) + "-"
           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + juce::String (temporarySuffix.data());
}

// The process that wrote a temporary file of the name temporaryName() gives, or 0 for any other name.
pid_t writerOfTemporary (std::string_view name)
{
    if (! name.starts_with (temporaryPrefix) || ! name.ends_with (temporarySuffix))
        return 0;

    // The process, the counter and the random part, with "-" between them.
    const auto middle = name.substr (temporaryPrefix.size(), name.size() - temporaryPrefix.size() - temporarySuffix.size());
    const auto firstDash = middle.find ('-'), secondDash = middle.find ('-', firstDash + 1);

    if (secondDash == std::string_view::npos)
        return 0;

    const auto process = middle.substr (0, firstDash), counter = middle.substr (firstDash + 1, secondDash - firstDash - 1),
               random = middle.substr (secondDash + 1);
    const auto consistsOf = [] (std::string_view part, std::string_view allowed)
    {
        return ! part.empty() && part.find_first_not_of (allowed) == std::string_view::npos;
    };

    pid_t pid = 0;
    const auto [end, error] = std::from_chars (process.data(), process.data() + process.size(), pid);
    const bool named = error == std::errc() && end == process.data() + process.size() && consistsOf (process, "0123456789")
                       && consistsOf (counter, "0123456789") && consistsOf (random, "0123456789abcdef");
    return named ? pid : 0;
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder still stands for `file`.
bool stillNamed (int folderFd, const char* name, const struct stat& file)
{
    struct stat now {};
    return ::fstatat (folderFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile (now, file);
}

// Removes the temporary file `name` if no writer anywhere holds its lock: a writer locks its own
// temporary file from its making until the file has taken its place, and the kernel (or, on a
// network folder, the server) drops that lock when the writer ends, whichever PID namespace or
// machine it ran in. Only a regular file is opened, never through a link, and it is removed only
// while its name still stands for the file whose lock was had; a file system whose locks fail keeps
// its files.
void removeIfUnlocked (int folderFd, const char* name)
{
    struct stat named {};

    if (::fstatat (folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (named.st_mode))
        return;

    const int fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return;

    // A shared lock is enough to tell, and all that a file open for reading may take on a network folder.
    struct stat opened {};
    if (::fstat (fd, &opened) == 0 && sameFile (opened, named) && ::flock (fd, LOCK_SH | LOCK_NB) == 0
        && stillNamed (folderFd, name, opened))
        ::unlinkat (folderFd, name, 0);

    ::close (fd);
}

// Removes the temporary files left in the folder by writes that never finished (their process was
// killed or the machine stopped): only regular files of this code's own naming that no writer holds.
// A process of the number in the name that runs in this PID namespace may be a writer that holds no
// lock (an older version, a file system without locks), so its files stay too.
void removeAbandonedTemporaries (int folderFd)
{
    const int listFd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto* folder = listFd >= 0 ? ::fdopendir (listFd) : nullptr;

    if (folder == nullptr)
    {
        if (listFd >= 0)
            ::close (listFd);
        return;
    }

    while (const auto* entry = ::readdir (folder))
    {
        const auto writer = writerOfTemporary (entry->d_name);

        if (writer > 0 && writer != ::getpid() && ::kill (writer, 0) != 0 && errno == ESRCH)
            removeIfUnlocked (folderFd, entry->d_name);
    }

    ::closedir (folder);
}

// A new temporary file in the folder, open for writing and locked (where the file system has
// locks), or -1. A sweep that took the file's lock before this writer did removes the file: it is
// then given up for another one.
int makeTemporary (int folderFd, mode_t mode, juce::String& name)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        name = temporaryName();
        const int fd = ::openat (folderFd, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);

        if (fd < 0)
            return -1;

        const bool locked = ::flock (fd, LOCK_EX | LOCK_NB) == 0;

        if (! locked && errno != EWOULDBLOCK && errno != EINTR)
            return fd; // no locks here, so no sweep can take one either

        struct stat made {};
        if (locked && ::fstat (fd, &made) == 0 && stillNamed (folderFd, name.toRawUTF8(), made))
            return fd;

        ::unlinkat (folderFd, name.toRawUTF8(), 0);
        ::close (fd);
    }

    return -1;
}

// Whether the process may write a file of this size: one past its file size limit would stop part
// way, and the signal the limit sends ends the process unless it is ignored, leaving the temporary
// file behind.
bool fitsFileSizeLimit (size_t size)
{
    rlimit limit {};
    return ::getrlimit (RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || (rlim_t) size <= limit.rlim_cur;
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

    removeAbandonedTemporaries (folderFd);

    if (! fitsFileSizeLimit (size))
        return false;

    // The new content is never readable by anyone the old file kept out, not even while it is written:
    // the temporary file starts with the old owner's rights only, and takes the old file's owner and
    // full mode once it is written. A new file has the usual mode from the start.
    juce::String temporary;
    const mode_t startMode = existed && S_ISREG (old.st_mode) ? (old.st_mode & 0700) : 0666;
    const int fd = makeTemporary (folderFd, startMode, temporary);

    if (fd < 0)
        return false;

    bool ok = writeAll (fd, static_cast<const char*> (data), size);

    if (existed && S_ISREG (old.st_mode))
        keepOwnerAndMode (fd, old);

    // The file stays open, and so locked, until it has taken its place or is gone. Once fsync has
    // put every byte on the disk, closing it has nothing left to report.
    ok = (::fsync (fd) == 0) && ok;
    ok = ok && ::renameat (folderFd, temporary.toRawUTF8(), folderFd, name.toRawUTF8()) == 0;

    if (! ok)
        ::unlinkat (folderFd, temporary.toRawUTF8(), 0);

    ::close (fd);

    if (ok)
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
