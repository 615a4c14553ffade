#pragma once

#include "FrameFormat.h"

#include <simdjson.h>

#include <algorithm>
#include <string>
#include <string_view>

// What one message from the page may cost the plug-in (qm::frames::maxPageMessageBytes and
// maxPageMessageElements in FrameFormat.h), checked by the helper before it hands a message on and by
// the plug-in before it reads one, and what a native call over that becomes. Neither reads the
// message as JSON: a scan that only tells strings from the rest takes time in proportion to the
// message's length and no memory, whatever the message holds. Plain C++, for both ends.

namespace qm::pageMessage
{
// Walks a text where JSON's tokens would lie, without checking them: strings are told from the rest,
// so that nothing inside one is taken for structure.
class Scan
{
public:
    explicit Scan (std::string_view textToScan) : text (textToScan) {}

    bool atEnd() const { return at >= text.size(); }

    // Whether nothing but white space is left.
    bool onlySpaceLeft()
    {
        skipSpace();
        return atEnd();
    }

    // Takes `c` after any white space; false, having taken only the white space, when another comes.
    bool take (char c)
    {
        skipSpace();

        if (atEnd() || text[at] != c)
            return false;

        ++at;
        return true;
    }

    // The next value as written, moved past: a string, a container with all it holds, or anything
    // else up to the next comma, colon, closing bracket or brace, or white space. Empty when there is
    // none or the text ends inside it.
    std::string_view value()
    {
        skipSpace();
        const auto start = at;

        if (atEnd())
            return {};

        if (text[at] == '"')
            return skipString() ? text.substr (start, at - start) : std::string_view();

        if (text[at] == '[' || text[at] == '{')
        {
            size_t depth = 0;

            do
            {
                const auto c = text[at];

                if (c == '"')
                {
                    if (! skipString())
                        return {};

                    continue;
                }

                if (c == '[' || c == '{')
                    ++depth;
                else if (c == ']' || c == '}')
                    --depth;

                ++at;
            } while (depth > 0 && ! atEnd());

            return depth == 0 ? text.substr (start, at - start) : std::string_view();
        }

        at = std::min (text.find_first_of (",:]} \t\n\r", at), text.size());
        return text.substr (start, at - start);
    }

    // Whether the rest of the text holds at most `limit` elements, counted as the header says.
    bool elementsWithin (size_t limit)
    {
        size_t elements = 1;

        while (! atEnd())
        {
            const auto c = text[at];

            if (c == '"')
            {
                skipString();
                continue;
            }

            if ((c == ',' || c == '[' || c == '{') && ++elements > limit)
                return false;

            ++at;
        }

        return true;
    }

private:
    void skipSpace()
    {
        while (! atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    // Moves past the string whose opening quotation mark is here; false, at the end, when it does not
    // close. A quotation mark closes it unless an odd number of backslashes stands before it.
    bool skipString()
    {
        const auto inside = at + 1;

        for (auto from = inside;;)
        {
            const auto quote = text.find ('"', from);

            if (quote == std::string_view::npos)
            {
                at = text.size();
                return false;
            }

            size_t backslashes = 0;
            while (quote - backslashes > inside && text[quote - backslashes - 1] == '\\')
                ++backslashes;

            if (backslashes % 2 == 0)
            {
                at = quote + 1;
                return true;
            }

            from = quote + 1;
        }
    }

    std::string_view text;
    size_t at = 0;
};

// A call's name or result id is never longer than this as the page writes it.
inline constexpr size_t maxCallTokenBytes = 256;

// Whether the call made from the copied name and result id is strict JSON with a string for the name
// and a number for the result id.
inline bool isCallWithoutArguments (const std::string& call)
{
    simdjson::dom::parser parser;
    simdjson::dom::element payload;
    simdjson::dom::element name, resultId;

    return parser.parse (call).at (1).get (payload) == simdjson::SUCCESS
           && payload["name"].get (name) == simdjson::SUCCESS && name.is_string()
           && payload["resultId"].get (resultId) == simdjson::SUCCESS && resultId.is_number();
}
} // namespace qm::pageMessage


// Whether the message is within both bounds. Its elements are counted as the commas, brackets and
// braces that open outside strings, plus one: never fewer than the values a JSON text holds.
inline bool isWithinPageMessageBounds (std::string_view message)
{
    return message.size() <= qm::frames::maxPageMessageBytes
           && qm::pageMessage::Scan (message).elementsWithin (qm::frames::maxPageMessageElements);
}

// The native call a message holds, [invokeEvent, {name, params, resultId}], as JSON text of the same
// call with no arguments: every native function answers that with its refusal, so a call refused for
// its size still ends. The name and the result id are copied as they are written (the last of each,
// under keys written without escapes, as the page writes them), and must be a string and a number of
// at most 256 bytes each; the call made of them is checked as strict JSON. Empty when the message
// holds no such call.
inline std::string callWithoutArguments (std::string_view message)
{
    const auto invoke = std::string ("\"") + qm::frames::invokeEvent + "\"";
    qm::pageMessage::Scan scan (message);

    if (! scan.take ('[') || scan.value() != invoke || ! scan.take (',') || ! scan.take ('{'))
        return {};

    std::string_view name, resultId;

    if (! scan.take ('}'))
    {
        do
        {
            const auto key = scan.value();

            if (key.empty() || key.front() != '"' || ! scan.take (':'))
                return {};

            const auto value = scan.value();

            if (value.empty())
                return {};

            if (key == "\"name\"")
                name = value;
            else if (key == "\"resultId\"")
                resultId = value;
        } while (scan.take (','));

        if (! scan.take ('}'))
            return {};
    }

    if (! scan.take (']') || ! scan.onlySpaceLeft() || name.empty() || resultId.empty()
        || name.size() > qm::pageMessage::maxCallTokenBytes || resultId.size() > qm::pageMessage::maxCallTokenBytes)
        return {};

    std::string call = "[" + invoke + ",{\"name\":";
    call.append (name).append (",\"params\":[],\"resultId\":").append (resultId).append ("}]");
    return qm::pageMessage::isCallWithoutArguments (call) ? call : std::string();
}
