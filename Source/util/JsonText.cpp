#include "JsonText.h"
#include "JsonLexer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
// The text is written twice over: first only counted, then into memory of exactly that size. A
// text of megabytes then costs one allocation and one pass of writes, with no copying as it grows.
struct Counter
{
    size_t size = 0;

    void put (char) { ++size; }
    void put (const char*, size_t n) { size += n; }
    void put (const char* text) { size += std::strlen (text); }
};

struct Writer
{
    char* at;

    void put (char c) { *at++ = c; }
    void put (const char* text, size_t n) { std::memcpy (at, text, n); at += n; }
    void put (const char* text) { put (text, std::strlen (text)); }
};

template <typename Out>
void escape (Out& out, juce::uint32 unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char text[] = { '\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15] };
    out.put (text, sizeof (text));
}

template <typename Out>
void writeCharacter (Out& out, juce::juce_wchar character, const JsonTextOptions& options)
{
    const auto c = (juce::uint32) character;

    if (c == '"')
        out.put ("\\\"");
    else if (c == '\\')
        out.put ("\\\\");
    else if (c == '\n')
        out.put ("\\n");
    else if (c == '\r')
        out.put ("\\r");
    else if (c == '\t')
        out.put ("\\t");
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
        out.put (utf8, size_t (end.getAddress() - utf8));
    }
}

// A byte that stands for itself inside a JSON string.
bool isPlain (unsigned char byte, const JsonTextOptions& options)
{
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
        return false;

    return ! (options.asciiOnly && (byte == '<' || byte == 0x7f));
}

// The character whose UTF-8 starts at `p`; moves `p` past it, never past `end`.
juce::juce_wchar takeUtf8 (const char*& p, const char* end)
{
    juce::CharPointer_UTF8 next (p);
    const auto character = next.getAndAdvance();
    p = std::min<const char*> (next.getAddress(), end);
    return character;
}

// The bytes from `p` to `end` between quotation marks: runs of plain bytes are copied whole, and
// every other character, which `take` reads at `p` (moving `p` past it), is written as
// writeCharacter writes it.
template <typename Out, typename Take>
void writeQuoted (Out& out, const char* p, const char* const end, const JsonTextOptions& options, Take&& take)
{
    out.put ('"');

    while (p < end)
    {
        const auto* run = p;

        while (p < end && isPlain ((unsigned char) *p, options))
            ++p;

        out.put (run, size_t (p - run));

        if (p < end)
            writeCharacter (out, take (p, end), options);
    }

    out.put ('"');
}

// A string's own UTF-8, decoded one character at a time where it is not plain.
template <typename Out>
void writeString (Out& out, const juce::String& text, const JsonTextOptions& options)
{
    const auto* p = text.toRawUTF8();
    const auto* const end = p + std::strlen (p); // not getNumBytesAsUTF8(): it stops early at a malformed sequence
    writeQuoted (out, p, end, options, takeUtf8);
}

// The string a JSON string literal holds, written as writeString writes it: an escape, or a byte of a
// longer character, is one character.
template <typename Out>
void writeStringLiteral (Out& out, std::string_view literal, const JsonTextOptions& options)
{
    writeQuoted (out, literal.data() + 1, literal.data() + literal.size() - 1, options, [] (const char*& p, const char* end)
    {
        if (*p != '\\')
            return takeUtf8 (p, end);

        const auto escape = qm::json::lexer::escapeAt (std::string_view (p, size_t (end - p)), 0);
        p += escape.length;
        return (juce::juce_wchar) escape.character;
    });
}

template <typename Out>
void writeInteger (Out& out, juce::int64 number)
{
    char digits[24];
    const auto written = std::to_chars (digits, digits + sizeof (digits), number);
    out.put (digits, size_t (written.ptr - digits));
}

template <typename Out>
void write (Out& out, const juce::var& value, const JsonTextOptions& options, int depth)
{
    const auto newLine = [&] (int level)
    {
        if (! options.oneLine)
        {
            out.put ('\n');
            for (int i = 0; i < level; ++i)
                out.put ("  ", 2);
        }
    };

    if (value.isString())
        writeString (out, value.toString(), options);
    else if (value.isBool())
        out.put ((bool) value ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        writeInteger (out, (juce::int64) value);
    else if (value.isDouble())
        out.put (std::isfinite ((double) value) ? juce::JSON::toString (value, true).toRawUTF8() : "null");
    else if (const auto* array = value.getArray())
    {
        out.put ('[');
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out.put (',');
            newLine (depth + 1);
            write (out, array->getReference (i), options, depth + 1);
        }
        if (! array->isEmpty())
            newLine (depth);
        out.put (']');
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out.put ('{');
        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                out.put (',');
            newLine (depth + 1);
            writeString (out, properties.getName (i).toString(), options);
            out.put (options.oneLine ? ":" : ": ");
            write (out, properties.getValueAt (i), options, depth + 1);
        }
        if (! properties.isEmpty())
            newLine (depth);
        out.put ('}');
    }
    else
        out.put ("null");
}

size_t sizeOf (const juce::var& value, const JsonTextOptions& options)
{
    Counter counter;
    write (counter, value, options, 0);
    return counter.size;
}
} // namespace

void appendJsonUtf8 (std::string& out, const juce::var& value, JsonTextOptions options)
{
    const auto start = out.size();
    out.resize (start + sizeOf (value, options));
    Writer writer { out.data() + start };
    write (writer, value, options, 0);
}

std::string toJsonUtf8 (const juce::var& value, JsonTextOptions options)
{
    std::string out;
    appendJsonUtf8 (out, value, options);
    return out;
}

juce::String toJsonText (const juce::var& value, JsonTextOptions options)
{
    // Written straight into the string's own storage, which preallocateBytes() makes this string's
    // alone; the text holds no zero byte, so the terminator written after it ends it.
    const auto size = sizeOf (value, options);
    juce::String text;
    text.preallocateBytes (size + 1);
    Writer writer { text.getCharPointer().getAddress() };
    write (writer, value, options, 0);
    *writer.at = 0;
    return text;
}

size_t jsonStringLiteralSize (std::string_view literal, JsonTextOptions options)
{
    Counter counter;
    writeStringLiteral (counter, literal, options);
    return counter.size;
}

char* writeJsonStringLiteral (char* out, std::string_view literal, JsonTextOptions options)
{
    Writer writer { out };
    writeStringLiteral (writer, literal, options);
    return writer.at;
}
