#pragma once

#include "page/FileActions.h"
#include "page/NativeFunctions.h"
#include "PluginProcessor.h"
#include "webview/WebView.h"

#include <span>

// The plug-in's window: the page in a web view that fills it, served from memory, with the native
// settings store handed over before the page's scripts run, the fourteen native functions, and the
// "qmPos" and "qmLearnNote" events pushed from a 33 ms timer.
class QuillmereEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // The page the window shows: the one built into the plug-in, unless a test brings its own.
    using Page = std::span<const char>;
    static Page embeddedPage();

    explicit QuillmereEditor (QuillmereProcessor& processor, Page page = embeddedPage());
    ~QuillmereEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    WebView::Options makeOptions();
    juce::var posObject() const;

    // The Save dialog for a file of the page; answers the written file's path, "" when the dialog was
    // cancelled (or the data was not base64), or false when the chosen file could not be written.
    void saveFile (const juce::String& name, const juce::String& base64, NativeFunctionCompletion completion);

    // The Open dialog for a Maschine kit file; answers {name, data}, or "".
    void pickKit (NativeFunctionCompletion completion);

    // Writes a file of the page into the drag folder and drags it out of the window, as a copy. False
    // only when the file could not be written (no private drag folder could be made, or the disk is
    // full), so the page can say so; bytes that do not decode, or none, are ignored.
    bool startDrag (const juce::String& name, const juce::String& base64);

private:
    void timerCallback() override;
    std::optional<WebView::Resource> pageResource (const juce::String& path) const;

    QuillmereProcessor& processorRef;
    std::unique_ptr<WebView> browser;
    std::unique_ptr<juce::FileChooser> chooser;
    double lastTick = -1.0;
    bool lastPlaying = false;
    bool lastHost = false;
    double lastBpm = 0.0;
    Page page;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillmereEditor)
};
