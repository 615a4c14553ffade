// The JSON writer: the exact text of each kind of value in both layouts, the escapes that keep it
// standard JSON a browser accepts, string literals written again straight from another text, and
// texts of many megabytes written whole and read back.

#include "util/JsonReader.h"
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

std::string fromLiteral (std::string_view literal, JsonTextOptions options)
{
    std::string out (jsonStringLiteralSize (literal, options), '\0');
    const auto* end = writeJsonStringLiteral (out.data(), literal, options);
    EXPECT_EQ (end, out.data() + out.size()) << "the size measured is the size written";
    return out;
}

// A string literal from a settings file, in any of the forms JSON allows, comes out as the writer
// writes the string it holds.
TEST (JsonText, StringLiteralsAreWrittenAsTheStringTheyHold)
{
    const struct { std::string literal, written, asciiOnly; } cases[] = {
        { R"("")", R"("")", R"("")" },
        { R"("plain text, with / and 'quotes'")", R"("plain text, with / and 'quotes'")", R"("plain text, with / and 'quotes'")" },
        { R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\u0008\u000c\n\r\t")", R"("\"\\/\u0008\u000c\n\r\t")" },
        { R"("\u0041\u003C\u00E9\u20ac\u0000\u001F\u007f")", "\"A<\xc3\xa9\xe2\x82\xac\\u0000\\u001f\x7f\"",
          R"("A\u003c\u00e9\u20ac\u0000\u001f\u007f")" },
        { "\"</script>\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb5\"", "\"</script>\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb5\"",
          R"("\u003c/script>\u007f\u00e9\u2028\ud83c\udfb5")" },
        { R"("\uD83C\uDFB5 pair, \ud83c lone high, \udfb5 lone low, \ud83c\u0041 high then other")",
          "\"\xf0\x9f\x8e\xb5 pair, \xef\xbf\xbd lone high, \xef\xbf\xbd lone low, \xef\xbf\xbd" "A high then other\"",
          R"("\ud83c\udfb5 pair, \ufffd lone high, \ufffd lone low, \ufffdA high then other")" },
        { R"("ends in a lone half \ud83c")", "\"ends in a lone half \xef\xbf\xbd\"", R"("ends in a lone half \ufffd")" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (fromLiteral (c.literal, {}), c.written) << c.literal;
        EXPECT_EQ (fromLiteral (c.literal, { .oneLine = true, .asciiOnly = true }), c.asciiOnly) << c.literal;
    }

    // Whatever it holds, a literal gives the text its string gives once read (one without U+0000, which
    // the framework's strings end at).
    juce::Random random (7);
    const char* pieces[] = { "a", "<", "\\\"", "\\\\", "\\/", "\\n", "\\b", "\\u00e9", "\\uD834\\uDD1E", "\\ud834", "\\udd1e",
                             "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f", " ", "\\u001f" };

    for (int n = 0; n < 2000; ++n)
    {
        std::string literal = "\"";
        for (int k = random.nextInt (12); k > 0; --k)
            literal += pieces[random.nextInt ((int) std::size (pieces))];
        literal += "\"";

        const auto value = qm::json::parse (std::string_view (literal));
        ASSERT_TRUE (value.isString()) << literal;
        for (const JsonTextOptions options : { JsonTextOptions {}, JsonTextOptions { .oneLine = true, .asciiOnly = true } })
            ASSERT_EQ (fromLiteral (literal, options), toJsonUtf8 (value, options)) << literal;
    }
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
