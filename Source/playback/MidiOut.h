#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

namespace qm
{

// Writes one block's MIDI output into the host's buffer. juce::MidiBuffer::addEvent looks for
// its place from the start of the buffer, so thousands of messages (a stop with every note
// sounding) would cost O(k^2); a message at or after the last one written is appended directly,
// in the buffer's own layout (sample position, size, bytes), which keeps writing in time order
// O(k). Anything earlier is inserted in place as usual.
class MidiOut
{
public:
    // The buffer must be empty: the block's output starts here.
    explicit MidiOut (juce::MidiBuffer& target) noexcept : buffer (target) { jassert (target.isEmpty()); }

    void add (int pos, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        const std::uint8_t bytes[3] { status, data1, data2 };
        if (pos < end)
        {
            buffer.addEvent (bytes, 3, pos);
            return;
        }

        const auto at = buffer.data.size();
        buffer.data.insertMultiple (at, 0, bytesPerMessage);
        auto* d = buffer.data.begin() + at;
        const auto position = (std::int32_t) pos;
        const auto size = (std::uint16_t) 3;
        std::memcpy (d, &position, sizeof (position));
        std::memcpy (d + sizeof (position), &size, sizeof (size));
        std::memcpy (d + sizeof (position) + sizeof (size), bytes, 3);
        end = pos;
    }

    juce::MidiBuffer& buffer;

    // One three-byte message in the buffer's layout.
    static constexpr int bytesPerMessage = (int) (sizeof (std::int32_t) + sizeof (std::uint16_t) + 3);

private:
    int end = 0; // position of the last message appended
};

} // namespace qm
