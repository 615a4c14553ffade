#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// QuillmereProcessor::processBlock, the audio thread's block: the key-map hand-over, host MIDI, the
// song hand-over, transport, the output mode, the song, the page's live events, the host's keys, then
// either MIDI out or the built-in sounds.
// Nothing here waits, and in normal use nothing allocates.

namespace
{
bool isUsableTempo (double bpm) noexcept { return std::isfinite (bpm) && bpm > 0.0; }
bool isUsableRate (double rate) noexcept { return std::isfinite (rate) && rate > 0.0; }
} // namespace

bool QuillmereProcessor::eventBefore (const BlockEvent& a, const BlockEvent& b) noexcept
{
    return a.pos < b.pos || (a.pos == b.pos && a.seq < b.seq);
}

int QuillmereProcessor::blockEventLimit (int n) noexcept
{
    return qm::BlockShare { 512, 8, maxBlockEvents }.of (n);
}

int QuillmereProcessor::midiMessageShare (int n) noexcept
{
    return qm::BlockShare { 256, 4, midiMessagesPerBlock }.of (n);
}

// MIDI out keeps room for the stop's controllers in every block; the built-in sounds need none.
qm::OutgoingNotes::Room QuillmereProcessor::outputRoom (bool builtin, int n) noexcept
{
    if (builtin)
        return { maxBlockEvents, blockEventLimit (n), 0 };
    return { midiMessagesPerBlock, midiMessageShare (n), 16 };
}

void QuillmereProcessor::EmitNote::operator() (int pos, bool on, int ch, int note, int vel) const
{
    if (! processor.builtinOut)
    {
        midi.note (pos, on, ch, note, vel);
        return;
    }

    // The list's room is the limit of the block's room, so an admitted note always fits.
    auto& events = processor.events;
    if (processor.outgoing.admit (pos, on, ch, note))
        events.push_back ({ pos, on, ch, note, on ? vel : 0, (std::int32_t) events.size() });
}

void QuillmereProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    buffer.clear();
    const int n = buffer.getNumSamples();

    takeKeyMap();

    const int learned = midiIn.read (midi, learning.load());
    if (learned != qm::HostMidiInput::none)
        learnNote.exchange (learned);
    midi.clear();
    lendMidiRoom (midi);
    qm::MidiOut midiOut { midi };
    const MidiNotesOut midiNotes { midiOut, outgoing };

    takeSong();
    const auto transport = readTransport();
    switchOutputMode (midiNotes, n);

    events.clear();
    outgoing.open (outputRoom (builtinOut, n));
    const EmitNote emitNote { *this, midiNotes };

    advanceSong (n, transport, emitNote, midiNotes);
    playLiveEvents (emitNote);
    midiIn.play (keyPlayer, currentKeyMap, n, emitNote);

    if (builtinOut && events.size() > 1)
        std::sort (events.begin(), events.end(), eventBefore);

    if ((builtinOut && ! events.empty()) || ! synth.isIdle())
        render (buffer);
}

// The host keeps its MIDI buffer from block to block, often with little room (the framework's
// VST3 wrapper sizes it for 2,048 bytes). The first time a buffer comes by, it takes over one of the
// rooms made in prepareToPlay, so that a busy block (a stop with every note sounding) never grows it
// on this thread. The framework's VST3 wrapper and its standalone player each hand over one buffer,
// a member of theirs, to every block; the other rooms serve a host of the processor that alternates
// a few buffers. A buffer past the last room keeps its own. Buffers are only compared by address,
// never kept.
void QuillmereProcessor::lendMidiRoom (juce::MidiBuffer& midi) noexcept
{
    for (size_t i = 0; i < midiRooms; ++i)
    {
        if (midiRoomHolders[i] == &midi)
            return;

        if (midiRoomHolders[i] == nullptr)
        {
            midi.swapWith (midiRoom[i]);
            midiRoomHolders[i] = &midi;
            return;
        }
    }
}

void QuillmereProcessor::takeKeyMap() noexcept
{
    keyHandOver.take ([this] (const qm::KeyMap& keys) { currentKeyMap = keys; });
}

void QuillmereProcessor::takeSong() noexcept
{
    songHandOver.take ([this] (qm::SongMessage& next)
    {
        player.takeSong (next.song);

        songSettings.sound = next.sound;
        songSettings.level = next.level;
        songSettings.brightness = next.brightness;
        songSettings.releaseScale = next.releaseScale;
        songSettings.builtin = next.builtin;
        songSettings.follow = next.follow;

        applySounds();
    });
}

QuillmereProcessor::Transport QuillmereProcessor::readTransport() noexcept
{
    Transport transport;
    double hostTempo = 0.0;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            transport.hostPlays = position->getIsPlaying();
            transport.hostLoops = position->getIsLooping();
            if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite (*ppq))
            {
                transport.hasPosition = true;
                transport.hostStartQuarters = *ppq;
            }
            if (const auto bpm = position->getBpm(); bpm && isUsableTempo (*bpm))
                hostTempo = *bpm;
        }

    hostBpm = hostTempo;
    transport.tempo = hostTempo > 0.0 ? hostTempo : songBpm.load();
    return transport;
}

void QuillmereProcessor::switchOutputMode (const MidiNotesOut& midi, int n)
{
    if (songSettings.builtin == builtinOut)
        return;

    if (builtinOut)
    {
        const EmitNothing emitNothing;
        player.allNotesOff (emitNothing);
        keyPlayer.endAll (0, emitNothing);
        synth.releaseAll();
        outgoing.forgetAll();
    }
    else
    {
        outgoing.open (outputRoom (false, n));
        const EmitNoteOffToMidi emitNoteOffToMidi { midi };
        player.allNotesOff (emitNoteOffToMidi);
        keyPlayer.endAll (0, emitNoteOffToMidi);
        midi.allNotesOff();
    }

    std::memset (directNoteHolds, 0, sizeof (directNoteHolds));
    builtinOut = songSettings.builtin;
}

// Decides whether and from where the song plays this block (the host's transport when it plays, else
// the page's own), runs the song player or ends the song's notes once it stops, and publishes the
// position and the playing flags.
void QuillmereProcessor::advanceSong (int n, const Transport& transport, const EmitNote& emitNote, const MidiNotesOut& midi)
{
    const double tps = transport.tempo / 60.0 * (double) qm::ticksPerQuarter / sampleRate;

    const double requestedStart = startTick.exchange (-1.0);
    if (std::isfinite (requestedStart) && requestedStart >= 0.0)
        ownTick = requestedStart;

    bool ownMode = false;
    bool plays = false;
    if (transport.hostPlays)
    {
        playRequest = false;
        plays = songSettings.follow;
    }
    else
    {
        ownMode = plays = playRequest.load();
    }
    plays = plays && isUsableRate (sampleRate);

    if (plays)
    {
        double start = ownTick;
        if (! ownMode)
            start = transport.hasPosition ? transport.hostStartQuarters * (double) qm::ticksPerQuarter
                                          : player.continuation();

        // The own transport runs exactly at its tempo; a host's position is trusted over the tempo
        // it reports.
        const auto timeline = ownMode ? qm::SongPlayer::ownTimeline() : qm::SongPlayer::hostTimeline (sampleRate, transport.hostLoops);
        player.step (start, n, tps, emitNote, timeline);
        if (ownMode)
            ownTick += tps * n;

        const auto len = player.song().len;
        posTick = len >= 1 ? std::fmod (std::max (start, 0.0), (double) len) : 0.0;
    }
    else if (wasPlaying)
    {
        stopSong (emitNote, midi);
    }

    wasPlaying = plays;
    playing = plays;
    hostPlaying = transport.hostPlays;
}

void QuillmereProcessor::stopSong (const EmitNote& emitNote, const MidiNotesOut& midi)
{
    player.allNotesOff (emitNote);

    if (builtinOut)
    {
        synth.releaseAll();
        outgoing.forgetAll();
    }
    else
    {
        midi.allNotesOff();
    }
}

void QuillmereProcessor::playLiveEvents (const EmitNote& emitNote)
{
    // Every ready slot, as one or two runs; the slots are freed when `ready` goes.
    const auto ready = liveFifo.read (liveFifo.getNumReady());

    if (ready.blockSize1 > 0)
        drainLiveEvents (ready.startIndex1, ready.blockSize1, emitNote);
    if (ready.blockSize2 > 0)
        drainLiveEvents (ready.startIndex2, ready.blockSize2, emitNote);
}

void QuillmereProcessor::drainLiveEvents (int start, int count, const EmitNote& emitNote)
{
    for (int i = start; i < start + count; ++i)
    {
        const auto& event = liveEvents[i];

        if (event.kind == LiveEvent::directNote)
            directNote (event, emitNote);
        else if (event.kind == LiveEvent::pageKey && event.on)
            keyPlayer.keyOn (qm::KeyBank::page, 0, event.note, event.vel, currentKeyMap, emitNote);
        else if (event.kind == LiveEvent::pageKey)
            keyPlayer.keyOff (qm::KeyBank::page, 0, event.note, emitNote);
        else
            releaseLiveHolds (emitNote);
    }
}

// A note sent straight to a channel. Its holds are counted in directNoteHolds, which saturates with the
// key player's own count: a hold past the limit still restarts the note but is not counted, so a
// direct note-off never ends a note that another holder keeps.
void QuillmereProcessor::directNote (const LiveEvent& event, const EmitNote& emitNote)
{
    const int ch = event.ch;
    const int note = event.note;
    if (! qm::isMidiChannel (ch) || ! qm::isMidiNote (note))
        return;

    auto& held = directNoteHolds[ch - 1][note];
    if (event.on && held < qm::KeyPlayer::maxHolds && keyPlayer.holders (ch, note) < qm::KeyPlayer::maxHolds)
    {
        keyPlayer.hold (0, ch, note, event.vel, emitNote);
        ++held;
    }
    else if (event.on)
    {
        emitNote (0, false, ch, note, 0);
        emitNote (0, true, ch, note, qm::noteOnVelocity (event.vel));
    }
    else if (held > 0)
    {
        --held;
        keyPlayer.release (0, ch, note, emitNote);
    }
}

// Release-all: every page key, then every direct hold; host keys and song notes stay.
void QuillmereProcessor::releaseLiveHolds (const EmitNote& emitNote)
{
    keyPlayer.allKeysOff (qm::KeyBank::page, 0, emitNote);

    for (int ch = 1; ch <= 16; ++ch)
        for (int note = 0; note < 128; ++note)
        {
            auto& held = directNoteHolds[ch - 1][note];
            if (held == 0)
                continue;

            keyPlayer.releaseHolds (0, ch, note, held, emitNote);
            held = 0;
        }
}

// Renders the built-in sounds in chunks of the scratch buffer's length, applying each event of
// the (sorted) list at its sample position.
void QuillmereProcessor::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int room = scratch.getNumSamples();
    if (room < 1 || n < 1 || scratch.getNumChannels() < 2)
        return;

    float* left = scratch.getWritePointer (0);
    float* right = scratch.getWritePointer (1);
    size_t next = 0;

    for (int c0 = 0; c0 < n; c0 += room)
    {
        const int len = std::min (n - c0, room);
        int cursor = 0;

        for (; next < events.size() && events[next].pos < c0 + len; ++next)
        {
            const auto& e = events[next];
            const int target = std::max (cursor, std::min (e.pos - c0, len));
            if (target > cursor)
            {
                synth.render (left + cursor, right + cursor, target - cursor);
                cursor = target;
            }

            if (e.on)
                synth.noteOn (e.ch, e.note, e.vel);
            else
                synth.noteOff (e.ch, e.note);
        }

        if (len > cursor)
            synth.render (left + cursor, right + cursor, len - cursor);

        if (buffer.getNumChannels() >= 2)
        {
            buffer.copyFrom (0, c0, left, len);
            buffer.copyFrom (1, c0, right, len);
        }
        else if (buffer.getNumChannels() == 1)
        {
            buffer.copyFrom (0, c0, left, len, 0.5f);
            buffer.addFrom (0, c0, right, len, 0.5f);
        }
    }
}
