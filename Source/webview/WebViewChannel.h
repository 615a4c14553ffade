#pragma once

#include <juce_events/juce_events.h>

#include "FrameFormat.h"

#include <simdjson.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The plug-in's end of the socket to the web-view helper: frames (FrameFormat.h)
// read and written on the message thread without ever blocking it.
class WebViewChannel
{
public:
    // Each frame's value (an object) as the reader's element; it lives while the handler runs.
    using FrameHandler = std::function<void (simdjson::dom::element frame)>;
    using CloseHandler = std::function<void()>;

    // Takes ownership of a non-blocking socket.
    WebViewChannel (int socket, FrameHandler onFrame, CloseHandler onClosed);
    ~WebViewChannel();

    WebViewChannel (const WebViewChannel&) = delete;
    WebViewChannel& operator= (const WebViewChannel&) = delete;

    // Queues one frame and writes what the socket takes now. A frame queued
    // behind more than `maxWaiting` bytes the helper has not taken yet is dropped
    // and false returned: a stalled helper loses messages, it never holds up the
    // host.
    bool send (const juce::var& frame, size_t maxWaiting = maxWaitingBytes);

    // Sends a frame that a newer one of the same kind makes worthless (a play
    // position): while earlier frames wait for the helper, only the latest of each
    // kind is kept, and it goes out as soon as they are taken.
    bool sendLatest (const std::string& kind, const juce::var& frame);

    bool isOpen() const { return socket >= 0; }

    // Closes the socket now, from anywhere (a frame handler included): no frame
    // read or still to be read is handed on, and the close handler is not called.
    void disconnect();

    // Gives up the socket without closing it, for a later channel to take on, when it lies between
    // frames both ways: nothing half read, nothing waiting to be sent; the handlers are then never
    // called again. Otherwise nothing changes and the answer is -1.
    int release();

    // What may wait before a frame is queued. The largest answers (a kit file of
    // 16 MiB as about 22.4 million characters of base64, a song as long as the
    // processor keeps) are always taken while no earlier one of their size waits;
    // a stalled helper costs the host no more than this and one frame.
    static constexpr size_t maxWaitingBytes = 16u << 20;

private:
    void readAvailable();
    bool flush();
    void watchForRoom (bool);
    void retryLater();
    void close();

    int socket = -1;
    int writeWatch = -1; // a second descriptor of the socket, polled for room while a backlog waits
    qm::frames::Inbox inbox;
    qm::frames::Outbox outbox;
    FrameHandler onFrame;
    CloseHandler onClosed;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true); // watched by callbacks; renewed on close
    std::vector<std::pair<std::string, std::string>> latest;    // kind and text of frames held back; only
                                                                 // while the outbox has something unsent
    bool retryPending = false;
    int retryDelayMs = minRetryDelayMs;

    // A full socket is tried again after a delay that doubles, up to the longest, while the helper takes
    // nothing, and starts short again once it takes something.
    static constexpr int minRetryDelayMs = 2, maxRetryDelayMs = 100;

};
