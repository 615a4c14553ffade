#include "WebView.h"

#include "NativeCall.h"
#include "WebViewChannel.h"
#include "WebViewHelperProcess.h"
#include "util/Base64Data.h"
#include "util/JsonReader.h"
#include "WebViewShape.h"
#include "util/JsonText.h"

#include <limits>
#include <unistd.h>

// The frames exchanged with the helper, and what each means: FrameFormat.h.
namespace toHelper = qm::frames::toHelper;
namespace fromHelper = qm::frames::fromHelper;
namespace member = qm::frames::member;

namespace
{
// A started helper announces its window after about half a second, and several times that on a busy
// machine (a host opening a heavy project). It is waited for as long as it runs and uses the
// processor, looked at this often...
constexpr int readyCheckMs = 500;
// ... and given up only once it has used none for this long. A helper that is starting uses some in
// every second however loaded the machine (a runnable process is never passed over for seconds), and
// a slow disk holds it up for seconds at most; twenty seconds without any means it is stopped or stuck.
constexpr double silentHelperMs = 20000.0;
// A kept helper is running already and answers at once; one that does not (stopped, or stuck) is
// given up for a new one long before a new one would be.
constexpr int keptReadyTimeoutMs = 2000;

// A page that dies this often within the window below is not loaded again.
constexpr size_t maxCrashes = 3;
constexpr double crashWindowMs = 60000.0;

using Members = std::initializer_list<std::pair<const char*, juce::var>>;

juce::var makeObject (Members members)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    return juce::var (object);
}

// A frame's text member as it stands; empty when it is missing or no text.
std::string_view textOf (std::optional<simdjson::dom::element> value)
{
    std::string_view text;
    return value && value->get_string().get (text) == simdjson::SUCCESS ? text : std::string_view();
}

// A frame's member that is handed back as it came (a request's id): void when it is missing or a
// container, which no helper sends there.
juce::var scalarOf (std::optional<simdjson::dom::element> value)
{
    return value && ! value->is_array() && ! value->is_object() ? qm::json::toVar (*value) : juce::var();
}

// A frame to the helper: its type first, then its members in the order given.
juce::var makeFrame (const char* type, Members members = {})
{
    auto frame = makeObject ({ { member::type, type } });

    for (const auto& [name, value] : members)
        frame.getDynamicObject()->setProperty (name, value);

    return frame;
}

// The framework's embedding answers each resize of the embedded window with a message to itself that
// it never withdraws: deleted while one is still queued, it would be called after it is gone. So an
// embedding lets go of its window at once (no further messages) and is deleted by a message queued
// after those. Should the message loop end first, it is left undeleted rather than deleted late.
void retireEmbedding (std::unique_ptr<juce::XEmbedComponent> embedding)
{
    if (embedding == nullptr)
        return;

    embedding->removeClient();

    if (auto* parent = embedding->getParentComponent())
        parent->removeChildComponent (embedding.get());

    struct Retired
    {
        explicit Retired (std::unique_ptr<juce::XEmbedComponent> c) : component (std::move (c)) {}
        ~Retired() { (void) component.release(); }
        std::unique_ptr<juce::XEmbedComponent> component;
    };

    auto retired = std::make_shared<Retired> (std::move (embedding));
    juce::MessageManager::callAsync ([retired] { retired->component.reset(); });
}
} // namespace

//==============================================================================
WebView::Options WebView::Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

WebView::Options WebView::Options::withUserScript (juce::StringRef script) const
{
    return withUserScript ([text = juce::String (script)] { return text; });
}

WebView::Options WebView::Options::withUserScript (std::function<juce::String()> makeScript) const
{
    auto copy = *this;
    copy.userScripts.push_back (std::move (makeScript));
    return copy;
}

WebView::Options WebView::Options::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

WebView::Options WebView::Options::withHelper (const juce::File& executable) const
{
    auto copy = *this;
    copy.helper = executable;
    return copy;
}

WebView::Options WebView::Options::withDataDirectory (const juce::File& directory) const
{
    auto copy = *this;
    copy.dataDirectory = directory;
    return copy;
}

//==============================================================================
WebView::WebView (Options optionsToUse)
    : options (std::move (optionsToUse))
{
    if (options.helper == juce::File())
        options.helper = defaultWebViewHelper();

    if (options.dataDirectory == juce::File())
        options.dataDirectory = defaultWebViewDataDirectory();

    // A name registered twice calls the function registered first.
    for (const auto& [name, function] : options.nativeFunctions)
        nativeFunctions.emplace (name.toString(), function);

    setOpaque (false);
}

WebView::~WebView()
{
    stopTimer();
    cancelPendingUpdate();
    closing = true; // a helper that ends from here on is only let go, never replaced
    const auto healthy = pageWindow != 0 && problem.isEmpty() && channel != nullptr && channel->isOpen();
    retireEmbedding (std::move (page)); // the page's window goes back to the helper, unmapped
    closeHelperStderrPipe();

    // A helper that works is kept for the next window, unless what it was sent last is still on its way.
    if (healthy && channel->send (makeFrame (toHelper::park, { { member::seconds, parkedHelperSeconds } })))
    {
        if (const auto socket = channel->release(); socket >= 0)
        {
            parkWebViewHelper ({ std::exchange (helperPid, 0), socket, -1 }, options.helper, options.dataDirectory);
            return;
        }
    }

    channel.reset();
    retireWebViewHelper (helperPid);
}

juce::String WebView::getResourceProviderRoot()
{
    return "quillmere://page/";
}

void WebView::goToURL (const juce::String& url)
{
    pageUrl = url;

    if (channel != nullptr)
        sendForPageLoad (makeFrame (toHelper::navigate, { { member::url, url } }));
    else if (! started)
        pendingUrl = url;
}

void WebView::startNow()
{
    if (! started)
        start();
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (isVisible() && channel != nullptr)
        channel->sendLatest (eventId.toString().toStdString(), emitFrame (0, eventId.toString(), object));
}

void WebView::startFileDrag (const juce::File& file)
{
    if (channel != nullptr)
        channel->send (makeFrame (toHelper::drag, { { member::path, file.getFullPathName() } }));
}

void WebView::paint (juce::Graphics& g)
{
    if (problem.isEmpty() && ! isStarting())
        return;

    // The problem in the page's text colour; the start, quietly, in its dim one.
    g.setColour (juce::Colour (problem.isEmpty() ? 0xff959ca8 : 0xffc9ccd3));
    g.setFont (15.0f);
    g.drawFittedText (problem.isEmpty() ? juce::String::fromUTF8 ("Starting\xe2\x80\xa6") : problem,
                      getLocalBounds().reduced (24), juce::Justification::centred, 4);
}

void WebView::resized()
{
    if (page != nullptr)
        page->setBounds (getLocalBounds());

    // A sibling in front (an editor's resize corner) takes its place after this.
    triggerAsyncUpdate();
}

// Cuts the siblings in front of this component out of the page's window; before the window is embedded,
// gives it the size it will have, so that the page is laid out and painted at that size.
void WebView::handleAsyncUpdate()
{
    auto* parent = getParentComponent();
    auto* peer = getPeer();

    if (page == nullptr)
    {
        if (pageWindow != 0)
            sizeWindowBeforeEmbedding (pageWindow, peer != nullptr ? displayArea (getLocalBounds()).getSmallestIntegerContainer() : getLocalBounds());

        return;
    }

    if (parent == nullptr || peer == nullptr)
        return;

    const auto inHolder = [this] (juce::Rectangle<int> local) { return displayArea (local).getSmallestIntegerContainer(); };
    juce::RectangleList<int> holes;

    for (auto i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
        if (auto* sibling = parent->getChildComponent (i); sibling->isVisible())
            if (const auto overlap = sibling->getBounds().getIntersection (getBounds()) - getPosition(); ! overlap.isEmpty())
                holes.addWithoutMerging (inHolder (overlap));

    shapeEmbeddedWindow (pageWindow, inHolder (getLocalBounds()), holes);
}

// An area of this component in the page window's pixels, as the framework sizes the window that holds
// it: through every transform between here and the window (a host's content scale), then the display's
// scale. Needs a peer.
juce::Rectangle<float> WebView::displayArea (juce::Rectangle<int> local) const
{
    auto* peer = getPeer();
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();
    const auto origin = top.getLocalPoint (this, juce::Point<float>());
    return (top.getLocalArea (this, local.toFloat()) - origin) * (float) scale;
}

void WebView::visibilityChanged()
{
    startWhenShowing();
}

void WebView::parentHierarchyChanged()
{
    startWhenShowing();

    // A page embedded before the editor reached the desktop gets its shape now.
    if (page != nullptr)
        triggerAsyncUpdate();
}

// A host may show its window without telling the component (no visibility
// change arrives), so until the helper starts a timer also looks. Once it has
// started, the timer watches the helper get ready.
void WebView::timerCallback()
{
    if (! started)
    {
        startWhenShowing();
        return;
    }

    if (channel == nullptr || pageWindow != 0)
    {
        stopTimer();
        return;
    }

    if (keptHelper)
    {
        startAfresh (true); // the kept helper did not answer
        return;
    }

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (const auto ticks = helperProcessorTicks (helperPid); ticks && ticks != helperTicks)
    {
        helperTicks = ticks;
        lastSignOfLife = now;
    }
    else if (now - lastSignOfLife >= silentHelperMs)
    {
        stop ("The page could not be shown: its helper program did not get ready in time. "
              "Close and reopen this window to try again.", true);
    }
}

void WebView::startWhenShowing()
{
    if (started)
        return;

    if (isShowing() && getPeer() != nullptr)
        start();
    else if (! isTimerRunning())
        startTimer (50);
}

void WebView::start()
{
    stopTimer();
    started = true;

    auto kept = takeParkedWebViewHelper (options.helper, options.dataDirectory);
    keptHelper = kept.has_value();
    auto helper = kept ? std::variant<WebViewHelperProcess, int> (*kept) : startWebViewHelper (options.helper, options.dataDirectory);

    if (const auto* error = std::get_if<int> (&helper))
    {
        stop ("The page cannot be shown: its helper program could not be started ("
              + reasonHelperDidNotStart (*error) + ").");
        return;
    }

    const auto& process = std::get<WebViewHelperProcess> (helper);
    helperPid = process.pid;
    helperStderrPipe = process.stderrPipe;
    channel = std::make_unique<WebViewChannel> (process.socket,
                                                [this] (simdjson::dom::element frame) { handleFrame (frame); },
                                                [this] { helperEnded(); });

    const auto* opened = channel.get();

    if (keptHelper)
        channel->send (makeFrame (toHelper::announce));

    // A kept helper that ended just now was replaced from inside a send (see helperEnded).
    if (channel.get() != opened || ! sendUserScripts())
        return;

    if (pendingUrl.isNotEmpty())
        goToURL (std::exchange (pendingUrl, {}));

    if (channel.get() != opened)
        return;

    helperTicks.reset();
    lastSignOfLife = juce::Time::getMillisecondCounterHiRes();
    startTimer (keptHelper ? keptReadyTimeoutMs : readyCheckMs);
}

// A kept helper that is gone, or does not answer, as it is taken up: a new one is started instead.
void WebView::startAfresh (bool keptHelperHangs)
{
    keptHelper = false;
    dropChannel();
    retireWebViewHelper (std::exchange (helperPid, 0), keptHelperHangs);
    closeHelperStderrPipe();
    pendingUrl = pageUrl;
    start();
}

void WebView::helperEnded()
{
    if (closing)
        return;

    if (pageWindow == 0 && keptHelper)
    {
        // A kept helper whose time ran out just as it was taken up.
        startAfresh (false);
        return;
    }

    if (pageWindow != 0)
    {
        stop ("The page has stopped. Close and reopen this window to show it again.");
        return;
    }

    const auto reason = helperStderrPipe >= 0 ? reasonHelperEnded (helperStderrPipe) : juce::String();
    stop ("The page cannot be shown: its helper program could not start"
          + (reason.isNotEmpty() ? " (" + reason + ")." : juce::String (".")));
}

// WebKit's page process died and the helper's view is an empty shell: the page
// is loaded again, through its normal start-up, unless it keeps dying.
void WebView::pageCrashed()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    std::erase_if (crashTimes, [now] (double at) { return now - at > crashWindowMs; });
    crashTimes.push_back (now);

    if (crashTimes.size() >= maxCrashes)
        stop ("The page stopped working " + juce::String ((int) crashTimes.size())
              + " times within a minute, so it is not started again. Close and reopen this window to try once more.");
    else if (channel != nullptr && pageUrl.isNotEmpty())
    {
        channel->send (makeFrame (toHelper::clearScripts));

        if (sendUserScripts())
            sendForPageLoad (makeFrame (toHelper::navigate, { { member::url, pageUrl } }));
    }
}

// False when the channel went on the way (the helper ended as a script was sent).
bool WebView::sendUserScripts()
{
    const auto* to = channel.get();

    for (const auto& makeScript : options.userScripts)
    {
        if (to == nullptr || channel.get() != to)
            return false;

        sendForPageLoad (makeFrame (toHelper::script, { { member::source, makeScript() } }));
    }

    return to != nullptr && channel.get() == to;
}

// A frame the page needs to load (a user script, its address) waits behind whatever the helper has
// still to take, rather than be dropped as other frames are. One the channel refuses even so (larger
// than any frame may be) would leave the window blank for good: the reason is shown instead.
void WebView::sendForPageLoad (const juce::var& frame)
{
    const auto* to = channel.get();

    if (to == nullptr || channel->send (frame, std::numeric_limits<size_t>::max()))
        return;

    // A channel that closed on the way has told helperEnded already.
    if (channel.get() == to && channel->isOpen())
        stop ("The page could not be shown: what it needs to start is more than its helper program takes at once. "
              "Close and reopen this window to try again.");
}

void WebView::stop (const juce::String& why, bool helperHangs)
{
    stopTimer();
    problem = why;
    retireEmbedding (std::move (page));

    dropChannel();
    closeHelperStderrPipe();
    retireWebViewHelper (std::exchange (helperPid, 0), helperHangs);
    repaint();
}

// Called from the channel's own handlers, among others: it is let finish before it goes, but hands on
// nothing more, not even the rest of what it is reading now.
void WebView::dropChannel()
{
    if (channel == nullptr)
        return;

    channel->disconnect();
    juce::MessageManager::callAsync ([old = std::shared_ptr<WebViewChannel> (std::move (channel))] {});
}

void WebView::closeHelperStderrPipe()
{
    if (helperStderrPipe >= 0)
        ::close (std::exchange (helperStderrPipe, -1));
}

void WebView::handleFrame (simdjson::dom::element frame)
{
    if (channel == nullptr)
        return;

    const auto type = textOf (qm::json::member (frame, member::type));

    if (type == fromHelper::ready)
        takeWindow (qm::json::member (frame, member::window));
    else if (pageWindow == 0)
        return; // what a kept helper said before it was taken up belongs to the window it had
    else if (type == fromHelper::painted)
        embed();
    else if (type == fromHelper::request)
        serve (frame);
    else if (type == fromHelper::message)
        receive (frame);
    else if (type == fromHelper::crashed)
        pageCrashed();
}

// The helper is ready: its page loads now, in a window that a new helper has embedded once the page has
// painted.
void WebView::takeWindow (std::optional<simdjson::dom::element> windowId)
{
    std::int64_t window = 0;

    if (pageWindow != 0 || ! windowId || windowId->get_int64().get (window) != simdjson::SUCCESS || window <= 0)
        return;

    stopTimer();
    pageWindow = (unsigned long) window;

    // A kept helper's window, withdrawn by the last window, paints only once embedded; until the next
    // page has painted, the helper shows it with the page's background.
    if (keptHelper)
        embed();
    else
        triggerAsyncUpdate();
}

// Embedded only once its page is on it: until then the window would show nothing but its background,
// where this component still says that the page is starting.
void WebView::embed()
{
    if (page != nullptr || ! problem.isEmpty())
        return;

    page = std::make_unique<juce::XEmbedComponent> (pageWindow, true, false);
    addAndMakeVisible (*page);
    resized();
    repaint();
}

void WebView::serve (simdjson::dom::element frame)
{
    if (channel == nullptr)
        return;

    const auto path = textOf (qm::json::member (frame, member::path));
    const auto request = scalarOf (qm::json::member (frame, member::request));
    const auto resource = options.resourceProvider != nullptr ? options.resourceProvider (juce::String::fromUTF8 (path.data(), (int) path.size()))
                                                              : std::nullopt;

    if (resource)
        channel->send (makeFrame (toHelper::respond, { { member::request, request },
                                                       { member::status, 200 },
                                                       { member::mime, resource->mimeType },
                                                       { member::body, encodeBase64 (resource->data.data(), resource->data.size()) } }));
    else
        channel->send (makeFrame (toHelper::respond, { { member::request, request },
                                                       { member::status, 404 },
                                                       { member::mime, "text/plain; charset=utf-8" },
                                                       { member::body, "" } }));
}

void WebView::receive (simdjson::dom::element frame)
{
    std::int64_t load = 0;
    const auto loadElement = qm::json::member (frame, member::load);

    if (! loadElement || loadElement->get_int64().get (load) != simdjson::SUCCESS)
        return;

    if (const auto call = readNativeCall (textOf (qm::json::member (frame, member::json))))
        invoke (load, *call);
}

void WebView::invoke (juce::int64 load, const NativeCall& call)
{
    const auto& resultId = call.resultId;
    const auto found = nativeFunctions.find (call.name);

    if (found == nativeFunctions.end())
        return;

    auto answered = std::make_shared<std::atomic<bool>> (false);

    NativeFunctionCompletion complete = [view = SafePointer<WebView> (this), load, resultId, answered] (juce::var result)
    {
        if (answered->exchange (true))
            return;

        // An answer the channel has no room for at the moment (the helper has not yet taken an
        // earlier large one) is replaced by its refusal, so that the call still ends. A refusal is
        // small and may wait behind twice as much.
        auto deliver = [view, load, resultId, result]
        {
            if (view == nullptr || view->channel == nullptr)
                return;

            if (! view->channel->send (view->emitFrame (load, qm::frames::completeEvent, makeObject ({ { "promiseId", resultId }, { "result", result } })))
                && view->channel != nullptr)
                view->channel->send (view->emitFrame (load, qm::frames::completeEvent,
                                                      makeObject ({ { "promiseId", resultId },
                                                                   { "result", result.isString() ? juce::var (juce::String()) : juce::var (false) } })),
                                     2 * WebViewChannel::maxWaitingBytes);
        };

        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            deliver();
        else
            juce::MessageManager::callAsync (std::move (deliver));
    };

    found->second (call.arguments, std::move (complete));
}

juce::var WebView::emitFrame (juce::int64 load, const juce::String& eventId, const juce::var& object)
{
    return makeFrame (toHelper::emit, { { member::load, load },
                                        { member::id, eventId },
                                        { member::json, toJsonText (object, { .oneLine = true }) } });
}
