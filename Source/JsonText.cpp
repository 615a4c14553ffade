#include "JsonText.h"

#include <cmath>

namespace
{
void escape (juce::String& out, juce::uint32 unit)
{
    out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
}

void writeString (juce::String& out, const juce::String& text, const JsonTextOptions& options)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();

        if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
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
            out << juce::String::charToString ((juce::juce_wchar) c);
        }
    }

    out << '"';
}

void write (juce::String& out, const juce::var& value, const JsonTextOptions& options, int depth)
{
    const auto newLine = [&] (int level) { if (! options.oneLine) out << '\n' << juce::String::repeatedString ("  ", level); };

    if (value.isString())
        writeString (out, value.toString(), options);
    else if (value.isBool())
        out << ((bool) value ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String ((juce::int64) value);
    else if (value.isDouble())
        out << (std::isfinite ((double) value) ? juce::JSON::toString (value, true) : juce::String ("null"));
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            out << (i > 0 ? "," : "");
            newLine (depth + 1);
            write (out, array->getReference (i), options, depth + 1);
        }
        if (! array->isEmpty())
            newLine (depth);
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out << '{';
        for (int i = 0; i < properties.size(); ++i)
        {
            out << (i > 0 ? "," : "");
            newLine (depth + 1);
            writeString (out, properties.getName (i).toString(), options);
            out << (options.oneLine ? ":" : ": ");
            write (out, properties.getValueAt (i), options, depth + 1);
        }
        if (! properties.isEmpty())
            newLine (depth);
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toJsonText (const juce::var& value, JsonTextOptions options)
{
    juce::String out;
    write (out, value, options, 0);
    return out;
}
