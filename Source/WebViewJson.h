#pragma once

#include <juce_core/juce_core.h>

// Writes a value as standard JSON text, which any browser's JSON.parse reads:
// the framework's own writer uses escapes (such as "\a") that browsers refuse.
// Non-finite numbers, methods and objects other than DynamicObject become null.
juce::String toStandardJson (const juce::var& value);
