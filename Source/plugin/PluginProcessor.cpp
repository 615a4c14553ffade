#include "PluginProcessor.h"

#include "util/JsonReader.h"
#include "util/TouchPages.h"
#include "webview/FrameFormat.h"

#include <algorithm>

// The window is part of the plug-in only; tests, tools and benchmarks build the processor alone.
#define QM_WITH_EDITOR (JucePlugin_Build_VST3 || JucePlugin_Build_Standalone)

#if QM_WITH_EDITOR
 #include "PluginEditor.h"
#endif

namespace
{
constexpr char stateMagic[] = "QUILLMERE1";

// Every accepted song can be answered to the page: escaped twice (a character becomes at most four
// bytes), with the frame's own members around it, it still fits one frame.
static_assert (4 * qm::maxSongTextBytes + 1024 <= qm::frames::maxFrameBytes);

// Reads a text up to the next zero byte (or the end) starting at `pos`, and moves `pos` past it.
// False when the bytes are not valid UTF-8: the framework's own check passes overlong forms, which
// would come back from the text as different bytes, so an accepted state would not be saved as read.
bool readStateText (const char* data, size_t size, size_t& pos, juce::String& out)
{
    const auto start = pos;
    while (pos < size && data[pos] != 0)
        ++pos;
    const auto length = pos - start;
    if (pos < size)
        ++pos;
    if (! qm::json::isValidUtf8 ({ data + start, length }))
        return false;
    out = juce::String::fromUTF8 (data + start, (int) length);
    return true;
}
} // namespace

QuillmereProcessor::QuillmereProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    events.reserve (maxBlockEvents);
    noAudioOutput = standalone();
}

QuillmereProcessor::~QuillmereProcessor() = default;

bool QuillmereProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void QuillmereProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    synth.prepare (newSampleRate);
    const int n = std::max (maximumExpectedSamplesPerBlock, 1);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != n)
        scratch.setSize (2, n);
    // A host may make new buffers when it prepares again; each takes a room afresh.
    for (auto& room : midiRoom)
        room.ensureSize ((size_t) midiRoomBytes);
    midiRoomHolders.fill (nullptr);
    applySounds();
    // A dense block writes far into the block's lists; their pages are mapped (or copied, when the
    // host forked since they were made) now rather than on the audio thread.
    qm::touchPages (events.data(), events.capacity() * sizeof (BlockEvent));
    outgoing.touchPages();
    player.touchPages();
    noAudioOutput = false;
}

void QuillmereProcessor::applySounds() noexcept
{
    for (int ch = 1; ch <= qm::PreviewSynth::numChannels; ++ch)
        synth.setChannelSound (ch, {});

    const auto& song = player.song();
    for (int i = 0; i < std::min (song.numParts, qm::maxParts); ++i)
    {
        const auto part = (size_t) i;
        const int id = songSettings.sound[part];
        if (id == 0 || song.muted[part])
            continue;

        synth.setChannelSound (song.ch[part], { .sound = id,
                                                .level = songSettings.level[part],
                                                .brightness = songSettings.brightness[part],
                                                .releaseScale = songSettings.releaseScale[part] });
    }
}

juce::AudioProcessorEditor* QuillmereProcessor::createEditor()
{
   #if QM_WITH_EDITOR
    return new QuillmereEditor (*this);
   #else
    return nullptr;
   #endif
}

juce::String QuillmereProcessor::getSongJson() const
{
    const juce::ScopedLock sl (jsonLock);
    return currentSongJson;
}

void QuillmereProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto json = getSongJson();
    juce::MemoryOutputStream out (destData, false);
    out.write (stateMagic, sizeof (stateMagic) - 1);
    out.writeByte (0);
    out.write (json.toRawUTF8(), json.getNumBytesAsUTF8());
    out.writeByte (0);
}

void QuillmereProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto size = (size_t) sizeInBytes;
    size_t pos = 0;
    juce::String magic, json;
    if (! readStateText (bytes, size, pos, magic) || magic != stateMagic)
        return;
    if (! readStateText (bytes, size, pos, json))
        return;
    setSongJson (json);
}

bool QuillmereProcessor::setSongJson (const juce::String& json)
{
    auto fresh = std::make_unique<qm::SongMessage>();
    if (! qm::readSong (json, *fresh))
        return false;

    if (qm::SongPlayer::isSongTempo (fresh->bpm))
        songBpm = fresh->bpm;

    {
        const juce::ScopedLock sl (jsonLock);
        currentSongJson = json;
    }

    handOverKeys (fresh->keys);
    songHandOver.offer (std::move (fresh));
    return true;
}

void QuillmereProcessor::handOverKeys (const qm::KeyMap& keyMap)
{
    keyHandOver.offer (std::make_unique<qm::KeyMap> (keyMap));
}

void QuillmereProcessor::liveEvent (int kind, bool on, int ch, int note, int vel)
{
    if (kind != LiveEvent::releaseAll && ! qm::isMidiNote (note))
        return;

    const auto scope = liveFifo.write (1);
    if (scope.blockSize1 < 1)
        return;

    liveEvents[scope.startIndex1] = { kind, on, qm::midiChannel (ch), note, qm::noteOnVelocity (vel) };
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework's desktop is made soon after the host loads the plug-in (on the framework's own
    // message thread in a VST3 host, without holding up the host) rather than while the window opens:
    // making it asks the system whether a dark theme is on, which on a desktop without an XSETTINGS
    // manager means running a program and waiting for it, 20 ms and more.
   #if QM_WITH_EDITOR
    juce::MessageManager::callAsync ([] { juce::Desktop::getInstance(); });
   #endif

    return new QuillmereProcessor();
}
