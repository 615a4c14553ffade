/*
 * Sets up the plug-in window: a web view that fills the editor, loads the page from memory and
 * gets native functions for dragging, saving, picking kit files and opening web addresses. The
 * constructor builds the view from makeOptions, which sends resource requests to pageResource and
 * registers each native function by name. A 33 ms timer polls the processor's atomics and pushes a
 * learned note or a changed position to the page. File dialogs run asynchronously, so the one open
 * chooser is kept in a member until its callback answers the page.
 */
#include "PluginEditor.h"

#include "util/Base64Data.h"
#include "page/NativeArguments.h"
#include "page/NativeStoreWriter.h"
#include "QMPageData.h"

namespace
{
const juce::Identifier posEvent ("qmPos"), learnNoteEvent ("qmLearnNote");
} // namespace

QuillmereEditor::Page QuillmereEditor::embeddedPage()
{
    return { BinaryData::index_html, (size_t) BinaryData::index_htmlSize };
}

// The span only points at the page's bytes, so they must stay valid as long as the editor does.
QuillmereEditor::QuillmereEditor (QuillmereProcessor& processor, Page pageToShow)
    : juce::AudioProcessorEditor (processor), processorRef (processor), page (pageToShow)
{
    browser = std::make_unique<WebView> (makeOptions());
    addAndMakeVisible (*browser);
    // The root request is answered by pageResource, which serves the stored page.
    browser->goToURL (WebView::getResourceProviderRoot());
    browser->startNow(); // the helper's start-up overlaps the host's putting the window on screen

    setResizable (true, true);
    setResizeLimits (720, 480, 2400, 1800);
    setSize (1100, 760);
    // About thirty polls a second, each cheap because unchanged state sends nothing.
    startTimer (33);
}

QuillmereEditor::~QuillmereEditor()
{
    stopTimer();
    releasePageHolds (processorRef);
}

WebView::Options QuillmereEditor::makeOptions()
{
    OutsideActions outside {
        [this] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
        {
            // Fewer than two arguments counts as nothing to drag and answers true, the same as
            // startDrag does for bytes that do not decode.
            done (args.size() < 2 || startDrag (nativeArgs::toText (args, 0), nativeArgs::toText (args, 1)));
        },
        [this] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
        {
            // Missing arguments answer "", the same as a cancelled dialog.
            if (args.size() < 2)
                done (juce::String());
            else
                saveFile (nativeArgs::toText (args, 0), nativeArgs::toText (args, 1), std::move (done));
        },
        [this] (const juce::Array<juce::var>&, NativeFunctionCompletion done) { pickKit (std::move (done)); },
        openWebAddress,
    };

    auto options = WebView::Options {}
                       .withResourceProvider ([this] (const juce::String& path) { return pageResource (path); })
                       .withUserScript ([] { return nativeStoreScript (nativeStoreFile(), NativeStoreWriter::forThisProcess().waiting()); });

    // Each with-call returns the updated options, so the result is assigned back before the next
    // function is added.
    for (auto& [name, function] : nativeFunctions (processorRef, std::move (outside)))
        options = options.withNativeFunction (name, std::move (function));

    return options;
}

std::optional<WebView::Resource> QuillmereEditor::pageResource (const juce::String& path) const
{
    // The query is dropped, so "/index.html?v=2" is served as "/index.html".
    const auto file = path.upToFirstOccurrenceOf ("?", false, false);

    // Any other path, such as "/style.css", gets no resource.
    if (file != "/" && file != "/index.html")
        return std::nullopt;

    const auto* bytes = reinterpret_cast<const std::byte*> (page.data());
    return WebView::Resource { { bytes, bytes + page.size() }, "text/html; charset=utf-8" };
}

juce::var QuillmereEditor::posObject() const
{
    return positionObject (processorRef);
}

void QuillmereEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101216));
}

void QuillmereEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void QuillmereEditor::timerCallback()
{
    // Exchanging with -1 consumes the pending note, so each learned note is sent once; a negative
    // value means none is waiting.
    if (const int note = processorRef.learnNote.exchange (-1); note >= 0)
    {
        auto* learned = new juce::DynamicObject();
        learned->setProperty ("note", note);
        browser->emitEventIfBrowserIsVisible (learnNoteEvent, learned);
    }

    const double tick = processorRef.posTick.load();
    const bool playing = processorRef.playing.load();
    const bool host = processorRef.hostPlaying.load();
    const double bpm = processorRef.hostBpm.load();

    // An event goes out only when one of the four values changed; lastTick starts at -1, so the
    // first poll at tick 0 sends the position.
    if (tick == lastTick && playing == lastPlaying && host == lastHost && bpm == lastBpm)
        return;

    lastTick = tick;
    lastPlaying = playing;
    lastHost = host;
    lastBpm = bpm;
    browser->emitEventIfBrowserIsVisible (posEvent, posObject());
}

void QuillmereEditor::saveFile (const juce::String& name, const juce::String& base64, NativeFunctionCompletion completion)
{
    auto bytes = decodeBase64 (base64);

    // Bytes that are not base64 answer "" at once, and no dialog opens.
    if (! bytes)
    {
        completion (juce::String());
        return;
    }

    const auto start = saveStartFile (name);
    // The member keeps the chooser alive while its dialog is open; opening another dialog replaces
    // it.
    chooser = std::make_unique<juce::FileChooser> ("Save", start, savePattern (name));

    constexpr auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::warnAboutOverwriting;

    // The decoded bytes sit behind a shared pointer, so copying the callback does not copy them.
    chooser->launchAsync (flags, [data = std::make_shared<juce::MemoryBlock> (std::move (*bytes)),
                                  completion = std::move (completion)] (const juce::FileChooser& finished)
    {
        const auto file = finished.getResult();

        // Cancelled: an empty text; chosen but not written: false, which the page reports as a failure.
        if (file == juce::File())
            completion (juce::String());
        else if (! writeWholeFile (file, *data))
            completion (false);
        else
            completion (file.getFullPathName());
    });
}

void QuillmereEditor::pickKit (NativeFunctionCompletion completion)
{
    chooser = std::make_unique<juce::FileChooser> ("Pick your Maschine kit",
                                                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                   "*.mxgrp;*.vstpreset");

    constexpr auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (flags, [completion = std::move (completion)] (const juce::FileChooser& finished)
    {
        const auto file = finished.getResult();
        // A cancelled dialog gives an empty file and answers ""; otherwise the page gets what
        // readKitFile returns.
        completion (file == juce::File() ? juce::var (juce::String()) : readKitFile (file));
    });
}

bool QuillmereEditor::startDrag (const juce::String& name, const juce::String& base64)
{
    const auto bytes = decodeBase64 (base64);

    // Nothing to drag is not a failure, so the page is told true.
    if (! bytes || bytes->isEmpty())
        return true;

    const auto folder = dragFolder();
    // Without a drag folder no file is written, and the empty file below makes the answer false.
    const auto file = folder == juce::File() ? juce::File() : writeDragFile (folder, name, *bytes);

    if (file == juce::File())
        return false;

    browser->startFileDrag (file);
    return true;
}
