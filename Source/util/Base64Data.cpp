/*
 * Converts between bytes and strict base64 text: decoding checks the length, the padding and every
 * character, and sizes its output before allocating it, while encoding turns each three bytes into
 * four characters in a single pass.
 */
#include "Base64Data.h"

namespace
{
// The 6-bit value of one base64 character, or -1 for anything else, '=' included, so padding met
// where data is read fails the decode.
int sextet (char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

std::optional<juce::MemoryBlock> decodeBase64 (const juce::String& text, size_t maxBytes)
{
    // Base64 is ASCII, so a character outside it fails below as a byte outside the alphabet.
    const auto* chars = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();

    if (length % 4 != 0)
        return std::nullopt;

    // Counts at most two '=' at the very end; for "TWE=" padding is 1, so the 4 characters give 4
    // / 4 * 3 - 1 = 2 bytes.
    const size_t padding = length == 0 ? 0 : (chars[length - 1] == '=') + (length >= 2 && chars[length - 2] == '=');

    // Checked before the allocation, so an oversized text is refused without memory being taken
    // for it.
    if (length / 4 * 3 - padding > maxBytes)
        return std::nullopt;

    juce::MemoryBlock bytes (length / 4 * 3 - padding);
    auto* out = static_cast<juce::uint8*> (bytes.getData());

    for (size_t group = 0; group < length; group += 4)
    {
        const bool last = group + 4 == length;
        // Only the final group may hold padding; its '=' positions are read as zero bits and write
        // no byte.
        const size_t dataChars = last ? 4 - padding : 4;
        juce::uint32 bits = 0;

        for (size_t i = 0; i < 4; ++i)
        {
            const int value = i < dataChars ? sextet (chars[group + i]) : 0;

            if (value < 0)
                return std::nullopt;

            bits = (bits << 6) | (juce::uint32) value;
        }

        *out++ = (juce::uint8) (bits >> 16);
        if (dataChars > 2) *out++ = (juce::uint8) (bits >> 8);
        if (dataChars > 3) *out++ = (juce::uint8) bits;
    }

    return bytes;
}

juce::String encodeBase64 (const void* data, size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const juce::uint8*> (data);
    // Every started group of three bytes becomes four characters: 2 bytes give (2 + 2) / 3 * 4 =
    // 4, the last one or two written as '='.
    const auto length = (size + 2) / 3 * 4;

    // Written straight into the string's own storage, which preallocateBytes() makes this string's alone.
    juce::String text;
    text.preallocateBytes (length + 1);
    auto* out = text.getCharPointer().getAddress();

    for (size_t i = 0; i < size; i += 3)
    {
        const auto left = size - i;
        const juce::uint32 bits = (juce::uint32 (in[i]) << 16) | (left > 1 ? juce::uint32 (in[i + 1]) << 8 : 0u)
                                | (left > 2 ? juce::uint32 (in[i + 2]) : 0u);
        *out++ = alphabet[(bits >> 18) & 63];
        *out++ = alphabet[(bits >> 12) & 63];
        *out++ = left > 1 ? alphabet[(bits >> 6) & 63] : '=';
        *out++ = left > 2 ? alphabet[bits & 63] : '=';
    }

    *out = 0;
    return text;
}
