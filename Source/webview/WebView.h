#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <simdjson.h>

#include <functional>
#include <optional>
#include <vector>

class WebViewChannel;
struct NativeCall;

// A web page inside a component, with a two-way bridge to native code.
//
// The page runs in quillmere-webview, a separate program (WebKitGTK), whose
// window this component embeds; WebKit never loads into the host's process.
// The page is served by the resource provider under getResourceProviderRoot().
//
// What the page gets, before any of its own scripts run:
// - window.__JUCE__.backend, with
//     emitEvent (id, object)         sends an event to the native side;
//     addEventListener (id, fn)      listens to native events, returns a registration;
//     removeEventListener (registration);
//     emitByBackend (id, jsonText, generation)   how native events arrive (called by the
//                                    native side; the generation keeps a page that outlived its
//                                    window from hearing the next one).
// - the user scripts of the options, in the order they were added.
//
// Native functions: the page calls one by emitting "__juce__invoke" with
// {name, params, resultId}; the function runs on the message thread with the
// params and a completion, and its one result goes back as "__juce__complete"
// with {promiseId: resultId, result}. A call to an unknown name, or with a
// payload not of that shape, is never answered. A call whose message is too
// large for the channel (over 64 MiB), or whose arguments hold objects of more
// than 1,024 members in all, reaches its function without arguments,
// so it gets the answer the function gives to a call that lacks them (its
// refusal) instead of none at all. An answer the channel has no room for
// while the helper is still taking an earlier large one arrives as a refusal:
// "" in place of a text, false in place of anything else. An answer reaches only the
// page load that made the call: a reloaded page never gets an earlier page's
// answer.
//
// The page's window leaves uncovered any sibling component in front of this one
// (such as an editor's resize corner), so that it shows and takes the mouse.
//
// When the component goes, a helper that works is kept, its page blanked, for
// the next window to take up (see parkWebViewHelper).
//
// While a started helper takes a while to get ready, the component says so
// quietly in the page's place; it waits as long as the helper runs and uses the
// processor. If the helper cannot start, ends, or stays idle for a long time
// without getting ready, the component shows a short message in the page's
// place instead, and so it does when a user script or the page's address is
// more than the channel takes at once (those frames wait behind anything the
// helper has still to take; they are never dropped); nothing else depends on
// it. When WebKit's page process dies, the page is loaded again
// through its normal start-up, unless it died three times within a minute.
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

    // Whether the helper is taking a while to get ready, and the component says so.
    bool isStarting() const { return startingShown && page == nullptr && problem.isEmpty(); }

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
    void embed (std::optional<simdjson::dom::element> windowId);
    void serve (simdjson::dom::element frame);
    void receive (simdjson::dom::element frame);
    void invoke (juce::int64 load, const NativeCall& call);
    static juce::var emitFrame (juce::int64 load, const juce::String& eventId, const juce::var& object);

    Options options;
    juce::String pendingUrl, pageUrl;
    unsigned long pageWindow = 0;
    bool started = false;
    bool keptHelper = false; // taken up from an earlier window rather than started
    bool closing = false;
    bool startingShown = false;
    pid_t helperPid = 0;
    std::optional<juce::uint64> helperTicks; // the helper's processor time when last looked at
    double lastSignOfLife = 0.0;             // when that last changed, or the helper was started
    int helperStderrPipe = -1; // the read end of the pipe the helper writes its standard error to until ready
    std::vector<double> crashTimes;
    std::unique_ptr<WebViewChannel> channel;
    std::unique_ptr<juce::XEmbedComponent> page;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
