#pragma once

#include <cstdint>

// One entry of the queue that carries the page's keys and notes to the audio thread.
// Written on the message thread, applied at sample 0 of the next block.
struct LiveEvent
{
    enum Kind : std::int32_t
    {
        pageKey = 0,     // a key played through the keyboard-play table
        directNote = 1,  // a note sent straight to a channel
        releaseAll = 2   // ends every page key and direct note; any other value counts as this
    };

    std::int32_t kind = pageKey;
    bool on = false;
    std::int32_t ch = 1;    // 1..16; page keys and release-all carry 1
    std::int32_t note = 0;  // the key (page key) or the note (direct note), 0..127
    std::int32_t vel = 1;   // 1..127
};
