#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Files cross between the page and the native half as base64 text: the standard alphabet with "="
// padding, no line breaks, no spaces.

// The largest file the page may hand over: 64 MiB.
inline constexpr size_t maxPageFileBytes = 64 * 1024 * 1024;

// The decoded bytes, or nothing when the text is not strict base64 (a character outside the
// alphabet, a length that is not a multiple of four, padding anywhere but at the very end) or
// would decode to more than `maxBytes`. An empty text decodes to zero bytes.
std::optional<juce::MemoryBlock> decodeBase64 (const juce::String& text, size_t maxBytes = maxPageFileBytes);
