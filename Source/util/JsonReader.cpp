#include "JsonReader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <vector>
#include <locale.h>

namespace qm::json
{
namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }

// Longer than any double needs when written shortest ("-2.2250738585072014e-308").
constexpr size_t maxPlainNumberLength = 24;

// `-? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?` and nothing else.
bool isJsonNumber (std::string_view s)
{
    size_t i = 0;
    const auto digits = [&]
    {
        const auto start = i;
        while (i < s.size() && isDigit (s[i]))
            ++i;
        return i - start;
    };

    if (i < s.size() && s[i] == '-')
        ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (digits() == 0)
        return false;
    if (i < s.size() && s[i] == '.' && (++i, digits() == 0))
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == s.size();
}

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

// The same value in a form the parser takes, for a valid number the parser refuses as out of its
// range; nothing for any other text. A whole number beyond 64 bits gets a fraction, so that it is
// read as the nearest double; a number beyond the double range becomes the largest double; any
// other number of more characters than a double needs is written as its nearest double.
std::optional<std::string> numberInRange (std::string_view token)
{
    if (! isJsonNumber (token))
        return std::nullopt;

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

// The code unit of a \uXXXX escape starting at `at`, or -1 when there is none there.
int escapedUnit (std::string_view text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;

    int unit = 0;
    if (std::from_chars (text.data() + at + 2, text.data() + at + 6, unit, 16).ptr != text.data() + at + 6)
        return -1;
    return unit;
}

bool isHighSurrogate (int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (int unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Copies the string starting at text[i] (its opening quotation mark) to `out`, with every escaped
// half of a character pair that stands alone (valid JSON, as a page writes a string cut inside such
// a pair, but refused by the parser) written as the replacement character. Answers where the string
// ends and whether anything was rewritten.
std::pair<size_t, bool> copyString (std::string_view text, size_t i, std::string& out)
{
    bool changed = false;
    size_t end = i + 1;
    out += '"';

    while (end < text.size() && text[end] != '"')
    {
        const auto unit = escapedUnit (text, end);

        if (isHighSurrogate (unit) && isLowSurrogate (escapedUnit (text, end + 6)))
        {
            out.append (text.substr (end, 12));
            end += 12;
        }
        else if (isHighSurrogate (unit) || isLowSurrogate (unit))
        {
            out += "\\ufffd";
            end += 6;
            changed = true;
        }
        else
        {
            const auto length = std::min<size_t> (text[end] == '\\' ? 2 : 1, text.size() - end);
            out.append (text.substr (end, length));
            end += length;
        }
    }

    if (end < text.size())
        out += '"';
    return { std::min (end + 1, text.size()), changed };
}

// The text with what the parser refuses but JSON allows written in a form the parser takes, or
// nothing when it holds none: every number out of the parser's range written in range, and every
// lone escaped half of a character pair written as the replacement character.
std::optional<std::string> withParserForms (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + 64);
    bool changed = false;

    for (size_t i = 0; i < text.size();)
    {
        const auto c = text[i];
        size_t end = i + 1;

        if (c == '"')
        {
            const auto [stringEnd, rewritten] = copyString (text, i, out);
            changed = changed || rewritten;
            i = stringEnd;
            continue;
        }

        if (c == '-' || isDigit (c))
        {
            while (end < text.size() && (isDigit (text[end]) || text[end] == '.' || text[end] == 'e' || text[end] == 'E'
                                         || text[end] == '+' || text[end] == '-'))
                ++end;

            if (auto inRange = numberInRange (text.substr (i, end - i)))
            {
                out += *inRange;
                changed = true;
                i = end;
                continue;
            }
        }

        out.append (text.substr (i, end - i));
        i = end;
    }

    if (! changed)
        return std::nullopt;
    return out;
}

// The framework's object keeps its properties in a plain list that setProperty searches for the name
// every time, and makes each name through a pool that stays sorted: filled member by member, an object
// of n members costs n^2. Its list is reached here to append the members, named once each, instead.
juce::Array<juce::NamedValueSet::NamedValue>& propertyListOf (juce::DynamicObject& object)
{
    using List = juce::Array<juce::NamedValueSet::NamedValue>;
    static_assert (std::is_standard_layout_v<juce::NamedValueSet> && sizeof (juce::NamedValueSet) == sizeof (List),
                   "the property set is its list and nothing else, so the two share one address");
    return *reinterpret_cast<List*> (&object.getProperties());
}

// Builds the object in time linear in its members: each name is looked up once in a hash table (a
// repeated name keeps its first place and takes its last value), the names are made in sorted order
// (so the pool only ever appends them among themselves) and the members are appended in text order.
juce::var objectToVar (simdjson::dom::object fields)
{
    struct Member
    {
        std::string_view key;
        simdjson::dom::element value;
    };

    std::vector<Member> members;
    members.reserve (fields.size());
    std::unordered_map<std::string_view, size_t> placeOf;
    placeOf.reserve (fields.size());

    for (const auto field : fields)
    {
        if (field.key.empty())
            continue;

        if (const auto [at, isNew] = placeOf.try_emplace (field.key, members.size()); isNew)
            members.push_back ({ field.key, field.value });
        else
            members[at->second].value = field.value;
    }

    std::vector<size_t> byName (members.size());
    std::iota (byName.begin(), byName.end(), size_t { 0 });
    std::sort (byName.begin(), byName.end(), [&] (size_t a, size_t b) { return members[a].key < members[b].key; });

    std::vector<juce::Identifier> names (members.size());
    for (const auto i : byName)
        names[i] = juce::Identifier (juce::String::fromUTF8 (members[i].key.data(), (int) members[i].key.size()));

    auto* object = new juce::DynamicObject();
    const juce::var result (object);
    auto& list = propertyListOf (*object);
    list.ensureStorageAllocated ((int) members.size());

    for (size_t i = 0; i < members.size(); ++i)
        list.add (juce::NamedValueSet::NamedValue (names[i], toVar (members[i].value)));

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
