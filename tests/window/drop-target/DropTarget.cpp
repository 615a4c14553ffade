// A window that takes dropped files, for the drag tests: another X client, as a host's track would be.
//
// Usage: qm_drop_target X Y WIDTH HEIGHT
// Shows a window at that place and prints "ready" once it is on the screen. When something is
// dropped on it as "text/uri-list", it prints "action copy" (or move, link, none), then "uri-list"
// and the dropped text exactly as it came, and ends.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const char* actionName (GdkDragAction action)
{
    switch (action)
    {
        case GDK_ACTION_COPY: return "copy";
        case GDK_ACTION_MOVE: return "move";
        case GDK_ACTION_LINK: return "link";
        default:              return "none";
    }
}

gboolean quit (gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean onMapped (GtkWidget*, GdkEvent*, gpointer)
{
    std::printf ("ready\n");
    std::fflush (stdout);
    return FALSE;
}

void onDropped (GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer)
{
    gint length = 0;
    const auto* bytes = gtk_selection_data_get_data_with_length (data, &length);
    std::printf ("action %s\nuri-list\n", actionName (gdk_drag_context_get_selected_action (context)));
    std::fwrite (bytes, 1, size_t (length > 0 ? length : 0), stdout);
    std::fflush (stdout);
    g_timeout_add (300, quit, nullptr); // time for the finish message to reach the source
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5 || ! gtk_init_check (&argc, &argv))
        return 2;

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_move (GTK_WINDOW (window), atoi (argv[1]), atoi (argv[2]));
    gtk_window_set_default_size (GTK_WINDOW (window), atoi (argv[3]), atoi (argv[4]));

    static const GtkTargetEntry uriList { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, &uriList, 1, GdkDragAction (GDK_ACTION_COPY | GDK_ACTION_MOVE));

    g_signal_connect (window, "map-event", G_CALLBACK (onMapped), nullptr);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (onDropped), nullptr);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), nullptr);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
