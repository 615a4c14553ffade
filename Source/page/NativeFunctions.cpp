/*
 * Builds the table that maps each page function name to its handler. Most handlers act on
 * PageControls and answer at once through answering. The drag, save and kit-picking handlers come
 * from the caller's OutsideActions. Opening a link passes only https addresses to the caller's
 * opener. qmStoreSet answers later, once NativeStoreWriter reports the write. Handlers reach the
 * audio side by writing PageControls fields with load and exchange and by queueing LiveEvents
 * through liveEvent.
 */
#include "NativeFunctions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "FileActions.h"
#include "LiveEvent.h"
#include "NativeArguments.h"
#include "NativeStoreWriter.h"
#include "PageControls.h"
#include "song/SongReader.h"

using nativeArgs::Arguments;

namespace
{
juce::var setSong (PageControls& processor, const Arguments& args)
{
    // With no argument this answers false without touching the song; otherwise the answer is
    // whether setSongJson accepted the text.
    return nativeArgs::has (args, 0) && processor.setSongJson (nativeArgs::toText (args, 0));
}

juce::var getSong (PageControls& processor, const Arguments&)
{
    return processor.getSongJson();
}

juce::var transport (PageControls& processor, const Arguments& args)
{
    // With no argument playback is stopped and startTick is left as it was.
    if (! nativeArgs::has (args, 0))
    {
        processor.playRequest.exchange (false);
        return true;
    }

    const bool on = nativeArgs::toBool (args, 0);

    // Nothing would play: the page says so instead of waiting for a position that never moves.
    if (on && processor.noAudioOutput.load())
        return false;

    if (on)
    {
        const double from = nativeArgs::toDouble (args, 1, 0.0);
        // A start at or below zero, such as -4, becomes tick 0, and so does NaN, since the
        // comparison fails for it.
        processor.startTick.exchange (from > 0.0 ? from : 0.0);
    }

    // The start tick is written before the play request is raised.
    processor.playRequest.exchange (on);
    return true;
}

juce::var hostName (PageControls&, const Arguments&)
{
    return juce::String (juce::PluginHostType().getHostDescription()); // "Unknown" for a host it does not know
}

juce::var setKeys (PageControls& processor, const Arguments& args)
{
    if (! nativeArgs::has (args, 0))
        return false;

    qm::KeyMap keys;

    // A text that readKeyMap rejects leaves the current keys in place and answers false.
    if (! qm::readKeyMap (nativeArgs::toText (args, 0), keys))
        return false;

    processor.handOverKeys (keys);
    return true;
}

juce::var key (PageControls& processor, const Arguments& args)
{
    // Fewer than two arguments, or a note outside 0..127, sends nothing but still answers true;
    // the velocity, 100 when missing, is passed on as read.
    if (args.size() < 2)
        return true;

    const bool on = nativeArgs::toBool (args, 0);
    const int note = nativeArgs::toInt (args, 1, 0);
    const int velocity = nativeArgs::toInt (args, 2, 100);

    if (note >= 0 && note <= 127)
        processor.liveEvent (LiveEvent::pageKey, on, 1, note, velocity);

    return true;
}

juce::var live (PageControls& processor, const Arguments& args)
{
    if (args.size() < 3)
        return true;

    // Channel and note are present here, since at least three arguments arrived; only the velocity
    // can be missing, and then it becomes 100.
    processor.liveEvent (LiveEvent::directNote, nativeArgs::toBool (args, 0), nativeArgs::toInt (args, 1, 1),
                         nativeArgs::toInt (args, 2, 0), nativeArgs::toInt (args, 3, 100));
    return true;
}

juce::var learn (PageControls& processor, const Arguments& args)
{
    // The learned note is cleared before learning is switched, so turning learning on never starts
    // with a note left from before.
    processor.learnNote.exchange (-1);
    processor.learning.exchange (nativeArgs::toBool (args, 0, false));
    return true;
}

juce::var getPos (PageControls& processor, const Arguments&)
{
    return positionObject (processor);
}

// Answered once the value is in the settings file (a busy lock delays the answer, never drops the write).
void storeSet (const Arguments& args, NativeFunctionCompletion complete)
{
    // Without both a key and a value it answers false at once.
    if (args.size() < 2)
        return complete (false);

    NativeStoreWriter::forThisProcess().set (nativeArgs::toText (args, 0), args.getReference (1),
                                             [complete = std::move (complete)] (bool written) { complete (written); });
}

// A function of the processor that answers at once.
NativeFunction answering (PageControls& processor, juce::var (*handler) (PageControls&, const Arguments&))
{
    // The processor is captured by reference, so the returned function must not outlive it.
    return [&processor, handler] (const Arguments& args, NativeFunctionCompletion complete) { complete (handler (processor, args)); };
}
} // namespace

juce::var positionObject (const PageControls& processor)
{
    // The four values are loaded one at a time, so they may come from slightly different moments.
    auto* position = new juce::DynamicObject();
    position->setProperty ("tick", processor.posTick.load());
    position->setProperty ("playing", processor.playing.load());
    position->setProperty ("host", processor.hostPlaying.load());
    position->setProperty ("bpm", processor.hostBpm.load());
    return position;
}

NativeFunctionList nativeFunctions (PageControls& processor, OutsideActions outside)
{
    auto openUrl = [open = std::move (outside.openSecureUrl)] (const Arguments& args, NativeFunctionCompletion complete)
    {
        const auto address = nativeArgs::toText (args, 0);

        if (isSecureWebAddress (address) && open != nullptr)
            open (address);

        complete (true);
    };

    return {
        { "qmSetSong", answering (processor, setSong) },
        { "qmGetSong", answering (processor, getSong) },
        { "qmTransport", answering (processor, transport) },
        { "qmStartDrag", std::move (outside.startDrag) },
        { "qmSaveFile", std::move (outside.saveFile) },
        { "qmOpenUrl", std::move (openUrl) },
        { "qmHostName", answering (processor, hostName) },
        { "qmSetKeys", answering (processor, setKeys) },
        { "qmKey", answering (processor, key) },
        { "qmLive", answering (processor, live) },
        { "qmLearn", answering (processor, learn) },
        { "qmPickKit", std::move (outside.pickKit) },
        { "qmGetPos", answering (processor, getPos) },
        { "qmStoreSet", storeSet },
    };
}

void releasePageHolds (PageControls& processor)
{
    // Clears learning and queues a release-all event, so no key or note played from the page is
    // left sounding.
    processor.learnNote.exchange (-1);
    processor.learning.exchange (false);
    processor.liveEvent (LiveEvent::releaseAll, false, 1, 0, 1);
}
