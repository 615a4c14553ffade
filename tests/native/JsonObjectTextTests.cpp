// The members of a JSON object as they stand in its text: strict JSON only, every member's key and
// value as written, any depth.

#include "util/JsonObjectText.h"
#include "util/JsonReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
std::string nested (size_t depth)
{
    return std::string (depth, '[') + std::string (depth, ']');
}

// The members as handed out, or nothing when the text is refused.
std::optional<std::vector<qm::json::MemberText>> membersOf (std::string_view text)
{
    std::vector<qm::json::MemberText> members;
    if (! qm::json::forEachMember (text, [&] (const qm::json::MemberText& member) { members.push_back (member); }))
        return std::nullopt;
    return members;
}

bool isObjectText (const std::string& text)
{
    return membersOf (text).has_value();
}
} // namespace

TEST (JsonObjectText, MembersAreTheirKeysAndValuesAsWritten)
{
    const std::string text = " {\"a\" : 1 ,\"b\\u0062\":{\"x\":[true,false,null,\"}\"]},\n\"a\":\"\\\"q\\\"\" , \"deep\":" + nested (200000) + "}\r\n";
    const auto members = membersOf (text);
    ASSERT_TRUE (members.has_value());
    ASSERT_EQ (members->size(), 4u);
    EXPECT_EQ ((*members)[0].key, "\"a\"");
    EXPECT_EQ ((*members)[0].value, "1");
    EXPECT_EQ ((*members)[1].key, "\"b\\u0062\"");
    EXPECT_EQ ((*members)[1].value, "{\"x\":[true,false,null,\"}\"]}");
    EXPECT_EQ ((*members)[2].value, "\"\\\"q\\\"\"");
    EXPECT_EQ ((*members)[3].value, nested (200000));
    EXPECT_TRUE (membersOf ("{}")->empty());
    EXPECT_TRUE (membersOf (" { } ")->empty());
}

// Within the reader's nesting limit the two agree on what is an object and what is not JSON.
TEST (JsonObjectText, TakesWhatTheReaderTakesAndRefusesTheRest)
{
    const struct { std::string value; bool valid; } cases[] = {
        { "1", true }, { "-0", true }, { "-0.5e-3", true }, { "1E+2", true },
        { "\"\\u00e9\\ud83c\\udfb5\\/\\b\\f\\n\\r\\t\"", true }, { "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"", true },
        { "[]", true }, { "[1, [2, {\"a\": {}}]]", true }, { nested (63), true },
        { "01", false }, { "+1", false }, { ".5", false }, { "1.", false }, { "1e", false }, { "- 1", false }, { "0x10", false },
        { "NaN", false }, { "Infinity", false }, { "undefined", false }, { "tru", false }, { "nul", false },
        { "'text'", false }, { "\"a\x01\"", false }, { "\"\\u12\"", false }, { "\"\\x\"", false }, { "\"open", false },
        { "[1,]", false }, { "{\"a\":1,}", false }, { "{a:1}", false }, { "[1", false }, { "[1}", false }, { "{\"a\" 1}", false },
        { "1 // c", false }, { "1 /* c */", false },
        { "\"\xc0\x80\"", false }, { "\"\xed\xa0\x80\"", false }, { "\"\xf4\x90\x80\x80\"", false }, { "\"\xc3\"", false },
        { "\"\x80\"", false }, { "\"\xff\"", false }, { "\"\xe0\x80\xaf\"", false },
    };

    for (const auto& c : cases)
    {
        const auto text = "{\"quillmere-a\":\"kept\",\"x\":" + c.value + "}";
        EXPECT_EQ (isObjectText (text), c.valid) << c.value.substr (0, 40);
        EXPECT_EQ (qm::json::parse (std::string_view (text)).getDynamicObject() != nullptr, c.valid) << c.value.substr (0, 40);
    }

    EXPECT_TRUE (isObjectText ("{\"x\":1" + std::string (400, '7') + "}")) << "a whole number of any length is JSON";

    for (const auto* root : { "", "  ", "[]", "\"text\"", "42", "null", "{} {}", "{}x", "{\"a\":1} 2", "\xef\xbb\xbf{}" })
        EXPECT_FALSE (isObjectText (root)) << root;
}

// The members of an object as written, for a reader that carries along what it does not use: every
// value's own text, whatever it holds, read in one pass.
TEST (JsonObjectText, MembersAreFoundAsTheyStandInTheText)
{
    const std::string big = "1" + std::string (400, '0');
    const std::string text = " \n{ \"quillmere-a\" : \"x\\\"}],{[\" ,\"n\":" + big + ",\"deep\":[[{\"k\":\"]\"}],[]] ,"
                             "\"caf\\u00e9\":{} ,\"t\":true\n,\"n\":-1.5e3,\"s\":\"\\\\\"}\r\n";
    const auto members = membersOf (text);

    const std::vector<std::pair<std::string, std::string>> expected {
        { "\"quillmere-a\"", "\"x\\\"}],{[\"" }, { "\"n\"", big }, { "\"deep\"", "[[{\"k\":\"]\"}],[]]" },
        { "\"caf\\u00e9\"", "{}" }, { "\"t\"", "true" }, { "\"n\"", "-1.5e3" }, { "\"s\"", "\"\\\\\"" },
    };
    ASSERT_TRUE (members.has_value());
    ASSERT_EQ (members->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (std::string ((*members)[i].key), expected[i].first) << i;
        EXPECT_EQ (std::string ((*members)[i].value), expected[i].second) << i;
    }

    EXPECT_FALSE (membersOf ("[1,2]").has_value());
}
