#pragma once

#include <juce_core/juce_core.h>

#include "song/Song.h"

#include <atomic>

// What the page's native functions reach of the plug-in: its song, the play request, the keyboard-play
// table, the page's keys and notes, pad learning and the playing position. The processor provides it;
// the page's side knows nothing more of the processor.
class PageControls
{
public:
    // Reads a song JSON text and hands the song and its keyboard-play table to the audio thread.
    // Message thread only. False when the text is refused; the song in force then stays.
    virtual bool setSongJson (const juce::String& json) = 0;

    // The last accepted song JSON, exactly as received ("" before any).
    virtual juce::String getSongJson() const = 0;

    // Queues a page key (kind 0), a direct note (kind 1) or a release-all (any other kind) for
    // the next block (see LiveEvent). Message thread only. Dropped when the note lies outside 0..127
    // (except for release-all) or when 255 events already wait.
    virtual void liveEvent (int kind, bool on, int ch, int note, int vel) = 0;

    // Offers a keyboard-play table to the audio thread, which takes it over early in a block.
    // Message thread only.
    virtual void handOverKeys (const qm::KeyMap& keys) = 0;

    // Shared with the editor, the native functions and the audio thread.
    std::atomic<bool> learning { false };
    std::atomic<int> learnNote { -1 };
    std::atomic<double> posTick { 0.0 };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> playRequest { false };
    std::atomic<double> startTick { -1.0 };
    // A Standalone with no audio device open: nothing runs the plug-in's audio, so a play request would
    // never be heard. In a host the request waits for the host, as it always has.
    std::atomic<bool> noAudioOutput { false };

protected:
    PageControls() = default;
    ~PageControls() = default;
};
