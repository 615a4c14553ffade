/*
 * Carries JSON frames over a stream socket, each one a 4-byte big-endian length followed by that
 * many bytes of one-line JSON. Reading runs from a message-loop callback on the socket: bytes pile
 * up in inBuffer and every complete frame goes to onFrame. send appends a frame behind any unsent
 * backlog and flush writes what the socket takes, falling back to a write watch and a short timer
 * when it is full. Replacing the shared `alive` token on close or release disarms every callback
 * already queued for the socket.
 */
#include "WebViewChannel.h"

#include "JsonReader.h"
#include "JsonText.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

WebViewChannel::WebViewChannel (int socketToOwn, FrameHandler frameHandler, CloseHandler closeHandler)
    : socket (socketToOwn), onFrame (std::move (frameHandler)), onClosed (std::move (closeHandler))
{
    // The weak token expires when the channel is destroyed or `alive` is replaced, so a late
    // callback does nothing.
    juce::LinuxEventLoop::registerFdCallback (socket, [this, token = std::weak_ptr<bool> (alive)] (int)
    {
        if (! token.expired())
            readAvailable();
    }, POLLIN);
}

WebViewChannel::~WebViewChannel()
{
    // Cleared first so that destroying the channel never runs the close handler.
    onClosed = nullptr;
    close();
}

bool WebViewChannel::send (const juce::var& frame)
{
    if (socket < 0)
        return false;

    // Written straight behind the backlog, into memory the buffer keeps between frames.
    const auto backlog = outBuffer.size() - outOffset;
    const auto start = outBuffer.size();
    // Four placeholder bytes keep room for the length, which is known only after the JSON is
    // written.
    outBuffer.append (4, '\0');
    appendJsonUtf8 (outBuffer, frame, { .oneLine = true });
    const auto size = outBuffer.size() - start - 4;

    if (size > maxFrameBytes || backlog + size + 4 > maxBacklogBytes)
    {
        outBuffer.resize (start);
        if (outBuffer.empty())
            std::string().swap (outBuffer); // gives back the memory the refused frame took
        return false;
    }

    const auto n = uint32_t (size);
    // A 300-byte frame gets the prefix 00 00 01 2c.
    const char length[4] = { char (n >> 24), char (n >> 16), char (n >> 8), char (n) };
    outBuffer.replace (start, 4, length, 4);

    // True even when only part is written; the rest waits in outBuffer.
    if (flush())
        return true;

    close();
    return false;
}

void WebViewChannel::readAvailable()
{
    const std::weak_ptr<bool> stillAlive = alive;
    // Copied locally because onFrame may destroy the channel, after which only this copy can be
    // read safely.
    char chunk[65536];

    for (;;)
    {
        const auto n = ::recv (socket, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (n > 0)
        {
            inBuffer.append (chunk, size_t (n));

            // A malformed frame breaks out of the loop and closes the channel.
            if (! dispatchCompleteFrames())
                break;

            if (stillAlive.expired() || socket < 0)
                return;

            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;

        // recv returning 0 means end of stream.
        break; // the helper closed its end, or the socket failed
    }

    close();
}

// Hands on every complete frame; false when one is malformed.
bool WebViewChannel::dispatchCompleteFrames()
{
    const std::weak_ptr<bool> stillAlive = alive;
    size_t used = 0;

    // used marks the consumed bytes, and they are erased once at the end instead of after every
    // frame.
    while (inBuffer.size() - used >= 4)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (inBuffer.data() + used);
        const auto length = (size_t (b[0]) << 24) | (size_t (b[1]) << 16) | (size_t (b[2]) << 8) | size_t (b[3]);

        // Checked before waiting for the body, so a header claiming too much fails at once instead
        // of buffering.
        if (length > maxFrameBytes)
            return false;

        if (inBuffer.size() - used - 4 < length)
            break;

        const auto frame = qm::json::parse (std::string_view (inBuffer.data() + used + 4, length));
        used += 4 + length;

        if (! frame.isObject())
            return false;

        onFrame (frame);

        // When the handler closed or destroyed the channel, nothing more is touched.
        if (stillAlive.expired() || socket < 0)
            return true;
    }

    inBuffer.erase (0, used);
    return true;
}

// Writes what the socket takes now and waits for room for the rest; false
// only when the socket failed.
bool WebViewChannel::flush()
{
    while (outOffset < outBuffer.size())
    {
        const auto n = ::send (socket, outBuffer.data() + outOffset, outBuffer.size() - outOffset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
        {
            outOffset += size_t (n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            watchForRoom (true);
            // A VST3 host's run loop reports descriptors only as readable, so the watch above may
            // never fire inside a host: try again shortly as well.
            juce::Timer::callAfterDelay (2, [this, token = std::weak_ptr<bool> (alive)]
            {
                if (! token.expired() && socket >= 0 && outOffset < outBuffer.size() && ! flush())
                    close();
            });
            return true;
        }

        return false;
    }

    outBuffer.clear();
    outOffset = 0;
    watchForRoom (false);
    return true;
}

void WebViewChannel::watchForRoom (bool shouldWatch)
{
    if (shouldWatch == (writeWatch >= 0))
        return;

    if (shouldWatch)
    {
        // A second descriptor for the same socket, numbered 3 or above, carries the POLLOUT
        // callback apart from the POLLIN one on `socket`.
        writeWatch = fcntl (socket, F_DUPFD_CLOEXEC, 3);

        if (writeWatch >= 0)
            juce::LinuxEventLoop::registerFdCallback (writeWatch, [this, token = std::weak_ptr<bool> (alive)] (int)
            {
                if (! token.expired() && ! flush())
                    close();
            }, POLLOUT);
    }
    else
    {
        juce::LinuxEventLoop::unregisterFdCallback (writeWatch);
        ::close (writeWatch);
        writeWatch = -1;
    }
}

int WebViewChannel::release()
{
    // Refuses with -1 while unread input or unsent output remains, since handing the socket over
    // would lose it.
    if (socket < 0 || ! inBuffer.empty() || outOffset < outBuffer.size())
        return -1;

    onFrame = nullptr;
    onClosed = nullptr;
    watchForRoom (false);
    juce::LinuxEventLoop::unregisterFdCallback (socket);
    alive = std::make_shared<bool> (true);
    // socket becomes -1, so neither close nor the destructor will close the descriptor handed
    // back.
    return std::exchange (socket, -1);
}

void WebViewChannel::close()
{
    if (socket < 0)
        return;

    watchForRoom (false);
    juce::LinuxEventLoop::unregisterFdCallback (socket);
    ::close (socket);
    socket = -1;
    alive = std::make_shared<bool> (true); // callbacks already collected for this socket now do nothing

    // Moved out first, so the handler runs at most once even if it reenters close.
    if (auto handler = std::move (onClosed))
        handler();
}
