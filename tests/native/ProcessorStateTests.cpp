/*
 * Checks how QuillmereProcessor saves and restores its song. The state block is a magic tag, a
 * zero byte, the song's JSON text and a closing zero, and setStateInformation must take only a
 * block in that shape whose text setSongJson would also accept. The helpers build expected blocks
 * byte by byte, so tests compare whole blocks, and every refused state must leave the earlier song
 * and its tempo as they were. The same file covers tempo limits in setSongJson, the song text size
 * limit and the output bus layouts accepted.
 */
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"

namespace
{
// songA has one part on channel 10 at 90 bpm; songB has a fractional tempo and a title with a JSON
// escape, so a round trip shows the text is kept byte for byte rather than written out again.
const juce::String songA = "{\"v\":2,\"len\":1920,\"bpm\":90,\"parts\":[{\"ch\":10,\"notes\":[[0,120,36,100]]}]}";
const juce::String songB = "{\"v\":2,\"len\":3840,\"bpm\":140.5,\"title\":\"B \\u00e9\",\"parts\":[{\"ch\":1,\"notes\":[]}]}";

juce::MemoryBlock stateOf (QuillmereProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Lays out a block the way the processor writes it, with the closing zero optional so a test can
// also build a truncated block; getNumBytesAsUTF8 counts no terminator, so the only zeros are the
// ones written here.
juce::MemoryBlock stateBytes (const juce::String& magic, const juce::String& json, bool closingZero = true)
{
    juce::MemoryOutputStream out;
    out.write (magic.toRawUTF8(), magic.getNumBytesAsUTF8());
    out.writeByte (0);
    out.write (json.toRawUTF8(), json.getNumBytesAsUTF8());
    if (closingZero)
        out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

TEST (ProcessorState, EmptyInstanceSavesMagicAndEmptyText)
{
    QuillmereProcessor p;
    const auto block = stateOf (p);
    // With no song the layout still holds: ten magic bytes, the separator, no text and the closing
    // zero make 10 + 1 + 0 + 1 = 12 bytes.
    ASSERT_EQ (block.getSize(), 12u);
    EXPECT_EQ (std::memcmp (block.getData(), "QUILLMERE1\0\0", 12), 0);
}

TEST (ProcessorState, RoundTripsTheAcceptedTextExactly)
{
    QuillmereProcessor first;
    ASSERT_TRUE (first.setSongJson (songB));
    const auto block = stateOf (first);
    EXPECT_EQ (block, stateBytes ("QUILLMERE1", songB));

    QuillmereProcessor second;
    second.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (second.getSongJson(), songB);
    // The tempo of the second processor comes from reading the restored text, so it must match the
    // bpm field of songB.
    EXPECT_DOUBLE_EQ (second.songBpm.load(), 140.5);
}

TEST (ProcessorState, IgnoresBadStatesAndKeepsTheSong)
{
    QuillmereProcessor p;
    ASSERT_TRUE (p.setSongJson (songA));

    const char invalidUtf8[] = "QUILLMERE1\0{\"v\":2,\"len\":1920,\"title\":\"\xc3\x28\",\"parts\":[{}]}";
    const juce::MemoryBlock invalidUtf8Song (invalidUtf8, sizeof (invalidUtf8));
    // In order: a different version digit, the magic in lower case, a text the reader refuses for
    // its zero length, an empty text, the magic with no separator at all, a few bytes that do not
    // start with the magic, and a text that is not valid UTF-8.
    const juce::MemoryBlock bad[] = {
        stateBytes ("QUILLMERE2", songB),
        stateBytes ("quillmere1", songB),
        stateBytes ("QUILLMERE1", "{\"len\":0,\"parts\":[{}]}"),
        stateBytes ("QUILLMERE1", ""),
        juce::MemoryBlock ("QUILLMERE1", 10),
        juce::MemoryBlock ("\xff\xfe\x00", 3),
        invalidUtf8Song,
    };
    for (const auto& block : bad)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p.getSongJson(), songA);
        EXPECT_DOUBLE_EQ (p.songBpm.load(), 90.0);
    }
    // A null pointer with size zero is refused like the others.
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (p.getSongJson(), songA);
}

TEST (ProcessorState, RestoresASongWithoutClosingZeroAndIgnoresTrailers)
{
    QuillmereProcessor p;
    // Without the closing zero the text runs to the end of the block and is still read.
    auto block = stateBytes ("QUILLMERE1", songB, false);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.getSongJson(), songB);

    QuillmereProcessor q;
    auto withTrailer = stateBytes ("QUILLMERE1", songA);
    // Bytes after the closing zero, 17 of them here, are not part of the text.
    withTrailer.append ("JUCEPrivateData\x01\x02", 17);
    q.setStateInformation (withTrailer.getData(), (int) withTrailer.getSize());
    EXPECT_EQ (q.getSongJson(), songA);
}

TEST (ProcessorSong, RefusedTextsChangeNothingAndTempoNeedsItsRange)
{
    QuillmereProcessor p;
    // A processor with no song reports 120 bpm.
    EXPECT_DOUBLE_EQ (p.songBpm.load(), 120.0);
    ASSERT_TRUE (p.setSongJson (songA));
    // 1966081 is one tick over the longest length the reader accepts, so the whole text is refused
    // and songA stays with its 90 bpm.
    EXPECT_FALSE (p.setSongJson ("{\"len\":1966081,\"bpm\":200,\"parts\":[{}]}"));
    EXPECT_EQ (p.getSongJson(), songA);
    EXPECT_DOUBLE_EQ (p.songBpm.load(), 90.0);

    // Rows run in order on one processor, and every text is accepted, so a tempo out of range or
    // not a number keeps the one before: 10 keeps 90, 400.01 keeps 400, and the quoted 150 and
    // null keep 20; 20 and 400 are the ends of the range.
    const struct { const char* bpm; double expected; } tempos[] = {
        { "10", 90.0 }, { "400", 400.0 }, { "400.01", 400.0 }, { "20", 20.0 }, { "\"150\"", 20.0 }, { "null", 20.0 },
    };
    for (const auto& t : tempos)
    {
        EXPECT_TRUE (p.setSongJson (juce::String ("{\"len\":1920,\"bpm\":") + t.bpm + ",\"parts\":[{}]}"));
        EXPECT_DOUBLE_EQ (p.songBpm.load(), t.expected) << t.bpm;
    }
}

TEST (ProcessorBuses, AcceptsMonoOrStereoOutputOnly)
{
    QuillmereProcessor p;
    const auto layoutWith = [] (const juce::AudioChannelSet& set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));
}

// A song text is kept up to the longest the page can always be handed back; a longer one (a project
// whose song carries a long foreign field) is refused when it is set, and the song before stays.
TEST (ProcessorState, SongTextsUpToTheLimitAreKeptLongerOnesRefused)
{
    // Pads a "ui" string with 'x' so the text is exactly `bytes` UTF-8 bytes long; the 2 taken off
    // are the closing quote and brace.
    const auto songOfBytes = [] (size_t bytes)
    {
        const std::string head = "{\"v\":2,\"len\":1920,\"parts\":[{\"ch\":1,\"notes\":[[0,120,60,100]]}],\"ui\":\"";
        return juce::String (head + std::string (bytes - head.size() - 2, 'x') + "\"}");
    };

    // Exactly the limit is kept, one byte over and 40 MiB are refused; after a refusal the saved
    // state must be songA's block again.
    for (const auto& [bytes, kept] : { std::pair { qm::maxSongTextBytes, true }, std::pair { qm::maxSongTextBytes + 1, false },
                                       std::pair { size_t (40u << 20), false } })
    {
        QuillmereProcessor p;
        ASSERT_TRUE (p.setSongJson (songA));
        const auto song = songOfBytes (bytes);
        ASSERT_EQ ((size_t) song.getNumBytesAsUTF8(), bytes);
        const auto state = stateBytes ("QUILLMERE1", song);
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (p.getSongJson() == song, kept) << bytes;
        EXPECT_EQ (stateOf (p), kept ? state : stateBytes ("QUILLMERE1", songA)) << bytes;
    }
}
