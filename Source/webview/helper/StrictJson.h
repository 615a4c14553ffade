#pragma once

#include <json-glib/json-glib.h>

#include <cstddef>
#include <string_view>

// Reads a text that must be one strict JSON value (RFC 8259: double-quoted strings, no comments,
// valid UTF-8, nothing after the value) whose arrays and objects nest at most `maxDepth` deep, the
// outermost counting as 1, into json-glib's nodes; nullptr for any other text. json-glib's own parser
// is not used for the helper's input: it takes more than strict JSON (single-quoted strings,
// comments, in which a lone quotation mark hides what follows from a scan of standard JSON) and
// recurses into the nesting, so a crafted text would end the process. Reading takes time linear in
// the text's length. A text in which a string or a key holds U+0000 is refused whole: json-glib's
// strings end there, and so do those of GLib and WebKit that the helper hands them to, so such a
// string could only be cut (the plug-in writes none). The caller owns the node.
JsonNode* readStrictJson (std::string_view text, std::size_t maxDepth);
