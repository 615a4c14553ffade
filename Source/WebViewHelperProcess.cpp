/*
 * Starts the web-view helper as a child process that talks over one end of a socket pair, and ends
 * helpers no longer needed. The child gets its end as descriptor 3, stdin from /dev/null, no other
 * inherited descriptors above 3, a clear signal mask and default signal handling. Retired helpers
 * go to a message-thread singleton that polls them every 100 ms, sends SIGTERM once they are 2 s
 * old and SIGKILL at 4 s, and kills and reaps any left when it is deleted at shutdown.
 */
#include "WebViewHelperProcess.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the helper inherits the plug-in's environment.
extern char** environ;

namespace
{
constexpr int helperChannelFd = 3;

// Reaps retired helpers from a message-thread timer; at shutdown, kills and
// reaps whatever is left.
class HelperReaper final : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~HelperReaper() override
    {
        stopTimer();

        for (auto& helper : helpers)
        {
            kill (helper.pid, SIGKILL);
            // A blocking wait here, as each helper was just sent SIGKILL.
            waitpid (helper.pid, nullptr, 0);
        }

        // Clears the singleton's pointer so that a later getInstance does not return the deleted
        // reaper.
        clearSingletonInstance();
    }

    void add (pid_t pid)
    {
        helpers.push_back ({ pid, juce::Time::getMillisecondCounter() });
        // Reaping at once starts the timer when the new helper is still running.
        reap();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (HelperReaper)

private:
    struct Retired
    {
        pid_t pid;
        juce::uint32 since;
    };

    static constexpr juce::uint32 termAfterMs = 2000, killAfterMs = 4000;

    void timerCallback() override { reap(); }

    void reap()
    {
        const auto now = juce::Time::getMillisecondCounter();

        std::erase_if (helpers, [now] (const Retired& helper)
        {
            // 0 means still running; a pid or -1 means it is gone or no longer a child, and either
            // way it is dropped.
            const auto result = waitpid (helper.pid, nullptr, WNOHANG);

            if (result != 0) // reaped, or not ours to reap any more
                return true;

            // Unsigned subtraction stays right across a wrap of the millisecond counter. From age
            // 2000 on, SIGTERM is sent again at each tick, every 100 ms, until SIGKILL at 4000.
            const auto age = now - helper.since;

            if (age >= killAfterMs)
                kill (helper.pid, SIGKILL);
            else if (age >= termAfterMs)
                kill (helper.pid, SIGTERM);

            return false;
        });

        if (helpers.empty())
            stopTimer();
        else if (! isTimerRunning())
            startTimer (100);
    }

    std::vector<Retired> helpers;
};

JUCE_IMPLEMENT_SINGLETON (HelperReaper)

juce::File xdgDataHome()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // An unset, empty or relative XDG_DATA_HOME falls back to ~/.local/share.
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
}
} // namespace

juce::File defaultWebViewHelper()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("quillmere-webview");
}

juce::File defaultWebViewDataDirectory()
{
    return xdgDataHome().getChildFile ("Quillmere").getChildFile ("webview");
}

std::optional<WebViewHelperProcess> startWebViewHelper (const juce::File& executable, const juce::File& dataDirectory)
{
    int ends[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return std::nullopt;

    // dup2 onto the same number would leave close-on-exec set: keep the child's
    // end away from the number it must have in the helper.
    if (ends[1] == helperChannelFd)
    {
        // If the move fails, ends[1] becomes -1 and the spawn below is counted as failed.
        const auto moved = fcntl (ends[1], F_DUPFD_CLOEXEC, helperChannelFd + 1);
        close (ends[1]);
        ends[1] = moved;
    }

    const auto path = executable.getFullPathName().toStdString();
    const auto fdText = std::to_string (helperChannelFd);
    const auto parentText = std::to_string (getpid());
    const auto dataText = dataDirectory.getFullPathName().toStdString();
    const char* argv[] = { path.c_str(), "--fd", fdText.c_str(), "--parent", parentText.c_str(),
                           "--data", dataText.c_str(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], helperChannelFd);
    // Closes every descriptor above 3 in the child, so only the channel passes on.
    posix_spawn_file_actions_addclosefrom_np (&actions, helperChannelFd + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // The empty mask and default dispositions keep the helper from inheriting signals the host
    // blocks or ignores.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto failed = ends[1] < 0
                     || posix_spawn (&pid, path.c_str(), &actions, &attributes, const_cast<char**> (argv), environ) != 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (ends[1] >= 0)
        close (ends[1]);

    if (failed)
    {
        close (ends[0]);
        return std::nullopt;
    }

    return WebViewHelperProcess { pid, ends[0] };
}

void retireWebViewHelper (pid_t pid)
{
    // The first retirement creates the reaper; a pid of 0 or less is ignored.
    if (pid > 0)
        HelperReaper::getInstance()->add (pid);
}
