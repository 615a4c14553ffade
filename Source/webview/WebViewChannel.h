#pragma once

#include <juce_events/juce_events.h>

#include "FrameFormat.h"

#include <functional>
#include <string>

// The plug-in's end of the socket to the web-view helper: frames (FrameFormat.h)
// read and written on the message thread without ever blocking it.
class WebViewChannel
{
public:
    using FrameHandler = std::function<void (const juce::var& frame)>;
    using CloseHandler = std::function<void()>;

    // Takes ownership of a non-blocking socket.
    WebViewChannel (int socket, FrameHandler onFrame, CloseHandler onClosed);
    ~WebViewChannel();

    WebViewChannel (const WebViewChannel&) = delete;
    WebViewChannel& operator= (const WebViewChannel&) = delete;

    // Queues one frame and writes what the socket takes now. A frame that would
    // push the unsent backlog over its bound is dropped and false returned: a
    // stalled helper loses messages, it never holds up the host.
    bool send (const juce::var& frame);

    bool isOpen() const { return socket >= 0; }

    // Gives up the socket without closing it, for a later channel to take on, when it lies between
    // frames both ways: nothing half read, nothing waiting to be sent; the handlers are then never
    // called again. Otherwise nothing changes and the answer is -1.
    int release();

    // Holds the largest answer the page is ever given (a kit file of 16 MiB as
    // about 22.4 million characters of base64) with room to spare; a stalled
    // helper costs the host no more than this.
    static constexpr size_t maxBacklogBytes = 32u << 20;

private:
    void readAvailable();
    bool flush();
    void watchForRoom (bool);
    void close();

    int socket = -1;
    int writeWatch = -1; // a second descriptor of the socket, polled for room while a backlog waits
    qm::frames::Inbox inbox;
    qm::frames::Outbox outbox;
    FrameHandler onFrame;
    CloseHandler onClosed;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true); // watched by callbacks; renewed on close

};
