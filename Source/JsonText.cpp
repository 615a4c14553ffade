/*
 * Writes a juce::var as JSON into a UTF-8 std::string by a recursive walk, one small writer per
 * kind of value. Strings take a byte-level fast path: runs of plain ASCII are copied whole, and
 * only the bytes that need an escape or lie outside ASCII are decoded and passed to
 * writeCharacter. The options go unchanged down the whole walk and decide line breaks, indentation
 * and whether anything beyond printable ASCII is escaped.
 */
#include "JsonText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
void escape (std::string& out, juce::uint32 unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char text[] = { '\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15] };
    out.append (text, sizeof (text));
}

void writeCharacter (std::string& out, juce::juce_wchar character, const JsonTextOptions& options)
{
    const auto c = (juce::uint32) character;

    if (c == '"')
        out += "\\\"";
    else if (c == '\\')
        out += "\\\\";
    else if (c == '\n')
        out += "\\n";
    else if (c == '\r')
        out += "\\r";
    else if (c == '\t')
        out += "\\t";
    else if (c < 0x20 || (options.asciiOnly && (c == '<' || c >= 0x7f)))
    {
        if (c >= 0x10000)
        {
            escape (out, 0xd800 + ((c - 0x10000) >> 10));
            escape (out, 0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
        {
            escape (out, c);
        }
    }
    else
    {
        char utf8[8] = {};
        juce::CharPointer_UTF8 end (utf8);
        end.write (character);
        out.append (utf8, size_t (end.getAddress() - utf8));
    }
}

// A byte that stands for itself inside a JSON string.
bool isPlain (unsigned char byte, const JsonTextOptions& options)
{
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
        return false;

    return ! (options.asciiOnly && (byte == '<' || byte == 0x7f));
}

void writeString (std::string& out, const juce::String& text, const JsonTextOptions& options)
{
    out += '"';

    // The string's own UTF-8: runs of plain bytes are copied whole, everything else is decoded
    // one character at a time.
    const auto* p = text.toRawUTF8();
    const auto* const end = p + std::strlen (p); // not getNumBytesAsUTF8(): it stops early at a malformed sequence

    // Room for the whole string at once, still growing geometrically: a long text is copied into
    // place once instead of at every doubling.
    const auto needed = out.size() + size_t (end - p) + 1;
    // With 100 bytes written at capacity 100, a 1000-byte string needs 1101 and gets exactly that,
    // while a 10-byte string needs 111 and the capacity doubles to 200 instead; the +1 is the
    // closing quote.
    if (needed > out.capacity())
        out.reserve (std::max (needed, 2 * out.capacity()));

    while (p < end)
    {
        const auto* run = p;

        while (p < end && isPlain ((unsigned char) *p, options))
            ++p;

        out.append (run, size_t (p - run));

        if (p < end)
        {
            juce::CharPointer_UTF8 next (p);
            writeCharacter (out, next.getAndAdvance(), options);
            p = std::min<const char*> (next.getAddress(), end);
        }
    }

    out += '"';
}

// 24 characters hold any int64; the longest, -9223372036854775808, takes 20.
void writeInteger (std::string& out, juce::int64 number)
{
    char digits[24];
    const auto written = std::to_chars (digits, digits + sizeof (digits), number);
    out.append (digits, written.ptr);
}

void write (std::string& out, const juce::var& value, const JsonTextOptions& options, int depth)
{
    const auto newLine = [&] (int level)
    {
        if (! options.oneLine)
            out.append (1, '\n').append (size_t (2 * level), ' ');
    };

    // NaN and infinity have no JSON form, so they become null, as does anything unmatched here,
    // such as void or an object that is not a DynamicObject.
    if (value.isString())
        writeString (out, value.toString(), options);
    else if (value.isBool())
        out += (bool) value ? "true" : "false";
    else if (value.isInt() || value.isInt64())
        writeInteger (out, (juce::int64) value);
    else if (value.isDouble())
        out += std::isfinite ((double) value) ? juce::JSON::toString (value, true).toStdString() : std::string ("null");
    else if (const auto* array = value.getArray())
    {
        // In multi-line form, [1,2] at depth 0 puts each element on its own line after two spaces
        // and the ] on a line of its own, while an empty array stays [].
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            newLine (depth + 1);
            write (out, array->getReference (i), options, depth + 1);
        }
        if (! array->isEmpty())
            newLine (depth);
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out += '{';
        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                out += ',';
            newLine (depth + 1);
            writeString (out, properties.getName (i).toString(), options);
            out += options.oneLine ? ":" : ": ";
            write (out, properties.getValueAt (i), options, depth + 1);
        }
        if (! properties.isEmpty())
            newLine (depth);
        out += '}';
    }
    else
        out += "null";
}
} // namespace

std::string toJsonUtf8 (const juce::var& value, JsonTextOptions options)
{
    std::string out;
    write (out, value, options, 0);
    return out;
}

juce::String toJsonText (const juce::var& value, JsonTextOptions options)
{
    const auto text = toJsonUtf8 (value, options);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
