#include "ChildProcesses.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
struct Child
{
    pid_t pid;
    char state; // as /proc shows it: 'Z' for one that ended and was not reaped yet
};

std::vector<Child> children()
{
    std::vector<Child> children;
    const auto self = getpid();

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const auto pid = pid_t (atoi (entry->d_name));

            if (pid <= 0)
                continue;

            char path[64];
            snprintf (path, sizeof (path), "/proc/%d/stat", pid);

            if (auto* file = fopen (path, "r"))
            {
                int parent = 0;
                char state = 0;
                // The command name may hold spaces and parentheses: read past its last ')'.
                char line[1024] = {};
                const auto n = fread (line, 1, sizeof (line) - 1, file);
                fclose (file);
                line[n] = 0;

                if (auto* close = strrchr (line, ')'); close != nullptr && sscanf (close + 1, " %c %d", &state, &parent) == 2 && parent == self)
                    children.push_back ({ pid, state });
            }
        }

        closedir (dir);
    }

    return children;
}

std::vector<pid_t> livingChildren()
{
    std::vector<pid_t> pids;
    for (const auto& child : children())
        pids.push_back (child.pid);
    return pids;
}

bool reapAvailable()
{
    for (;;)
    {
        const auto pid = waitpid (-1, nullptr, WNOHANG);

        if (pid > 0)
            continue;

        return pid < 0 && errno == ECHILD;
    }
}
} // namespace

void becomeChildReaper()
{
    prctl (PR_SET_CHILD_SUBREAPER, 1);
}

void reapForgottenChildren()
{
    // A child that ended is normally reaped at once by whoever started it (GLib's child watch); one
    // still unreaped a whole round later has nobody waiting for it.
    static std::vector<pid_t> endedLastTime;
    std::vector<pid_t> ended;

    for (const auto& child : children())
    {
        if (child.state != 'Z')
            continue;

        if (std::find (endedLastTime.begin(), endedLastTime.end(), child.pid) != endedLastTime.end())
            waitpid (child.pid, nullptr, WNOHANG);
        else
            ended.push_back (child.pid);
    }

    endedLastTime = std::move (ended);
}

void endChildProcesses (std::chrono::milliseconds grace)
{
    // Killing a child can hand this process its orphaned children, so look
    // again on every round; give up (init reaps them) when even that stalls.
    const auto killFrom = std::chrono::steady_clock::now() + grace;
    const auto giveUpAt = killFrom + std::chrono::seconds (2);

    while (! reapAvailable() && std::chrono::steady_clock::now() < giveUpAt)
    {
        if (std::chrono::steady_clock::now() >= killFrom)
            for (auto pid : livingChildren())
                kill (pid, SIGKILL);

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

bool sandboxWorks()
{
    const char* argv[] = { "bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto failed = posix_spawnp (&pid, "bwrap", &actions, nullptr, const_cast<char**> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (failed != 0)
        return false;

    int status = 0;

    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
