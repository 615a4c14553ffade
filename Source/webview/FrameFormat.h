#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>

// The frames on the socket between the plug-in and its web-view helper, the same at both ends: a 4-byte
// big-endian length, then that many bytes of UTF-8 JSON (one object), and the queues either end keeps of
// them. Plain C++ and POSIX: the helper program is built without the framework and includes this too.
namespace qm::frames
{
// Every frame is one JSON object whose member "type" names it. Either end writes the types and members
// only through the names below, so that one renamed here is renamed at both ends or fails to build.
//   to the helper:   "script" {source}            a user script, added before navigating
//                    "clearScripts" {}            removes the user scripts added so far (the bridge stays,
//                                                 of the generation the helper is at)
//                    "navigate" {url}
//                    "respond" {request, status, mime, body (base64)}
//                    "emit" {load, id, json}      emitByBackend(id, json) on the page; load 0 means
//                                                 whatever page is showing, else only that page load
//                    "drag" {path}                drag this file (an absolute path) out of the page,
//                                                 if a button pressed on it is still down
//                    "park" {seconds}             the window closed: blank the page, clear the user
//                                                 scripts and end unless taken up within the time
//                    "announce" {}                taken up again: send "ready" anew
//   from the helper: "ready" {window}             the X window to embed
//                    "request" {request, path}    the page asks for an address
//                    "message" {load, json}       the page's emitEvent: JSON text of [id, object]
//                    "loaded" {load}              a page load finished
//                    "painted" {}                 the page has painted its first picture: a new
//                                                 helper's window is embedded only from then on
//                    "crashed" {reason}           WebKit's web process died: the page is gone
namespace member
{
inline constexpr char type[] = "type";
inline constexpr char source[] = "source";
inline constexpr char url[] = "url";
inline constexpr char request[] = "request";
inline constexpr char status[] = "status";
inline constexpr char mime[] = "mime";
inline constexpr char body[] = "body";
inline constexpr char load[] = "load";
inline constexpr char id[] = "id";
inline constexpr char json[] = "json";
inline constexpr char path[] = "path";
inline constexpr char seconds[] = "seconds";
inline constexpr char window[] = "window";
inline constexpr char reason[] = "reason";
} // namespace member

namespace toHelper
{
inline constexpr char script[] = "script";
inline constexpr char clearScripts[] = "clearScripts";
inline constexpr char navigate[] = "navigate";
inline constexpr char respond[] = "respond";
inline constexpr char emit[] = "emit";
inline constexpr char drag[] = "drag";
inline constexpr char park[] = "park";
inline constexpr char announce[] = "announce";
} // namespace toHelper

namespace fromHelper
{
inline constexpr char ready[] = "ready";
inline constexpr char request[] = "request";
inline constexpr char message[] = "message";
inline constexpr char loaded[] = "loaded";
inline constexpr char painted[] = "painted";
inline constexpr char crashed[] = "crashed";
} // namespace fromHelper

// The page's events that carry native calls: it emits a call as `invokeEvent` {name, params, resultId}
// and hears its one result as `completeEvent` {promiseId, result}.
inline constexpr char invokeEvent[] = "__juce__invoke";
inline constexpr char completeEvent[] = "__juce__complete";

inline constexpr std::size_t headerBytes = 4;

// Either end sends frames up to this size and takes none longer: a longer length is a broken channel.
inline constexpr std::size_t maxFrameBytes = 64u << 20;

// One message from the page (its emitEvent: the JSON text of [id, object]) may cost the plug-in no
// more than this many bytes and this many elements (values: every array item and object member
// counts one, the outermost value too). The page's largest message hands over a song: a JSON text of
// up to 15 MiB written as one JSON string, where none of its characters takes more than two bytes.
// Its calls pass a few scalars each, ten elements in all at most. A message over either bound is not
// handed on as it is: a native call in it arrives without its arguments (PageMessage.h).
inline constexpr std::size_t maxPageMessageBytes = 31u << 20;
inline constexpr std::size_t maxPageMessageElements = 256;

// Arrays and objects in a frame nest at most this deep, the outermost counting as 1: as deep as the
// plug-in's JSON reader reads. A frame nested deeper, or one that is not strict JSON, is broken; so is,
// for the helper, one in which a string holds U+0000 (it could only cut it).
inline constexpr std::size_t maxFrameNesting = 64;

// A message within the bound fits one frame even when every byte of it is escaped once more there.
static_assert (2 * maxPageMessageBytes + 1024 <= maxFrameBytes);

inline void writeLength (char* header, std::uint32_t n) noexcept
{
    header[0] = char (n >> 24);
    header[1] = char (n >> 16);
    header[2] = char (n >> 8);
    header[3] = char (n);
}

inline std::uint32_t readLength (const char* header) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (header);
    return (std::uint32_t (b[0]) << 24) | (std::uint32_t (b[1]) << 16) | (std::uint32_t (b[2]) << 8) | std::uint32_t (b[3]);
}

// The frames one end has queued and the socket has not taken yet. Each end sets its own bound on what
// may wait before a new frame is queued: a peer that stops reading costs it no more than that and one
// frame, and a frame of the largest size is always taken while little enough waits before it.
class Outbox
{
public:
    // Begins a frame at the end of the backlog: append its text to text(), then close it with finish().
    std::size_t begin()
    {
        const auto at = buffer.size();
        buffer.append (headerBytes, '\0');
        return at;
    }

    std::string& text() noexcept { return buffer; }

    // Writes the header of the frame begun at `at`. A frame over maxFrameBytes, or one behind more than
    // `maxWaitingBytes` not yet sent, is taken back out instead and false returned.
    bool finish (std::size_t at, std::size_t maxWaitingBytes)
    {
        const auto size = buffer.size() - at - headerBytes;

        if (! fits (at - offset, size, maxWaitingBytes))
        {
            buffer.resize (at);
            if (buffer.empty())
                std::string().swap (buffer); // gives back the memory the refused frame took
            return false;
        }

        writeLength (buffer.data() + at, std::uint32_t (size));
        return true;
    }

    // Queues one frame whose text is ready, under the same limits as finish().
    bool add (std::string_view frameText, std::size_t maxWaitingBytes)
    {
        if (! fits (buffer.size() - offset, frameText.size(), maxWaitingBytes))
            return false;

        char header[headerBytes];
        writeLength (header, std::uint32_t (frameText.size()));
        buffer.append (header, headerBytes);
        buffer.append (frameText);
        return true;
    }

    bool hasUnsent() const noexcept { return offset < buffer.size(); }
    std::size_t unsentBytes() const noexcept { return buffer.size() - offset; }

    enum class Sent { all, wouldBlock, failed };

    // Writes as much of the backlog to `socket` as it takes now. Once all is written the buffer is
    // emptied and keeps its memory.
    Sent sendTo (int socket, int flags)
    {
        while (hasUnsent())
        {
            const auto n = ::send (socket, buffer.data() + offset, buffer.size() - offset, flags);

            if (n > 0)
            {
                offset += std::size_t (n);
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Sent::wouldBlock;

            return Sent::failed;
        }

        buffer.clear();
        offset = 0;
        return Sent::all;
    }

private:
    static bool fits (std::size_t waiting, std::size_t size, std::size_t maxWaitingBytes) noexcept
    {
        return size <= maxFrameBytes && waiting <= maxWaitingBytes;
    }

    std::string buffer;
    std::size_t offset = 0;
};

// Bytes read from the socket, handed out again frame by frame.
class Inbox
{
public:
    // Nothing received that was not handed out: the socket's next byte begins a frame.
    bool empty() const noexcept { return buffer.size() == used; }

    // What `take` makes of one frame's text: go on to the next frame, stop (the channel closed while
    // the frame was handled; nothing of the inbox is touched after that) or the frame is broken.
    enum class Taken { more, stop, broken };

    // What reading came to: all the socket held was taken (more may come); the peer closed its end or
    // the socket failed; a frame was broken (or its header gave a length over maxFrameBytes); `take`
    // said stop, and nothing of the inbox was touched after that.
    enum class Read { drained, closed, broken, stopped };

    // Reads what `socket` holds now and hands the text of every whole frame to `take`, in order.
    template <typename Take>
    Read readFrom (int socket, Take&& take)
    {
        char chunk[65536];

        for (;;)
        {
            const auto n = ::recv (socket, chunk, sizeof (chunk), MSG_DONTWAIT);

            if (n > 0)
            {
                buffer.append (chunk, std::size_t (n));

                if (const auto read = takeFrames (take); read != Read::drained)
                    return read;

                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::drained : Read::closed;
        }
    }

private:
    enum class Next { frame, incomplete, malformed };

    // Hands on every whole frame received; `drained` once the rest is no whole frame.
    template <typename Take>
    Read takeFrames (Take& take)
    {
        std::string_view text;

        for (;;)
        {
            switch (next (text))
            {
                case Next::incomplete: return Read::drained;
                case Next::malformed: return Read::broken;
                case Next::frame: break;
            }

            if (const auto taken = take (text); taken != Taken::more)
                return taken == Taken::stop ? Read::stopped : Read::broken;
        }
    }

    // The next whole frame's text; `incomplete` when the rest is no whole frame yet (the frames handed
    // out are let go then); `malformed` when a header gives a length over maxFrameBytes.
    Next next (std::string_view& frameText)
    {
        if (buffer.size() - used >= headerBytes)
        {
            const auto length = readLength (buffer.data() + used);

            if (length > maxFrameBytes)
                return Next::malformed;

            if (buffer.size() - used - headerBytes >= length)
            {
                frameText = std::string_view (buffer.data() + used + headerBytes, length);
                used += headerBytes + length;
                return Next::frame;
            }
        }

        buffer.erase (0, used);
        used = 0;
        return Next::incomplete;
    }

    std::string buffer;
    std::size_t used = 0;
};
} // namespace qm::frames
