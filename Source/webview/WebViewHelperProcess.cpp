#include "WebViewHelperProcess.h"

#include "ProcessAccounting.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace
{
constexpr int helperChannelFd = 3, helperStderrFd = 4;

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
            waitpid (helper.pid, nullptr, 0);
        }

        clearSingletonInstance();
    }

    void add (pid_t pid)
    {
        helpers.push_back ({ pid, juce::Time::getMillisecondCounter() });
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
            const auto result = waitpid (helper.pid, nullptr, WNOHANG);

            if (result != 0) // reaped, or not ours to reap any more
                return true;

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

// A helper that is not kept after all: its socket is closed, which tells it to end, and it is retired.
void retireUnkept (const WebViewHelperProcess& helper)
{
    ::close (helper.socket);
    retireWebViewHelper (helper.pid);
}

// The one kept helper; it goes when the framework shuts down (the host has let go of every instance).
class ParkedHelper final : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~ParkedHelper() override
    {
        stopTimer();

        // Ends at once; its WebKit processes end when they lose it.
        if (process.pid > 0)
        {
            ::close (process.socket);
            kill (process.pid, SIGKILL);
            waitpid (process.pid, nullptr, 0);
        }

        clearSingletonInstance();
    }

    bool holds() const { return process.pid > 0; }

    void keep (WebViewHelperProcess helper, juce::String forKey)
    {
        process = helper;
        key = std::move (forKey);
        startTimer (5000);
    }

    // The kept helper, when it was kept under this key and still runs. One kept under another key
    // will not be taken up: it goes.
    std::optional<WebViewHelperProcess> take (const juce::String& forKey)
    {
        if (reapedOnceEnded())
            return std::nullopt;

        const auto helper = letGo();

        if (key == forKey)
            return helper;

        retireUnkept (helper);
        return std::nullopt;
    }

    // Whether the helper ended (its time ran out) and was let go; true when none is kept.
    bool reapedOnceEnded()
    {
        if (holds() && waitpid (process.pid, nullptr, WNOHANG) != 0)
            ::close (letGo().socket);

        return ! holds();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ParkedHelper)

private:
    void timerCallback() override { reapedOnceEnded(); }

    WebViewHelperProcess letGo()
    {
        stopTimer();
        return std::exchange (process, {});
    }

    WebViewHelperProcess process;
    juce::String key;
};

JUCE_IMPLEMENT_SINGLETON (ParkedHelper)

juce::String parkingKey (const juce::File& executable, const juce::File& dataDirectory)
{
    return executable.getFullPathName() + "\n" + dataDirectory.getFullPathName();
}

juce::File xdgDataHome()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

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

std::variant<WebViewHelperProcess, int> startWebViewHelper (const juce::File& executable, const juce::File& dataDirectory)
{
    int ends[2], stderrPipe[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return errno;

    if (pipe2 (stderrPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        const auto error = errno;
        close (ends[0]);
        close (ends[1]);
        return error;
    }

    // The child's descriptors are put in place one after another: keep the ones
    // handed over clear of the numbers they must have in the helper.
    const auto moveHigh = [] (int fd)
    {
        const auto moved = fcntl (fd, F_DUPFD_CLOEXEC, 10);
        close (fd);
        return moved;
    };
    const auto child = moveHigh (ends[1]);
    const auto childStderr = moveHigh (stderrPipe[1]);

    const auto path = executable.getFullPathName().toStdString();
    const auto fdText = std::to_string (helperChannelFd);
    const auto stderrText = std::to_string (helperStderrFd);
    const auto parentText = std::to_string (getpid());
    const auto dataText = dataDirectory.getFullPathName().toStdString();
    const char* argv[] = { path.c_str(), "--fd", fdText.c_str(), "--parent", parentText.c_str(),
                           "--data", dataText.c_str(), "--stderr", stderrText.c_str(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, child, helperChannelFd);

    if (fcntl (STDERR_FILENO, F_GETFD) >= 0)
        posix_spawn_file_actions_adddup2 (&actions, STDERR_FILENO, helperStderrFd);
    else
        posix_spawn_file_actions_addopen (&actions, helperStderrFd, "/dev/null", O_WRONLY, 0);

    posix_spawn_file_actions_adddup2 (&actions, childStderr, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np (&actions, helperStderrFd + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto failure = child < 0 || childStderr < 0
                           ? EMFILE
                           : posix_spawn (&pid, path.c_str(), &actions, &attributes, const_cast<char**> (argv), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    for (auto fd : { child, childStderr })
        if (fd >= 0)
            close (fd);

    if (failure != 0)
    {
        close (ends[0]);
        close (stderrPipe[0]);
        return failure;
    }

    return WebViewHelperProcess { pid, ends[0], stderrPipe[0] };
}

juce::String reasonHelperEnded (int stderrPipe)
{
    std::string text;
    char chunk[4096];

    for (ssize_t n; text.size() < 65536 && (n = read (stderrPipe, chunk, sizeof (chunk))) != 0;)
    {
        if (n > 0)
            text.append (chunk, size_t (n));
        else if (errno != EINTR)
            break;
    }

    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (text.data(), int (text.size())).trim());
    const auto last = lines[lines.size() - 1].trim();

    // What the dynamic loader says when a library is missing: "<program>: error while loading shared
    // libraries: <library>: cannot open shared object file: No such file or directory".
    if (last.contains ("error while loading shared libraries:"))
    {
        const auto library = last.fromFirstOccurrenceOf ("shared libraries:", false, false)
                                 .upToFirstOccurrenceOf (":", false, false).trim();

        if (library.isNotEmpty())
            return library + " is missing";
    }

    return last.substring (0, 200);
}

juce::String reasonHelperDidNotStart (int error)
{
    if (error == ENOENT)
        return "it is missing";

    if (error == EACCES || error == EPERM)
        return "it may not be run";

    return juce::String (strerror (error));
}

std::optional<juce::uint64> helperProcessorTicks (pid_t pid)
{
    const auto own = qm::processes::ownAndReapedTicks (pid);

    if (! own)
        return std::nullopt;

    // WebKit's processes and their sandbox lie at most a few levels down; a bound keeps a helper that
    // starts processes without end from making this slow.
    constexpr size_t maxProcesses = 64;
    auto ticks = juce::uint64 (*own);

    for (const auto process : qm::processes::descendantsOf (pid, maxProcesses))
        ticks += qm::processes::ownAndReapedTicks (process).value_or (0);

    return ticks;
}

void retireWebViewHelper (pid_t pid, bool hangs)
{
    if (pid <= 0)
        return;

    if (hangs)
        kill (pid, SIGTERM);

    HelperReaper::getInstance()->add (pid);
}

void parkWebViewHelper (WebViewHelperProcess helper, const juce::File& executable, const juce::File& dataDirectory)
{
    auto& parked = *ParkedHelper::getInstance();

    if (parked.holds() && ! parked.reapedOnceEnded())
    {
        retireUnkept (helper);
        return;
    }

    parked.keep (helper, parkingKey (executable, dataDirectory));
}

std::optional<WebViewHelperProcess> takeParkedWebViewHelper (const juce::File& executable, const juce::File& dataDirectory)
{
    auto* parked = ParkedHelper::getInstanceWithoutCreating();
    return parked != nullptr ? parked->take (parkingKey (executable, dataDirectory)) : std::nullopt;
}
