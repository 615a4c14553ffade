#pragma once

#include <optional>
#include <string_view>
#include <vector>

// The members of a JSON object as they stand in its text, for a file that must be rewritten
// without changing what this program does not understand: a member's value is carried along as
// its own bytes, whatever its depth, its numbers or its size.
namespace qm::json
{
struct MemberText
{
    std::string_view key;   // the key's string literal, quotation marks included
    std::string_view value; // the value's text, without the white space around it
};

// The members of a text whose one value is an object, in text order (a repeated key appears each
// time). Nothing when the text is not strict JSON (the grammar of the JSON standard, valid UTF-8,
// only white space after the value) or its value is not an object. The text is checked in time
// linear in its length, with no recursion and no limit on nesting.
std::optional<std::vector<MemberText>> objectMembers (std::string_view text);
} // namespace qm::json
