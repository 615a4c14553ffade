#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a host would, with no display.
namespace qmtest
{
// Needs JUCE initialised for the whole run (the test program's main holds a ScopedJuceInitialiser_GUI).
inline std::unique_ptr<juce::AudioPluginInstance> loadQuillmere (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QM_VST3_BUNDLE);
    if (found.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    return instance;
}

inline juce::MemoryBlock stateWithSong (const juce::String& json)
{
    juce::MemoryOutputStream out;
    out.write ("QUILLMERE1", 10);
    out.writeByte (0);
    out.write (json.toRawUTF8(), json.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// JUCE's VST3 hosting keeps the component's state as base64 inside its own XML; these two wrap and
// unwrap the bytes the plug-in itself reads and writes.
inline juce::MemoryBlock hostStateFor (const juce::MemoryBlock& componentState)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (xml, out);
    return out;
}

inline juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState, component;
    plugin.getStateInformation (hostState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

inline void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    const auto hostState = hostStateFor (componentState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// The processor's own part of a component state: everything up to and including the second zero byte;
// the wrapper appends a trailer of its own behind it.
inline juce::MemoryBlock ownState (const juce::MemoryBlock& componentState)
{
    const auto* bytes = static_cast<const char*> (componentState.getData());
    int zeros = 0;
    for (size_t i = 0; i < componentState.getSize(); ++i)
        if (bytes[i] == 0 && ++zeros == 2)
            return juce::MemoryBlock (bytes, i + 1);
    return componentState;
}
} // namespace qmtest
