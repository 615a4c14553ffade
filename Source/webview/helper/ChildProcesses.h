#pragma once

#include <chrono>
#include <sys/types.h>

// WebKit starts a network process and a web process (inside bubblewrap when
// sandboxed). The helper makes itself their reaper so that none outlives it.

// Makes orphaned descendants come back to this process instead of init.
void becomeChildReaper();

// Reaps the children that ended and that nothing waits for: descendants this process inherited as
// their reaper (such as the outer bubblewrap process of WebKit's sandbox). Call it now and then; a
// child is reaped only when it was found ended at the call before as well, so that whoever started
// it reaps it first.
void reapForgottenChildren();

// Waits up to `grace` for every child to end by itself, then kills the rest,
// and reaps them all.
void endChildProcesses (std::chrono::milliseconds grace);

// True when the sandbox WebKit uses (bubblewrap) can make its namespaces here.
bool sandboxWorks();
