#include "../native/CountingReceiver.h"
#include "../native/TestSongs.h"
#include "HostFixture.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

// Playback through the built plug-in, driven as a host drives it: a play head the test moves,
// host MIDI in, and the MIDI the plug-in sends back.
namespace
{
// 48 kHz at 125 BPM: a tick is exactly 48 samples, a quarter note 23,040, the one-bar loop 92,160.
constexpr double rate = 48000.0;
constexpr double bpm = 125.0;
constexpr int blockSize = 512;
constexpr long samplesPerQuarter = 23040;
constexpr long loopSamples = 92160;

struct Msg
{
    long sample = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    bool operator== (const Msg&) const = default;
};

void PrintTo (const Msg& m, std::ostream* os)
{
    *os << "{@" << m.sample << " " << std::hex << m.status << std::dec << " " << m.data1 << " " << m.data2 << "}";
}

Msg noteOn (long sample, int ch, int note, int vel) { return { sample, 0x90 + ch - 1, note, vel }; }
Msg noteOff (long sample, int ch, int note) { return { sample, 0x80 + ch - 1, note, 0 }; }
Msg controller (long sample, int ch, int number) { return { sample, 0xB0 + ch - 1, number, 0 }; }

struct TestPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

const char* const oneBarSong =
    "{\"v\":2,\"len\":1920,\"bpm\":125,\"out\":\"midi\",\"follow\":true,\"title\":\"Loop\",\"parts\":["
    "{\"ch\":1,\"role\":\"bass\",\"notes\":[[0,1000,40,100],[960,240,43,90]]},"
    "{\"ch\":10,\"role\":\"drums\",\"notes\":[[480,120,36,110]]}],"
    "\"keys\":{\"on\":true,\"keys\":[[48,2,48,52,55],[50,2,50,53,57],[60,3,72],[61,3,74]]},\"ui\":null}";

class PlaybackHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = qmtest::loadQuillmere (rate, blockSize);
        ASSERT_NE (plugin, nullptr);
        plugin->setPlayHead (&head);
        plugin->prepareToPlay (rate, blockSize);
        qmtest::setComponentState (*plugin, qmtest::stateWithSong (oneBarSong));
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            plugin->releaseResources();
            plugin->setPlayHead (nullptr);
        }
    }

    void hostAt (bool isPlaying, long hostSample)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setIsPlaying (isPlaying);
        p.setPpqPosition ((double) hostSample / samplesPerQuarter);
        p.setBpm (bpm);
        p.setTimeInSamples (hostSample);
        head.info = p;
    }

    // One block of n samples with the given host MIDI; returns the plug-in's MIDI out at absolute
    // positions.
    std::vector<Msg> block (std::vector<Msg> in = {}, int n = blockSize)
    {
        juce::AudioBuffer<float> audio (2, n);
        audio.clear();
        juce::MidiBuffer midi;
        for (const auto& m : in)
            midi.addEvent (juce::MidiMessage (m.status, m.data1, m.data2), (int) m.sample);

        plugin->processBlock (audio, midi);

        std::vector<Msg> out;
        for (const auto meta : midi)
            out.push_back ({ sample + meta.samplePosition, meta.data[0], meta.numBytes > 1 ? meta.data[1] : -1,
                             meta.numBytes > 2 ? meta.data[2] : -1 });
        sample += n;
        return out;
    }

    // Blocks while the host plays on from `hostSample` (which moves with the blocks).
    std::vector<Msg> followFor (long& hostSample, long total)
    {
        std::vector<Msg> out;
        for (long done = 0; done < total; done += blockSize, hostSample += blockSize)
        {
            hostAt (true, hostSample);
            for (auto& m : block())
                out.push_back (m);
        }
        return out;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    TestPlayHead head;
    long sample = 0;
};

std::vector<Msg> noteOns (const std::vector<Msg>& msgs)
{
    std::vector<Msg> out;
    for (auto& m : msgs)
        if ((m.status & 0xF0) == 0x90)
            out.push_back (m);
    return out;
}
} // namespace

TEST_F (PlaybackHost, PlaysTheSongAtExactSamplesAndLoopsAtItsLength)
{
    long hostSample = 0;
    const auto out = followFor (hostSample, 2 * loopSamples + 1024);

    EXPECT_EQ (noteOns (out), (std::vector<Msg> { noteOn (0, 1, 40, 100), noteOn (23040, 10, 36, 110), noteOn (46080, 1, 43, 90),
                                                  noteOn (loopSamples, 1, 40, 100), noteOn (loopSamples + 23040, 10, 36, 110),
                                                  noteOn (loopSamples + 46080, 1, 43, 90), noteOn (2 * loopSamples, 1, 40, 100) }));
    // 40 lasts 1,000 ticks, the drum note 120, 43 240.
    EXPECT_EQ (out[2], noteOff (23040 + 120 * 48, 10, 36));
    EXPECT_EQ (out[4], noteOff (1000 * 48, 1, 40));
}

TEST_F (PlaybackHost, FollowsAHostJumpAndStopsWithNoteOffsThenController123)
{
    long hostSample = 0;
    followFor (hostSample, 10 * blockSize);

    // The host relocates to tick 900: the sounding 40 ends at once; 43 starts at tick 960.
    const long jumpAt = sample;
    hostSample = 900 * 48;
    auto out = followFor (hostSample, 8 * blockSize);
    EXPECT_EQ (out, (std::vector<Msg> { noteOff (jumpAt, 1, 40), noteOn (jumpAt + 60 * 48, 1, 43, 90) }));

    // The host stops while 43 sounds.
    const long stopAt = sample;
    hostAt (false, hostSample);
    auto expected = std::vector<Msg> { noteOff (stopAt, 1, 43) };
    for (int ch = 1; ch <= 16; ++ch)
        expected.push_back (controller (stopAt, ch, 123));
    EXPECT_EQ (block(), expected);
    EXPECT_TRUE (block().empty());
}

TEST_F (PlaybackHost, HostKeysPlayTheTableAndReleaseOnAnyChannel)
{
    hostAt (false, 0);
    EXPECT_EQ (block ({ noteOn (10, 7, 48, 100), noteOn (20, 1, 60, 80) }),
               (std::vector<Msg> { noteOn (10, 2, 48, 100), noteOn (10, 2, 52, 100), noteOn (10, 2, 55, 100), noteOn (20, 3, 72, 80) }));

    // A note-on of velocity 0 releases; so does a note-off on another channel.
    EXPECT_EQ (block ({ noteOn (5, 1, 48, 0), noteOff (6, 12, 60) }),
               (std::vector<Msg> { noteOff (512 + 5, 2, 48), noteOff (512 + 5, 2, 52), noteOff (512 + 5, 2, 55),
                                   noteOff (512 + 6, 3, 72) }));

    // Controller 123 releases every host key.
    block ({ noteOn (0, 1, 50, 100), noteOn (0, 1, 61, 100) });
    const auto released = block ({ controller (0, 4, 123) });
    EXPECT_EQ (released, (std::vector<Msg> { noteOff (1536, 2, 50), noteOff (1536, 2, 53), noteOff (1536, 2, 57),
                                             noteOff (1536, 3, 74) }));
}

// The host steps its tempo from 125 to 140 BPM one sample into a block, as at a bar line of its
// tempo map. Every note still starts and ends where the host's position reaches its ticks, give or
// take less than a block, and none is cut short.
TEST_F (PlaybackHost, ATempoStepInsideABlockEndsNoNoteEarly)
{
    const long at = 50 * blockSize + 1;
    const double slow = 1.0 / 48.0, fast = 140.0 / bpm / 48.0; // ticks per sample
    const auto tickAt = [&] (long s) { return s <= at ? (double) s * slow : (double) at * slow + (double) (s - at) * fast; };
    const auto sampleOf = [&] (double tick) {
        return tick <= (double) at * slow ? (long) std::floor (tick / slow + 1e-9)
                                          : at + (long) std::floor ((tick - (double) at * slow) / fast + 1e-9);
    };

    std::vector<Msg> out;
    while (sample < 3 * loopSamples)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setIsPlaying (true);
        p.setPpqPosition (tickAt (sample) / 480.0);
        p.setBpm (sample < at ? bpm : 140.0);
        head.info = p;
        for (auto& m : block())
            out.push_back (m);
    }

    // Each note of the song, pass by pass, as {channel, note, start tick, length}.
    struct SongNote { int ch, note; long long tick, length; };
    const SongNote oneBar[] { { 1, 40, 0, 1000 }, { 1, 43, 960, 240 }, { 10, 36, 480, 120 } };
    const long until = 3 * loopSamples - 2 * blockSize;
    for (const auto& n : oneBar)
    {
        std::vector<std::pair<long, long>> expected, played;
        for (long long base = 0; sampleOf ((double) (base + n.tick)) < until; base += 1920)
            expected.push_back ({ sampleOf ((double) (base + n.tick)), sampleOf ((double) (base + n.tick + n.length)) });
        for (const auto& m : out)
            if (m.status == 0x90 + n.ch - 1 && m.data1 == n.note && m.sample < until)
                played.push_back ({ m.sample, -1 });
            else if (m.status == 0x80 + n.ch - 1 && m.data1 == n.note && ! played.empty() && played.back().second < 0)
                played.back().second = m.sample;

        ASSERT_EQ (played.size(), expected.size()) << "note " << n.note;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_LE (std::abs (played[i].first - expected[i].first), blockSize) << "note " << n.note << " #" << i;
            if (expected[i].second < until)
                EXPECT_LE (std::abs (played[i].second - expected[i].second), blockSize) << "note " << n.note << " #" << i;
        }
    }
}

namespace
{
juce::String songOf (const std::vector<harness::Part>& parts)
{
    return harness::songJson (1920, bpm, parts, false, true, harness::chordAndMelodyKeys);
}
} // namespace

// Through the framework's VST3 wrapper, which hands a host at most 2,048 events a block: on the
// densest songs, with host keys held through the song and a stop, every note-on the host receives is
// matched by a note-off or by controller 123 on its channel.
TEST_F (PlaybackHost, EveryNoteOnTheHostReceivesIsEndedOnTheDensestSongs)
{
    struct Case { const char* song; int count, onLastChannel; long long length; };
    const Case cases[] { { "1,025 notes at one tick", 1025, 0, 480 }, { "2,048 notes at one tick", 2048, 0, 480 },
                         { "2,033 long notes and 15 on channel 16", 2048, 15, 100000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.song);
        qmtest::setComponentState (*plugin, qmtest::stateWithSong (songOf (harness::crowdAtOneTick (c.count, c.onLastChannel, c.length))));
        CountingReceiver host;
        const auto take = [&] (const std::vector<Msg>& out) {
            for (const auto& m : out)
                host.take (m);
        };

        long hostSample = 0;
        hostAt (true, hostSample);
        take (block ({ noteOn (0, 1, 48, 100), noteOn (0, 1, 60, 100) })); // keys held from the song's first notes on
        hostSample += blockSize;
        take (followFor (hostSample, loopSamples + 20 * blockSize));
        hostAt (false, hostSample);
        take (block());
        take (block ({ noteOff (0, 1, 48), noteOff (0, 1, 60) }));

        EXPECT_EQ (host.stillSounding(), 0);
        EXPECT_GT (host.received, 400);
    }
}

// A host key held through a stop is released at sample 0 of a 32-sample block in which the song
// strikes the key's note (channel 3, note 72) at sample 8: the host plays the note-off first, so the
// note sounds on. Its note-off, the last of 401 at one tick, still reaches the host.
TEST_F (PlaybackHost, ANoteStruckAfterItsReleaseInOneBlockIsEndedInACrowd)
{
    constexpr int n = 32;
    qmtest::setComponentState (*plugin, qmtest::stateWithSong (songOf (harness::crowdEndingWithNote72())));
    CountingReceiver host;
    const auto take = [&] (const std::vector<Msg>& out) {
        for (const auto& m : out)
            host.take (m);
    };

    hostAt (true, 0);
    take (block ({ noteOn (0, 1, 60, 100) }, n));
    hostAt (false, n);
    take (block ({}, n));
    EXPECT_EQ (host.stillSounding(), 0) << "the stop ends the key's note";

    // The host starts again half a tick in, so that the 72 falls inside a block.
    long hostSample = 24;
    const long strikes = harness::note72Starts * 48;
    for (; hostSample + n <= strikes; hostSample += n)
    {
        hostAt (true, hostSample);
        take (block ({}, n));
    }
    ASSERT_EQ (strikes - hostSample, 8);
    hostAt (true, hostSample);
    take (block ({ noteOff (0, 1, 60) }, n));
    EXPECT_EQ ((host.sounding[{ 2, 72 }]), 1) << "off at 0, on at 8: the note sounds";

    for (hostSample += n; hostSample < harness::crowdEnds * 48 + 4 * n; hostSample += n)
    {
        hostAt (true, hostSample);
        take (block ({}, n));
    }
    EXPECT_EQ (host.stillSounding(), 0);
}
