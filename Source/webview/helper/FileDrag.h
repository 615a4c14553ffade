#pragma once

#include <gtk/gtk.h>

#include <string>

// Drags a file out of the page's window onto another window.
//
// Under X the pointer belongs to the program whose window took the button
// press, so the drag has to start here, in the helper, while a button pressed
// on the page is still held. The file is offered as "text/uri-list" (its
// file:// address made by GLib, percent-encoded), as a copy only. When the
// drag ends, the page gets the button's release, which went to the drag.
class FileDrag
{
public:
    // Watches the button presses on `page`; the drags start from `source`,
    // a widget of the same window that has no drag handling of its own.
    FileDrag (GtkWidget* page, GtkWidget* source);
    ~FileDrag();

    FileDrag (const FileDrag&) = delete;
    FileDrag& operator= (const FileDrag&) = delete;

    // Drags the file at this absolute path, when the button that was last
    // pressed on the page is still down and no drag is running; else nothing.
    void start (const char* path);

private:
    static gboolean onButtonPress (GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onButtonRelease (GtkWidget*, GdkEvent*, gpointer self);
    static void onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData*, guint info, guint time, gpointer self);
    static void onDragEnd (GtkWidget*, GdkDragContext*, gpointer self);

    bool buttonStillDown() const;
    void releaseButtonOnPage();
    void forgetPress();

    GtkWidget* page;
    GtkWidget* source;
    GdkEvent* press = nullptr; // the last press on the page while its button is down
    bool dragging = false;
    std::string uri;
};
