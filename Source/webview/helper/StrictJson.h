#pragma once

#include <cstddef>
#include <string_view>

// Whether a text is one strict JSON value (RFC 8259: double-quoted strings, no comments, valid UTF-8,
// nothing after the value) whose arrays and objects nest at most `maxDepth` deep, the outermost
// counting as 1. The helper's JSON parser (json-glib) takes more than strict JSON (single-quoted
// strings, comments) and recurses into the nesting, so it is handed only a text that passes this
// check: it then reads exactly what the check read. The check itself runs in time linear in the
// text's length with no stack in proportion to its nesting.
bool isStrictJsonNestedAtMost (std::string_view text, std::size_t maxDepth);
