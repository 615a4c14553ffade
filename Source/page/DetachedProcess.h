#pragma once

#include <juce_core/juce_core.h>

// Starts a program with the given argument vector (the first entry is the program: a path, or a
// name looked up in PATH) and lets it run on its own: no shell reads the arguments, the program
// gets no descriptor of ours beyond standard output and error (its input is /dev/null), a clean
// signal mask and default signal handling, and it is not our child, so nothing is left to reap.
// False when the program was not found or could not be started.
bool startDetachedProcess (const juce::StringArray& arguments);
