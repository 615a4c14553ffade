#pragma once

#include "FileDrag.h"
#include "FrameChannel.h"

#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The page inside a GtkPlug, wired to the plug-in through a FrameChannel.
//
// Every request under "quillmere://page/" is asked of the plug-in; the bridge
// script and the plug-in's user scripts run at document start; the page's
// messages go to the plug-in stamped with the number of the page load they
// came from, and events and answers come back as calls of emitByBackend with
// real arguments. Navigation anywhere but the page's own scheme is refused
// (the blank page of a parked view aside).
class PageView
{
public:
    PageView (FrameChannel& channel, const std::string& dataDirectory);
    ~PageView();

    PageView (const PageView&) = delete;
    PageView& operator= (const PageView&) = delete;

    // Shows the plug and tells the plug-in its window id.
    void announce();

    // One frame from the plug-in, of a type webview/FrameFormat.h lists with its members.
    void handleFrame (JsonObject& frame);

    // Fails every request still waiting for the plug-in.
    void failPendingRequests();

    static constexpr const char* scheme = "quillmere";
    static constexpr const char* origin = "quillmere://page";

private:
    static void onSchemeRequest (WebKitURISchemeRequest*, gpointer self);
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void onLoadChanged (WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean onDeleteEvent (GtkWidget*, GdkEvent*, gpointer);
    static gboolean onMapEvent (GtkWidget*, GdkEvent*, gpointer);
    static void onGrabNotify (GtkWidget* view, gboolean wasGrabbed, gpointer);
    static gboolean onConfigureEvent (GtkWidget*, GdkEvent*, gpointer);
    static void layOutUnembedded (GtkWidget* plug);

    static gboolean endParked (gpointer);
    static gboolean endPageLetGo (gpointer self);
    static gboolean reveal (gpointer self);
    static gboolean revealOnceLoaded (gpointer self);

    void addUserScript (const char* source);
    void park (int64_t seconds);
    void takeUp();
    void waitForNextLoad();
    void pageLetGoHasGone();
    void installBridge();
    void respond (JsonObject& frame);
    void emit (JsonObject& frame);

    FrameChannel& channel;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* scripts = nullptr;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    bool pageLetGo = false;        // the page park() let go may still run: until the blank page commits
    std::string heldAddress;       // a page asked for while it may, loaded once it has gone
    guint letGoTimeout = 0;        // ends the page let go's web process should it not go in time
    static constexpr guint letGoMs = 1000;
    guint revealTimeout = 0;       // checks, while the view waits to be shown, whether to show it anyway
    int64_t loadBeforeReveal = 0;
    static constexpr guint revealCheckMs = 1500;
    int64_t generation = 1;        // of the bridge; a new one each time the helper is taken up
    guint parkTimeout = 0;
    int64_t loadNumber = 0;
    int64_t nextRequest = 1;
    std::map<int64_t, WebKitURISchemeRequest*> pendingRequests;
    std::unique_ptr<FileDrag> fileDrag;
};
