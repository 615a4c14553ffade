/*
 * Checks the preview synthesizer against models built independently in the test: the sound-name
 * map, sample-count rounding, sizing for the rate, a transcribed tone recipe table, pitch and
 * level measured with an FFT, envelope stage counts, voice stealing, drum layer energies and
 * bands, the reverb send, the look-ahead limiter, the tail countdown and rendering in chunks.
 * Helpers prepare a synth, pick a channel's sound, and count or pick voices by reading the public
 * voices and drums arrays through their active, released and stamp fields. toneOutput and
 * drumOutput call one voice's own sample step and skip the mix bus, so their spectra and energies
 * hold that voice alone.
 */
#include "song/SoundNames.h"
#include "synth/PreviewSynth.h"
#include "synth/SampleCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <tuple>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{
// The synthesizer runs with denormals flushed, as block processing does.
const bool denormalsFlushed = [] {
    // The lambda runs during static initialization, before any test starts, so the flushed mode is
    // already in place for every render in this file.
    _mm_setcsr (_mm_getcsr() | 0x8040);
    return true;
}();

constexpr double pi = 3.14159265358979323846;

using Samples = std::vector<float>;

// Every test starts from a freshly prepared synthesizer; the default of 48 kHz is the rate most of
// the expected sample counts below assume.
qm::PreviewSynth preparedSynth (double rate = 48000.0)
{
    qm::PreviewSynth synth;
    synth.prepare (rate);
    return synth;
}

// Sets channel 1 to a sound with the given loudness.
void useSound (qm::PreviewSynth& synth, int id, float level = 1.0f, int ch = 1)
{
    // The channel defaults to 1, which most tests play on; ChannelSound fields not named here keep
    // their default member values.
    synth.setChannelSound (ch, { .sound = id, .level = level });
}

struct Stereo
{
    Samples left, right;
};

Stereo renderStereo (qm::PreviewSynth& synth, int n)
{
    // Both buffers hold n samples, and one render call fills left and right together.
    Stereo out { Samples (static_cast<std::size_t> (n)), Samples (static_cast<std::size_t> (n)) };
    synth.render (out.left.data(), out.right.data(), n);
    return out;
}

int activeTones (const qm::PreviewSynth& s)
{
    // Counts voices still producing sound, including released ones that are fading out.
    return static_cast<int> (std::count_if (std::begin (s.voices), std::end (s.voices), [] (auto& v) { return v.active; }));
}

int heldTones (const qm::PreviewSynth& s)
{
    // Held means active and not yet released; a voice that has been stolen or that has had its
    // note-off still counts as active until its release ends.
    return static_cast<int> (std::count_if (std::begin (s.voices), std::end (s.voices),
                                            [] (auto& v) { return v.active && ! v.released; }));
}

int activeDrums (const qm::PreviewSynth& s)
{
    return static_cast<int> (std::count_if (std::begin (s.drums), std::end (s.drums), [] (auto& d) { return d.active; }));
}

qm::detail::ToneVoice& newestTone (qm::PreviewSynth& s)
{
    // The stamp grows with each note-on, so the largest stamp is the latest voice; max_element
    // returns the first of equal stamps, which makes this voice 0 before any note-on.
    return *std::max_element (std::begin (s.voices), std::end (s.voices),
                              [] (auto& a, auto& b) { return a.stamp < b.stamp; });
}

qm::detail::DrumVoice& newestDrum (qm::PreviewSynth& s)
{
    return *std::max_element (std::begin (s.drums), std::end (s.drums),
                              [] (auto& a, auto& b) { return a.stamp < b.stamp; });
}

// ---- spectrum helpers ------------------------------------------------------------------------

void fft (std::vector<std::complex<double>>& a)
{
    // An in-place iterative radix-2 transform; n must be a power of two. This first loop reorders
    // by bit-reversed index: j is i reversed, advanced by carrying from the top bit down. For n =
    // 8, i = 1 gives j = 4 and i = 3 gives j = 6, and each pair is swapped once because only i < j
    // swaps.
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Each pass merges transforms of length len/2 into transforms of length len; w is the
    // primitive len-th root of unity with a negative exponent, and wn walks through its powers.
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w (std::cos (-2 * pi / double (len)), std::sin (-2 * pi / double (len)));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> wn (1);
            for (std::size_t j = 0; j < len / 2; ++j, wn *= w)
            {
                // The butterfly: the upper half gets u + v and the lower half u - v, with v
                // already twisted by wn.
                const auto u = a[i + j], v = a[i + j + len / 2] * wn;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

// Hann-windowed power spectrum of up to `size` samples from `start`, zero-padded to `size` (a power of two).
std::vector<double> powerSpectrum (const Samples& x, std::size_t start, std::size_t size)
{
    // The length is clipped so reading never passes the end of x; a start at or beyond the end
    // leaves length 0. For 1,000 samples, start 200 and size 1024, length is 800, and the Hann
    // window spans those 800 samples, with zeros after them.
    const std::size_t length = std::min (size, x.size() - std::min (start, x.size()));
    std::vector<std::complex<double>> a (size);
    for (std::size_t i = 0; i < length; ++i)
        a[i] = (0.5 - 0.5 * std::cos (2 * pi * double (i) / double (length))) * x[start + i];
    fft (a);
    // Only the first half is kept because a real input has a mirrored spectrum; bin k sits at k
    // times rate / size Hz.
    std::vector<double> p (size / 2);
    for (std::size_t k = 0; k < size / 2; ++k)
        p[k] = std::norm (a[k]);
    return p;
}

// Frequency of the strongest spectral line between lo and hi Hz, interpolated between bins.
double dominantHz (const Samples& x, std::size_t start, double rate, double lo, double hi)
{
    // 32,768 points give bins of about 1.46 Hz at 48 kHz, fine enough to separate neighbouring
    // partials before interpolation.
    const std::size_t size = 32768;
    const auto p = powerSpectrum (x, start, size);
    const double binHz = rate / double (size);
    // The search starts one bin above lo and stops one bin short of the array's end, so best - 1
    // and best + 1 always exist. At 48 kHz, lo = 50 Hz starts at bin 35.
    std::size_t best = std::size_t (lo / binHz) + 1;
    for (std::size_t k = best; k < std::min (p.size() - 1, std::size_t (hi / binHz)); ++k)
        if (p[k] > p[best])
            best = k;
    // Fits a parabola through the log power of the three bins around the peak; the vertex offset
    // 0.5 (a - c) / (a - 2b + c) lies between -0.5 and 0.5 bins and is 0 when a equals c. The
    // 1e-30 keeps log away from zero power.
    const double a = std::log (p[best - 1] + 1e-30), b = std::log (p[best] + 1e-30), c = std::log (p[best + 1] + 1e-30);
    return (double (best) + 0.5 * (a - c) / (a - 2 * b + c)) * binHz;
}

// Share of the power between lo and hi Hz.
double bandShare (const Samples& x, double rate, double lo, double hi)
{
    // Rounds up to the next power of two so the whole signal is taken in one window with zero
    // padding; 1,000 samples use 1,024 points.
    std::size_t size = 1;
    while (size < x.size())
        size <<= 1;
    const auto p = powerSpectrum (x, 0, size);
    const double binHz = rate / double (size);
    double in = 0, all = 0;
    // Bin 0, the DC component, is left out of both sums, so an offset does not count as power
    // inside or outside the band.
    for (std::size_t k = 1; k < p.size(); ++k)
    {
        all += p[k];
        if (double (k) * binHz >= lo && double (k) * binHz <= hi)
            in += p[k];
    }
    return in / all;
}

// Root mean square of count samples from from; the caller keeps from + count within x.
double rms (const Samples& x, std::size_t from, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += double (x[i]) * x[i];
    return std::sqrt (sum / double (count));
}

// Output of the newest tonal voice alone, straight from its own sample step.
Samples toneOutput (qm::PreviewSynth& s, std::size_t n)
{
    // Once the voice ends, this writes zeros instead of calling toneSample again, so the length
    // stays n whatever the voice's lifetime.
    auto& v = newestTone (s);
    Samples out (n);
    for (auto& x : out)
        x = v.active ? qm::detail::toneSample (v, s.sampleRate) : 0.0f;
    return out;
}

Samples drumOutput (qm::PreviewSynth& s, qm::detail::DrumVoice& d, std::size_t maxSamples)
{
    Samples out;
    // Stops when the voice ends or after maxSamples, so the result is as long as the hit when the
    // hit is shorter.
    while (d.active && out.size() < maxSamples)
        out.push_back (qm::detail::drumSample (d, s.sampleRate));
    return out;
}

// ---- the filter model: the state-variable filter is a bilinear two-pole, exact at any frequency

double warped (double hz, double cutoffHz, double rate)
{
    // Bilinear frequency warping: the ratio of tangents maps hz to the analogue frequency relative
    // to the cutoff, and hz at the cutoff gives exactly 1. The cutoff is clamped to 20 Hz through
    // 0.45 times the rate, the same limit BrightnessScalesTheCutoff expects of the synthesizer's
    // filter.
    const double fc = std::clamp (cutoffHz, 20.0, 0.45 * rate);
    return std::tan (pi * hz / rate) / std::tan (pi * fc / rate);
}

double lowPassGain (double hz, double cutoffHz, double k, double rate)
{
    const double w = warped (hz, cutoffHz, rate);
    // Magnitude of a two-pole low-pass with damping k. At the cutoff (w = 1) it is 1 / k:
    // resonance of 0.7 dB gives k ≈ 0.923 and a gain of about 1.08.
    return 1.0 / std::sqrt ((1 - w * w) * (1 - w * w) + k * k * w * w);
}

// Average power of uniform white noise in [-1, 1) after the drum's noise filter.
double filteredNoisePower (int mode, double cutoffHz, double rate)
{
    // Mode 2 is the band-pass with k = 1 and squared gain w² / den, which peaks at 1 at the
    // cutoff; any other mode is the high-pass, with k = 1 / 1.12 and squared gain w⁴ / den. The
    // loop averages the squared gain over 20,000 midpoints from 0 Hz to Nyquist.
    const double k = mode == 2 ? 1.0 : 1.0 / 1.12;
    const int steps = 20000;
    double sum = 0;
    for (int i = 0; i < steps; ++i)
    {
        const double w = warped ((i + 0.5) / steps * rate / 2, cutoffHz, rate);
        const double den = (1 - w * w) * (1 - w * w) + k * k * w * w;
        sum += mode == 2 ? w * w / den : w * w * w * w / den;
    }
    // Uniform noise in [-1, 1) has power 1/3 spread evenly over frequency, so its filtered power
    // is that 1/3 times the mean squared gain.
    return sum / steps / 3.0;
}

struct Line
{
    double hz, amplitude;
};

// The tone recipe table as written down for the synthesizer, transcribed here
// so that the tests never compare the synthesizer's own table with itself.
struct RecipeLayer
{
    // As recipeLines reads them, ratio multiplies the note's frequency, level scales the layer's
    // partials and detune is in cents.
    qm::Wave wave;
    float ratio, level, detune;
};

struct Recipe
{
    // Number of layers in use; the layers after it are the all-zero none.
    int count;
    RecipeLayer layer[3];
    // gain scales the whole voice, resonanceDb sets the filter damping as 10^(-dB/20), and
    // filterEnd is the cutoff that recipeLines uses for the steady state. A partialDecay above
    // zero makes partials with ratio above 1.5 fade out.
    float gain, attack, release, filterStart, filterEnd, filterTime, resonanceDb, decay, sustain, partialDecay, glide,
        vibrato, reverbSend;
};

constexpr auto Si = qm::Wave::Sine, Tr = qm::Wave::Triangle, Sa = qm::Wave::Saw, Sq = qm::Wave::Square;
constexpr RecipeLayer none = { Si, 0, 0, 0 };
// Returned for ids outside 3..19: one sine layer at level 0 with gain 0, and the other fields set
// as the table's recipes without a filter sweep set them.
constexpr Recipe silentRecipe = { 1, { { Si, 1, 0, 0 }, none, none }, 0, 0.01f, 0.1f, 0, 4000, 0, 0.7f, 0, 0.15f, 0, 0, 0, 0 };

// Indexed by sound id 3..19.
const Recipe recipeTable[] = {
    /*  3 808     */ { 2, { { Si, 1, 1, 0 }, { Tr, 2, 0.12f, 0 }, none },
                       0.62f, 0.004f, 0.18f, 0, 900, 0, 0.7f, 0, 0.15f, 0, 1.12f, 0, 0 },
    /*  4 synth   */ { 3, { { Sa, 1, 0.6f, -6 }, { Sa, 1, 0.6f, 6 }, { Si, 0.5f, 0.7f, 0 } },
                       0.3f, 0.004f, 0.08f, 2400, 380, 0.18f, 4, 0, 0.15f, 0, 0, 0, 0 },
    /*  5 electric*/ { 3, { { Tr, 1, 1, 0 }, { Si, 0.5f, 0.5f, 0 }, { Sa, 1, 0.12f, 0 } },
                       0.42f, 0.006f, 0.1f, 0, 900, 0, 0.7f, 0.9f, 0.4f, 0, 0, 0, 0 },
    /*  6 piano   */ { 3, { { Tr, 1, 1, 0 }, { Si, 2, 0.35f, 0 }, { Si, 3, 0.12f, 0 } },
                       0.085f, 0.004f, 0.35f, 5000, 1500, 0.9f, 0.7f, 1.6f, 0.08f, 0.6f, 0, 0, 0.28f },
    /*  7 ep      */ { 3, { { Si, 1, 1, 0 }, { Si, 2, 0.25f, 0 }, { Si, 7, 0.08f, 0 } },
                       0.09f, 0.006f, 0.4f, 0, 3200, 0, 0.7f, 2.2f, 0.25f, 0.25f, 0, 0.002f, 0.3f },
    /*  8 pad     */ { 3, { { Sa, 1, 0.45f, -9 }, { Sa, 1, 0.45f, 9 }, { Tr, 0.5f, 0.4f, 0 } },
                       0.05f, 0.22f, 0.7f, 0, 1500, 0, 0.7f, 0, 0.15f, 0, 0, 0, 0.45f },
    /*  9 stab    */ { 3, { { Sa, 1, 0.5f, -7 }, { Sa, 1, 0.5f, 7 }, { Sq, 0.5f, 0.25f, 0 } },
                       0.07f, 0.003f, 0.12f, 4000, 700, 0.12f, 3, 0, 0.15f, 0, 0, 0, 0.35f },
    /* 10 guitar  */ { 2, { { Sa, 1, 0.5f, 0 }, { Tr, 2, 0.35f, 0 }, none },
                       0.08f, 0.002f, 0.25f, 3500, 1200, 0.3f, 0.7f, 1.1f, 0.12f, 0, 0, 0, 0.22f },
    /* 11 bell    */ { 3, { { Si, 1, 1, 0 }, { Si, 2.76f, 0.45f, 0 }, { Si, 5.4f, 0.15f, 0 } },
                       0.13f, 0.002f, 0.6f, 0, 7000, 0, 0.7f, 1.2f, 0.1f, 0.5f, 0, 0, 0.4f },
    /* 12 lead    */ { 3, { { Sa, 1, 0.5f, -8 }, { Sa, 1, 0.5f, 8 }, { Sq, 2, 0.1f, 0 } },
                       0.07f, 0.01f, 0.12f, 5000, 2400, 0.2f, 0.7f, 0, 0.15f, 0, 0, 0.004f, 0.3f },
    /* 13 soft    */ { 2, { { Tr, 1, 1, 0 }, { Si, 2, 0.2f, 0 }, none },
                       0.12f, 0.03f, 0.25f, 0, 3000, 0, 0.7f, 0, 0.15f, 0, 0, 0.005f, 0.4f },
    /* 14 flute   */ { 2, { { Si, 1, 1, 0 }, { Tr, 2, 0.15f, 0 }, none },
                       0.13f, 0.05f, 0.18f, 0, 3500, 0, 0.7f, 0, 0.15f, 0, 0, 0.006f, 0.35f },
    /* 15 fiddle  */ { 2, { { Sa, 1, 0.7f, 0 }, { Sa, 1, 0.3f, 12 }, none },
                       0.07f, 0.06f, 0.2f, 0, 2800, 0, 2, 0, 0.15f, 0, 0, 0.008f, 0.3f },
    /* 16 strings */ { 3, { { Sa, 1, 0.4f, -11 }, { Sa, 1, 0.4f, 11 }, { Sa, 2, 0.12f, 4 } },
                       0.045f, 0.16f, 0.55f, 0, 2400, 0, 0.7f, 0, 0.15f, 0, 0, 0.003f, 0.5f },
    /* 17 organ   */ { 3, { { Si, 1, 1, 0 }, { Si, 2, 0.7f, 0 }, { Si, 3, 0.45f, 0 } },
                       0.07f, 0.006f, 0.07f, 0, 6000, 0, 0.7f, 0, 0.15f, 0, 0, 0.004f, 0.25f },
    /* 18 pluck   */ { 2, { { Sa, 1, 0.6f, -4 }, { Sq, 1, 0.35f, 4 }, none },
                       0.1f, 0.002f, 0.2f, 6000, 700, 0.22f, 2, 0.45f, 0.05f, 0, 0, 0, 0.35f },
    /* 19 sub     */ { 1, { { Si, 1, 1, 0 }, none, none },
                       0.6f, 0.005f, 0.14f, 0, 600, 0, 0.7f, 0, 0.15f, 0, 0, 0, 0 },
};

const Recipe& recipe (int id)
{
    // Id 3 is index 0; the kits (1 and 2), 0, negatives and anything above 19 fall back to the
    // silent recipe.
    return id >= 3 && id <= 19 ? recipeTable[id - 3] : silentRecipe;
}

// Spectral lines of a tone recipe's steady state: each partial's Fourier series
// through the recipe's final low-pass, leaving out partials that fade away.
std::vector<Line> recipeLines (int id, double noteHz, double rate)
{
    const auto& t = recipe (id);
    // Damping from the resonance in dB: 0.7 dB gives k ≈ 0.923 and 4 dB gives k ≈ 0.631.
    const double k = 1.0 / std::pow (10.0, t.resonanceDb / 20.0);
    std::vector<Line> lines;
    for (int l = 0; l < t.count; ++l)
    {
        const auto& layer = t.layer[l];
        // With a partial decay, upper layers are gone in the steady state, so only layers at ratio
        // 1.5 or below are modelled; the piano keeps only its triangle at ratio 1.
        if (t.partialDecay > 0 && layer.ratio > 1.5f)
            continue;
        // Layer frequency at 220 Hz: ratio 0.5 gives 110 Hz, and a detune of -6 cents multiplies
        // by about 0.99654.
        const double f = noteHz * layer.ratio * std::pow (2.0, layer.detune / 1200.0);
        // Harmonics up to Nyquist, with the Fourier amplitudes of unit waves: a sine has only n =
        // 1, a saw 2/(πn), a square 4/(πn) on odd n, a triangle 8/(π²n²) on odd n. Each amplitude
        // then passes through the recipe's final low-pass.
        for (int n = 1; n * f < rate / 2; ++n)
        {
            double a = 0;
            switch (layer.wave)
            {
                case qm::Wave::Sine: a = n == 1 ? 1 : 0; break;
                case qm::Wave::Saw: a = 2 / (pi * n); break;
                case qm::Wave::Square: a = n % 2 ? 4 / (pi * n) : 0; break;
                case qm::Wave::Triangle: a = n % 2 ? 8 / (pi * pi * n * n) : 0; break;
            }
            if (a > 0)
                lines.push_back ({ n * f, layer.level * a * lowPassGain (n * f, t.filterEnd, k, rate) });
        }
    }
    return lines;
}
} // namespace

// ---- sound names -----------------------------------------------------------------------------

TEST (SoundNames, MapTheBuiltInNamesExactly)
{
    // Matching is exact and case-sensitive: "Piano", a trailing space and a prefix such as "80"
    // all give 0, and "boombap" is a second name for sound 1.
    const std::pair<const char*, int> cases[] = {
        { "electronic", 1 }, { "acoustic", 2 }, { "808", 3 },     { "synth", 4 },   { "electric", 5 }, { "piano", 6 },
        { "ep", 7 },         { "pad", 8 },      { "stab", 9 },    { "guitar", 10 }, { "bell", 11 },    { "lead", 12 },
        { "soft", 13 },      { "flute", 14 },   { "fiddle", 15 }, { "strings", 16 }, { "organ", 17 },  { "pluck", 18 },
        { "sub", 19 },       { "boombap", 1 },  { "", 0 },        { "Piano", 0 },   { "piano ", 0 },   { "drums", 0 },
        { "80", 0 },
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ (soundFromName (name), id) << name;
    // A view of the first five characters of "pianoforte" reads as "piano", so the lookup uses the
    // view's length and not a terminator.
    EXPECT_EQ (soundFromName (std::string_view ("pianoforte", 5)), 6);
}

// ---- rates and counts --------------------------------------------------------------------------

TEST (SampleCounts, TruncateTheSinglePrecisionProductAndNeverFallBelowOne)
{
    // The expected counts are the single-precision seconds times rate, truncated and at least 1:
    // 0.0001 s at 8 kHz is 0.8 and 0 s is 0, and both become 1.
    struct Case
    {
        float seconds, rate;
        std::int32_t expected;
    };
    const Case cases[] = {
        { 0.002f, 44100, 88 },   { 0.002f, 48000, 96 },   { 0.002f, 96000, 192 },  { 0.002f, 8000, 16 },
        { 0.01f, 44100, 441 },   { 0.01f, 48000, 480 },   { 0.01f, 96000, 960 },   { 0.01f, 8000, 80 },
        { 0.07f, 44100, 3087 },  { 0.07f, 48000, 3360 },  { 0.07f, 96000, 6720 },  { 0.07f, 8000, 560 },
        { 0.12f, 44100, 5292 },  { 0.12f, 48000, 5760 },  { 0.12f, 96000, 11520 }, { 0.12f, 8000, 960 },
        { 2.5f, 44100, 110250 }, { 2.5f, 48000, 120000 }, { 2.5f, 96000, 240000 }, { 2.5f, 8000, 20000 },
        { 0.0001f, 8000, 1 },    { 0.0f, 48000, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qm::detail::sampleCount (c.seconds, c.rate), c.expected) << c.seconds << " s at " << c.rate;
}

TEST (Prepare, SizesEverythingForTheRateWithAnEightKilohertzFloor)
{
    struct Case
    {
        double rate;
        float sampleRate;
        std::int32_t window, fullTail;
        std::int32_t combs[8], allPasses[4];
    };
    // A 4 kHz request is prepared as 8 kHz. The look-ahead window is 2 ms in samples (96 at 48
    // kHz), the full tail is 2.5 s, and the delay lines grow with the rate: comb 0 goes from 1,116
    // at 44.1 kHz to 1,214 at 48 kHz, consistent with 1116 × 48000 / 44100 ≈ 1214.7, truncated.
    const Case cases[] = {
        { 44100, 44100, 88, 110250, { 1116, 1188, 1277, 1356, 1139, 1211, 1300, 1379 }, { 556, 441, 579, 464 } },
        { 48000, 48000, 96, 120000, { 1214, 1293, 1389, 1475, 1239, 1318, 1414, 1500 }, { 605, 480, 630, 505 } },
        { 96000, 96000, 192, 240000, { 2429, 2586, 2779, 2951, 2479, 2636, 2829, 3001 }, { 1210, 960, 1260, 1010 } },
        { 4000, 8000, 16, 20000, { 202, 215, 231, 245, 206, 219, 235, 250 }, { 100, 80, 105, 84 } },
    };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (c.rate);
        EXPECT_EQ (synth.sampleRate, c.sampleRate);
        // The window size is read from a limiter of its own, prepared at the rate the synthesizer
        // settled on, so it shows what the synth's limiter uses.
        qm::detail::LookaheadLimiter limiter;
        limiter.prepare (c.sampleRate, qm::PreviewSynth::ceiling);
        EXPECT_EQ (limiter.lookahead(), c.window);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (synth.reverb.combs[i].buf.size(), std::size_t (c.combs[i])) << "comb " << i << " at " << c.rate;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (synth.reverb.allPasses[i].buf.size(), std::size_t (c.allPasses[i])) << "all-pass " << i;

        // A short note makes the synthesizer start its tail count, which must be the full 2.5 s at
        // that rate.
        useSound (synth, 19);
        synth.noteOn (1, 60, 100);
        renderStereo (synth, 10);
        EXPECT_EQ (synth.tailSamples, c.fullTail) << c.rate;
    }
}

// ---- silence -----------------------------------------------------------------------------------

TEST (Silence, NotesWithoutASoundTakeNoVoiceAndRenderExactZeros)
{
    struct Case
    {
        const char* what;
        int sound, ch, note;
    };
    // Sound 0, channels outside 1..16 and kit notes outside the drum set must take no voice and no
    // stamp.
    const Case cases[] = {
        { "sound 0", 0, 1, 60 },          { "channel 0", 6, 0, 60 },         { "channel 17", 6, 17, 60 },
        { "kit note 35", 1, 1, 35 },      { "kit note 40", 1, 1, 40 },       { "kit note 127", 2, 1, 127 },
        { "kit note 0", 2, 1, 0 },        { "kit note 71", 1, 1, 71 },       { "kit note 83", 2, 1, 83 },
        { "kit note 81", 1, 1, 81 },      { "kit note 57", 2, 1, 57 },       { "kit note 65", 1, 1, 65 },
    };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth();
        useSound (synth, c.sound);
        synth.noteOn (c.ch, c.note, 127);
        EXPECT_EQ (activeTones (synth) + activeDrums (synth), 0) << c.what;
        EXPECT_EQ (synth.stampCounter, 0u) << c.what;
        // The output must be exact zeros even after the reverb and the limiter, and the synth must
        // report itself idle.
        const auto out = renderStereo (synth, 4000);
        for (int i = 0; i < 4000; ++i)
            ASSERT_TRUE (out.left[i] == 0.0f && out.right[i] == 0.0f) << c.what << " sample " << i;
        EXPECT_TRUE (synth.isIdle()) << c.what;
    }
}

TEST (Silence, EveryNoteOutsideTheFifteenDrumNotesIsSilentInBothKits)
{
    // The fifteen notes each kit sounds; drumKitLayers returns the number of layers it fills, 0
    // for a silent note, in both kits.
    const int kitNotes[] = { 36, 37, 38, 39, 42, 44, 46, 49, 51, 54, 56, 63, 64, 70, 82 };
    for (int kit = 1; kit <= 2; ++kit)
        for (int note = 0; note < 128; ++note)
        {
            qm::detail::DrumLayer layers[4];
            const bool sounds = std::find (std::begin (kitNotes), std::end (kitNotes), note) != std::end (kitNotes);
            EXPECT_EQ (qm::detail::drumKitLayers (kit, note, 1.0f, layers) > 0, sounds) << "kit " << kit << " note " << note;
        }
}

// ---- tone recipes ------------------------------------------------------------------------------

TEST (ToneRecipes, HoldEveryValueOfTheRecipeTable)
{
    // Ids 0..2 (silent and the two kits) and every id outside 1..19 read as the silent recipe.
    for (int id : { -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 1000 })
    {
        // Ids -1, 0, 1, 2, 20 and 1000 must read as the silent recipe on both sides, the others as
        // their row of recipeTable.
        const auto& want = recipe (id);
        const auto& got = qm::detail::tone (id);
        EXPECT_EQ (got.count, want.count) << "recipe " << id;
        for (int l = 0; l < 3; ++l)
        {
            // Layers beyond the count hold zeros.
            const auto& w = l < want.count ? want.layer[l] : none;
            EXPECT_EQ (got.layer[l].wave, w.wave) << "recipe " << id << " layer " << l + 1;
            EXPECT_EQ (got.layer[l].ratio, w.ratio) << "recipe " << id << " layer " << l + 1;
            EXPECT_EQ (got.layer[l].level, w.level) << "recipe " << id << " layer " << l + 1;
            EXPECT_EQ (got.layer[l].detune, w.detune) << "recipe " << id << " layer " << l + 1;
        }
        // Each field is named in the tuple so a failure reports which value differs.
        const std::tuple<const char*, float, float> fields[] = {
            { "gain", got.gain, want.gain },
            { "attack", got.attack, want.attack },
            { "release", got.release, want.release },
            { "filterStart", got.filterStart, want.filterStart },
            { "filterEnd", got.filterEnd, want.filterEnd },
            { "filterTime", got.filterTime, want.filterTime },
            { "resonanceDb", got.resonanceDb, want.resonanceDb },
            { "decay", got.decay, want.decay },
            { "sustain", got.sustain, want.sustain },
            { "partialDecay", got.partialDecay, want.partialDecay },
            { "glide", got.glide, want.glide },
            { "vibrato", got.vibrato, want.vibrato },
            { "reverbSend", got.reverbSend, want.reverbSend },
        };
        for (const auto& [name, value, expected] : fields)
            EXPECT_EQ (value, expected) << "recipe " << id << " " << name;
    }
}

TEST (ToneRecipes, SoundAtTheirStrongestPartial)
{
    // The window starts after every attack, glide and filter sweep; the piano,
    // ep and bell windows start after their upper partials have faded.
    struct Case
    {
        int id;
        double windowStart;
    };
    // windowStart is in seconds; the analysis then takes up to 0.7 s of steady sound from there.
    const Case cases[] = {
        { 3, 0.1 },  { 4, 0.3 },  { 5, 0.05 }, { 6, 1.0 },  { 7, 0.6 },  { 8, 0.3 },  { 9, 0.2 },  { 10, 0.35 }, { 11, 0.6 },
        { 12, 0.3 }, { 13, 0.1 }, { 14, 0.1 }, { 15, 0.1 }, { 16, 0.3 }, { 17, 0.1 }, { 18, 0.3 }, { 19, 0.1 },
    };
    const double rate = 48000, noteHz = 220;
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (rate);
        useSound (synth, c.id);
        // Note 57 is 220 Hz, the noteHz the model lines are built for.
        synth.noteOn (1, 57, 127);
        const auto out = toneOutput (synth, std::size_t ((c.windowStart + 0.7) * rate));

        const auto lines = recipeLines (c.id, noteHz, rate);
        double strongest = 0;
        for (const auto& l : lines)
            strongest = std::max (strongest, l.amplitude);
        // Lines of nearly equal strength (a detuned pair, a sub-octave) may win in either order.
        const double measured = dominantHz (out, std::size_t (c.windowStart * rate), rate, 50, 4000);
        // A measurement passes when it is within 1% of any model line that has at least 70% of the
        // strongest line's amplitude.
        const bool onAStrongLine = std::any_of (lines.begin(), lines.end(), [&] (auto& l) {
            return l.amplitude >= 0.7 * strongest && std::abs (measured - l.hz) < 0.01 * l.hz;
        });
        EXPECT_TRUE (onAStrongLine) << "recipe " << c.id << " sounds at " << measured << " Hz";
    }
}

TEST (ToneRecipes, SustainAtTheLevelOfTheirPartialsThroughTheirFilter)
{
    // Recipes without a decay stage hold their attack's peak; one second of
    // sustain at 440 Hz averages out the beating of the detuned pairs.
    const int ids[] = { 3, 4, 8, 9, 12, 13, 14, 15, 16, 17, 19 };
    // Note 69 is 440 Hz; the output runs 1.5 s and the RMS is taken over one second starting at
    // 0.4 s.
    const double rate = 48000, noteHz = 440;
    for (int id : ids)
    {
        auto synth = preparedSynth (rate);
        useSound (synth, id);
        synth.noteOn (1, 69, 127);
        const auto out = toneOutput (synth, std::size_t (1.5 * rate));

        double power = 0;
        // A sinusoid of amplitude A has mean power A²/2, so the lines' summed power times the
        // recipe gain gives the expected RMS, within 12%.
        for (const auto& l : recipeLines (id, noteHz, rate))
            power += l.amplitude * l.amplitude / 2;
        const double expected = recipe (id).gain * std::sqrt (power);
        EXPECT_NEAR (rms (out, std::size_t (0.4 * rate), std::size_t (rate)), expected, expected * 0.12) << "recipe " << id;
    }
}

TEST (ToneRecipes, VelocityAndChannelLevelScaleTheVoiceGain)
{
    struct Case
    {
        int vel;
        float level;
        float expectedGain; // times the recipe's gain
    };
    // Velocity is clamped to 1..127 and taken as a fraction of 127, then multiplied by the channel
    // level: 0 gives 1/127, 200 gives 1, and 64 at level 0.5 gives 32/127.
    const Case cases[] = { { 127, 1, 1 }, { 0, 1, 1.0f / 127 }, { 1, 1, 1.0f / 127 }, { 200, 1, 1 }, { 127, 2, 2 }, { 64, 0.5f, 32.0f / 127 } };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth();
        useSound (synth, 17, c.level);
        synth.noteOn (1, 60, c.vel);
        // 0.07 is the organ's gain in recipeTable.
        EXPECT_FLOAT_EQ (newestTone (synth).gain, 0.07f * c.expectedGain) << c.vel << " " << c.level;
    }
}

// The 808 starts 1.12 times above pitch; 2,880 samples are 60 ms at 48 kHz, after which the ratio
// is within 1e-4 of 1, and two samples later it is exactly 1.
TEST (ToneRecipes, EightOhEightGlidesFromAboveToExactPitchIn60ms)
{
    auto synth = preparedSynth (48000);
    useSound (synth, 3);
    synth.noteOn (1, 45, 127);
    auto& v = newestTone (synth);
    EXPECT_FLOAT_EQ (v.glideRatio, 1.12f);
    for (int i = 0; i < 2880; ++i)
        qm::detail::toneSample (v, synth.sampleRate);
    EXPECT_NEAR (v.glideRatio, 1.0f, 1e-4f);
    qm::detail::toneSample (v, synth.sampleRate);
    qm::detail::toneSample (v, synth.sampleRate);
    EXPECT_EQ (v.glideRatio, 1.0f);
}

TEST (ToneRecipes, DecayEndsAtTheSustainLevelOrItsFloor)
{
    struct Case
    {
        int id;
        float expectedLevel;
    };
    // "pluck" sustains at 0.05; "electric" at 0.4; a recipe without decay stays at its peak.
    const Case cases[] = { { 5, 0.4f }, { 18, 0.05f }, { 6, 0.08f }, { 17, 1.0f }, { 8, 1.0f } };
    for (const auto& c : cases)
    {
        // Three seconds at 8 kHz are past every decay. Electric ends at 0.4, pluck at 0.05 and
        // piano at 0.08, and organ and pad, without a decay, stay at 1.
        auto synth = preparedSynth (8000);
        useSound (synth, c.id);
        synth.noteOn (1, 60, 100);
        auto& v = newestTone (synth);
        for (int i = 0; i < 8000 * 3; ++i)
            qm::detail::toneSample (v, synth.sampleRate);
        EXPECT_EQ (v.stage, qm::detail::stageSustain) << c.id;
        EXPECT_NEAR (v.env.level, c.expectedLevel, c.expectedLevel * 0.01f) << c.id;
    }
}

// The piano's partial decay is 0.6 s; after 28,800 samples at 48 kHz the fundamental is untouched
// while both upper partials sit at 0.0001.
TEST (ToneRecipes, UpperPianoPartialsFallToTheFloorIn600ms)
{
    auto synth = preparedSynth (48000);
    useSound (synth, 6);
    synth.noteOn (1, 60, 100);
    auto& v = newestTone (synth);
    for (int i = 0; i < 28800; ++i) // 0.6 s
        qm::detail::toneSample (v, synth.sampleRate);
    EXPECT_FLOAT_EQ (v.amp[0], 1.0f);
    EXPECT_NEAR (v.amp[1], 0.0001f, 0.000002f);
    EXPECT_NEAR (v.amp[2], 0.0001f, 0.000002f);
    for (int i = 0; i < 4800; ++i) // and keep falling
        qm::detail::toneSample (v, synth.sampleRate);
    // After the floor they keep falling at the same geometric rate: from 0.35 to 0.0001 over 0.6
    // s, applied to another 0.1 s.
    EXPECT_NEAR (v.amp[1], 0.0001f * std::pow (0.0001f / 0.35f, 0.1f / 0.6f), 0.000002f);
}

TEST (ToneRecipes, BrightnessScalesTheCutoffWhichTheFilterClampsBelowNyquist)
{
    // Brightness 4 multiplies the bell's 7 kHz cutoff to 28 kHz; the filter itself is set at 0.45
    // × 44.1 kHz = 19,845 Hz, with damping from the bell's 0.7 dB resonance.
    auto synth = preparedSynth (44100);
    synth.setChannelSound (1, { .sound = 11, .brightness = 4 });
    synth.noteOn (1, 60, 100);
    const auto& v = newestTone (synth);
    EXPECT_FLOAT_EQ (v.cutoff.level, 28000.0f);
    qm::detail::StateVariableFilter atTheLimit; // 0.45 x 44.1 kHz, with the recipe's Q
    atTheLimit.setCutoff (19845.0f, 1.0f / std::pow (10.0f, 0.7f / 20.0f), 44100.0f);
    EXPECT_EQ (v.filter, atTheLimit);
}

TEST (Oscillator, ShapesAndTheirEdges)
{
    using qm::Wave;
    using qm::detail::oscSample;
    // A wave value outside the enumeration gives 0. A saw starts at 0 and a triangle at +1,
    // reaching -1 at half phase; sine and square peak at a quarter phase.
    EXPECT_EQ (oscSample (static_cast<Wave> (4), 0.3f, 0.01f), 0.0f);
    EXPECT_EQ (oscSample (Wave::Saw, 0.0f, 0.01f), 0.0f);
    EXPECT_EQ (oscSample (Wave::Triangle, 0.0f, 0.01f), 1.0f);
    EXPECT_EQ (oscSample (Wave::Triangle, 0.5f, 0.01f), -1.0f);
    EXPECT_NEAR (oscSample (Wave::Sine, 0.25f, 0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR (oscSample (Wave::Square, 0.25f, 0.01f), 1.0f, 1e-6f);
    EXPECT_NEAR (oscSample (Wave::Square, 0.75f, 0.01f), -1.0f, 1e-6f);
    EXPECT_NEAR (qm::detail::sineTable()[2048], 1.75e-7f, 0.1e-7f);
}

// ---- note-off and release counts ----------------------------------------------------------------

TEST (Release, SoundsForOneSampleLessThanItsCount)
{
    struct Case
    {
        int id;
        float rel, rate;
        // Release samples are sampleCount of the recipe release times the channel multiplier, at
        // least 5 ms: organ 0.07 × 0.25 at 48 kHz is 0.0175 s, or 840 samples, and at 8 kHz it is
        // 140 samples.
        int expectedSamples; // count of max(release x rel, 5 ms)
    };
    const Case cases[] = {
        { 17, 1, 44100, 3087 },   // organ 0.07 s
        { 17, 0.25f, 48000, 840 }, // 0.0175 s
        { 8, 4, 48000, 134400 },  // pad 2.8 s
        { 3, 1, 96000, 17280 },   // 808 0.18 s
        { 17, 0.25f, 8000, 140 },
        { 4, 0.25f, 48000, 960 }, // synth 0.02 s
    };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (c.rate);
        synth.setChannelSound (1, { .sound = c.id, .releaseScale = c.rel });
        synth.noteOn (1, 60, 100);
        auto& v = newestTone (synth);
        // The note runs 100 samples before its note-off, so the release starts from a voice that
        // is already sounding.
        for (int i = 0; i < 100; ++i)
            qm::detail::toneSample (v, synth.sampleRate);
        synth.noteOff (1, 60);
        EXPECT_EQ (v.env.left, c.expectedSamples) << c.id;
        int sounding = 0;
        // Counts the samples after the note-off until the voice gives a zero and is inactive; the
        // final call that ends it is not counted.
        while (qm::detail::toneSample (v, synth.sampleRate) != 0.0f || v.active)
            ++sounding;
        EXPECT_EQ (sounding, c.expectedSamples - 1) << c.id << " at " << c.rate;
        EXPECT_FALSE (v.active);
    }
}

TEST (Release, NoteOffReleasesEveryHeldVoiceOfThatNoteOnce)
{
    auto synth = preparedSynth();
    useSound (synth, 6);
    useSound (synth, 6, 1, 2);
    // Two voices of channel 1 note 60, one of channel 2 note 60 and one of note 62: the note-off
    // releases both channel 1 voices of note 60, leaving two held and all four active.
    synth.noteOn (1, 60, 100);
    synth.noteOn (1, 60, 100);
    synth.noteOn (2, 60, 100);
    synth.noteOn (1, 62, 100);
    synth.noteOff (1, 60);
    EXPECT_EQ (heldTones (synth), 2);
    EXPECT_EQ (activeTones (synth), 4);

    const auto before = synth.voices[0].env.mul;
    renderStereo (synth, 10);
    synth.noteOff (1, 60);
    // The multiplier of the released voice is untouched, so a repeated note-off does not restart a
    // release.
    EXPECT_EQ (synth.voices[0].env.mul, before) << "a second note-off finds nothing held";
}

TEST (Release, ReleaseAllFadesWithinTheShortReleaseWhateverTheChannelsMultiplier)
{
    struct Case
    {
        int id;
        float rel;
        int expectedSamples;
    };
    // The expected counts fit the shorter of the recipe's release and 120 ms at 48 kHz, with no
    // effect from the channel multiplier: pad and 808 get 5,760 samples, organ keeps its own 70
    // ms, or 3,360.
    const Case cases[] = { { 8, 1, 5760 }, { 8, 4, 5760 }, { 17, 4, 3360 }, { 17, 0.25f, 3360 }, { 3, 1, 5760 } };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (48000);
        synth.setChannelSound (1, { .sound = c.id, .releaseScale = c.rel });
        synth.noteOn (1, 60, 100);
        renderStereo (synth, 1000);
        synth.releaseAll();
        auto& v = newestTone (synth);
        EXPECT_EQ (v.env.left, c.expectedSamples) << c.id;
        const auto state = v.env.mul;
        synth.releaseAll();
        EXPECT_EQ (v.env.left, c.expectedSamples) << "a second release-all changes nothing";
        EXPECT_EQ (v.env.mul, state);
    }
}

// ---- voice allocation -------------------------------------------------------------------------

TEST (ToneVoices, AtMostFortyAreHeldAndTheOldestGivesWay)
{
    // Forty held pad notes fill the limit; the forty-first releases the oldest, voice 0, over 10
    // ms (480 samples at 48 kHz) and lands in slot 40, so the pool has room beyond the held limit.
    auto synth = preparedSynth();
    useSound (synth, 8);
    for (int n = 0; n < 40; ++n)
        synth.noteOn (1, 40 + n, 100);
    EXPECT_EQ (heldTones (synth), 40);
    synth.noteOn (1, 90, 100);
    EXPECT_EQ (heldTones (synth), 40);
    EXPECT_TRUE (synth.voices[0].released);
    EXPECT_EQ (synth.voices[0].env.left, 480) << "the stolen note fades over 10 ms";
    EXPECT_EQ (synth.voices[40].note, 90);
}

TEST (ToneVoices, WithEveryVoiceBusyTheQuietestReleasingVoiceIsTaken)
{
    struct Case
    {
        const char* what;
        int quietest;    // index of the releasing voice forced quieter, -1 for none
        int expected;
    };
    const Case cases[] = { { "lowest level wins", 5, 5 }, { "equal levels: lowest index", -1, 0 }, { "late index", 7, 7 } };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth();
        useSound (synth, 8);
        // Notes 41 to 48 each steal one held voice, so voices 0 to 7 are releasing and every slot
        // is busy when the next note arrives.
        for (int n = 0; n < 48; ++n) // the first eight are stolen as the pool fills: 40 held, 8 releasing
            synth.noteOn (1, 30 + n, 100);
        ASSERT_EQ (activeTones (synth), 48);
        ASSERT_EQ (heldTones (synth), 40);
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE (synth.voices[i].released);
        if (c.quietest >= 0)
            synth.voices[c.quietest].env.level = 0.00001f;
        synth.noteOn (1, 100, 100);
        EXPECT_EQ (synth.voices[c.expected].note, 100) << c.what;
        EXPECT_TRUE (synth.voices[c.expected].keyDown) << c.what;
        EXPECT_EQ (heldTones (synth), 40) << c.what;
    }
}

TEST (DrumVoices, TheThirtyThirdHitStopsTheOldest)
{
    auto synth = preparedSynth();
    useSound (synth, 1);
    // The drum pool holds 32; the thirty-third hit reuses slot 0 with stamp 33, so stamps count
    // hits from 1, and the next hit takes slot 1.
    for (int n = 0; n < 32; ++n)
        synth.noteOn (1, 49, 100);
    EXPECT_EQ (activeDrums (synth), 32);
    synth.noteOn (1, 36, 100);
    EXPECT_EQ (synth.drums[0].note, 36);
    EXPECT_EQ (synth.drums[0].stamp, 33u);
    synth.noteOn (1, 38, 100);
    EXPECT_EQ (synth.drums[1].note, 38) << "then the next oldest";
}

TEST (DrumVoices, NoteOffsLeaveDrumsRinging)
{
    auto synth = preparedSynth();
    useSound (synth, 2);
    synth.noteOn (1, 49, 100);
    renderStereo (synth, 100);
    // A copy taken before the note-off shows layer 0 still in its decay stage.
    const auto before = synth.drums[0];
    synth.noteOff (1, 49);
    synth.releaseAll();
    // Only releaseAll moves a drum layer into its release, 30 ms (1,440 samples at 48 kHz); the
    // note-off alone changes nothing.
    EXPECT_EQ (synth.drums[0].stage[0], qm::detail::drumStageReleased);
    EXPECT_EQ (before.stage[0], qm::detail::drumStageDecay);
    EXPECT_EQ (synth.drums[0].env[0].left, 1440) << "release-all gives drum layers 30 ms";
}

// ---- drum sounds ------------------------------------------------------------------------------

namespace
{
struct DrumModelLayer
{
    // Times are in seconds and level is the envelope's peak; delay is silence before the layer
    // starts.
    char source; // 's' sine, 't' triangle, 'q' square, 'h' high-pass noise, 'b' band-pass noise
    double filterHz, level, attack, hold, decay, delay;
};

// Energy of one layer at full velocity: the source's power times the sum of the
// squared envelope (geometric attack from 0.0001, hold, geometric decay to 0.0001).
double layerEnergy (const DrumModelLayer& l, double rate)
{
    double power = 0;
    switch (l.source)
    {
        // Mean power of unit waves: 1/2 for a sine, 1/3 for a triangle, 1 for a square, and the
        // filtered noise power for noise layers.
        case 's': power = 0.5; break;
        case 't': power = 1.0 / 3; break;
        case 'q': power = 1.0; break;
        case 'h': power = filteredNoisePower (1, l.filterHz, rate); break;
        case 'b': power = filteredNoisePower (2, l.filterHz, rate); break;
    }
    // An exponential ramp between 0.0001 and level lasting T seconds has squared sum ≈ level² × T
    // × rate / (2 ln(level / 0.0001)); the hold adds level² per sample, and the delay adds
    // nothing. The electronic kick's sine: 0.421 s × 48,000 / 18.3 ≈ 1,103, plus 960 for the hold,
    // times 0.9025 and 0.5 gives about 931.
    const double span = 2 * std::log (l.level / 0.0001);
    const double envelope = l.level * l.level * ((l.attack + l.decay) * rate / span + l.hold * rate);
    return power * envelope;
}
} // namespace

TEST (DrumSounds, EachSoundHasTheEnergyOfItsLayers)
{
    struct Case
    {
        int kit, note;
        std::vector<DrumModelLayer> layers;
    };
    const Case cases[] = {
        { 1, 36, { { 's', 0, 0.95, 0.001, 0.02, 0.42, 0 }, { 'h', 3000, 0.35, 0.002, 0, 0.012, 0 } } },
        { 2, 36, { { 's', 0, 0.95, 0.001, 0.02, 0.25, 0 }, { 'h', 3000, 0.35, 0.002, 0, 0.012, 0 } } },
        { 1, 37, { { 'q', 0, 0.12, 0.001, 0, 0.03, 0 } } },
        { 1, 38, { { 't', 0, 0.35, 0.001, 0.01, 0.1, 0 }, { 'b', 2600, 0.55, 0.002, 0, 0.17, 0 }, { 'h', 6000, 0.2, 0.002, 0, 0.08, 0 } } },
        { 2, 38, { { 't', 0, 0.35, 0.001, 0.01, 0.1, 0 }, { 'b', 2600, 0.55, 0.002, 0, 0.22, 0 }, { 'h', 6000, 0.2, 0.002, 0, 0.08, 0 } } },
        { 1, 39, { { 'b', 1300, 0.45, 0.002, 0, 0.015, 0 }, { 'b', 1300, 0.45, 0.002, 0, 0.015, 0.011 }, { 'b', 1300, 0.45, 0.002, 0, 0.2, 0.023 } } },
        { 1, 42, { { 'h', 8500, 0.2, 0.002, 0, 0.035, 0 }, { 'b', 10000, 0.1, 0.002, 0, 0.02, 0 } } },
        { 2, 42, { { 'h', 8500, 0.2, 0.002, 0, 0.05, 0 }, { 'b', 10000, 0.1, 0.002, 0, 0.02, 0 } } },
        { 1, 44, { { 'h', 8500, 0.12, 0.002, 0, 0.03, 0 } } },
        { 2, 46, { { 'h', 7500, 0.17, 0.002, 0, 0.3, 0 } } },
        { 1, 49, { { 'h', 4500, 0.16, 0.002, 0, 1.6, 0 } } },
        { 2, 51, { { 'b', 6500, 0.1, 0.002, 0, 0.5, 0 } } },
        { 1, 54, { { 'h', 7000, 0.14, 0.002, 0, 0.12, 0 } } },
        { 2, 56, { { 's', 0, 0.35, 0.002, 0.01, 0.16, 0 } } },
        { 1, 63, { { 's', 0, 0.35, 0.002, 0.01, 0.16, 0 } } },
        { 2, 64, { { 's', 0, 0.35, 0.002, 0.01, 0.16, 0 } } },
        { 1, 70, { { 'h', 9000, 0.1, 0.002, 0, 0.05, 0 } } },
        { 2, 82, { { 'h', 9000, 0.1, 0.002, 0, 0.05, 0 } } },
    };
    const double rate = 48000;
    // Noise varies from hit to hit, so sixteen hits are averaged, each measured on its own newest
    // voice for up to 3 s, within 15%.
    const int hits = 16; // noise energies are averaged over several hits
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (rate);
        useSound (synth, c.kit);
        double energy = 0;
        for (int h = 0; h < hits; ++h)
        {
            synth.noteOn (1, c.note, 127);
            for (float x : drumOutput (synth, newestDrum (synth), std::size_t (3 * rate)))
                energy += double (x) * x;
        }
        energy /= hits;
        double expected = 0;
        for (const auto& l : c.layers)
            expected += layerEnergy (l, rate);
        EXPECT_NEAR (energy, expected, expected * 0.15) << "kit " << c.kit << " note " << c.note;
    }
}

TEST (DrumSounds, PitchedDrumsEndTheirSweepOnTheirPitch)
{
    struct Case
    {
        int kit, note;
        double from, to, expectedHz;
    };
    // from and to give the window in seconds after the hit, taken once the pitch sweep has
    // settled.
    const Case cases[] = {
        { 1, 36, 0.15, 0.43, 44 },  { 2, 36, 0.09, 0.25, 55 }, { 1, 37, 0.0, 0.03, 1700 }, { 2, 38, 0.06, 0.11, 170 },
        { 1, 56, 0.09, 0.17, 540 }, { 2, 63, 0.09, 0.17, 230 }, { 1, 64, 0.09, 0.17, 150 },
    };
    const double rate = 48000;
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (rate);
        useSound (synth, c.kit);
        synth.noteOn (1, c.note, 127);
        auto out = drumOutput (synth, newestDrum (synth), std::size_t (3 * rate));
        ASSERT_GE (out.size(), std::size_t (c.to * rate));
        const Samples window (out.begin() + std::ptrdiff_t (c.from * rate), out.begin() + std::ptrdiff_t (c.to * rate));
        // The search spans 0.6 to 1.5 times the expected pitch; the tolerance is 3% plus 1.5 Hz,
        // which allows for the coarse bins of a short window.
        const double measured = dominantHz (window, 0, rate, c.expectedHz * 0.6, c.expectedHz * 1.5);
        EXPECT_NEAR (measured, c.expectedHz, c.expectedHz * 0.03 + 1.5) << "kit " << c.kit << " note " << c.note;
    }
}

TEST (DrumSounds, NoiseDrumsSitInTheirFiltersBand)
{
    struct Case
    {
        int kit, note;
        double lo, hi, minShare;
    };
    // Band-pass layers are checked from half to twice their filter frequency (1,300 Hz gives
    // 650..2,600), and high-pass layers from half their frequency up to Nyquist at 48 kHz.
    const Case cases[] = {
        { 1, 39, 650, 2600, 0.6 },  { 2, 51, 3250, 13000, 0.6 }, { 1, 42, 4250, 24000, 0.85 }, { 2, 46, 3750, 24000, 0.85 },
        { 1, 49, 2250, 24000, 0.85 }, { 2, 54, 3500, 24000, 0.85 }, { 1, 70, 4500, 24000, 0.85 }, { 1, 44, 4250, 24000, 0.85 },
    };
    const double rate = 48000;
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (rate);
        useSound (synth, c.kit);
        synth.noteOn (1, c.note, 127);
        const auto out = drumOutput (synth, newestDrum (synth), std::size_t (rate));
        EXPECT_GT (bandShare (out, rate, c.lo, c.hi), c.minShare) << "kit " << c.kit << " note " << c.note;
    }
}

TEST (DrumSounds, LifetimesFollowDelayAttackHoldAndDecayCounts)
{
    struct Case
    {
        int kit, note;
        float rate;
        int expectedCalls; // longest layer's delay + attack + hold + decay, plus the call that ends the voice
    };
    // The acoustic kick at 48 kHz: 1 ms of attack is 48 samples, 20 ms of hold is 960 and 0.25 s
    // of decay is 12,000, and the voice ends on the call after them.
    const Case cases[] = {
        { 1, 49, 48000, 96 + 76800 + 1 },          // crash
        { 2, 36, 48000, 48 + 960 + 12000 + 1 },    // acoustic kick
        { 1, 36, 44100, 44 + 882 + 18522 + 1 },    // electronic kick
        { 1, 39, 44100, 1014 + 88 + 8820 + 1 },    // clap's third layer starts 23 ms late
        { 2, 37, 8000, 8 + 240 + 1 },              // rim
        { 1, 82, 96000, 192 + 4800 + 1 },          // shaker
    };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (c.rate);
        useSound (synth, c.kit);
        synth.noteOn (1, c.note, 100);
        auto& d = newestDrum (synth);
        int calls = 0;
        // The cap keeps a voice that never ends from looping forever; it then fails on the count.
        while (d.active && calls < 1000000)
        {
            qm::detail::drumSample (d, synth.sampleRate);
            ++calls;
        }
        EXPECT_EQ (calls, c.expectedCalls) << "kit " << c.kit << " note " << c.note << " at " << c.rate;
    }
}

TEST (DrumSounds, ShakerAndMaracasShareOneSoundAndTheRimDoesNotSweep)
{
    for (int kit = 1; kit <= 2; ++kit)
    {
        qm::detail::DrumLayer maracas[4], shaker[4];
        // Maracas (70) and shaker (82) must give the same single layer in each kit, compared field
        // by field.
        ASSERT_EQ (qm::detail::drumKitLayers (kit, 70, 0.5f, maracas), 1);
        ASSERT_EQ (qm::detail::drumKitLayers (kit, 82, 0.5f, shaker), 1);
        const auto fields = [] (const qm::detail::DrumLayer& l) {
            return std::tuple (l.noise, l.wave, l.startHz, l.endHz, l.sweepSec, l.filterMode, l.filterHz, l.level, l.attackSec,
                               l.holdSec, l.decaySec, l.delaySec);
        };
        EXPECT_EQ (fields (maracas[0]), fields (shaker[0]));
    }
    auto synth = preparedSynth();
    useSound (synth, 1);
    synth.noteOn (1, 37, 100);
    // A pitch multiplier of exactly 1 means the rim's pitch does not move.
    EXPECT_EQ (newestDrum (synth).pitch[0].mul, 1.0f);
}

TEST (DrumSounds, TheClapsLaterLayersKeepTheVoiceAliveSilently)
{
    auto synth = preparedSynth (48000);
    useSound (synth, 1);
    synth.noteOn (1, 39, 127);
    auto& d = newestDrum (synth);
    // The clap's later layers wait 11 ms and 23 ms, 528 and 1,104 samples at 48 kHz.
    EXPECT_EQ (d.delayLeft[1], 528);
    EXPECT_EQ (d.delayLeft[2], 1104);
    // 96 attack and 720 decay samples (2 ms and 15 ms) finish layer 0, yet the voice stays active
    // for the layers still waiting.
    for (int i = 0; i < 96 + 720 + 10; ++i) // first layer done by now
        qm::detail::drumSample (d, synth.sampleRate);
    EXPECT_EQ (d.stage[0], qm::detail::drumStageDone);
    EXPECT_TRUE (d.active);
}

TEST (DrumSounds, ALevelOfZeroStillTakesAVoiceAtTheFloor)
{
    auto synth = preparedSynth();
    // A channel level of 0 still takes a drum voice, with the layer level at 0.
    useSound (synth, 2, 0.0f);
    synth.noteOn (1, 36, 100);
    ASSERT_EQ (activeDrums (synth), 1);
    auto& d = newestDrum (synth);
    EXPECT_EQ (d.spec[0].level, 0.0f);
    for (int i = 0; i < 48; ++i)
        qm::detail::drumSample (d, synth.sampleRate);
    // After 48 samples, the attack time at 48 kHz, the envelope sits at 0.00005, not at zero.
    EXPECT_NEAR (d.env[0].level, 0.00005f, 1e-9f);
}

TEST (DrumSounds, PrepareRestartsTheNoiseSoTheSameHitsRepeatExactly)
{
    auto synth = preparedSynth();
    // The sound is set inside play, so both runs start from the same channel setting before the
    // same two hits.
    auto play = [&] {
        useSound (synth, 1);
        synth.noteOn (1, 42, 127);
        synth.noteOn (1, 38, 90);
        return renderStereo (synth, 6000).left;
    };
    const auto first = play();
    renderStereo (synth, 3000);
    synth.prepare (48000);
    // After prepare, slot 5's noise state equals drumNoiseSeed, and the repeated hits give
    // bit-identical samples.
    EXPECT_EQ (synth.drums[5].noiseState, qm::detail::drumNoiseSeed);
    EXPECT_EQ (play(), first);
}

// ---- the mix bus -------------------------------------------------------------------------------

TEST (MixBus, OnlyTonalSendsReachTheReverb)
{
    struct Case
    {
        int sound, note;
        bool rings;
    };
    // Kits, 808 and sub have no reverb send in recipeTable, while pad and bell send 0.45 and 0.4;
    // only the reverb can still ring once every voice has ended.
    const Case cases[] = { { 1, 38, false }, { 2, 49, false }, { 3, 40, false }, { 19, 40, false }, { 8, 60, true }, { 11, 72, true } };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth (48000);
        useSound (synth, c.sound);
        synth.noteOn (1, c.note, 127);
        renderStereo (synth, 4800);
        synth.releaseAll();
        int guard = 0;
        // Renders in 64-sample blocks until every tone and drum voice is inactive; the guard fails
        // the test after 10,000 blocks.
        while (! std::all_of (std::begin (synth.voices), std::end (synth.voices), [] (auto& v) { return ! v.active; })
               || activeDrums (synth) > 0)
        {
            renderStereo (synth, 64);
            ASSERT_LT (++guard, 10000);
        }
        // 96 samples are the 2 ms look-ahead at 48 kHz, drained before the silence is judged.
        renderStereo (synth, 96); // what is left in the look-ahead: 2 ms
        const auto after = renderStereo (synth, 4800);
        const bool silent = std::all_of (after.left.begin(), after.left.end(), [] (float x) { return x == 0.0f; })
                            && std::all_of (after.right.begin(), after.right.end(), [] (float x) { return x == 0.0f; });
        EXPECT_EQ (! silent, c.rings) << "sound " << c.sound;
    }
}

TEST (MixBus, TheLookAheadDelaysEverythingByItsWindow)
{
    struct Case
    {
        double rate;
        int window;
    };
    // Every sample inside the window is exactly zero, and a loud kick is heard two samples after
    // it: 16 at 8 kHz, 88 at 44.1 kHz, 96 at 48 kHz.
    for (const auto& [rate, window] : { Case { 8000.0, 16 }, Case { 44100.0, 88 }, Case { 48000.0, 96 } })
    {
        auto synth = preparedSynth (rate);
        useSound (synth, 1, 2.0f);
        synth.noteOn (1, 36, 127);
        const auto out = renderStereo (synth, 2 * window);
        for (int i = 0; i < window; ++i)
            ASSERT_EQ (out.left[i], 0.0f) << i << " at " << rate;
        EXPECT_NE (out.left[window + 2], 0.0f);
    }
}

TEST (MixBus, EveryVoiceAtFullVelocityStaysFiniteAndUnderTheCeiling)
{
    for (double rate : { 8000.0, 44100.0, 96000.0 })
    {
        auto synth = preparedSynth (rate);
        for (int ch = 1; ch <= 16; ++ch)
        {
            // Channels 1 and 2 get the two kits and channels 3..16 get ch + 3, capped at 19:
            // channel 3 plays piano and channel 16 sub, all at double level and brightness 4.
            synth.setChannelSound (ch, { .sound = ch <= 2 ? ch : ch + 3 > 19 ? 19 : ch + 3, .level = 2.0f, .brightness = 4.0f });
        }
        const int drumNotes[] = { 36, 37, 38, 39, 42, 44, 46, 49, 51, 54, 56, 63, 64, 70, 82, 36 };
        float peak = 0;
        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < 16; ++i)
            {
                synth.noteOn (1, drumNotes[i], 127);
                synth.noteOn (2, drumNotes[i], 127);
            }
            for (int n = 0; n < 48; ++n)
                synth.noteOn (3 + n % 14, n < 24 ? 24 + n : 127 - n, 127);
            EXPECT_EQ (activeTones (synth), 48);
            EXPECT_EQ (activeDrums (synth), 32);
            // Half a second per round, three rounds; every sample must be finite and no louder
            // than the ceiling, and the peak must exceed 0.5 so the limiter is at work.
            const auto out = renderStereo (synth, int (rate / 2));
            for (std::size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
                peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
            }
        }
        EXPECT_LE (peak, qm::PreviewSynth::ceiling) << rate;
        EXPECT_GT (peak, 0.5f) << "the fixture must drive the limiter";
    }
}

namespace
{
// The look-ahead limiter as its formula reads: the gain follows the smallest target among the
// last W samples, found by looking at every one of them, and acts on the samples W back.
struct ReferenceLimiter
{
    // The window is 2 ms, clamped to 8..2,048 samples (96 at 48 kHz, 16 at 8 kHz). Attack closes
    // about 99% of a gap within one window, since e^-4.6 ≈ 0.01; release has an 80 ms time
    // constant.
    explicit ReferenceLimiter (float rate)
        : window (std::clamp (int (0.002f * rate), 8, 2048)),
          attack (1.0f - std::exp (-4.6f / float (window))),
          release (1.0f - std::exp (-1.0f / (0.08f * rate))),
          delayL (std::size_t (window)),
          delayR (std::size_t (window))
    {
    }

    void process (float& l, float& r)
    {
        const float peak = std::max (std::abs (l), std::abs (r));
        // A peak above 0.708 asks for the gain that brings it down to 0.708: a peak of 1.416
        // targets 0.5. Quieter samples target 1.
        targets.push_back (peak > 0.708f ? 0.708f / peak : 1.0f);
        // Only the last window targets count toward the minimum.
        if (int (targets.size()) > window)
            targets.erase (targets.begin());
        const float m = *std::min_element (targets.begin(), targets.end());
        // Falling toward a smaller minimum uses the fast attack coefficient, rising back uses the
        // slow release.
        gain += (m - gain) * (gain > m ? attack : release);
        // The swap stores the new sample and takes the one stored a window ago, so the gain, which
        // already knows the coming peaks, acts on the delayed sample.
        std::swap (l, delayL[std::size_t (at)]);
        std::swap (r, delayR[std::size_t (at)]);
        at = (at + 1) % window;
        l *= gain;
        r *= gain;
    }

    // How many entries a queue of the window's minimum candidates holds now: the targets
    // smaller than every later one.
    int candidates() const
    {
        // Scans from the newest target back, counting each one smaller than everything after it;
        // the newest always counts, since 2.0 is above any target.
        int n = 0;
        float later = 2.0f;
        for (auto t = targets.rbegin(); t != targets.rend(); ++t)
            if (*t < later)
            {
                ++n;
                later = *t;
            }
        return n;
    }

    int window;
    float attack, release, gain = 1.0f;
    std::vector<float> targets, delayL, delayR;
    int at = 0;
};
} // namespace

TEST (MixBus, TheLookAheadWindowNeverLooksEmptyWhenFull)
{
    // Loud low tones whose peaks rise and fall over many samples give strictly rising gain
    // targets across a whole window, which fills the limiter's queue of minimum candidates.
    for (const float rate : { 48000.0f, 8000.0f })
    {
        qm::detail::LookaheadLimiter limiter;
        limiter.prepare (rate, qm::PreviewSynth::ceiling);
        ReferenceLimiter reference (rate);
        int fullest = 0;
        for (int i = 0; i < 48000; ++i)
        {
            const double t = double (i) / rate;
            // Sines at 41 and 97 Hz reach up to 2.5, well above 0.708, and change slowly enough to
            // give long rising runs of targets; the right channel at -0.9 times never exceeds the
            // left.
            const float x = float (1.8 * std::sin (2 * pi * 41.0 * t) + 0.7 * std::sin (2 * pi * 97.0 * t));
            float l = x, r = -0.9f * x, refL = l, refR = r;
            limiter.process (l, r);
            reference.process (refL, refR);
            // Both outputs must match the reference exactly, sample by sample.
            ASSERT_EQ (l, refL) << "sample " << i << " at " << rate;
            ASSERT_EQ (r, refR) << "sample " << i << " at " << rate;
            fullest = std::max (fullest, reference.candidates());
        }
        // Reaching a candidate count equal to the window shows the fixture fills the limiter's
        // queue completely at each rate.
        EXPECT_EQ (fullest, reference.window) << "the fixture must fill the window at " << rate;
    }
}

TEST (Tail, CountsDownOnceNothingSoundsAndThenTheSynthIsIdle)
{
    auto synth = preparedSynth (44100);
    EXPECT_TRUE (synth.isIdle());
    useSound (synth, 17);
    synth.noteOn (1, 60, 100);
    renderStereo (synth, 512);
    // At 44.1 kHz the full tail is 110,250 samples, 2.5 s; it does not count down while the organ
    // note is held.
    EXPECT_EQ (synth.tailSamples, 110250);
    EXPECT_FALSE (synth.isIdle());
    synth.noteOff (1, 60); // 3,087 release samples
    // The organ's release is 3,087 samples, so after 3,000 of them the voice is still sounding and
    // the tail stays full.
    renderStereo (synth, 3000);
    EXPECT_EQ (synth.tailSamples, 110250) << "still releasing";
    renderStereo (synth, 100);
    // The voice ends inside this 100-sample render, and the tail drops by the whole render's
    // length.
    EXPECT_EQ (synth.tailSamples, 110250 - 100) << "the voice ended within this render";
    ASSERT_EQ (activeTones (synth), 0);
    renderStereo (synth, 100000);
    // 110,150 - 100,000 leaves 10,150; the next 20,000 samples bring it to 0, not below, and then
    // the synth reports idle.
    EXPECT_EQ (synth.tailSamples, 10150);
    EXPECT_FALSE (synth.isIdle());
    renderStereo (synth, 20000);
    EXPECT_EQ (synth.tailSamples, 0);
    EXPECT_TRUE (synth.isIdle());
}

TEST (Render, ChunkSizesDoNotChangeTheSamples)
{
    struct Event
    {
        int pos;
        bool on;
        int ch, note, vel;
    };
    const std::vector<Event> events = {
        { 0, true, 1, 36, 120 },    { 0, true, 2, 48, 100 },     { 0, true, 2, 55, 100 },    { 700, true, 1, 42, 90 },
        { 1500, true, 3, 72, 110 }, { 2000, false, 2, 48, 0 },   { 2400, true, 1, 38, 127 }, { 3001, false, 3, 72, 0 },
        { 3001, true, 4, 40, 127 }, { 5000, false, 2, 55, 0 },   { 6000, true, 1, 49, 127 }, { 9000, false, 4, 40, 0 },
    };
    const int total = 24000;
    auto renderInChunks = [&] (int chunk) {
        auto synth = preparedSynth (48000);
        synth.setChannelSound (1, { .sound = 1 });
        synth.setChannelSound (2, { .sound = 8 });
        synth.setChannelSound (3, { .sound = 12 });
        synth.setChannelSound (4, { .sound = 3 });
        Stereo out { Samples (total), Samples (total) };
        std::size_t next = 0;
        for (int start = 0; start < total;)
        {
            // Every event at the current position is applied before the render, so a note-on or
            // note-off lands on its exact sample.
            while (next < events.size() && events[next].pos == start)
            {
                const auto& e = events[next++];
                e.on ? synth.noteOn (e.ch, e.note, e.vel) : synth.noteOff (e.ch, e.note);
            }
            // A chunk ends early at the next event's position, so event timing is the same for
            // every chunk size.
            int end = std::min (total, start + chunk);
            if (next < events.size())
                end = std::min (end, events[next].pos);
            synth.render (out.left.data() + start, out.right.data() + start, end - start);
            start = end;
        }
        return out;
    };
    // The reference renders in pieces split only at events; chunks of 1 to 1,000 samples must give
    // bit-identical output.
    const auto whole = renderInChunks (total);
    for (int chunk : { 1, 7, 64, 127, 128, 129, 1000 })
    {
        const auto pieces = renderInChunks (chunk);
        EXPECT_EQ (pieces.left, whole.left) << chunk;
        EXPECT_EQ (pieces.right, whole.right) << chunk;
    }
}

// ---- channel settings --------------------------------------------------------------------------

// A setting beyond its range plays as the range's end (loudness 0..2, brightness and release-time
// multipliers 0.25..4); a channel outside 1..16 changes nothing.
TEST (ChannelSound, SettingsPlayAsTheEndOfTheirRange)
{
    using Sound = qm::PreviewSynth::ChannelSound;
    struct Case
    {
        const char* what;
        Sound beyond, atTheEnd;
    };
    const Case cases[] = {
        { "loudness above", { .sound = 8, .level = 5 }, { .sound = 8, .level = 2 } },
        { "loudness below", { .sound = 8, .level = -1 }, { .sound = 8, .level = 0 } },
        { "brightness above", { .sound = 11, .brightness = 9 }, { .sound = 11, .brightness = 4 } },
        { "brightness below", { .sound = 11, .brightness = 0.01f }, { .sound = 11, .brightness = 0.25f } },
        { "release above", { .sound = 8, .releaseScale = 100 }, { .sound = 8, .releaseScale = 4 } },
        { "release below", { .sound = 17, .releaseScale = 0 }, { .sound = 17, .releaseScale = 0.25f } },
    };
    // Plays a pad note on channel 1 for 2,000 samples, then 20,000 samples after its note-off, so
    // level, brightness and release all show in the left channel that is returned.
    const auto play = [] (int ch, const Sound& sound) {
        auto synth = preparedSynth();
        synth.setChannelSound (1, { .sound = 8 });
        synth.setChannelSound (ch, sound);
        synth.noteOn (1, 60, 100);
        auto out = renderStereo (synth, 2000);
        synth.noteOff (1, 60);
        const auto tail = renderStereo (synth, 20000);
        out.left.insert (out.left.end(), tail.left.begin(), tail.left.end());
        return out.left;
    };

    for (const auto& c : cases)
        EXPECT_EQ (play (1, c.beyond), play (1, c.atTheEnd)) << c.what;

    const auto unchanged = play (1, { .sound = 8 });
    // Setting a channel outside 1..16 must leave channel 1's pad as it was, while the same setting
    // on channel 1 silences it, which proves the comparison can see the change.
    for (int ch : { 0, 17, -5 })
        EXPECT_EQ (play (ch, { .sound = 11, .level = 0 }), unchanged) << "channel " << ch;
    EXPECT_NE (play (1, { .sound = 11, .level = 0 }), unchanged);
}
