#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

// Writes a value as standard JSON that both browsers and the framework's own reader take back
// unchanged. The framework's writer is not used for this: it writes "\a", which browsers refuse,
// and writes characters beyond the basic plane as \u surrogate pairs, which its own reader turns
// into broken text. The text is measured, then written once into memory of exactly its size, in
// time linear in its length: page frames, song answers and kit answers run to many megabytes.
struct JsonTextOptions
{
    bool oneLine = false;     // else one property or element per line, indented by 2
    bool asciiOnly = false;   // write every character outside printable ASCII, and "<", as \u escapes
};

// The JSON text as UTF-8 bytes: returned, or appended to a buffer.
std::string toJsonUtf8 (const juce::var& value, JsonTextOptions options = {});
void appendJsonUtf8 (std::string& out, const juce::var& value, JsonTextOptions options = {});

juce::String toJsonText (const juce::var& value, JsonTextOptions options = {});

// The string a JSON string literal holds (its quotation marks included, as it stands in text already
// checked to be strict JSON), written as toJsonUtf8 writes that string, without making the string
// first: its size in bytes, and the writing of it into memory of at least that size, which answers
// where it ended. An escaped lone surrogate is the replacement character, as the JSON reader takes
// it; a U+0000 is written \u0000 (the framework's strings would end there).
size_t jsonStringLiteralSize (std::string_view literal, JsonTextOptions options = {});
char* writeJsonStringLiteral (char* out, std::string_view literal, JsonTextOptions options = {});
