/*
 * Owns one non-blocking socket, which a GLib watch polls for input. Incoming bytes are gathered
 * into frames, and each frame is parsed as strict JSON and passed to onFrame only when it is an
 * object. An outgoing frame is serialised, queued and written at once. A write watch is added only
 * while the socket would block. close() is the one way down: it drops both watches, closes the
 * descriptor, sets it to -1 and runs onClosed at most once.
 */
#include "FrameChannel.h"

#include "StrictJson.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

FrameChannel::FrameChannel (int fdToOwn, FrameHandler frameHandler, CloseHandler closeHandler)
    : fd (fdToOwn), onFrame (std::move (frameHandler)), onClosed (std::move (closeHandler))
{
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    readSource = g_unix_fd_add (fd, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
}

FrameChannel::~FrameChannel()
{
    // Cleared first so that destroying the channel never calls back into its owner.
    onClosed = nullptr;
    close();
}

bool FrameChannel::send (JsonObject& frame)
{
    if (fd < 0)
        return false;

    auto* node = json_node_alloc();
    json_node_init_object (node, &frame);
    gchar* text = json_to_string (node, FALSE);
    const auto length = strlen (text);
    json_node_unref (node);

    // A refused frame still leads to a flush, so what was queued before it keeps moving.
    const auto queued = outbox.add (std::string_view (text, length), maxWaitingBytes);
    g_free (text);

    if (! flush())
    {
        close();
        return false;
    }

    return queued;
}

gboolean FrameChannel::onReadable (gint, GIOCondition, gpointer self)
{
    auto& channel = *static_cast<FrameChannel*> (self);

    // onFrame may have closed the channel meanwhile, and then the watch must end too. A second
    // close() does nothing.
    if (channel.readAvailable() && channel.fd >= 0)
        return G_SOURCE_CONTINUE;

    // Zeroed before close() so it does not remove the source that returning G_SOURCE_REMOVE
    // already ends.
    channel.readSource = 0;
    channel.close();
    return G_SOURCE_REMOVE;
}

gboolean FrameChannel::onWritable (gint, GIOCondition, gpointer self)
{
    auto& channel = *static_cast<FrameChannel*> (self);

    if (! channel.flush())
    {
        channel.close();
        return G_SOURCE_REMOVE;
    }

    if (channel.outbox.hasUnsent())
        return G_SOURCE_CONTINUE;

    // The whole backlog is written, so the write watch ends until the next time the socket would
    // block.
    channel.writeSource = 0;
    return G_SOURCE_REMOVE;
}

// Reads what the socket holds and hands on every complete frame. False when
// the plug-in closed its end, the socket failed or a frame was malformed.
bool FrameChannel::readAvailable()
{
    using Taken = qm::frames::Inbox::Taken;

    return inbox.readFrom (fd, [this] (std::string_view text)
    {
        auto* root = readStrictJson (text, qm::frames::maxFrameNesting);

        if (root == nullptr || ! JSON_NODE_HOLDS_OBJECT (root))
        {
            if (root != nullptr)
                json_node_unref (root);
            return Taken::broken;
        }

        onFrame (*json_node_get_object (root));
        json_node_unref (root);
        // Stops reading once a handler has closed the descriptor.
        return fd < 0 ? Taken::stop : Taken::more;
    }) == qm::frames::Inbox::Read::drained;
}

// Writes as much of the backlog as the socket takes now; waits for room
// otherwise. False only when the socket failed.
bool FrameChannel::flush()
{
    switch (outbox.sendTo (fd, MSG_NOSIGNAL))
    {
        case qm::frames::Outbox::Sent::all:
            return true;

        case qm::frames::Outbox::Sent::wouldBlock:
            if (writeSource == 0)
                writeSource = g_unix_fd_add (fd, G_IO_OUT, onWritable, this);

            return true;

        case qm::frames::Outbox::Sent::failed:
            break;
    }

    return false;
}

void FrameChannel::close()
{
    if (fd < 0)
        return;

    if (readSource != 0)
        g_source_remove (readSource);

    if (writeSource != 0)
        g_source_remove (writeSource);

    readSource = writeSource = 0;
    ::close (fd);
    fd = -1;

    // Moved out before the call, so a handler that closes again cannot run a second time.
    if (auto handler = std::move (onClosed))
        handler();
}
