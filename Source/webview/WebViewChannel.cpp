#include "WebViewChannel.h"

#include "util/JsonReader.h"
#include "util/JsonText.h"

#include <algorithm>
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

bool WebViewChannel::send (const juce::var& frame, size_t maxWaiting)
{
    if (socket < 0)
        return false;

    // Written straight behind the backlog, into memory the buffer keeps between frames.
    const auto start = outbox.begin();
    appendJsonUtf8 (outbox.text(), frame, { .oneLine = true });

    if (! outbox.finish (start, maxWaiting))
        return false;

    if (flush())
        return true;

    close();
    return false;
}

bool WebViewChannel::sendLatest (const std::string& kind, const juce::var& frame)
{
    if (socket < 0)
        return false;

    if (! outbox.hasUnsent())
        return send (frame);

    auto text = toJsonUtf8 (frame, { .oneLine = true });
    const auto held = std::find_if (latest.begin(), latest.end(), [&] (const auto& entry) { return entry.first == kind; });

    if (held != latest.end())
        held->second = std::move (text);
    else
        latest.emplace_back (kind, std::move (text));

    return true;
}

void WebViewChannel::disconnect()
{
    onClosed = nullptr;
    close();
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
        const qm::json::Document document (text);
        const auto frame = document.root();

        if (! frame || ! frame->is_object())
            return Taken::broken;

        onFrame (*frame);
        return stillAlive.expired() || socket < 0 ? Taken::stop : Taken::more;
    });

    if (read == Read::closed || read == Read::broken)
        close();
}

// Writes what the socket takes now, then the frames held back, and waits for
// room for the rest; false only when the socket failed.
bool WebViewChannel::flush()
{
    for (;;)
    {
        switch (outbox.sendTo (socket, MSG_NOSIGNAL | MSG_DONTWAIT))
        {
            case qm::frames::Outbox::Sent::all:
                if (latest.empty())
                {
                    watchForRoom (false);
                    return true;
                }

                for (const auto& [kind, text] : std::exchange (latest, {}))
                    outbox.add (text, maxWaitingBytes);

                continue;

            case qm::frames::Outbox::Sent::wouldBlock:
                watchForRoom (true);
                retryLater();
                return true;

            case qm::frames::Outbox::Sent::failed:
                return false;
        }
    }
}

// A VST3 host's run loop reports descriptors only as readable, so the watch for room may never fire
// inside a host: the backlog is tried again after a delay as well. One retry at most is pending,
// however many frames meet the full socket, and a helper that takes nothing (stopped, or stuck in a
// long script) is tried less and less often.
void WebViewChannel::retryLater()
{
    if (retryPending)
        return;

    retryPending = true;
    juce::Timer::callAfterDelay (retryDelayMs, [this, token = std::weak_ptr<bool> (alive), unsent = outbox.unsentBytes()]
    {
        if (token.expired())
            return;

        retryPending = false;

        if (socket < 0 || ! outbox.hasUnsent())
            return;

        retryDelayMs = outbox.unsentBytes() < unsent ? minRetryDelayMs : std::min (2 * retryDelayMs, maxRetryDelayMs);

        if (! flush())
            close();
    });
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
    retryPending = false;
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
    retryPending = false;
    latest.clear();

    if (auto handler = std::move (onClosed))
        handler();
}
