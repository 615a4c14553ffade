/*
 * Checks the built VST3 bundle through JUCE's VST3 hosting: what a scan reports, the loaded
 * instance's buses and MIDI flags, the song state round trip, and the program lists read through
 * the VST3 unit interface. main keeps JUCE initialised for every test, which loadQuillmere needs.
 * The state test checks that refused states leave the stored song alone and that a second instance
 * restores it from saved bytes. programLists reaches the raw IComponent through an extensions
 * visitor and formats each list it publishes.
 */
#include "HostFixture.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

int main (int argc, char** argv)
{
    // This object must live until RUN_ALL_TESTS returns, since every test loads the plug-in
    // through JUCE's hosting.
    const juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

TEST (Vst3Host, DescribesTheInstrument)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QM_VST3_BUNDLE);
    // The assertion guards the dereference of found[0] on the next line.
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Quillmere");
    EXPECT_EQ (d.manufacturerName, "Tarvenhold");
    EXPECT_EQ (d.version, "0.5.1");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto plugin = qmtest::loadQuillmere();
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.5);
    // As an instrument, it has no input bus at all and a single stereo output bus.
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (Vst3Host, KeepsTheSongInTheProjectState)
{
    auto plugin = qmtest::loadQuillmere();
    ASSERT_NE (plugin, nullptr);
    // An instance with no song set holds the ten-byte header and two zero bytes, 12 in all;
    // ownState drops the wrapper's trailer so only the processor's bytes are compared.
    EXPECT_EQ (qmtest::ownState (qmtest::componentStateOf (*plugin)), juce::MemoryBlock ("QUILLMERE1\0\0", 12));

    const juce::String song = "{\"v\":2,\"len\":1920,\"bpm\":96,\"title\":\"Grey Harbour \u00e9\",\"parts\":"
                              "[{\"ch\":10,\"role\":\"drums\",\"notes\":[[0,120,36,100]]}]}";
    const auto state = qmtest::stateWithSong (song);
    qmtest::setComponentState (*plugin, state);
    const auto saved = qmtest::componentStateOf (*plugin);
    // The saved bytes must match the given ones exactly, including the two-byte UTF-8 form of the
    // accented title character.
    EXPECT_EQ (qmtest::ownState (saved), state);

    // Refused states leave the song in place.
    qmtest::setComponentState (*plugin, qmtest::stateWithSong ("{\"len\":0,\"parts\":[{}]}"));
    // This header is twelve bytes, not the ten that stateWithSong writes.
    qmtest::setComponentState (*plugin, juce::MemoryBlock ("NOTQUILLMERE\0{}\0", 16));
    EXPECT_EQ (qmtest::ownState (qmtest::componentStateOf (*plugin)), state);

    // A new instance restores the song from the saved state, trailer and all.
    auto second = qmtest::loadQuillmere();
    ASSERT_NE (second, nullptr);
    qmtest::setComponentState (*second, saved);
    EXPECT_EQ (qmtest::ownState (qmtest::componentStateOf (*second)), state);
}

namespace
{
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // String128 holds 16-bit characters, so the cast only retypes the pointer for JUCE's UTF-16
    // reader, which stops at the terminating zero.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The program lists the plug-in's component publishes, as "list name: program names".
juce::StringArray programLists (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        // This is called only for a VST3 client; otherwise component stays null and programLists
        // returns an empty list.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions (visitor);

    juce::StringArray lists;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    // A successful query adds a reference, which the release after the loop balances.
    if (visitor.component == nullptr
        || visitor.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
        || units == nullptr)
        return lists;

    for (Steinberg::int32 i = 0; i < units->getProgramListCount(); ++i)
    {
        Steinberg::Vst::ProgramListInfo info {};
        // A list whose info can't be read is skipped entirely.
        if (units->getProgramListInfo (i, info) != Steinberg::kResultOk)
            continue;
        juce::StringArray names;
        for (Steinberg::int32 p = 0; p < info.programCount; ++p)
        {
            Steinberg::Vst::String128 name {};
            // A refused name stays in the output as "(refused)", so the comparison shows it rather
            // than losing the program.
            names.add (units->getProgramName (info.id, p, name) == Steinberg::kResultOk ? fromString128 (name) : "(refused)");
        }
        // One list named Factory Presets with the single program Quillmere yields "Factory
        // Presets: Quillmere"; several names would be joined with "|".
        lists.add (fromString128 (info.name) + ": " + names.joinIntoString ("|"));
    }
    units->release();
    return lists;
}
} // namespace

TEST (Vst3Host, NamesItsOneProgram)
{
    auto plugin = qmtest::loadQuillmere();
    ASSERT_NE (plugin, nullptr);
    // Validators check that every program of every published list has a name.
    EXPECT_EQ (programLists (*plugin), juce::StringArray ("Factory Presets: Quillmere"));
}
