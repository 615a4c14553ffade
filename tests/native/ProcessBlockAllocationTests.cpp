// Counts heap allocations made on the audio thread: this executable's global operator new and the
// C allocation functions (which the framework's heap blocks use) count every call made while the
// calling thread has counting switched on.

#include "ProcessorHarness.h"
#include "util/HandOver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;
} // namespace

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t n)
{
    if (countingAllocations)
        ++allocationCount;
    return __libc_malloc (n);
}

extern "C" void* calloc (std::size_t count, std::size_t n)
{
    if (countingAllocations)
        ++allocationCount;
    return __libc_calloc (count, n);
}

extern "C" void* realloc (void* p, std::size_t n)
{
    if (countingAllocations)
        ++allocationCount;
    return __libc_realloc (p, n);
}

namespace
{
void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (countingAllocations)
        ++allocationCount;
    if (size == 0)
        size = 1;
    void* p = alignment > alignof (std::max_align_t) ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                                                     : __libc_malloc (size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateNoThrow (std::size_t size, std::size_t alignment = 0) noexcept
{
    try { return allocate (size, alignment); }
    catch (...) { return nullptr; }
}
} // namespace

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocate (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocate (n, (std::size_t) a); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow (n); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (n, (std::size_t) a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

using namespace harness;

namespace
{
// Drives the processor without allocating in the test itself: one audio buffer made in advance,
// viewed at each block's size, and the host's MIDI buffer sized in advance.
class CountingHost
{
public:
    CountingHost() : audio (2, 8192)
    {
        h.processor.prepareToPlay (48000.0, 512);
    }

    // One block, in the host's next MIDI buffer; only the processor's own work is counted.
    void block (int n, std::initializer_list<Msg> in = {})
    {
        auto& midi = *midiBuffers[(size_t) (blocks++ % 2)];
        midi.clear();
        for (const auto& m : in)
            Harness::addRaw (midi, m);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, n);

        countingAllocations = true;
        h.processor.processBlock (view, midi);
        countingAllocations = false;
        h.sample += n;
    }

    void hostAt (bool isPlaying, double tick, double bpm = 125.0) { h.head.set (isPlaying, tick / 480.0, bpm); }

    Harness h;
    juce::AudioBuffer<float> audio;
    std::array<juce::MidiBuffer*, 2> midiBuffers { &h.midi, &h.midi }; // the buffers blocks take in turn
    long blocks = 0;
};

// 16 parts of dense notes over 8 bars, and a song that makes every channel and note sound at once.
std::string denseSong (bool builtin)
{
    std::vector<Part> parts;
    for (int p = 0; p < 16; ++p)
    {
        Part part { p + 1, {}, ",\"sound\":\"piano\"" };
        for (long long t = 0; t < 8 * 1920; t += 30)
            part.notes.push_back ({ t, 60 + (t % 90), 36 + (t / 30 + p) % 60, 100 });
        parts.push_back (part);
    }
    return songJson (8 * 1920, 125.0, parts, builtin, true, chordAndMelodyKeys);
}

std::string everyNoteSounding()
{
    std::vector<Part> parts;
    for (int p = 0; p < 16; ++p)
    {
        Part part { p + 1, {} };
        for (int note = 0; note < 128; ++note)
            part.notes.push_back ({ note / 8, 100000, note, 100 });
        parts.push_back (part);
    }
    return songJson (200000, 125.0, parts, false, true, chordAndMelodyKeys);
}

// Plays a song that sounds every channel and note with the host, then stops the host.
void stopWithEveryNoteSounding (CountingHost& host)
{
    ASSERT_TRUE (host.h.processor.setSongJson (everyNoteSounding()));
    for (int b = 0; b < 12; ++b)
    {
        host.hostAt (true, b * 512 / 48.0);
        host.block (512);
    }
    host.hostAt (false, 0.0);
    host.block (512);
}
} // namespace

TEST (ProcessBlockAllocations, NoneInAnyScenario)
{
    CountingHost host;
    auto& p = host.h.processor;

    countingAllocations = true; // the counter itself works
    delete new int (1);
    void* volatile block = std::realloc (nullptr, 16);
    std::free (block);
    countingAllocations = false;
    ASSERT_EQ (allocationCount, 2);
    allocationCount = 0;

    // Following the host through a dense song with keys, live events, learning and a jump.
    ASSERT_TRUE (p.setSongJson (denseSong (false)));
    for (int b = 0; b < 200; ++b)
    {
        host.hostAt (true, host.h.sample / 48.0);
        p.liveEvent (b % 3, b % 2 == 0, 1 + b % 16, b % 128, 90);
        host.block (b % 2 ? 32 : 4096, { noteOn (0, 1, 48 + b % 40, 100), noteOff (10, 3, 48 + (b + 7) % 40) });
    }
    host.hostAt (true, 5000.0);
    host.block (512, { controller (3, 1, 123) });
    p.learning = true;
    host.block (512, { noteOn (1, 1, 40, 100) });
    p.learning = false;

    // More host MIDI than the input list holds, and a message too long to copy in place.
    host.h.midi.clear();
    const juce::uint8 sysex[20] { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF7 };
    host.h.midi.addEvent (sysex, 20, 0);
    for (int i = 0; i < 700; ++i)
        host.h.addRaw (noteOn (i % 512, 1, 60, 100));
    {
        juce::AudioBuffer<float> view (host.audio.getArrayOfWritePointers(), 2, 512);
        countingAllocations = true;
        p.processBlock (view, host.h.midi);
        countingAllocations = false;
    }

    // A stop with every channel and note sounding.
    stopWithEveryNoteSounding (host);

    // Own Play through the built-in sounds, a switch back to MIDI out, and the tail.
    ASSERT_TRUE (p.setSongJson (denseSong (true)));
    p.startTick = 0.0;
    p.playRequest = true;
    for (int b = 0; b < 40; ++b)
        host.block (b % 2 ? 512 : 2048, { noteOn (5, 1, 60, 100) });
    p.playRequest = false;
    host.block (512);
    ASSERT_TRUE (p.setSongJson (denseSong (false)));
    for (int b = 0; b < 10; ++b)
        host.block (4096);

    EXPECT_EQ (allocationCount, 0);
}

// The framework's VST3 wrapper keeps one MIDI buffer of 2,048 bytes from block to block. The
// processor's first block and a stop that ends every channel and note must not grow it.
TEST (ProcessBlockAllocations, NoneWithTheMidiRoomOfTheFrameworksWrapper)
{
    CountingHost host;
    auto& p = host.h.processor;
    host.h.midi = juce::MidiBuffer {};
    host.h.midi.ensureSize (2048);
    allocationCount = 0;

    stopWithEveryNoteSounding (host);

    EXPECT_EQ (allocationCount, 0);
}

// A host of the processor that hands over two MIDI buffers of the wrapper's size in turn: the stop
// that ends every channel and note grows neither, whichever of them it comes in.
TEST (ProcessBlockAllocations, NoneWithAHostThatAlternatesTwoMidiBuffers)
{
    for (int stopsIn : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "the stop comes in buffer " << stopsIn);
        CountingHost host;
        juce::MidiBuffer other;
        for (auto* midi : { &host.h.midi, &other })
        {
            *midi = juce::MidiBuffer {};
            midi->ensureSize (2048);
        }
        host.midiBuffers[1] = &other;
        host.blocks = stopsIn; // stopWithEveryNoteSounding plays 12 blocks, then stops in the 13th
        allocationCount = 0;

        stopWithEveryNoteSounding (host);
        stopWithEveryNoteSounding (host);

        EXPECT_EQ (allocationCount, 0);
    }
}

// The audio thread's side of the hand-over of songs and key maps: taking and retiring an object.
TEST (ProcessBlockAllocations, NoneWhenAHandOverIsTaken)
{
    qm::HandOver<qm::SongMessage> handOver;
    qm::Song song;
    allocationCount = 0;
    for (int i = 0; i < 3; ++i)
    {
        auto next = std::make_unique<qm::SongMessage>();
        next->song.notes.resize (100);
        handOver.offer (std::move (next));

        countingAllocations = true;
        const bool took = handOver.take ([&] (qm::SongMessage& offered) { std::swap (offered.song, song); });
        countingAllocations = false;
        EXPECT_TRUE (took);
    }
    EXPECT_EQ (allocationCount, 0);
    EXPECT_EQ (song.notes.size(), 100u);
}

namespace
{
// The densest songs the reader accepts: 16 parts of `perPart` notes, every part on its own channel
// with a built-in sound, started at `tickOf` (note i of the part).
std::string densestSong (long long len, int perPart, long long (*tickOf) (int), bool builtin)
{
    std::vector<Part> parts;
    for (int p = 0; p < 16; ++p)
    {
        Part part { p + 1, {}, p == 9 ? ",\"sound\":\"electronic\"" : ",\"sound\":\"piano\"" };
        for (int i = 0; i < perPart; ++i)
            part.notes.push_back ({ tickOf (i), 480, i % 128, 100 });
        parts.push_back (part);
    }
    return songJson (len, 400.0, parts, builtin, true, chordAndMelodyKeys);
}
} // namespace

// Every block size from 32 to 8,192 samples, both output modes, on the densest songs: own Play from
// the start, a host that follows and jumps back to the loop's start, and a stop.
TEST (ProcessBlockAllocations, NoneOnTheDensestSongsAtAnyBlockSize)
{
    struct Shape
    {
        const char* name;
        long long len;
        int perPart;
        long long (*tickOf) (int);
    };
    const Shape shapes[] { { "2,048 notes at tick 0 of a 1-tick loop", 1, 128, [] (int) { return 0LL; } },
                           { "200,000 notes at tick 0", 1920, 12500, [] (int) { return 0LL; } },
                           { "200,000 notes over 4 bars", 4 * 1920, 12500, [] (int i) { return (long long) i * 4 * 1920 / 12500; } } };

    for (const auto& shape : shapes)
        for (bool builtin : { false, true })
        {
            SCOPED_TRACE (testing::Message() << shape.name << (builtin ? ", built-in" : ", MIDI"));
            CountingHost host;
            auto& p = host.h.processor;
            ASSERT_TRUE (p.setSongJson (densestSong (shape.len, shape.perPart, shape.tickOf, builtin)));
            allocationCount = 0;

            for (int n = 32; n <= 8192; n *= 2)
            {
                p.startTick = 0.0;
                p.playRequest = true;
                for (int b = 0; b < 4; ++b)
                    host.block (n, { noteOn (0, 1, 48, 100), noteOn (1, 1, 60, 100) });
                p.playRequest = false;
                host.block (n);

                for (int b = 0; b < 4; ++b)
                {
                    host.hostAt (true, b == 3 ? 0.0 : b * n / 48.0 * 400.0 / 125.0, 400.0);
                    host.block (n, { noteOff (0, 1, 48), noteOff (0, 1, 60) });
                }
                host.hostAt (false, 0.0, 400.0);
                host.block (n);
            }

            EXPECT_EQ (allocationCount, 0);
        }
}
