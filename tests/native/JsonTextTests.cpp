// The JSON writer: the exact text of each kind of value in both layouts, the escapes that keep it
// standard JSON a browser accepts, and texts of many megabytes written whole and read back.

#include "util/JsonText.h"

#include <gtest/gtest.h>

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return o;
}

juce::String characters (std::initializer_list<juce::juce_wchar> codes)
{
    juce::String text;
    for (auto c : codes)
        text += juce::String::charToString (c);
    return text;
}

TEST (JsonText, WritesEachKindOfValueExactly)
{
    const juce::var nested = object ({ { "a", juce::Array<juce::var> { 1, juce::var (juce::Array<juce::var>()), true } },
                                       { "b", object ({}) }, { "c", juce::var() } });
    const struct
    {
        juce::var value;
        std::string oneLine, multiLine;
    } cases[] = {
        { juce::var(), "null", "null" },
        { true, "true", "true" },
        { -9007199254740993LL, "-9007199254740993", "-9007199254740993" },
        { 0.1, "0.1", "0.1" },
        { std::numeric_limits<double>::infinity(), "null", "null" },
        { "", "\"\"", "\"\"" },
        { nested, R"({"a":[1,[],true],"b":{},"c":null})",
          "{\n  \"a\": [\n    1,\n    [],\n    true\n  ],\n  \"b\": {},\n  \"c\": null\n}" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (toJsonUtf8 (c.value, { .oneLine = true }), c.oneLine);
        EXPECT_EQ (toJsonUtf8 (c.value), c.multiLine);
        EXPECT_EQ (toJsonText (c.value), juce::String::fromUTF8 (c.multiLine.data(), (int) c.multiLine.size()));
    }
}

TEST (JsonText, EscapesWhatJsonAndThePageNeed)
{
    const auto text = characters ({ '"', '\\', '\n', '\r', '\t', 0x01, 0x1f, 'a', '<', '/', 0x7f, 0xe9, 0x20ac, 0x1f600 });

    EXPECT_EQ (toJsonUtf8 (text), "\"\\\"\\\\\\n\\r\\t\\u0001\\u001fa</\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"");
    EXPECT_EQ (toJsonUtf8 (text, { .asciiOnly = true }),
               "\"\\\"\\\\\\n\\r\\t\\u0001\\u001fa\\u003c/\\u007f\\u00e9\\u20ac\\ud83d\\ude00\"");

    // Property names are written the same way.
    EXPECT_EQ (toJsonUtf8 (object ({ { "<\xc3\xa9", 1 } }), { .oneLine = true, .asciiOnly = true }), "{\"\\u003c\\u00e9\":1}");
}

// Megabytes of text, plain and full of escapes, as a song answer (JSON inside JSON) and a kit
// file's base64 carry them; read back whole by the framework's reader.
TEST (JsonText, LongTextsRoundTrip)
{
    const auto plain = juce::String::repeatedString ("[120,480,60,100],", 300000);
    const auto escaped = juce::String::repeatedString (characters ({ '"', '\\', '\n', 0xe9, 0x1f600, 'x' }), 200000);

    for (const auto& text : { plain, escaped })
    {
        const auto answer = object ({ { "promiseId", 3 }, { "result", text } });
        const auto frame = object ({ { "type", "emit" }, { "json", toJsonText (answer, { .oneLine = true }) } });
        const auto written = toJsonText (frame, { .oneLine = true });
        const auto inner = juce::JSON::parse (juce::JSON::parse (written)["json"].toString());
        EXPECT_TRUE (inner["result"].toString() == text);
    }
}
} // namespace
