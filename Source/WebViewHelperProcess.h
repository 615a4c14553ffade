#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

// Starting and ending the web-view helper, the separate program that runs
// WebKit so that it never loads into the host's process.

struct WebViewHelperProcess
{
    pid_t pid = 0;
    int socket = -1; // the plug-in's end of the socket pair, non-blocking and close-on-exec
};

// The helper shipped next to the plug-in's shared object (inside the VST3
// bundle) or next to the Standalone program.
juce::File defaultWebViewHelper();

// Where WebKit keeps the page's local storage between openings of the window.
juce::File defaultWebViewDataDirectory();

// Starts the helper with a private socket pair as its only extra descriptor,
// an empty signal mask and default signal dispositions. Call it on the message
// thread: the helper ends when the thread that started it ends.
std::optional<WebViewHelperProcess> startWebViewHelper (const juce::File& executable, const juce::File& dataDirectory);

// Reaps a helper whose socket was closed (which tells it to end) without
// waiting for it: it is asked again to end after a grace period, killed after
// a second one, and reaped whenever it has gone.
void retireWebViewHelper (pid_t pid);
