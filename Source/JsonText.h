#pragma once

#include <juce_core/juce_core.h>

// Writes a value as standard JSON that both browsers and the framework's own reader take back
// unchanged. The framework's writer is not used for this: it writes "\a", which browsers refuse,
// and writes characters beyond the basic plane as \u surrogate pairs, which its own reader turns
// into broken text.
struct JsonTextOptions
{
    bool oneLine = false;     // else one property or element per line, indented by 2
    bool asciiOnly = false;   // write every character outside printable ASCII, and "<", as \u escapes
};

juce::String toJsonText (const juce::var& value, JsonTextOptions options = {});
