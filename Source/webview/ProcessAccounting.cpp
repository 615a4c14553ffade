/*
 * Reads Linux's /proc files to tell a process's processor time (its own plus that of reaped
 * children), whether it still lives, its children, and its descendants. statFields is shared by
 * the first two: it cuts the stat line after the last ')', so a command name with blanks or
 * parentheses cannot shift the fields, and the states Z and X count as ended. descendantsOf builds
 * on childrenOf, walking one generation after another up to a limit.
 */
#include "ProcessAccounting.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace qm::processes
{
namespace
{
// The fields of /proc/<pid>/stat after the command name, from the state (field 3) on; nothing when
// the process has ended. The name, in parentheses, may hold blanks and parentheses itself.
std::optional<std::istringstream> statFields (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
    std::string stat;

    if (! std::getline (file, stat))
        return std::nullopt;

    // With no ')', rfind gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    return std::istringstream (stat.substr (std::min (stat.size(), stat.rfind (')') + 1)));
}

bool isLivingState (const std::string& state)
{
    return ! state.empty() && state != "Z" && state != "X";
}
} // namespace

std::optional<std::uint64_t> ownAndReapedTicks (pid_t pid)
{
    auto fields = statFields (pid);
    std::string state;

    if (! fields || ! (*fields >> state) || ! isLivingState (state))
        return std::nullopt;

    std::string skipped;
    // Skips the ten fields 4 to 13, so the next read is field 14 (utime).
    for (int field = 4; field < 14; ++field)
        *fields >> skipped;

    // utime, stime, cutime, cstime
    std::uint64_t ticks = 0;
    for (int field = 14; field <= 17; ++field)
    {
        long long value = 0;

        if (! (*fields >> value))
            return std::nullopt;

        // A negative field counts as zero rather than wrapping into a huge unsigned value.
        ticks += std::uint64_t (std::max (0LL, value));
    }

    return ticks;
}

bool isRunning (pid_t pid)
{
    auto fields = statFields (pid);
    std::string state;
    return fields && *fields >> state && isLivingState (state);
}

std::vector<pid_t> childrenOf (pid_t pid)
{
    std::vector<pid_t> children;
    const auto tasks = "/proc/" + std::to_string (pid) + "/task";

    if (auto* dir = opendir (tasks.c_str()))
    {
        while (const auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream list (tasks + "/" + entry->d_name + "/children");
            // Each children file holds blank-separated ids; reading stops at the end or at the
            // first non-number.
            for (pid_t child = 0; list >> child;)
                children.push_back (child);
        }

        closedir (dir);
    }

    std::sort (children.begin(), children.end());
    return children;
}

std::vector<pid_t> descendantsOf (pid_t pid, std::size_t limit)
{
    std::vector<pid_t> found;
    auto parent = pid;

    // found doubles as the queue, with next indexing the parent whose children come next. For
    // example, with a limit of 2 and children 5, 7 and 9, the walk returns [5, 7] before pushing
    // 9.
    for (std::size_t next = 0;; parent = found[next++])
    {
        for (const auto child : childrenOf (parent))
        {
            if (found.size() == limit)
                return found;

            found.push_back (child);
        }

        // Every process found has had its children listed, so the walk is done.
        if (next == found.size())
            return found;
    }
}
} // namespace qm::processes
