// The densest songs through a VST3 host: the built bundle loaded with the framework's own VST3
// hosting, as a host built on it plays it, following the host's transport from tick 0. Each block's
// time is the whole call the host makes, so the host's own share (turning the events the plug-in
// hands back into its MIDI buffer) counts with the plug-in's. The aim: no block above half its budget
// at 128 samples and above.
//
//   ./build/densest_songs_host_bench [path to Quillmere.vst3]
//
// Times are the calling thread's CPU time, so other work on the machine does not count.

#include "DensestSongs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{
using namespace densest;

juce::String bundle = QM_VST3_BUNDLE;

struct PlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// The framework's VST3 hosting keeps a component's state as base64 inside its own XML.
void setSong (juce::AudioPluginInstance& plugin, const std::string& json)
{
    juce::MemoryOutputStream state;
    state.write ("QUILLMERE1", 10);
    state.writeByte (0);
    state.write (json.data(), json.size());
    state.writeByte (0);

    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (state.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// Plays the song following a host that runs from tick 0 at the song's tempo, in blocks of n samples,
// on a fresh instance.
Run play (const std::string& json, int n, long blocks)
{
    Run run;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    juce::String error;
    auto plugin = found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, n, error);
    if (plugin == nullptr)
        return run;

    PlayHead head;
    plugin->setPlayHead (&head);
    plugin->prepareToPlay (rate, n);
    setSong (*plugin, json);

    const double bpm = juce::JSON::parse (juce::String (json)).getProperty ("bpm", 120.0);
    juce::AudioBuffer<float> audio (2, n);
    juce::MidiBuffer midi;
    for (long b = 0; b < blocks; ++b)
    {
        juce::AudioPlayHead::PositionInfo position;
        position.setIsPlaying (true);
        position.setBpm (bpm);
        position.setPpqPosition ((double) (b * n) / rate * bpm / 60.0);
        head.info = position;

        midi.clear();
        const double t0 = cpuSeconds();
        plugin->processBlock (audio, midi);
        run.cpu.push_back (cpuSeconds() - t0);
        run.messages = std::max (run.messages, midi.getNumEvents());
    }

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc > 1)
        bundle = argv[1];

    std::printf ("%s\n", bundle.toRawUTF8());
    // More runs than the plug-in's own benchmark: the host's share makes each block longer, and so
    // more often cut into by other work on a busy machine.
    return measureEveryShape ("A VST3 host's processBlock on the densest songs, following the host from tick 0", play, true, 7);
}
