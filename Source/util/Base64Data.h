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

// The bytes as base64 text, written in one pass (the framework's encoder goes through a stream a
// byte at a time and then copies its result: about ten times slower on a 16 MiB kit file).
juce::String encodeBase64 (const void* data, size_t size);
