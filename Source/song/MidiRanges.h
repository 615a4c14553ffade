#pragma once

#include <algorithm>
#include <cstdint>

// What a MIDI note message can carry: channels 1 to 16, note numbers and velocities 0 to 127.
namespace qm
{
constexpr bool isMidiChannel (std::int64_t ch) noexcept { return ch >= 1 && ch <= 16; }
constexpr bool isMidiNote (std::int64_t note) noexcept { return note >= 0 && note <= 127; }

// The channel a value stands for: below 1 is channel 1, above 16 is channel 16.
constexpr int midiChannel (std::int64_t ch) noexcept { return (int) std::clamp<std::int64_t> (ch, 1, 16); }

// The velocity a note-on is sent with: a note-on of velocity 0 would be a note-off.
constexpr int noteOnVelocity (int vel) noexcept { return std::clamp (vel, 1, 127); }
} // namespace qm
