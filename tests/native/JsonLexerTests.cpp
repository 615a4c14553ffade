// The one lexer of JSON strings and numbers, checked against the JSON standard's grammar (RFC 8259,
// sections 6 and 7) and the Unicode rule for a surrogate without its other half (U+FFFD).

#include "util/JsonLexer.h"

#include <gtest/gtest.h>

#include <string>

namespace lexer = qm::json::lexer;

TEST (JsonLexer, StringLiteralsEndWhereTheGrammarEndsThem)
{
    struct Case
    {
        std::string text;
        size_t end; // lexer::none: no string literal
    };
    const Case cases[] = {
        { R"("")", 2 },
        { R"("abc",1)", 5 },
        { R"("a\"b")", 6 },
        { R"("\\")", 4 },
        { R"("\\\"")", 6 },
        { R"("\/\b\f\n\r\t")", 14 },
        { R"("\u00e9\uD83C\udfb5")", 20 },
        { "\"\xc3\xa9\"", 4 },                  // UTF-8 is the caller's to check
        { R"("abc)", lexer::none },             // cut short
        { R"("\")", lexer::none },              // the quotation mark is escaped
        { R"("\x")", lexer::none },             // no such escape
        { R"("\u12")", lexer::none },           // four hex digits
        { R"("\u12g4")", lexer::none },
        { R"("\U0041")", lexer::none },
        { std::string ("\"a\nb\""), lexer::none }, // control characters are escaped
        { std::string ("\"a\0b\"", 5), lexer::none },
        { R"('a')", lexer::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lexer::stringEnd (c.text, 0), c.end) << c.text;

    EXPECT_EQ (lexer::stringEnd (R"(x "ab")", 2), 6u) << "from the position given";
}

TEST (JsonLexer, NumbersEndWhereTheGrammarEndsThem)
{
    struct Case
    {
        const char* text;
        size_t end;
    };
    const Case cases[] = {
        { "0", 1 }, { "-0", 2 }, { "7,", 1 }, { "123]", 3 }, { "-12.5e+3}", 8 }, { "1E9", 3 }, { "0.25", 4 },
        { "1e-0", 4 },
        { "0123", 1 },  // a leading zero is a number of its own; what follows is not the lexer's to judge
        { "1.5.3", 3 },
        { "-", lexer::none }, { "-a", lexer::none }, { "+1", lexer::none }, { ".5", lexer::none },
        { "1.", lexer::none }, { "1.e3", lexer::none }, { "1e", lexer::none }, { "1e+", lexer::none },
        { "-.5", lexer::none }, { "Infinity", lexer::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lexer::numberEnd (c.text, 0), c.end) << c.text;

    const auto digits = std::string (100000, '9');
    EXPECT_EQ (lexer::numberEnd (digits + ".5e-7", 0), digits.size() + 5) << "any length";
}

// Each escape is the character the standard gives it; an escaped surrogate pair is one character;
// a surrogate without its other half is U+FFFD and consumes only its own six bytes.
TEST (JsonLexer, EscapesAreTheirCharactersAndALoneSurrogateIsTheReplacementCharacter)
{
    struct Case
    {
        const char* text;
        char32_t character;
        size_t length;
        bool loneSurrogate;
    };
    const Case cases[] = {
        { R"(\")", U'"', 2, false },  { R"(\\)", U'\\', 2, false }, { R"(\/)", U'/', 2, false },
        { R"(\b)", 0x08, 2, false },  { R"(\f)", 0x0c, 2, false },  { R"(\n)", 0x0a, 2, false },
        { R"(\r)", 0x0d, 2, false },  { R"(\t)", 0x09, 2, false },
        { R"(\u0000)", 0, 6, false }, { R"(\u00E9)", 0xe9, 6, false }, { R"(\uFFFD)", 0xfffd, 6, false },
        { R"(\ud83c\udfb5)", 0x1f3b5, 12, false },  // U+1F3B5 as its UTF-16 pair
        { R"(\uDBFF\uDFFF)", 0x10ffff, 12, false },
        { R"(\ud83cb)", 0xfffd, 6, true },          // a high surrogate without its low one
        { R"(\ud83c\u0041)", 0xfffd, 6, true },     // followed by another escape
        { R"(\ud83c\ud83c\udfb5)", 0xfffd, 6, true }, // the next one starts a pair of its own
        { R"(\udfb5)", 0xfffd, 6, true },           // a low surrogate first
        { R"(\udfb5\ud83c)", 0xfffd, 6, true },
        { R"(\ud83c)", 0xfffd, 6, true },           // at the end
        { R"(\ud83c\\udfb5)", 0xfffd, 6, true },    // an escaped backslash before "u" is no escape
    };
    for (const auto& c : cases)
    {
        const auto escape = lexer::escapeAt (c.text, 0);
        EXPECT_EQ (escape.character, c.character) << c.text;
        EXPECT_EQ (escape.length, c.length) << c.text;
        EXPECT_EQ (escape.loneSurrogate, c.loneSurrogate) << c.text;
    }
}
