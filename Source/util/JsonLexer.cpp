/*
 * Finds where JSON string literals and numbers end, and decodes single escapes, each function
 * taking a string_view and a start index and reporting failure as `none`, 0 or -1 rather than
 * throwing. stringEnd checks every escape through escapeLength, and escapeAt later relies on that
 * check when it decodes one without looking again.
 */
#include "JsonLexer.h"

namespace qm::json::lexer
{
namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isHex (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the four hex digits at text[at], or -1 when there are not four there.
long hexUnit (std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;

    long unit = 0;

    for (std::size_t i = at; i < at + 4; ++i)
    {
        const auto c = text[i];

        if (! isHex (c))
            return -1;

        // Or-ing 0x20 lowercases an ASCII letter, so 'B' and 'b' both give 11.
        unit = unit * 16 + (isDigit (c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }

    return unit;
}

// The code unit of a \uXXXX escape at text[at], or -1 when there is none there.
long escapedUnit (std::string_view text, std::size_t at)
{
    return at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u' ? hexUnit (text, at + 2) : -1;
}

bool isHighSurrogate (long unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (long unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// The length of the escape at text[at] (its backslash), or 0 when it is malformed.
std::size_t escapeLength (std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size())
        return 0;

    if (text[at + 1] == 'u')
        return hexUnit (text, at + 2) >= 0 ? 6 : 0;

    // Any other escape must be one of the eight single-character forms JSON allows.
    return std::string_view ("\"\\/bfnrt").find (text[at + 1]) != std::string_view::npos ? 2 : 0;
}

// The digits from text[at]: where they end.
std::size_t digitsEnd (std::string_view text, std::size_t at)
{
    while (at < text.size() && isDigit (text[at]))
        ++at;
    return at;
}
} // namespace

std::size_t stringEnd (std::string_view text, std::size_t at)
{
    if (at >= text.size() || text[at] != '"')
        return none;

    for (++at; at < text.size();)
    {
        // Read unsigned so that UTF-8 bytes of 0x80 and above pass as plain bytes instead of
        // counting as control characters.
        const auto c = (unsigned char) text[at];

        if (c == '"')
            return at + 1;

        if (c < 0x20)
            return none;

        if (c != '\\')
        {
            ++at;
            continue;
        }

        const auto length = escapeLength (text, at);

        if (length == 0)
            return none;

        at += length;
    }

    // Reached when the text ends before a closing quotation mark.
    return none;
}

std::size_t numberEnd (std::string_view text, std::size_t at)
{
    if (at < text.size() && text[at] == '-')
        ++at;

    // A leading zero ends the integer part, so "012" ends after its zero and the caller meets the
    // 1 as what follows.
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (at < text.size() && isDigit (text[at]))
        at = digitsEnd (text, at);
    else
        return none;

    if (at < text.size() && text[at] == '.')
    {
        // A dot must be followed by a digit; "1." and "1.e5" are refused.
        if (at + 1 >= text.size() || ! isDigit (text[at + 1]))
            return none;

        at = digitsEnd (text, at + 1);
    }

    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        ++at;

        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;

        if (at >= text.size() || ! isDigit (text[at]))
            return none;

        at = digitsEnd (text, at);
    }

    return at;
}

Escape escapeAt (std::string_view text, std::size_t at)
{
    // Reads text[at + 1] unchecked, so the escape must already have been found well-formed.
    switch (text[at + 1])
    {
        case 'b': return { U'\b', 2, false };
        case 'f': return { U'\f', 2, false };
        case 'n': return { U'\n', 2, false };
        case 'r': return { U'\r', 2, false };
        case 't': return { U'\t', 2, false };
        case 'u': break;
        default: return { char32_t (text[at + 1]), 2, false }; // '"', '\\' and '/' stand for themselves
    }

    const auto unit = escapedUnit (text, at);

    if (! isHighSurrogate (unit) && ! isLowSurrogate (unit))
        return { char32_t (unit), 6, false };

    if (const auto low = escapedUnit (text, at + 6); isHighSurrogate (unit) && isLowSurrogate (low))
        return { char32_t (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)), 12, false };

    // A low half alone, or a high half not followed by a low escape, consumes only its own six
    // bytes.
    return { U'\ufffd', 6, true };
}
} // namespace qm::json::lexer
