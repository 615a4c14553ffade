/*
 * Starts a drag of one file from the page's window while a button pressed on the page is still
 * held. The page's button signals keep a private copy of the latest plain press, and drop it when
 * that same button is released outside a drag. start() uses that copy as the event that begins a
 * GTK drag from `source`. The drag's data handler serves the stored file address. When the drag
 * ends, the page is handed a made-up release and the copy is freed.
 */
#include "FileDrag.h"

#include <utility>

FileDrag::FileDrag (GtkWidget* pageToWatch, GtkWidget* sourceWidget)
    : page (pageToWatch), source (sourceWidget)
{
    g_signal_connect (page, "button-press-event", G_CALLBACK (onButtonPress), this);
    g_signal_connect (page, "button-release-event", G_CALLBACK (onButtonRelease), this);
    g_signal_connect (source, "drag-data-get", G_CALLBACK (onDataGet), this);
    g_signal_connect (source, "drag-end", G_CALLBACK (onDragEnd), this);
}

FileDrag::~FileDrag()
{
    // Disconnects before freeing the press, so no handler runs on a destroyed object.
    g_signal_handlers_disconnect_by_data (page, this);
    g_signal_handlers_disconnect_by_data (source, this);
    forgetPress();
}

void FileDrag::start (const char* path)
{
    if (dragging || path == nullptr || ! buttonStillDown())
        return;

    auto* address = g_filename_to_uri (path, nullptr, nullptr); // refuses a relative path

    if (address == nullptr)
        return;

    uri = address;
    g_free (address);

    static const GtkTargetEntry uriList { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    auto* targets = gtk_target_list_new (&uriList, 1);
    // The stored press is the drag's triggering event, and its button becomes the drag's button.
    dragging = gtk_drag_begin_with_coordinates (source, targets, GDK_ACTION_COPY, int (press->button.button),
                                                press, -1, -1)
               != nullptr;
    gtk_target_list_unref (targets);
}

bool FileDrag::buttonStillDown() const
{
    // The mask shift below covers buttons 1 to 5 only: button 3, for example, gives
    // GDK_BUTTON1_MASK << 2, which is GDK_BUTTON3_MASK.
    if (press == nullptr || press->button.button < 1 || press->button.button > 5)
        return false;

    auto state = GdkModifierType (0);
    gdk_window_get_device_position (press->button.window, gdk_event_get_device (press), nullptr, nullptr, &state);
    return (state & (GDK_BUTTON1_MASK << (press->button.button - 1))) != 0;
}

// The release ended the drag instead of reaching the page: hand the page one,
// where the pointer is now, so it does not go on believing the button is down.
void FileDrag::releaseButtonOnPage()
{
    if (press == nullptr || ! gtk_widget_get_realized (page))
        return;

    auto* release = gdk_event_copy (press);
    release->type = GDK_BUTTON_RELEASE;
    release->button.time = GDK_CURRENT_TIME;

    auto state = GdkModifierType (0);
    gdk_window_get_device_position_double (release->button.window, gdk_event_get_device (press),
                                           &release->button.x, &release->button.y, &state);
    gdk_device_get_position_double (gdk_event_get_device (press), nullptr, &release->button.x_root, &release->button.y_root);
    // The button's own mask is added because a release event's state holds the buttons as they
    // were just before the release.
    release->button.state = state | (GDK_BUTTON1_MASK << (press->button.button - 1));

    gtk_widget_event (page, release);
    gdk_event_free (release);
}

void FileDrag::forgetPress()
{
    if (press != nullptr)
        gdk_event_free (std::exchange (press, nullptr));
}

gboolean FileDrag::onButtonPress (GtkWidget*, GdkEvent* event, gpointer selfPointer)
{
    auto& self = *static_cast<FileDrag*> (selfPointer);

    // Double and triple clicks do not replace the copy, and neither does a press during a drag,
    // since the drag still uses the stored event.
    if (event->type == GDK_BUTTON_PRESS && ! self.dragging)
    {
        self.forgetPress();
        self.press = gdk_event_copy (event);
    }

    return FALSE; // the page still gets every press
}

gboolean FileDrag::onButtonRelease (GtkWidget*, GdkEvent* event, gpointer selfPointer)
{
    auto& self = *static_cast<FileDrag*> (selfPointer);

    // During a drag the press is kept, because releaseButtonOnPage copies it when the drag ends.
    if (! self.dragging && self.press != nullptr && event->button.button == self.press->button.button)
        self.forgetPress();

    return FALSE;
}

void FileDrag::onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer selfPointer)
{
    auto& self = *static_cast<FileDrag*> (selfPointer);
    // The list of addresses must end with a null entry.
    gchar* uris[] = { self.uri.data(), nullptr };
    gtk_selection_data_set_uris (data, uris);
}

void FileDrag::onDragEnd (GtkWidget*, GdkDragContext*, gpointer selfPointer)
{
    auto& self = *static_cast<FileDrag*> (selfPointer);
    self.dragging = false;
    // Must run before forgetPress(), since it reads the press.
    self.releaseButtonOnPage();
    self.forgetPress();
}
