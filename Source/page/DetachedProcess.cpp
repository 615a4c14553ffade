/*
 * Starts a program by a double fork: the first child forks the program and exits at once, and the
 * parent waits only for that first child, so the program's own exit is never collected here. The
 * path, the argument strings with their pointer array and the /dev/null descriptor are all
 * prepared before forking, so the children only reset state and call execve.
 */
#include "DetachedProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
juce::File findProgram (const juce::String& name)
{
    // A name with a slash is used only as an absolute path; a relative one such as "bin/x" gives
    // an empty File, which the caller rejects.
    if (name.containsChar ('/'))
        return juce::File::isAbsolutePath (name) ? juce::File (name) : juce::File();

    // Without PATH the search uses /usr/bin:/bin; relative entries are skipped and the first
    // executable regular file wins.
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
        if (juce::File::isAbsolutePath (folder))
            if (const auto candidate = juce::File (folder).getChildFile (name);
                candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;

    return {};
}

// Runs in the forked child, so it calls only functions that are safe there.
[[noreturn]] void runGrandchild (const char* path, char* const* argv, int devNull)
{
    sigset_t none;
    sigemptyset (&none);

    // Inherited handlers are reset so the program starts with default signal actions.
    for (int s = 1; s < NSIG; ++s)
        signal (s, SIG_DFL);

    sigprocmask (SIG_SETMASK, &none, nullptr);
    setsid();
    dup2 (devNull, 0);
    syscall (SYS_close_range, 3u, ~0u, 0u); // everything but 0, 1 and 2
    execve (path, argv, environ);
    // Reached only when execve fails.
    _exit (127);
}
} // namespace

bool startDetachedProcess (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return false;

    const auto program = findProgram (arguments[0]);

    if (! program.existsAsFile() || ::access (program.getFullPathName().toRawUTF8(), X_OK) != 0)
        return false;

    // Everything the children need is made before forking.
    const auto path = program.getFullPathName().toStdString();
    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    const int devNull = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (devNull < 0)
        return false;

    const pid_t child = ::fork();

    if (child == 0)
    {
        // The first child only starts the program and ends, so the program belongs to init.
        const pid_t program = ::fork();

        if (program == 0)
            runGrandchild (path.c_str(), argv.data(), devNull);

        // The parent's result rests on this status: 0 when the second fork worked, not the
        // program's own outcome.
        _exit (program > 0 ? 0 : 1);
    }

    ::close (devNull);

    if (child < 0)
        return false;

    int status = 0;
    // The wait is retried only when a signal interrupts it.
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
