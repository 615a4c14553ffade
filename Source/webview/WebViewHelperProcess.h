#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <variant>
#include <sys/types.h>

// Starting and ending the web-view helper, the separate program that runs
// WebKit so that it never loads into the host's process.

struct WebViewHelperProcess
{
    pid_t pid = 0;
    int socket = -1; // the plug-in's end of the socket pair, non-blocking and close-on-exec
    int stderrPipe = -1; // read end of the pipe the helper's standard error goes to until ready (non-blocking)
};

// The helper shipped next to the plug-in's shared object (inside the VST3
// bundle) or next to the Standalone program.
juce::File defaultWebViewHelper();

// Where WebKit keeps the page's local storage between openings of the window.
juce::File defaultWebViewDataDirectory();

// Starts the helper with a private socket pair as its only extra descriptor,
// an empty signal mask and default signal dispositions. Call it on the message
// thread: the helper ends when the thread that started it ends. Until it is
// ready the helper's standard error goes to `stderrPipe`, so that the reason it
// could not start is known; it then writes to the host's standard error again.
// When the helper cannot be started at all, the answer is the system's error
// number instead.
std::variant<WebViewHelperProcess, int> startWebViewHelper (const juce::File& executable, const juce::File& dataDirectory);

// Why a helper ended before it was ready, in a few words, from what it wrote to
// its standard error (such as a library it could not find); empty when unknown.
juce::String reasonHelperEnded (int stderrPipe);

// Why a helper could not be started, in a few words, from the system's error number.
juce::String reasonHelperDidNotStart (int error);

// The processor time, in clock ticks, that a helper and the processes it started (WebKit's, a
// sandbox test) have used so far, those that ended included; nothing when the helper has ended. A
// helper that is starting uses some in every second however busy the machine is; one that is stopped
// or stuck uses none.
std::optional<juce::uint64> helperProcessorTicks (pid_t pid);

// Reaps a helper whose socket was closed (which tells it to end) without
// waiting for it: it is asked again to end after a grace period, killed after
// a second one, and reaped whenever it has gone. A helper that hangs is asked
// to end at once.
void retireWebViewHelper (pid_t pid, bool hangs = false);

// How long a helper whose window closed is kept for the next window.
constexpr int parkedHelperSeconds = 600;

// Keeps the helper of a window that closed, its page blanked, so that the next
// window (of any instance in this host) shows its page without starting
// WebKit anew: the costly part of opening a window. One is kept at most, for
// the same program and data directory; any other is retired. The helper ends
// by itself when it is not taken up within parkedHelperSeconds, and is ended
// when the host lets go of its last instance. Its socket must lie between
// frames and its `stderrPipe` be closed.
void parkWebViewHelper (WebViewHelperProcess helper, const juce::File& executable, const juce::File& dataDirectory);

// The kept helper, when there is one for this program and data directory and
// it still runs; it then belongs to the caller.
std::optional<WebViewHelperProcess> takeParkedWebViewHelper (const juce::File& executable, const juce::File& dataDirectory);
