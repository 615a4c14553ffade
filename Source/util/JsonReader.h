#pragma once

#include <juce_core/juce_core.h>
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one reader of JSON text that comes from outside the native half: saved states, the page's
// songs, keyboard-play tables and messages, and the settings file.
//
// It takes strict JSON only: one value, with nothing but white space after it, no single quotes, no
// comments, valid UTF-8. Containers may nest at most maxJsonNesting deep. Reading takes time linear
// in the text's length and no stack in proportion to it, so a crafted text can neither overflow a
// host thread's small stack nor hold the message thread. A number is read as the JSON number it
// is: an integer beyond 64 bits becomes the nearest double, a number beyond the double range the
// largest double of its sign, both far outside any range a reader checks, and any other number its
// nearest double however many digits it is written with.
namespace qm::json
{
// Arrays and objects inside one another, the outermost counting as 1 (an empty one may sit one
// level deeper). A song needs 5.
inline constexpr size_t maxJsonNesting = 64;

// One parsed text. The elements it hands out live as long as it does.
class Document
{
public:
    explicit Document (std::string_view text);
    explicit Document (const juce::String& text);

    Document (const Document&) = delete;
    Document& operator= (const Document&) = delete;

    // The text's value; empty when the text was refused.
    std::optional<simdjson::dom::element> root() const { return rootValue; }

private:
    simdjson::dom::parser parser;
    std::optional<simdjson::dom::element> rootValue;
};

// The value of an object's key, or nothing when the value is not an object or has no such key. A
// key given more than once has its last value, as the framework's objects keep it. Keys are compared
// whole: one holding U+0000 is never taken for another.
std::optional<simdjson::dom::element> member (std::optional<simdjson::dom::element> object, std::string_view key);

// A parsed value as a framework variant: objects keep their keys in the text's order (a repeated
// key keeps its first place and takes its last value), whole numbers that fit 31 bits become int,
// other whole numbers int64, the rest double. A key the framework cannot name is left out: the empty
// key, and any key holding U+0000 (the framework's names end there, so it would be taken for
// another). Each property name goes through the framework's name pool and each is looked for among
// the object's earlier ones, so an object costs time with the square of its members: for small values
// only. What comes from outside in bulk (songs, frames, page messages, the settings file) is read from
// the elements instead.
juce::var toVar (simdjson::dom::element value);

// Whether the bytes are well-formed UTF-8 throughout: no overlong form (C0 80 among them, which the
// framework's own check lets through), no surrogate, nothing beyond U+10FFFF, no cut sequence.
bool isValidUtf8 (std::string_view bytes);

// The text's value as a framework variant; void when the text is refused.
juce::var parse (std::string_view text);
juce::var parse (const juce::String& text);
} // namespace qm::json
