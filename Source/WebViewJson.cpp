#include "WebViewJson.h"

#include <charconv>

namespace
{
void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20)
                    out << "\\u00" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
                else
                    out.appendUTF8Char (c);
        }
    }

    out << '"';
}

void writeNumber (juce::MemoryOutputStream& out, double number)
{
    if (! std::isfinite (number))
    {
        out << "null";
        return;
    }

    char text[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double:
    // 0.1 stays 0.1, 2.0 becomes 2.
    const auto end = std::to_chars (text, text + sizeof (text), number).ptr;
    out.write (text, size_t (end - text));
}

void writeValue (juce::MemoryOutputStream& out, const juce::var& value)
{
    if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        writeNumber (out, static_cast<double> (value));
    else if (value.isString())
        writeString (out, value.toString());
    else if (auto* array = value.getArray())
    {
        out << '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ',';

            writeValue (out, array->getReference (i));
        }

        out << ']';
    }
    else if (auto* object = dynamic_cast<juce::DynamicObject*> (value.getObject()))
    {
        out << '{';
        bool first = true;

        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ',';

            first = false;
            writeString (out, property.name.toString());
            out << ':';
            writeValue (out, property.value);
        }

        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toStandardJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value);
    return out.toUTF8();
}
