#include "WebViewChannel.h"

#include "util/JsonReader.h"
#include "util/JsonText.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

WebViewChannel::WebViewChannel (int socketToOwn, FrameHandler frameHandler, CloseHandler closeHandler)
    : socket (socketToOwn), onFrame (std::move (frameHandler)), onClosed (std::move (closeHandler))
{
    juce::LinuxEventLoop::registerFdCallback (socket, [this, token = std::weak_ptr<bool> (alive)] (int)
    {
        if (! token.expired())
            readAvailable();
    }, POLLIN);
}

WebViewChannel::~WebViewChannel()
{
    onClosed = nullptr;
    close();
}

bool WebViewChannel::send (const juce::var& frame)
{
    if (socket < 0)
        return false;

    // Written straight behind the backlog, into memory the buffer keeps between frames.
    const auto start = outbox.begin();
    appendJsonUtf8 (outbox.text(), frame, { .oneLine = true });

    if (! outbox.finish (start, maxBacklogBytes))
        return false;

    if (flush())
        return true;

    close();
    return false;
}

// Hands on every complete frame; the channel closes when the helper closed its end, the socket
// failed or a frame was malformed.
void WebViewChannel::readAvailable()
{
    using Read = qm::frames::Inbox::Read;
    using Taken = qm::frames::Inbox::Taken;
    const std::weak_ptr<bool> stillAlive = alive;

    const auto read = inbox.readFrom (socket, [&] (std::string_view text)
    {
        const auto frame = qm::json::parse (text);

        if (! frame.isObject())
            return Taken::broken;

        onFrame (frame);
        return stillAlive.expired() || socket < 0 ? Taken::stop : Taken::more;
    });

    if (read == Read::closed || read == Read::broken)
        close();
}

// Writes what the socket takes now and waits for room for the rest; false
// only when the socket failed.
bool WebViewChannel::flush()
{
    switch (outbox.sendTo (socket, MSG_NOSIGNAL | MSG_DONTWAIT))
    {
        case qm::frames::Outbox::Sent::all:
            watchForRoom (false);
            return true;

        case qm::frames::Outbox::Sent::wouldBlock:
            watchForRoom (true);
            // A VST3 host's run loop reports descriptors only as readable, so the watch above may
            // never fire inside a host: try again shortly as well.
            juce::Timer::callAfterDelay (2, [this, token = std::weak_ptr<bool> (alive)]
            {
                if (! token.expired() && socket >= 0 && outbox.hasUnsent() && ! flush())
                    close();
            });
            return true;

        case qm::frames::Outbox::Sent::failed:
            break;
    }

    return false;
}

void WebViewChannel::watchForRoom (bool shouldWatch)
{
    if (shouldWatch == (writeWatch >= 0))
        return;

    if (shouldWatch)
    {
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
    if (socket < 0 || ! inbox.empty() || outbox.hasUnsent())
        return -1;

    onFrame = nullptr;
    onClosed = nullptr;
    watchForRoom (false);
    juce::LinuxEventLoop::unregisterFdCallback (socket);
    alive = std::make_shared<bool> (true);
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

    if (auto handler = std::move (onClosed))
        handler();
}
