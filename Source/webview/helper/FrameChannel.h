#pragma once

#include <json-glib/json-glib.h>

#include "webview/FrameFormat.h"

#include <functional>
#include <string>

// The helper's end of the socket to the plug-in: frames (webview/FrameFormat.h)
// read and written without blocking from the GLib main loop.
class FrameChannel
{
public:
    using FrameHandler = std::function<void (JsonObject& frame)>;
    using CloseHandler = std::function<void()>;

    // Takes ownership of fd and makes it non-blocking.
    FrameChannel (int fd, FrameHandler onFrame, CloseHandler onClosed);
    ~FrameChannel();

    FrameChannel (const FrameChannel&) = delete;
    FrameChannel& operator= (const FrameChannel&) = delete;

    // Queues one frame; false when it was not queued. A frame over the size
    // limit is refused, and so is one that would push the unsent backlog over
    // its bound: a plug-in that stops reading loses messages, it never makes
    // the helper grow without end.
    bool send (JsonObject& frame);

    bool isOpen() const { return fd >= 0; }

    // The backlog holds one frame of the largest size behind another.
    static constexpr size_t maxWaitingBytes = qm::frames::maxFrameBytes + qm::frames::headerBytes;

private:
    static gboolean onReadable (gint, GIOCondition, gpointer self);
    static gboolean onWritable (gint, GIOCondition, gpointer self);

    bool readAvailable();
    bool flush();
    void close();

    int fd = -1;
    guint readSource = 0;
    guint writeSource = 0;
    qm::frames::Inbox inbox;
    qm::frames::Outbox outbox;
    FrameHandler onFrame;
    CloseHandler onClosed;
};
