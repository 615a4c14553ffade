// Renders the preview synthesizer to a stereo 16-bit WAV file, so its sounds can be
// listened to and measured outside a host.
//
//   render_song_wav OUT.wav [--rate HZ] [--song SONG.json]
//
// Without a song it plays a built-in demo: every tone recipe in turn, every drum
// sound of both kits in turn, then a short chord passage with drums, bass, chords
// and a melody. With a song JSON it plays the song once through the processor
// itself, from its own Play, as the plug-in would with the built-in sounds.

#include "plugin/PluginProcessor.h"
#include "song/SoundNames.h"
#include "synth/PreviewSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{
// One timed change: a note-on or note-off, or a channel taking a new sound.
struct SequenceEvent
{
    enum class Kind
    {
        NoteOn,
        NoteOff,
        Sound
    };
    double seconds;
    Kind kind;
    int ch, value, vel; // value: the note, or the sound id
};

struct Sequence
{
    std::vector<SequenceEvent> events;
    double lengthSeconds = 0;
};

struct SequenceWriter
{
    Sequence& seq;

    void sound (double at, int ch, int id) { seq.events.push_back ({ at, SequenceEvent::Kind::Sound, ch, id, 0 }); }

    void note (double at, double length, int ch, int note, int vel)
    {
        seq.events.push_back ({ at, SequenceEvent::Kind::NoteOn, ch, note, vel });
        seq.events.push_back ({ at + length, SequenceEvent::Kind::NoteOff, ch, note, 0 });
        seq.lengthSeconds = std::max (seq.lengthSeconds, at + length);
    }
};

const char* const recipeNames[] = { "808",   "synth", "electric", "piano", "ep",     "pad",     "stab",  "guitar", "bell",
                                    "lead",  "soft",  "flute",    "fiddle", "strings", "organ", "pluck",  "sub" };

// Every recipe plays a rising figure and a held chord, one recipe every 2.5 s.
double addRecipeTour (SequenceWriter& w, double at)
{
    for (const char* name : recipeNames)
    {
        const int id = soundFromName (name);
        const bool low = id == soundFromName ("808") || id == soundFromName ("sub");
        const int root = low ? 36 : 60;
        w.sound (at, 1, id);
        const int figure[] = { 0, 4, 7, 12 };
        for (int i = 0; i < 4; ++i)
            w.note (at + 0.2 * i, 0.18, 1, root + figure[i], 100);
        for (int interval : { 0, 4, 7 })
            w.note (at + 0.9, 0.9, 1, root + (low ? 0 : interval), 96);
        at += 2.5;
    }
    return at;
}

// Every drum sound of a kit, one every 0.4 s; the crash gets room to ring.
double addDrumTour (SequenceWriter& w, double at, int kit)
{
    const int notes[] = { 36, 37, 38, 39, 42, 44, 46, 49, 51, 54, 56, 63, 64, 70, 82 };
    w.sound (at, 10, kit);
    for (int note : notes)
    {
        w.note (at, 0.1, 10, note, 110);
        at += note == 49 ? 1.6 : 0.4;
    }
    return at + 0.6;
}

// Eight bars at 100 BPM: drums, "sub" bass, "piano" chords and a "lead" melody.
double addChordPassage (SequenceWriter& w, double at)
{
    const double beat = 60.0 / 100.0, step = beat / 4;
    w.sound (at, 10, soundFromName ("electronic"));
    w.sound (at, 1, soundFromName ("sub"));
    w.sound (at, 2, soundFromName ("piano"));
    w.sound (at, 3, soundFromName ("lead"));
    const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 48, 52, 55 }, { 55, 59, 62 } }; // Am F C G
    const int roots[4] = { 33, 29, 36, 31 };
    const int melody[8] = { 76, 74, 72, 71, 72, 74, 76, 79 };
    for (int bar = 0; bar < 8; ++bar)
    {
        const double t0 = at + bar * 4 * beat;
        const int c = bar % 4;
        for (int n : chords[c])
            w.note (t0, 4 * beat - 0.05, 2, n, 84);
        w.note (t0, 1.5 * beat, 1, roots[c], 110);
        w.note (t0 + 2 * beat, 1.5 * beat, 1, roots[c] + 12, 100);
        w.note (t0, 2 * beat - 0.05, 3, melody[bar], 96);
        w.note (t0 + 2 * beat, beat - 0.05, 3, melody[(bar + 3) % 8], 90);
        for (int s = 0; s < 16; ++s)
        {
            const double t = t0 + s * step;
            if (s % 8 == 0 || s == 10)
                w.note (t, 0.1, 10, 36, 120);
            if (s % 8 == 4)
                w.note (t, 0.1, 10, 38, 110);
            if (s % 2 == 0)
                w.note (t, 0.05, 10, 42, s % 4 == 0 ? 90 : 60);
        }
        if (bar == 0 || bar == 4)
            w.note (t0, 0.1, 10, 49, 100);
    }
    return at + 8 * 4 * beat;
}

Sequence demoSequence()
{
    Sequence seq;
    SequenceWriter w { seq };
    double at = 0.1;
    at = addRecipeTour (w, at);
    at = addDrumTour (w, at, soundFromName ("electronic"));
    at = addDrumTour (w, at, soundFromName ("acoustic"));
    addChordPassage (w, at);
    std::stable_sort (seq.events.begin(), seq.events.end(),
                      [] (const SequenceEvent& a, const SequenceEvent& b) { return a.seconds < b.seconds; });
    return seq;
}

void apply (qm::PreviewSynth& synth, const SequenceEvent& e)
{
    switch (e.kind)
    {
        case SequenceEvent::Kind::NoteOn: synth.noteOn (e.ch, e.value, e.vel); break;
        case SequenceEvent::Kind::NoteOff: synth.noteOff (e.ch, e.value); break;
        case SequenceEvent::Kind::Sound: synth.setChannelSound (e.ch, { .sound = e.value }); break;
    }
}

// Renders the sequence plus the synthesizer's tail, in blocks as a host would
// ask for them, applying each event at its sample.
std::vector<float> renderInterleaved (const Sequence& seq, double rate)
{
    qm::PreviewSynth synth;
    synth.prepare (rate);
    const int block = 512;
    const auto total = static_cast<std::int64_t> ((seq.lengthSeconds + qm::PreviewSynth::tailSeconds) * rate);
    std::vector<float> left (static_cast<std::size_t> (total)), right (left.size());

    std::size_t next = 0;
    for (std::int64_t pos = 0; pos < total;)
    {
        while (next < seq.events.size() && static_cast<std::int64_t> (seq.events[next].seconds * rate) <= pos)
            apply (synth, seq.events[next++]);
        std::int64_t end = std::min (total, pos + block);
        if (next < seq.events.size())
            end = std::min (end, std::max (pos + 1, static_cast<std::int64_t> (seq.events[next].seconds * rate)));
        synth.render (left.data() + pos, right.data() + pos, static_cast<std::int32_t> (end - pos));
        pos = end;
    }

    std::vector<float> interleaved (2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    return interleaved;
}

// Plays the song once from the start through the processor's own block processing, then its tail.
std::vector<float> renderSong (const juce::String& json, double rate)
{
    auto processor = std::make_unique<QuillmereProcessor>();
    qm::SongMessage parsed;
    if (! qm::readSong (json, parsed) || ! processor->setSongJson (json))
        return {};
    if (! parsed.builtin)
        std::fprintf (stderr, "the song's output is MIDI, not the built-in sounds: the file will be silent\n");

    const int block = 512;
    processor->prepareToPlay (rate, block);
    processor->playRequest = true;

    const double songSeconds = (double) parsed.song.len / (double) qm::ticksPerQuarter * 60.0 / processor->songBpm.load();
    const auto songSamples = static_cast<std::int64_t> (songSeconds * rate);
    const auto total = songSamples + static_cast<std::int64_t> (qm::PreviewSynth::tailSeconds * rate);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> interleaved;
    interleaved.reserve (static_cast<std::size_t> (2 * total));
    for (std::int64_t pos = 0; pos < total; pos += block)
    {
        if (pos >= songSamples)
            processor->playRequest = false;
        const int n = static_cast<int> (std::min<std::int64_t> (block, total - pos));
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        processor->processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            interleaved.push_back (buffer.getSample (0, i));
            interleaved.push_back (buffer.getSample (1, i));
        }
    }
    return interleaved;
}

void putLE (std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put (static_cast<char> ((value >> (8 * i)) & 0xff));
}

bool writeWav (const std::string& path, const std::vector<float>& interleaved, int rate)
{
    std::ofstream out (path, std::ios::binary);
    const auto dataBytes = static_cast<std::uint32_t> (interleaved.size() * 2);
    out.write ("RIFF", 4);
    putLE (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLE (out, 16, 4);
    putLE (out, 1, 2); // PCM
    putLE (out, 2, 2);
    putLE (out, static_cast<std::uint32_t> (rate), 4);
    putLE (out, static_cast<std::uint32_t> (rate) * 4, 4);
    putLE (out, 4, 2);
    putLE (out, 16, 2);
    out.write ("data", 4);
    putLE (out, dataBytes, 4);
    for (float x : interleaved)
    {
        const auto s = static_cast<std::int16_t> (std::lround (std::clamp (x, -1.0f, 1.0f) * 32767.0f));
        putLE (out, static_cast<std::uint16_t> (s), 2);
    }
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush denormals, as the plug-in's audio thread does

    std::string outPath, songPath;
    int rate = 48000;
    bool understood = true;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--song") == 0 && i + 1 < argc)
            songPath = argv[++i];
        else if (outPath.empty())
            outPath = argv[i];
        else
            understood = false;
    }
    if (! understood || outPath.empty() || rate < 8000 || rate > 384000)
    {
        std::fprintf (stderr, "usage: render_song_wav OUT.wav [--rate HZ] [--song SONG.json]   (HZ from 8000 to 384000)\n");
        return 2;
    }

    const auto samples = songPath.empty() ? renderInterleaved (demoSequence(), rate)
                                          : renderSong (juce::File (songPath).loadFileAsString(), rate);
    if (samples.empty())
    {
        std::fprintf (stderr, "could not read a song from %s\n", songPath.c_str());
        return 1;
    }
    if (! writeWav (outPath, samples, rate))
    {
        std::fprintf (stderr, "could not write %s\n", outPath.c_str());
        return 1;
    }
    std::printf ("wrote %s: %.1f s at %d Hz\n", outPath.c_str(), double (samples.size() / 2) / rate, rate);
    return 0;
}
