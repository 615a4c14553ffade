#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

#include "page/LiveEvent.h"
#include "page/PageControls.h"
#include "playback/BlockShare.h"
#include "playback/HostMidiInput.h"
#include "playback/KeyPlayer.h"
#include "playback/MidiOut.h"
#include "playback/NoteEmitters.h"
#include "playback/OutgoingNotes.h"
#include "playback/SongPlayer.h"
#include "song/MidiRanges.h"
#include "song/Song.h"
#include "song/SongReader.h"
#include "synth/PreviewSynth.h"
#include "util/HandOver.h"

#include <vector>

class QuillmereProcessor : public juce::AudioProcessor, public PageControls
{
public:
    QuillmereProcessor();
    ~QuillmereProcessor() override;

    const juce::String getName() const override { return "Quillmere"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override { noAudioOutput = standalone(); }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return qm::PreviewSynth::tailSeconds; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Named, not empty: a VST3 host lists the one program as "Factory Presets" and expects it to carry
    // a name.
    const juce::String getProgramName (int) override { return getName(); }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // What the page calls (PageControls); the position atomics come with it.
    bool setSongJson (const juce::String& json) override;
    juce::String getSongJson() const override;
    void liveEvent (int kind, bool on, int ch, int note, int vel) override;
    void handOverKeys (const qm::KeyMap& keys) override;

    // One entry of the block's event list for the built-in sounds.
    struct BlockEvent
    {
        std::int32_t pos = 0;   // sample position within the block
        bool on = false;
        std::int32_t ch = 0;
        std::int32_t note = 0;
        std::int32_t vel = 0;   // 0 for note-offs
        std::int32_t seq = 0;   // order of emission within the block
    };

    static constexpr int maxBlockEvents = 8192;
    static constexpr int liveQueueSlots = 256;

    // How many events a block of n samples takes for the built-in sounds: every event costs the
    // synthesizer a voice search, so a block's share follows its length, from an allowance that
    // holds the densest moment of any written song, up to the list's room.
    static int blockEventLimit (int n) noexcept;

    // The most MIDI messages one block sends. JUCE's VST3 wrapper hands a host at most 2,048 and drops
    // the rest; a host built on the framework inserts each message it receives by a search from the
    // start of its buffer, so its own cost grows with the square of the count. 640 keeps that a small
    // part of a 128-sample block's budget, holds a full live-event queue of notes with their note-offs
    // and the controllers (2 x 255 + 16), and lets 312 notes start and sound in one block, far more
    // than any written song. Note-ons (and note-offs of notes that do not sound) take at most a share
    // that follows the block's length; note-offs of sounding notes and a stop's controllers may use
    // the rest of the limit.
    static constexpr int midiMessagesPerBlock = 640;
    static int midiMessageShare (int n) noexcept;

    // A block's room: MIDI out or the built-in sounds' event list, for a block of n samples.
    static qm::OutgoingNotes::Room outputRoom (bool builtin, int n) noexcept;

    // The last block's events for the built-in sounds, in the order they were rendered.
    const std::vector<BlockEvent>& blockEvents() const noexcept { return events; }

private:
    bool standalone() const noexcept { return wrapperType == wrapperType_Standalone; }

    // Copies the per-part sound settings of the song in force onto the synthesizer's channels: when
    // playback is prepared, and on the audio thread when it takes over a new song.
    void applySounds() noexcept;

    // The event list's order: by sample position, then by order of emission.
    static bool eventBefore (const BlockEvent& a, const BlockEvent& b) noexcept;

    // The block's note emitter: built-in mode appends to the event list, MIDI mode writes a note
    // message to the block's MIDI buffer.
    struct EmitNote
    {
        QuillmereProcessor& processor;
        const MidiNotesOut& midi;

        void operator() (int pos, bool on, int ch, int note, int vel) const;
    };

    // What the host's play head says about one block.
    struct Transport
    {
        bool hostPlays = false;
        bool hostLoops = false;
        bool hasPosition = false;
        double hostStartQuarters = 0.0;
        double tempo = 120.0;
    };

    // The local parts of processBlock, in the order it calls them.
    void takeKeyMap() noexcept;
    void lendMidiRoom (juce::MidiBuffer& midi) noexcept;
    void takeSong() noexcept;
    Transport readTransport() noexcept;
    void switchOutputMode (const MidiNotesOut& midi, int n);
    void advanceSong (int n, const Transport& transport, const EmitNote& emitNote, const MidiNotesOut& midi);
    void stopSong (const EmitNote& emitNote, const MidiNotesOut& midi);
    void playLiveEvents (const EmitNote& emitNote);
    void drainLiveEvents (int start, int count, const EmitNote& emitNote);
    void directNote (const LiveEvent& event, const EmitNote& emitNote);
    void releaseLiveHolds (const EmitNote& emitNote);
    void render (juce::AudioBuffer<float>& buffer) noexcept;

    qm::SongPlayer player;
    qm::PreviewSynth synth;

    qm::HandOver<qm::SongMessage> songHandOver;
    qm::SongMessage songSettings;

    juce::CriticalSection jsonLock;
    juce::String currentSongJson;

    double sampleRate = 44100.0;

public:
    std::atomic<double> songBpm { 120.0 };

private:
    double ownTick = 0.0;
    bool wasPlaying = false;
    bool builtinOut = false;
    std::vector<BlockEvent> events;
    qm::OutgoingNotes outgoing; // what the block's notes may take, and which notes went out
    qm::KeyMap currentKeyMap {};
    qm::KeyPlayer keyPlayer;
    std::uint16_t directNoteHolds[16][128] {}; // direct notes held per channel (index ch - 1) and note

    qm::HandOver<qm::KeyMap> keyHandOver;

    qm::HostMidiInput midiIn;
    juce::AbstractFifo liveFifo { liveQueueSlots };
    LiveEvent liveEvents[liveQueueSlots] {};

    juce::AudioBuffer<float> scratch;

    // Rooms for one block's MIDI output, made in prepareToPlay; each MIDI buffer the host hands over
    // takes one the first time it comes by (see lendMidiRoom).
    static constexpr int midiRoomBytes = midiMessagesPerBlock * qm::MidiOut::bytesPerMessage;
    static constexpr size_t midiRooms = 4;
    std::array<juce::MidiBuffer, midiRooms> midiRoom;
    // The host buffers that hold them, by address.
    std::array<const juce::MidiBuffer*, midiRooms> midiRoomHolders {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillmereProcessor)
};
