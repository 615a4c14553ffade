#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <simdjson.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class WebViewChannel;
struct NativeCall;

// A web page inside a component, with a two-way bridge to native code.
//
// The page runs in quillmere-webview, a separate program (WebKitGTK) whose window this component
// embeds, so WebKit never loads into the host's process. It is served by the resource provider under
// getResourceProviderRoot(). Before its own scripts it gets window.__JUCE__.backend (emitEvent,
// addEventListener, removeEventListener, and emitByBackend, through which native events arrive),
// then the options' user scripts in order.
//
// The page calls a native function by emitting "__juce__invoke" with {name, params, resultId}; the
// function runs on the message thread, and its one result goes back as "__juce__complete" with
// {promiseId: resultId, result} to the page load that made the call. An unknown name, or a payload
// of another shape, is never answered. A call that costs more than one page message may
// (FrameFormat.h), or whose arguments hold a text with U+0000, reaches its function without
// arguments and gets its refusal; an answer the channel has no room for arrives as one too ("" for
// a text, else false).
//
// Until the page has painted, the component says quietly in its place that the page is starting. A
// short text takes that place instead (getProblem) when the helper cannot start, ends, stays idle too
// long, or the channel refuses what the page needs to start. A page whose WebKit process dies is loaded
// again, unless it died three times within a minute. When the component goes, a working helper is
// kept, its page blanked, for the next window (parkWebViewHelper). The page's window leaves uncovered
// any sibling in front of this component (an editor's resize corner).
class WebView : public juce::Component, private juce::Timer, private juce::AsyncUpdater
{
public:
    // A resource for the page, and its MIME type (such as "text/html; charset=utf-8").
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Asked, on the message thread, for every address under the root with the
    // address's path and query (for example "/index.html?x=1"). No resource
    // answers the page with "404 Not Found".
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    // Takes the call's result; may be called from any thread. Calls after the
    // first are ignored.
    using NativeFunctionCompletion = std::function<void (juce::var result)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion)>;

    struct Options
    {
        // Registers a native function the page can call by name.
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;

        // Adds a script that runs at the start of every page load, before the
        // page's own scripts and after those added earlier.
        [[nodiscard]] Options withUserScript (juce::StringRef script) const;

        // The same, with the script's text made anew each time the page starts:
        // when the window opens and when the page is loaded again after its
        // process died (a script that carries stored values sees them as they
        // are then, not as they were when the window opened).
        [[nodiscard]] Options withUserScript (std::function<juce::String()> makeScript) const;

        // Serves the page; without one every address is not found.
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider) const;

        // The helper program (default: defaultWebViewHelper(), next to the plug-in).
        [[nodiscard]] Options withHelper (const juce::File& executable) const;

        // Where the page's local storage lives (default: defaultWebViewDataDirectory()).
        [[nodiscard]] Options withDataDirectory (const juce::File& directory) const;

        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::function<juce::String()>> userScripts;
        ResourceProvider resourceProvider;
        juce::File helper;
        juce::File dataDirectory;
    };

    explicit WebView (Options options);
    ~WebView() override;

    // The address of the resource provider's "/".
    static juce::String getResourceProviderRoot();

    // Shows the page at an address under the root (other addresses are
    // refused). Before the helper runs, the address is kept and shown first.
    void goToURL (const juce::String& url);

    // Starts the helper now instead of when this component first shows, so the
    // page loads while the host is still putting its window on the screen. The
    // page's window is embedded once both are there.
    void startNow();

    // Sends an event to the page's listeners for eventId, only while this
    // component's own visible flag is set; otherwise the event is dropped.
    // Events also drop when the page is not up yet or has no listener. While
    // the helper has not taken what was sent before (it is busy or stopped),
    // only the latest event of each id waits for it.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Drags the file out of the page onto another window, as a copy, when a
    // button pressed on the page is still held (the page asks from its
    // pointerdown or dragstart handler); otherwise nothing happens. The drag
    // runs in the helper, which holds the pointer while the button is down.
    void startFileDrag (const juce::File& file);

    // A short text saying why the page is not shown, or empty.
    juce::String getProblem() const { return problem; }

    // Whether the page has not painted yet, and the component says that it is starting.
    bool isStarting() const { return page == nullptr && problem.isEmpty(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void startWhenShowing();
    void start();
    void helperEnded();
    void startAfresh (bool keptHelperHangs);
    void pageCrashed();
    bool sendUserScripts();
    void sendForPageLoad (const juce::var& frame);
    void stop (const juce::String& why, bool helperHangs = false);
    void dropChannel();
    void closeHelperStderrPipe();
    void handleFrame (simdjson::dom::element frame);
    void takeWindow (std::optional<simdjson::dom::element> windowId);
    void embed();
    juce::Rectangle<float> displayArea (juce::Rectangle<int> local) const;
    void serve (simdjson::dom::element frame);
    void receive (simdjson::dom::element frame);
    void invoke (juce::int64 load, const NativeCall& call);
    static juce::var emitFrame (juce::int64 load, const juce::String& eventId, const juce::var& object);

    Options options;
    std::map<juce::String, NativeFunction> nativeFunctions; // those of the options, by name
    juce::String pendingUrl, pageUrl;
    unsigned long pageWindow = 0; // the helper's window, once it is ready
    bool started = false;
    bool keptHelper = false; // taken up from an earlier window rather than started
    bool closing = false;
    pid_t helperPid = 0;
    std::optional<juce::uint64> helperTicks; // the helper's processor time when last looked at
    double lastSignOfLife = 0.0;             // when that last changed, or the helper was started
    int helperStderrPipe = -1; // read end of the pipe the helper writes its standard error to until ready
    std::vector<double> crashTimes;
    std::unique_ptr<WebViewChannel> channel;
    std::unique_ptr<juce::XEmbedComponent> page;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
