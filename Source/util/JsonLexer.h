#pragma once

#include <cstddef>
#include <string_view>

// The tokens of JSON text that every reader and writer here takes apart by hand: string literals,
// their escapes and numbers, by the grammar of the JSON standard. Values as a whole are read by
// simdjson (JsonReader.h); what it cannot give (the text of a member as it stands, a number beyond
// its range, the string an escape holds without a parse) is lexed here, in one place.
namespace qm::json::lexer
{
inline constexpr std::size_t none = std::string_view::npos;

// Where the string literal whose opening quotation mark is text[at] ends (one past its closing
// quotation mark), or `none` when it is cut short, holds a control character or a malformed escape.
// Its UTF-8 is not checked here.
std::size_t stringEnd (std::string_view text, std::size_t at);

// Where the number that starts at text[at] ends (`-? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?`,
// the longest such number), or `none` when none starts there or it is cut short ("1.", "1e+").
std::size_t numberEnd (std::string_view text, std::size_t at);

// The character an escape stands for, and the length of its text. An escaped surrogate pair is one
// escape of twelve bytes; a lone surrogate (an escaped half of a pair without its other half) is
// the replacement character U+FFFD.
struct Escape
{
    char32_t character;
    std::size_t length;
    bool loneSurrogate;
};

// The escape that starts at text[at] (its backslash), which stringEnd has found well-formed.
Escape escapeAt (std::string_view text, std::size_t at);
} // namespace qm::json::lexer
