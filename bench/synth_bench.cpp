// Preview synthesizer cost at 48 kHz, one core: a typical four-part song and a
// worst case that keeps all 48 tonal and 32 drum voices busy. Prints the
// real-time factor (seconds of audio per second of CPU) and the cost of one
// active voice per second of audio.

#include "synth/PreviewSynth.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>
#include <xmmintrin.h>

namespace
{
constexpr double rate = 48000;
constexpr int block = 512;

struct Hit
{
    std::int64_t sample;
    bool on;
    int ch, note, vel;
};

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + double (t.tv_nsec) * 1e-9;
}

struct Song
{
    const char* name;
    int sounds[16];
    std::vector<Hit> hits; // sorted by sample
    std::int64_t length;
};

void addNote (Song& s, double at, double length, int ch, int note, int vel)
{
    s.hits.push_back ({ std::int64_t (at * rate), true, ch, note, vel });
    s.hits.push_back ({ std::int64_t ((at + length) * rate), false, ch, note, 0 });
}

void finish (Song& s, double seconds)
{
    s.length = std::int64_t (seconds * rate);
    std::stable_sort (s.hits.begin(), s.hits.end(), [] (const Hit& a, const Hit& b) { return a.sample < b.sample; });
}

// 120 BPM, 16th-note drums with kick, snare and hats, an "808" bass line,
// "pad" triads and a "lead" melody in eighths: what the generator typically writes.
Song fourPartSong (double seconds)
{
    Song s { "typical four-part song", { 0 }, {}, 0 };
    s.sounds[9] = 1;  // drums on channel 10
    s.sounds[0] = 3;  // bass
    s.sounds[1] = 8;  // chords
    s.sounds[2] = 12; // melody
    const double beat = 0.5, step = beat / 4;
    const int chords[4][4] = { { 57, 60, 64, 69 }, { 53, 57, 60, 65 }, { 48, 52, 55, 60 }, { 55, 59, 62, 67 } };
    const int melody[8] = { 76, 74, 72, 71, 69, 71, 72, 74 };
    for (int bar = 0; bar * 4 * beat < seconds; ++bar)
    {
        const double t0 = bar * 4 * beat;
        const auto& chord = chords[bar % 4];
        for (int n : chord)
            addNote (s, t0, 4 * beat - 0.02, 2, n, 80);
        for (int b = 0; b < 4; ++b)
            addNote (s, t0 + b * beat, beat * 0.9, 1, chord[0] - 24, 110);
        for (int e = 0; e < 8; ++e)
            addNote (s, t0 + e * beat / 2, beat / 2 - 0.02, 3, melody[(bar + e) % 8], 96);
        for (int st = 0; st < 16; ++st)
        {
            const double t = t0 + st * step;
            if (st % 4 == 0)
                addNote (s, t, 0.05, 10, 36, 120);
            if (st % 8 == 4)
                addNote (s, t, 0.05, 10, 38, 110);
            addNote (s, t, 0.05, 10, st % 8 == 6 ? 46 : 42, 80);
        }
        if (bar % 8 == 0)
            addNote (s, t0, 0.05, 10, 49, 100);
    }
    finish (s, seconds);
    return s;
}

// Every 0.25 s: 48 long saw-heavy notes struck again (the pool stays full of
// held and releasing voices) and 32 crashes and claps (every drum voice busy).
Song everyVoiceBusy (double seconds)
{
    Song s { "every voice busy", { 0 }, {}, 0 };
    const int tones[] = { 16, 8, 12, 4, 9, 15, 18, 6, 11, 17, 5, 7, 14, 13 };
    for (int ch = 0; ch < 14; ++ch)
        s.sounds[ch] = tones[ch];
    s.sounds[14] = 1;
    s.sounds[15] = 2;
    for (int r = 0; r * 0.25 < seconds; ++r)
    {
        for (int n = 0; n < 48; ++n)
            addNote (s, r * 0.25, 0.2 + 0.005 * n, 1 + n % 14, 36 + n, 100);
        for (int d = 0; d < 32; ++d)
            addNote (s, r * 0.25 + d * 0.001, 0.05, 15 + d % 2, d % 3 ? 49 : 39, 100);
    }
    finish (s, seconds);
    return s;
}

struct Result
{
    double audioSeconds, cpu, voiceSeconds;
};

Result run (const Song& song)
{
    qm::PreviewSynth synth;
    synth.prepare (rate);
    for (int ch = 1; ch <= qm::PreviewSynth::numChannels; ++ch)
        synth.setChannelSound (ch, { .sound = song.sounds[ch - 1] });
    std::vector<float> left (block), right (block);
    double voiceSamples = 0;
    std::size_t next = 0;

    const double start = cpuSeconds();
    for (std::int64_t pos = 0; pos < song.length; pos += block)
    {
        const auto n = std::int32_t (std::min<std::int64_t> (block, song.length - pos));
        std::int32_t cursor = 0;
        while (next < song.hits.size() && song.hits[next].sample < pos + n)
        {
            const Hit& h = song.hits[next++];
            const auto at = std::int32_t (std::max<std::int64_t> (h.sample - pos, cursor));
            if (at > cursor)
                synth.render (left.data() + cursor, right.data() + cursor, at - cursor);
            cursor = at;
            h.on ? synth.noteOn (h.ch, h.note, h.vel) : synth.noteOff (h.ch, h.note);
        }
        if (cursor < n)
            synth.render (left.data() + cursor, right.data() + cursor, n - cursor);
        int active = 0;
        for (const auto& v : synth.voices)
            active += v.active;
        for (const auto& d : synth.drums)
            active += d.active;
        voiceSamples += double (active) * n;
    }
    const double cpu = cpuSeconds() - start;
    return { double (song.length) / rate, cpu, voiceSamples / rate };
}
} // namespace

int main()
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush denormals, as the plug-in's audio thread does

    for (const Song& song : { fourPartSong (120.0), everyVoiceBusy (30.0) })
    {
        // The fastest of five runs: the least disturbed by other work on the machine.
        Result r = run (song);
        for (int i = 1; i < 5; ++i)
        {
            const Result again = run (song);
            if (again.cpu < r.cpu)
                r = again;
        }
        std::printf ("%-24s %6.1f s audio  %7.3f s CPU  %7.1fx real time  %5.1f voices on average  %6.2f us CPU per voice-second (%.2f%% of one core per voice)\n",
                     song.name, r.audioSeconds, r.cpu, r.audioSeconds / r.cpu, r.voiceSeconds / r.audioSeconds,
                     r.cpu / r.voiceSeconds * 1e6, 100.0 * r.cpu / r.voiceSeconds);
    }
    return 0;
}
