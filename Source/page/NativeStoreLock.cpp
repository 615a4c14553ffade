#include "NativeStoreLock.h"

#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The lock file, made when missing, or -1 when the path holds anything but a regular file. Opened
// without waiting and without taking a terminal, whatever stands there.
int openLockFile (const juce::String& path)
{
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open (path.toRawUTF8(), flags | O_CREAT | O_NOFOLLOW, 0600);

    if (fd < 0 && errno == ELOOP) // a link: the file it names, if there is one
        fd = ::open (path.toRawUTF8(), flags);

    struct stat info {};

    if (fd >= 0 && (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
} // namespace

NativeStoreLock::NativeStoreLock (const juce::File& settingsFile, std::chrono::milliseconds maxWait)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + maxWait;
    fd = openLockFile (settingsFile.getFullPathName() + ".lock");

    if (fd < 0)
        return;

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            state = State::locked;
            return;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
            return;

        if (std::chrono::steady_clock::now() >= giveUpAt)
        {
            state = State::busy;
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

NativeStoreLock::~NativeStoreLock()
{
    if (fd >= 0)
        ::close (fd); // releases the lock
}
