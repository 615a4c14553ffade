#include "FrameChannel.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
uint32_t readLength (const std::string& buffer)
{
    const auto* b = reinterpret_cast<const unsigned char*> (buffer.data());
    return (uint32_t (b[0]) << 24) | (uint32_t (b[1]) << 16) | (uint32_t (b[2]) << 8) | uint32_t (b[3]);
}

void appendLength (std::string& buffer, uint32_t n)
{
    const char bytes[4] = { char (n >> 24), char (n >> 16), char (n >> 8), char (n) };
    buffer.append (bytes, 4);
}
} // namespace

FrameChannel::FrameChannel (int fdToOwn, FrameHandler frameHandler, CloseHandler closeHandler)
    : fd (fdToOwn), onFrame (std::move (frameHandler)), onClosed (std::move (closeHandler))
{
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    readSource = g_unix_fd_add (fd, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
}

FrameChannel::~FrameChannel()
{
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

    const auto backlog = outBuffer.size() - outOffset;
    const auto queued = length <= maxFrameBytes && backlog + length + 4 <= maxBacklogBytes;

    if (queued)
    {
        appendLength (outBuffer, uint32_t (length));
        outBuffer.append (text, length);
    }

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

    if (channel.readAvailable() && channel.fd >= 0)
        return G_SOURCE_CONTINUE;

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

    if (channel.outOffset < channel.outBuffer.size())
        return G_SOURCE_CONTINUE;

    channel.writeSource = 0;
    return G_SOURCE_REMOVE;
}

// Reads what the socket holds and hands on every complete frame. False when
// the plug-in closed its end, the socket failed or a frame was malformed.
bool FrameChannel::readAvailable()
{
    char chunk[65536];

    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n > 0)
        {
            inBuffer.append (chunk, size_t (n));

            if (! dispatchCompleteFrames())
                return false;

            if (fd < 0)
                return false;

            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool FrameChannel::dispatchCompleteFrames()
{
    size_t used = 0;

    while (inBuffer.size() - used >= 4)
    {
        const auto length = readLength (inBuffer.substr (used, 4));

        if (length > maxFrameBytes)
            return false;

        if (inBuffer.size() - used - 4 < length)
            break;

        auto* parser = json_parser_new();
        const bool parsed = json_parser_load_from_data (parser, inBuffer.data() + used + 4, gssize (length), nullptr);
        auto* root = parsed ? json_parser_get_root (parser) : nullptr;
        used += 4 + length;

        if (root == nullptr || ! JSON_NODE_HOLDS_OBJECT (root))
        {
            g_object_unref (parser);
            return false;
        }

        onFrame (*json_node_get_object (root));
        g_object_unref (parser);

        if (fd < 0)
            return true;
    }

    inBuffer.erase (0, used);
    return true;
}

// Writes as much of the backlog as the socket takes now; waits for room
// otherwise. False only when the socket failed.
bool FrameChannel::flush()
{
    while (outOffset < outBuffer.size())
    {
        const auto n = ::send (fd, outBuffer.data() + outOffset, outBuffer.size() - outOffset, MSG_NOSIGNAL);

        if (n > 0)
        {
            outOffset += size_t (n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (writeSource == 0)
                writeSource = g_unix_fd_add (fd, G_IO_OUT, onWritable, this);

            return true;
        }

        return false;
    }

    outBuffer.clear();
    outOffset = 0;
    return true;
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

    if (auto handler = std::move (onClosed))
        handler();
}
