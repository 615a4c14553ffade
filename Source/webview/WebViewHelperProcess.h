#pragma once

#include <juce_core/juce_core.h>

#include <variant>
#include <sys/types.h>

// Starting and ending the web-view helper, the separate program that runs
// WebKit so that it never loads into the host's process.

struct WebViewHelperProcess
{
    pid_t pid = 0;
    int socket = -1; // the plug-in's end of the socket pair, non-blocking and close-on-exec
    int errors = -1; // what the helper writes to its standard error until it is ready (non-blocking)
};

// The helper shipped next to the plug-in's shared object (inside the VST3
// bundle) or next to the Standalone program.
juce::File defaultWebViewHelper();

// Where WebKit keeps the page's local storage between openings of the window.
juce::File defaultWebViewDataDirectory();

// Starts the helper with a private socket pair as its only extra descriptor,
// an empty signal mask and default signal dispositions. Call it on the message
// thread: the helper ends when the thread that started it ends. Until it is
// ready the helper's standard error goes to `errors`, so that the reason it
// could not start is known; it then writes to the host's standard error again.
// When the helper cannot be started at all, the answer is the system's error
// number instead.
std::variant<WebViewHelperProcess, int> startWebViewHelper (const juce::File& executable, const juce::File& dataDirectory);

// Why a helper ended before it was ready, in a few words, from what it wrote to
// its standard error (such as a library it could not find); empty when unknown.
juce::String reasonHelperEnded (int errors);

// Why a helper could not be started, in a few words, from the system's error number.
juce::String reasonHelperDidNotStart (int error);

// Reaps a helper whose socket was closed (which tells it to end) without
// waiting for it: it is asked again to end after a grace period, killed after
// a second one, and reaped whenever it has gone. A helper that hangs is asked
// to end at once.
void retireWebViewHelper (pid_t pid, bool hangs = false);
