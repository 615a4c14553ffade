#pragma once

#include "TestSongs.h"
#include "plugin/PluginProcessor.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

// Drives a QuillmereProcessor block by block, as a host would: a play head the test controls,
// host MIDI in, MIDI out read back as plain messages.
namespace harness
{
struct Msg
{
    long sample = 0; // absolute sample position since the harness started
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    bool operator== (const Msg&) const = default;
};

inline std::ostream& operator<< (std::ostream& os, const Msg& m)
{
    return os << "{@" << m.sample << " " << std::hex << m.status << std::dec << " " << m.data1 << " " << m.data2 << "}";
}

inline Msg noteOn (long sample, int ch, int note, int vel) { return { sample, 0x90 + ch - 1, note, vel }; }
inline Msg noteOff (long sample, int ch, int note) { return { sample, 0x80 + ch - 1, note, 0 }; }
inline Msg controller (long sample, int ch, int number) { return { sample, 0xB0 + ch - 1, number, 0 }; }

inline std::vector<Msg> allNotesOff (long sample)
{
    std::vector<Msg> out;
    for (int ch = 1; ch <= 16; ++ch)
        out.push_back (controller (sample, ch, 123));
    return out;
}

struct PlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info; // no position at all while empty

    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void set (bool isPlaying, juce::Optional<double> ppq, juce::Optional<double> bpm, bool isLooping = false)
    {
        PositionInfo p;
        p.setIsPlaying (isPlaying);
        p.setIsLooping (isLooping);
        p.setPpqPosition (ppq);
        p.setBpm (bpm);
        info = p;
    }
};

class Harness
{
public:
    explicit Harness (double rate = 48000.0, int maxBlock = 512, int outputChannels = 2)
        : channels (outputChannels)
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, maxBlock);
        midi.ensureSize (1 << 17); // a host keeps its MIDI buffer from block to block
    }

    ~Harness() { processor.setPlayHead (nullptr); }

    // Runs one block of n samples with the given host MIDI (raw three-byte messages at their
    // positions) and returns what the block sent out.
    std::vector<Msg> block (int n, std::initializer_list<Msg> in = {})
    {
        juce::AudioBuffer<float> audio (channels, n);
        midi.clear();
        for (const auto& m : in)
            addRaw (m);

        processor.processBlock (audio, midi);
        lastAudio = audio;

        std::vector<Msg> out;
        for (const auto meta : midi)
            out.push_back ({ sample + meta.samplePosition, meta.data[0], meta.numBytes > 1 ? meta.data[1] : -1,
                             meta.numBytes > 2 ? meta.data[2] : -1 });
        sample += n;
        return out;
    }

    void addRaw (const Msg& m) { addRaw (midi, m); }

    static void addRaw (juce::MidiBuffer& buffer, const Msg& m)
    {
        const juce::uint8 bytes[3] { (juce::uint8) m.status, (juce::uint8) m.data1, (juce::uint8) m.data2 };
        buffer.addEvent (bytes, 3, (int) m.sample);
    }

    // Runs blocks of n samples until `total` samples have passed and gathers their output.
    std::vector<Msg> run (long total, int n)
    {
        std::vector<Msg> out;
        for (long done = 0; done < total; done += n)
            for (auto& m : block (n))
                out.push_back (m);
        return out;
    }

    QuillmereProcessor processor;
    PlayHead head;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> lastAudio;
    long sample = 0;
    int channels = 2;
};

inline std::vector<Msg> onlyNoteOns (const std::vector<Msg>& msgs)
{
    std::vector<Msg> out;
    for (auto& m : msgs)
        if ((m.status & 0xF0) == 0x90)
            out.push_back (m);
    return out;
}
} // namespace harness
