#include "NativeStoreLock.h"

#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

NativeStoreLock::NativeStoreLock (const juce::File& settingsFile, std::chrono::milliseconds maxWait)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + maxWait;
    fd = ::open ((settingsFile.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);

    if (fd < 0)
    {
        locked = true;
        return;
    }

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
        {
            locked = true;
            return;
        }

        if (std::chrono::steady_clock::now() >= giveUpAt)
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

NativeStoreLock::~NativeStoreLock()
{
    if (fd >= 0)
        ::close (fd); // releases the lock
}
