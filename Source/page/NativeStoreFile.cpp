/*
 * Finds the settings file in the user's application-data folder, reads it with plain POSIX calls
 * into a FileText that is a store, unreadable or untouchable, and renames an unreadable file
 * aside. The write calls loadFileText under its lock and then setAside only when the file was
 * unreadable and the write changes something; the store script and readNativeStore call
 * loadFileText alone.
 */
#include "NativeStoreFile.h"

#include "NativeStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

juce::File nativeStoreFile()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Tarvenhold")
                            .getChildFile ("Quillmere Plugin");
    folder.createDirectory();
    return folder.getChildFile ("page-settings.json");
}

namespace nativeStore
{
FileText loadFileText (const juce::File& file)
{
    FileText store;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        // Only a missing file is an empty store; any other failure to open, such as no permission
        // or a loop of links, makes it untouchable.
        if (errno != ENOENT)
            store.kind = FileText::Kind::untouchable;
        return store;
    }

    struct stat info {};

    // A FIFO or device opened without blocking is closed here before a single byte is read.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        store.kind = FileText::Kind::untouchable;
        return store;
    }

    // Read to the end rather than trust the size: a file may grow while it is read.
    constexpr size_t limit = (size_t) maxNativeStoreFileBytes;
    // One byte past the reported size, capped at limit + 1, so a full buffer shows the file may
    // hold more; a 100-byte file gets 101 bytes and stops on got == 0.
    store.text.resize ((size_t) std::clamp<off_t> (info.st_size, 0, (off_t) limit) + 1);
    size_t done = 0;

    while (done < store.text.size())
    {
        const auto got = ::read (fd, store.text.data() + done, store.text.size() - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            ::close (fd);
            return { FileText::Kind::untouchable, {} };
        }

        if (got == 0)
            break;

        done += (size_t) got;

        // A full buffer doubles up to limit + 1 bytes; once that many are held the loop ends and
        // the file is too large.
        if (done == store.text.size() && done <= limit)
            store.text.resize (std::min (limit + 1, done * 2));
    }

    ::close (fd);

    if (done > limit)
        return { FileText::Kind::unreadable, {} };

    store.text.resize (done);
    return store;
}

bool forEachMember (std::string_view text, const std::function<void (const qm::json::MemberText&)>& member)
{
    // White space alone is an empty store, accepted before the JSON member scan sees it.
    return text.find_first_not_of (" \t\r\n") == std::string_view::npos || qm::json::forEachMember (text, member);
}

bool setAside (const juce::File& file)
{
    const auto path = file.getFullPathName();

    for (int n = 1; n <= 9; ++n)
    {
        const auto aside = path + ".unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String());

        // The no-replace rename never overwrites an earlier aside file; an existing name moves on
        // to the next number.
        if (::renameat2 (AT_FDCWD, path.toRawUTF8(), AT_FDCWD, aside.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return true;

        if (errno == EEXIST)
            continue;

        // EINVAL means no no-replace rename on this file system; any other error gives up.
        if (errno != EINVAL)
            return false;

        // A file system without the no-replace rename: the lock keeps other writers out meanwhile.
        struct stat info {};
        if (::lstat (aside.toRawUTF8(), &info) != 0)
            return ::rename (path.toRawUTF8(), aside.toRawUTF8()) == 0;
    }

    // All nine names taken: the file stays and the write fails.
    return false;
}
} // namespace nativeStore
