#include "JsonReader.h"
#include "JsonLexer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace qm::json
{
namespace
{
// Longer than any double needs when written shortest ("-2.2250738585072014e-308").
constexpr size_t maxPlainNumberLength = 24;

// Whether a valid JSON number lies beyond the largest double. A whole number of more digits than the
// largest double has always does; its digits are not handed to strtod, whose time grows with them.
bool isBeyondDoubleRange (std::string_view token)
{
    const auto digits = token.size() - (token[0] == '-' ? 1 : 0);
    if (token.find_first_of (".eE") == std::string_view::npos && digits > std::numeric_limits<double>::max_exponent10 + 1)
        return true;

    static const auto cLocale = ::newlocale (LC_ALL_MASK, "C", nullptr);
    const std::string text (token);
    return std::isinf (::strtod_l (text.c_str(), nullptr, cLocale));
}

// A valid JSON number within the double range as its nearest double, written in the shortest
// form that reads back as that double, with an exponent so that it stays a double: the parser
// refuses some valid numbers of very many digits. One too small for a double is zero of its sign.
std::string nearestDouble (std::string_view token)
{
    double value = 0.0;
    if (std::from_chars (token.data(), token.data() + token.size(), value).ec != std::errc())
        value = token[0] == '-' ? -0.0 : 0.0;

    char text[32];
    const auto written = std::to_chars (text, text + sizeof (text), value, std::chars_format::scientific);
    return std::string (text, written.ptr);
}

// The same value in a form the parser takes, for a JSON number the parser refuses as out of its
// range; nothing for any other number. A whole number beyond 64 bits gets a fraction, so that it is
// read as the nearest double; a number beyond the double range becomes the largest double; any
// other number of more characters than a double needs is written as its nearest double.
std::optional<std::string> numberInRange (std::string_view token)
{
    const auto* first = token.data();
    const auto* last = token.data() + token.size();
    const bool whole = token.find_first_of (".eE") == std::string_view::npos;

    if (whole)
    {
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
        if (std::from_chars (first, last, signedValue).ec == std::errc() || std::from_chars (first, last, unsignedValue).ec == std::errc())
            return std::nullopt;
    }

    if (isBeyondDoubleRange (token))
        return std::string (token[0] == '-' ? "-" : "") + "1.7976931348623157e308";
    if (whole)
        return std::string (token) + ".0";
    if (token.size() > maxPlainNumberLength)
        return nearestDouble (token);
    return std::nullopt;
}

// Copies the string literal text[at, end) to `out`, with every escaped lone surrogate (valid JSON, as
// a page writes a string cut inside a surrogate pair, but refused by the parser) written as the
// escape of the replacement character it stands for. Answers whether anything was rewritten.
bool copyString (std::string_view text, size_t at, size_t end, std::string& out)
{
    bool changed = false;

    while (at < end)
    {
        const auto run = at;

        while (at < end && text[at] != '\\')
            ++at;

        out.append (text.substr (run, at - run));

        if (at == end)
            break;

        const auto escape = lexer::escapeAt (text, at);

        if (escape.loneSurrogate)
            out += "\\ufffd";
        else
            out.append (text.substr (at, escape.length));

        changed = changed || escape.loneSurrogate;
        at += escape.length;
    }

    return changed;
}

// The text with what the parser refuses but JSON allows written in a form the parser takes, or
// nothing when it holds none: every number out of the parser's range written in range, and every
// escaped lone surrogate written as the replacement character. Text that is no string or number is
// copied as it stands, for the parser to judge.
std::optional<std::string> withParserForms (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + 64);
    bool changed = false;

    for (size_t i = 0; i < text.size();)
    {
        const auto c = text[i];
        const auto end = c == '"' ? lexer::stringEnd (text, i) : c == '-' || (c >= '0' && c <= '9') ? lexer::numberEnd (text, i) : lexer::none;

        if (end == lexer::none)
        {
            out += c;
            ++i;
            continue;
        }

        if (c == '"')
        {
            changed = copyString (text, i, end, out) || changed;
        }
        else if (auto inRange = numberInRange (text.substr (i, end - i)))
        {
            out += *inRange;
            changed = true;
        }
        else
        {
            out.append (text.substr (i, end - i));
        }

        i = end;
    }

    if (! changed)
        return std::nullopt;
    return out;
}

// Whether a key can be a property name of the framework's objects: their names end at U+0000, so
// a key holding one would be taken for a shorter key, and there is no empty name.
bool isPropertyName (std::string_view key)
{
    return ! key.empty() && key.find ('\0') == std::string_view::npos;
}

juce::var objectToVar (simdjson::dom::object fields)
{
    auto* object = new juce::DynamicObject();
    const juce::var result (object);

    for (const auto field : fields)
        if (isPropertyName (field.key))
            object->setProperty (juce::String::fromUTF8 (field.key.data(), (int) field.key.size()), toVar (field.value));

    return result;
}

std::optional<simdjson::dom::element> parseWith (simdjson::dom::parser& parser, std::string_view text)
{
    simdjson::dom::element value;
    if (parser.parse (text.data(), text.size(), true).get (value) != simdjson::SUCCESS)
        return std::nullopt;
    return value;
}
} // namespace

Document::Document (std::string_view text)
{
    // The parser counts the document itself as one level.
    if (parser.allocate (std::max<size_t> (text.size(), 1), maxJsonNesting + 1) != simdjson::SUCCESS)
        return;

    simdjson::dom::element value;
    const auto error = parser.parse (text.data(), text.size(), true).get (value);

    if (error == simdjson::SUCCESS)
        rootValue = value;
    else if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR)
        if (const auto accepted = withParserForms (text))
            rootValue = parseWith (parser, *accepted); // the parser keeps its own copy of the text
}

Document::Document (const juce::String& text)
    : Document (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()))
{
}

std::optional<simdjson::dom::element> member (std::optional<simdjson::dom::element> object, std::string_view key)
{
    simdjson::dom::object fields;
    if (! object || object->get_object().get (fields) != simdjson::SUCCESS)
        return std::nullopt;

    std::optional<simdjson::dom::element> found;
    for (const auto field : fields)
        if (field.key == key)
            found = field.value;
    return found;
}

juce::var toVar (simdjson::dom::element value)
{
    using Type = simdjson::dom::element_type;

    switch (value.type())
    {
        case Type::ARRAY:
        {
            simdjson::dom::array items;
            if (value.get_array().get (items) != simdjson::SUCCESS)
                break;
            juce::Array<juce::var> list;
            list.ensureStorageAllocated ((int) items.size());
            for (const auto item : items)
                list.add (toVar (item));
            return list;
        }
        case Type::OBJECT:
        {
            simdjson::dom::object fields;
            if (value.get_object().get (fields) != simdjson::SUCCESS)
                break;
            return objectToVar (fields);
        }
        case Type::INT64:
        {
            const auto n = value.get_int64().value_unsafe();
            const auto magnitude = n < 0 ? 0 - (std::uint64_t) n : (std::uint64_t) n;
            return (magnitude >> 31) != 0 ? juce::var ((juce::int64) n) : juce::var ((int) n);
        }
        case Type::UINT64:
            return (double) value.get_uint64().value_unsafe();
        case Type::DOUBLE:
            return value.get_double().value_unsafe();
        case Type::STRING:
        {
            const auto text = value.get_string().value_unsafe();
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }
        case Type::BOOL:
            return value.get_bool().value_unsafe();
        case Type::NULL_VALUE:
            break;
    }
    return {};
}

bool isValidUtf8 (std::string_view bytes)
{
    return simdjson::validate_utf8 (bytes.data(), bytes.size());
}

juce::var parse (std::string_view text)
{
    const Document document (text);
    const auto root = document.root();
    return root ? toVar (*root) : juce::var();
}

juce::var parse (const juce::String& text)
{
    return parse (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
} // namespace qm::json
