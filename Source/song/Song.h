#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The native picture of one song: every part's notes in one list sorted by start, the loop length and
// each part's channel and muted flag. Plain data; the audio thread swaps whole songs in and out.
namespace qm
{
constexpr std::int64_t ticksPerQuarter = 480;
constexpr std::int64_t ticksPerBar = 1920;
constexpr std::int64_t maxSongTicks = 1024 * ticksPerBar;   // 1,966,080
constexpr int maxParts = 16;
constexpr int maxSongNotes = 200000;
// The longest song text kept, in bytes of UTF-8: far above any song the page writes (200,000 notes
// come to about 4 MB), and small enough that the page can always be handed it back whole, even
// written as a JSON string inside a JSON string inside one frame to the web view.
constexpr std::size_t maxSongTextBytes = 15u << 20;

struct Note
{
    std::int64_t tick = 0;   // start, 0 <= tick < Song::len
    std::int64_t dur = 0;    // length as read; the player plays anything under 11 ticks as 10
    std::int32_t note = 0;   // 0 to 127
    std::int32_t vel = 0;    // as read; clamped to 1..127 when played
    std::int32_t part = 0;   // 0 to 15
};

struct Song
{
    std::vector<Note> notes;
    std::int64_t len = 0;
    std::int32_t numParts = 4;
    std::array<std::int32_t, maxParts> ch { 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16 };
    std::array<bool, maxParts> muted {};
    std::uint64_t hash = 0;   // change stamp; 0 only in a song never parsed

    // Stable sort by start: notes that start together keep their reading order.
    void sort();
};

// A 64-bit FNV-1a over the song's length, parts, channels, muted flags and notes (in sorted order),
// never 0. Sounds, levels, output mode, follow flag, key map and tempo are not part of it.
std::uint64_t changeStamp (const Song& song) noexcept;

// The keyboard-play table: for each input key an output channel (0 = the key does nothing) and up to
// six output notes. Copied whole as bytes.
struct KeyMap
{
    bool on = false;
    std::uint8_t ch[128] {};
    std::uint8_t count[128] {};
    std::uint8_t notes[128][6] {};
};
} // namespace qm
