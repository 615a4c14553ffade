#pragma once

#include <functional>
#include <string_view>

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

// Hands each member of a text whose one value is an object to `member`, in text order (a repeated
// key each time it stands), as the scan passes it: nothing is gathered, so a text of very many
// members costs no memory beyond its own. False when the text is not strict JSON (the grammar of
// the JSON standard, valid UTF-8, only white space after the value) or its value is not an object;
// the members before the fault have been handed out by then. The text is checked in time linear in
// its length, with no recursion and no limit on nesting.
bool forEachMember (std::string_view text, const std::function<void (const MemberText&)>& member);
} // namespace qm::json
