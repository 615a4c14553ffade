#include "PageView.h"

#include "BridgeScript.h"
#include "webview/PageMessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <variant>

namespace toHelper = qm::frames::toHelper;
namespace fromHelper = qm::frames::fromHelper;
namespace member = qm::frames::member;

namespace
{
// One member of a frame to the plug-in: a number or a text.
struct FrameMember
{
    const char* name;
    std::variant<int64_t, const char*> value;
};

// Sends a frame of this type with these members, in this order; false when it was not queued.
bool sendFrame (FrameChannel& channel, const char* type, std::initializer_list<FrameMember> members)
{
    auto* frame = json_object_new();
    json_object_set_string_member (frame, member::type, type);

    for (const auto& [name, value] : members)
    {
        if (const auto* number = std::get_if<int64_t> (&value))
            json_object_set_int_member (frame, name, *number);
        else
            json_object_set_string_member (frame, name, std::get<const char*> (value));
    }

    const auto sent = channel.send (*frame);
    json_object_unref (frame);
    return sent;
}

const char* stringMember (JsonObject& frame, const char* name)
{
    auto* node = json_object_get_member (&frame, name);
    return node != nullptr && JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) == G_TYPE_STRING
             ? json_node_get_string (node)
             : nullptr;
}

// A whole-number member, or `fallback` when there is none or its number lies outside 64 bits.
int64_t intMember (JsonObject& frame, const char* name, int64_t fallback)
{
    auto* node = json_object_get_member (&frame, name);

    if (node == nullptr || ! JSON_NODE_HOLDS_VALUE (node))
        return fallback;

    const auto type = json_node_get_value_type (node);

    if (type == G_TYPE_INT64)
        return json_node_get_int (node);

    // Checked before it is converted: a double beyond 64 bits (or not finite) has no such value.
    if (type == G_TYPE_DOUBLE)
    {
        const auto number = json_node_get_double (node);
        constexpr auto bound = 9223372036854775808.0; // 2^63
        return number >= -bound && number < bound ? int64_t (number) : fallback;
    }

    return fallback;
}

bool isPageAddress (const char* uri)
{
    const auto originLength = strlen (PageView::origin);
    return uri != nullptr && strncmp (uri, PageView::origin, originLength) == 0
           && (uri[originLength] == '\0' || uri[originLength] == '/');
}

// The blank page a parked helper shows while it waits for the next window.
constexpr const char* blankAddress = "about:blank";

bool isBlankAddress (const char* uri)
{
    return g_strcmp0 (uri, blankAddress) == 0;
}

// The part of a page address the plug-in's resource provider sees: the path
// with its query, without the fragment; "/" for the bare origin.
std::string pathOf (const char* uri)
{
    std::string rest (uri + strlen (PageView::origin));

    if (const auto hash = rest.find ('#'); hash != std::string::npos)
        rest.erase (hash);

    return rest.empty() ? "/" : rest;
}

// Removes a main-loop source, if one is held, and forgets it.
void removeSource (guint& source)
{
    if (source != 0)
        g_source_remove (std::exchange (source, 0u));
}

void finishEvaluation (GObject* view, GAsyncResult* result, gpointer)
{
    // The page may be between loads or may have replaced the bridge: such an
    // event is simply lost, as one without a listener would be.
    GError* error = nullptr;

    if (auto* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (view), result, &error))
        g_object_unref (value);

    g_clear_error (&error);
}
} // namespace

PageView::PageView (FrameChannel& channelToUse, const std::string& dataDirectory)
    : channel (channelToUse)
{
    const auto cacheDirectory = dataDirectory + "/cache";
    auto* dataManager = webkit_website_data_manager_new ("base-data-directory", dataDirectory.c_str(),
                                                         "base-cache-directory", cacheDirectory.c_str(),
                                                         nullptr);
    context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);

    webkit_web_context_set_sandbox_enabled (context, g_getenv ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") == nullptr);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, scheme, onSchemeRequest, this, nullptr);

    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme);

    scripts = webkit_user_content_manager_new();
    g_signal_connect (scripts, "script-message-received::quillmere", G_CALLBACK (onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler (scripts, "quillmere");
    installBridge();

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                          "web-context", context,
                                          "user-content-manager", scripts,
                                          nullptr));

    auto* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    // Drawing on the processor costs the page nothing visible and a quarter less
    // memory (no GL stack in the web process), and never meets a host's GL driver.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), this);
    g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), this);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), this);
    g_signal_connect (view, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (view, "grab-notify", G_CALLBACK (onGrabNotify), nullptr);

    // Until the page paints, and while the view is transparent, the page's own background
    // (web/style.css) shows rather than white.
    static constexpr const char* pageBackground = "#101216";
    GdkRGBA background;
    gdk_rgba_parse (&background, pageBackground);
    webkit_web_view_set_background_color (view, &background);

    // The page is dark only: GTK's dark variant gives the native pop-ups of its selects the same
    // look instead of light menus over a dark page.
    g_object_set (gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    plug = gtk_plug_new (0);
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data (css, ("window { background-color: " + std::string (pageBackground) + "; }").c_str(), -1, nullptr);
    gtk_style_context_add_provider (gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (css),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);
    gtk_window_set_default_size (GTK_WINDOW (plug), 1100, 760);
    g_signal_connect (plug, "delete-event", G_CALLBACK (onDeleteEvent), nullptr);
    g_signal_connect (plug, "map-event", G_CALLBACK (onMapEvent), nullptr);
    g_signal_connect (plug, "configure-event", G_CALLBACK (onConfigureEvent), nullptr);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));

    // The plug, not the view, is the drag's source: WebKit answers its view's drag signals itself.
    fileDrag = std::make_unique<FileDrag> (GTK_WIDGET (view), plug);
}

PageView::~PageView()
{
    removeSource (parkTimeout);
    removeSource (revealTimeout);
    removeSource (letGoTimeout);
    failPendingRequests();
    fileDrag.reset();
    gtk_widget_destroy (plug);
    g_object_unref (scripts);
    g_object_unref (context);
}

void PageView::announce()
{
    gtk_widget_show_all (plug);
    layOutUnembedded (plug);

    sendFrame (channel, fromHelper::ready, { { member::window, int64_t (gtk_plug_get_id (GTK_PLUG (plug))) } });
}

void PageView::handleFrame (JsonObject& frame)
{
    const auto* type = stringMember (frame, member::type);

    if (type == nullptr)
        return;

    if (strcmp (type, toHelper::emit) == 0)
        emit (frame);
    else if (strcmp (type, toHelper::respond) == 0)
        respond (frame);
    else if (strcmp (type, toHelper::script) == 0)
    {
        if (const auto* source = stringMember (frame, member::source))
            addUserScript (source);
    }
    else if (strcmp (type, toHelper::clearScripts) == 0)
        installBridge();
    else if (strcmp (type, toHelper::navigate) == 0)
    {
        if (const auto* url = stringMember (frame, member::url); isPageAddress (url))
        {
            if (! pageLetGo)
                webkit_web_view_load_uri (view, url);
            else
            {
                heldAddress = url;

                if (letGoTimeout == 0)
                    letGoTimeout = g_timeout_add (letGoMs, endPageLetGo, this);
            }
        }
    }
    else if (strcmp (type, toHelper::drag) == 0)
        fileDrag->start (stringMember (frame, member::path));
    else if (strcmp (type, toHelper::park) == 0)
        park (intMember (frame, member::seconds, 0));
    else if (strcmp (type, toHelper::announce) == 0)
        takeUp();
}

// The plug-in's window has closed and keeps this helper for the next one: the page is let go (its
// scripts stop) and the web process stays, blank. Unless the plug-in takes the helper up again within
// the time given, it ends.
void PageView::park (int64_t seconds)
{
    removeSource (parkTimeout);
    removeSource (revealTimeout);
    failPendingRequests();
    installBridge();
    pageLetGo = true;
    heldAddress.clear();
    webkit_web_view_load_uri (view, blankAddress);
    parkTimeout = g_timeout_add_seconds (guint (std::clamp<int64_t> (seconds, 1, 3600)), endParked, nullptr);
}

// Taken up by the next window: a new generation of the bridge, so that nothing of the page let go
// (should it still run) reaches the new window, whose own scripts and page follow. Until the new page
// has painted, the view is drawn fully transparent: the page's background shows, never the last
// picture of the page let go, which WebKit keeps on show until the next one replaces it.
void PageView::takeUp()
{
    removeSource (parkTimeout);
    ++generation;
    installBridge();
    gtk_widget_set_opacity (GTK_WIDGET (view), 0.0);
    waitForNextLoad();
    announce();
}

// Should the page not say that it painted, it is shown anyway once a load begun after this has
// finished; never before, since until then WebKit may still show the page let go.
void PageView::waitForNextLoad()
{
    loadBeforeReveal = loadNumber;
    removeSource (revealTimeout);
    revealTimeout = g_timeout_add (revealCheckMs, revealOnceLoaded, this);
}

gboolean PageView::revealOnceLoaded (gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    if (self.loadNumber <= self.loadBeforeReveal || webkit_web_view_is_loading (self.view))
        return G_SOURCE_CONTINUE;

    self.revealTimeout = 0;
    reveal (selfPointer);
    return G_SOURCE_REMOVE;
}

// The current page has painted (its bridge says so), or has long finished loading.
gboolean PageView::reveal (gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);
    removeSource (self.revealTimeout);
    gtk_widget_set_opacity (GTK_WIDGET (self.view), 1.0);
    return G_SOURCE_REMOVE;
}

void PageView::installBridge()
{
    webkit_user_content_manager_remove_all_scripts (scripts);
    std::string source (bridgeScript);
    source.append ("(").append (std::to_string (generation)).append (");");
    addUserScript (source.c_str());
}

gboolean PageView::endParked (gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// The page let go has gone (the blank page committed, or its web process ended): a page the plug-in
// asked for meanwhile is loaded now.
void PageView::pageLetGoHasGone()
{
    pageLetGo = false;
    removeSource (letGoTimeout);

    if (! heldAddress.empty())
        webkit_web_view_load_uri (view, std::exchange (heldAddress, {}).c_str());
}

// The blank page has not committed in time (the page let go may keep it from loading, by navigating
// again and again): the page's web process is ended, and with it the page let go.
gboolean PageView::endPageLetGo (gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);
    self.letGoTimeout = 0;
    webkit_web_view_terminate_web_process (self.view);
    self.pageLetGoHasGone();
    return G_SOURCE_REMOVE;
}

void PageView::failPendingRequests()
{
    for (auto& [number, request] : pendingRequests)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CLOSED, "The plug-in is gone");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }

    pendingRequests.clear();
}

void PageView::addUserScript (const char* source)
{
    auto* script = webkit_user_script_new (source,
                                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                           nullptr, nullptr);
    webkit_user_content_manager_add_script (scripts, script);
    webkit_user_script_unref (script);
}

void PageView::respond (JsonObject& frame)
{
    const auto found = pendingRequests.find (intMember (frame, member::request, 0));

    if (found == pendingRequests.end())
        return;

    auto* request = found->second;
    pendingRequests.erase (found);

    const auto* body = stringMember (frame, member::body);
    const auto* mime = stringMember (frame, member::mime);
    gsize length = 0;
    auto* bytes = body != nullptr ? g_base64_decode (body, &length) : nullptr;
    auto* data = g_bytes_new_take (bytes, length);
    auto* stream = g_memory_input_stream_new_from_bytes (data);
    auto* response = webkit_uri_scheme_response_new (stream, gint64 (length));

    webkit_uri_scheme_response_set_status (response, guint (intMember (frame, member::status, 404)), nullptr);
    webkit_uri_scheme_response_set_content_type (response, mime != nullptr ? mime : "text/plain");
    webkit_uri_scheme_request_finish_with_response (request, response);

    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (data);
    g_object_unref (request);
}

void PageView::emit (JsonObject& frame)
{
    const auto load = intMember (frame, member::load, 0);
    const auto* id = stringMember (frame, member::id);
    const auto* json = stringMember (frame, member::json);

    if (id == nullptr || json == nullptr || (load != 0 && load != loadNumber))
        return;

    GVariantBuilder arguments;
    g_variant_builder_init (&arguments, G_VARIANT_TYPE ("a{sv}"));
    g_variant_builder_add (&arguments, "{sv}", "id", g_variant_new_string (id));
    g_variant_builder_add (&arguments, "{sv}", "json", g_variant_new_string (json));
    g_variant_builder_add (&arguments, "{sv}", "generation", g_variant_new_int64 (generation));

    static constexpr char body[] = "window.__JUCE__.backend.emitByBackend(id, json, generation);";
    webkit_web_view_call_async_javascript_function (view, body, -1, g_variant_builder_end (&arguments),
                                                    nullptr, nullptr, nullptr, finishEvaluation, nullptr);
}

void PageView::onSchemeRequest (WebKitURISchemeRequest* request, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);
    const auto* uri = webkit_uri_scheme_request_get_uri (request);

    // Until the blank page park() asked for commits, the page let go may still run: it is served nothing.
    if (! isPageAddress (uri) || ! self.channel.isOpen() || self.pageLetGo)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not part of the page");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto number = self.nextRequest++;
    self.pendingRequests[number] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

    sendFrame (self.channel, fromHelper::request, { { member::request, number }, { member::path, pathOf (uri).c_str() } });
}

void PageView::onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);
    auto* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    // "<generation> <JSON text>": only the current generation's bridge is heard.
    auto* message = jsc_value_to_string (value);
    char* rest = nullptr;
    const auto from = std::strtoll (message, &rest, 10);

    if (rest == message || *rest != ' ' || from != self.generation)
    {
        g_free (message);
        return;
    }

    const auto* text = rest + 1;

    // Only the page's own word makes the plug-in embed the window: a finished load may still be far
    // from a picture on a busy machine.
    if (strcmp (text, "painted") == 0)
    {
        reveal (&self);
        sendFrame (self.channel, fromHelper::painted, {});
        g_free (message);
        return;
    }
    const auto sendMessage = [&self] (const char* json)
    {
        return sendFrame (self.channel, fromHelper::message, { { member::load, self.loadNumber }, { member::json, json } });
    };

    // A message over what one may cost the plug-in, or one the channel has no room for, goes on as
    // its call without arguments, which the call's function answers with its refusal.
    if ((! isWithinPageMessageBounds (text) || ! sendMessage (text)) && self.channel.isOpen())
        if (const auto reduced = callWithoutArguments (text); ! reduced.empty())
            sendMessage (reduced.c_str());

    g_free (message);
}

gboolean PageView::onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

    const auto navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    // The page let go may not go anywhere but the blank page (it may still run until that commits),
    // and only it goes there.
    if (navigation && (self.pageLetGo ? isBlankAddress (uri) : isPageAddress (uri)))
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);

    return TRUE;
}

void PageView::onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    if (event == WEBKIT_LOAD_COMMITTED)
    {
        ++self.loadNumber;

        if (self.pageLetGo && isBlankAddress (webkit_web_view_get_uri (self.view)))
        {
            // The blank page asked for when the helper was kept may commit only after the next window
            // took it up (on a busy machine): its load is not the next page's, and once it finished
            // WebKit would still show the picture of the page let go. Only a later load reveals.
            if (self.revealTimeout != 0)
                self.loadBeforeReveal = self.loadNumber;

            self.pageLetGoHasGone();
        }
    }

    if (event != WEBKIT_LOAD_FINISHED)
        return;

    sendFrame (self.channel, fromHelper::loaded, { { member::load, self.loadNumber } });
}

// WebKit's web process died (a crash, or the kernel's out-of-memory killer): the
// view keeps its last picture but nothing on it works any more. The plug-in
// decides whether to load the page again.
void PageView::onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;

    if (self.pageLetGo)
        self.pageLetGoHasGone();

    // Still waiting for the page to show: it is shown once it has been loaded again.
    if (self.revealTimeout != 0)
        self.waitForNextLoad();

    sendFrame (self.channel, fromHelper::crashed,
               { { member::reason, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash" } });
}

gboolean PageView::onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE; // the page draws its own menus; WebKit's (reload, inspect) has no place in a plug-in
}

// Embedded again (by the next window): what the window held when it was last shown, another
// window's page perhaps, may still be on the screen, kept by the display server; it is drawn afresh.
gboolean PageView::onMapEvent (GtkWidget* plug, GdkEvent*, gpointer)
{
    gtk_widget_queue_draw (plug);
    return FALSE;
}

// A pop-up of the page (a select's list) has let go of the input and closes, and the page answers the
// choice at once, often with a dialog over all of it. The plug's X window has no background: whatever
// part of it GTK does not draw again keeps what was on the screen, the pop-up's list included, and the
// page's next frame redraws only what it changed. So the whole plug is drawn again from the page's
// current picture once the pop-up has gone.
void PageView::onGrabNotify (GtkWidget* view, gboolean wasGrabbed, gpointer)
{
    if (wasGrabbed)
        gdk_window_invalidate_rect (gtk_widget_get_window (gtk_widget_get_toplevel (view)), nullptr, TRUE);
}

// The plug-in embeds the window only once the page has painted on it, and sizes it before that. GTK lays
// out a plug that is not embedded (and so not on the screen) at no size at all: it is laid out at its
// window's size here, so the page is laid out and painted at the size it will show at.
void PageView::layOutUnembedded (GtkWidget* plug)
{
    auto* window = gtk_widget_get_window (plug);

    if (window == nullptr || gtk_plug_get_embedded (GTK_PLUG (plug)))
        return;

    GtkAllocation size { 0, 0, gdk_window_get_width (window), gdk_window_get_height (window) };
    gtk_widget_size_allocate (plug, &size);
}

gboolean PageView::onConfigureEvent (GtkWidget* plug, GdkEvent*, gpointer)
{
    layOutUnembedded (plug);
    return FALSE;
}

gboolean PageView::onDeleteEvent (GtkWidget*, GdkEvent*, gpointer)
{
    return TRUE; // the host closing the editor must not destroy the page's window
}
