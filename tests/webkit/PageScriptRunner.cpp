// Runs page scripts inside a real WebKitGTK 4.1 web view, the engine the plug-in's page runs in.
//
//   qm_page_script_runner [--timeout SECONDS] [--page FILE.html] [--size WIDTHxHEIGHT]
//                         [--at-start script.js]... script.js...
//
// The scripts are added, in the order given, to an empty page or to the page FILE (the plug-in's built
// page), in a window of the given size (400x300 when none is given): --at-start scripts before the
// page's own scripts run, the others once its document is parsed. They talk to this program through
// the script message handler "qm", whose postMessage returns a promise of the answer:
//   {op: "log", text}           prints the text;
//   {op: "memory", reset}       answers {rss, peak}: the web process's resident and peak resident bytes,
//                               the peak first set back to the present size when `reset` is true;
//   {op: "input", steps}        drives the real pointer and keyboard through the X server (xdotool),
//                               as a user does; each step is ["move", x, y] (page coordinates of the
//                               view's top left corner), ["down"], ["up"], ["click"], ["rightclick"],
//                               ["wheel", n] (n notches of the mouse wheel, down when n > 0, up when
//                               n < 0) or ["key", name] (an X key name such as "Tab", "shift+Tab", "Escape");
//                               answers true once xdotool has run them all;
//   {op: "shot", file}          writes what the X server shows of the window as a PNG file;
//   {op: "pixels", x, y, width, height}
//                               answers {x, y, width, height, rgb}: what the X server shows of that rectangle
//                               of the page (page coordinates, cut to the view), rgb the base64 of its
//                               pixels, three bytes each, row after row;
//   {op: "done", ok, text}      prints the text and ends the run, passed when `ok` is true.
// The run fails when the page never says done within the timeout or its web process ends.

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct Run
{
    GMainLoop* loop = nullptr;
    GtkWidget* view = nullptr;
    int status = 1;
};

bool readFile (const char* path, std::string& out)
{
    gchar* text = nullptr;
    gsize length = 0;

    if (! g_file_get_contents (path, &text, &length, nullptr))
        return false;

    out.assign (text, length);
    g_free (text);
    return true;
}

// The parent and command name from /proc/<pid>/stat; the name may hold spaces and parentheses.
bool readStat (pid_t pid, pid_t& parent, std::string& name)
{
    std::string line;

    if (! readFile (("/proc/" + std::to_string (pid) + "/stat").c_str(), line))
        return false;

    const auto open = line.find ('(');
    const auto close = line.rfind (')');

    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;

    name = line.substr (open + 1, close - open - 1);
    int p = 0;

    if (sscanf (line.c_str() + close + 1, " %*c %d", &p) != 1)
        return false;

    parent = pid_t (p);
    return true;
}

bool descendsFromUs (pid_t pid)
{
    const auto self = getpid();

    for (int depth = 0; depth < 8 && pid > 1; ++depth)
    {
        pid_t parent = 0;
        std::string name;

        if (! readStat (pid, parent, name))
            return false;

        if (parent == self)
            return true;

        pid = parent;
    }

    return false;
}

// WebKit's web process for our one view (inside bubblewrap when sandboxed, so a grandchild then).
pid_t webProcess()
{
    pid_t found = 0;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const auto pid = pid_t (atoi (entry->d_name));
            pid_t parent = 0;
            std::string name;

            if (pid > 0 && readStat (pid, parent, name) && name.rfind ("WebKitWebProces", 0) == 0 && descendsFromUs (pid))
                found = pid;
        }

        closedir (dir);
    }

    return found;
}

// A "Vm...:" line of /proc/<pid>/status in bytes, or -1.
long long statusBytes (pid_t pid, const char* field)
{
    std::string status;

    if (pid <= 0 || ! readFile (("/proc/" + std::to_string (pid) + "/status").c_str(), status))
        return -1;

    const auto at = status.find (std::string ("\n") + field + ":");

    if (at == std::string::npos)
        return -1;

    return atoll (status.c_str() + at + strlen (field) + 2) * 1024;
}

// Sets the process's peak resident size back to its present size.
void resetPeak (pid_t pid)
{
    if (auto* file = fopen (("/proc/" + std::to_string (pid) + "/clear_refs").c_str(), "w"))
    {
        fputs ("5", file);
        fclose (file);
    }
}

std::string stringMember (JSCValue* message, const char* name)
{
    auto* member = jsc_value_object_get_property (message, name);
    std::string text;

    if (jsc_value_is_string (member))
    {
        auto* chars = jsc_value_to_string (member);
        text = chars;
        g_free (chars);
    }

    g_object_unref (member);
    return text;
}

bool boolMember (JSCValue* message, const char* name)
{
    auto* member = jsc_value_object_get_property (message, name);
    const bool value = jsc_value_to_boolean (member);
    g_object_unref (member);
    return value;
}

// Runs the page's input steps with xdotool, page coordinates turned into the screen's.
bool runInput (GtkWidget* view, JSCValue* steps)
{
    if (! jsc_value_is_array (steps))
        return false;

    int originX = 0, originY = 0;
    gdk_window_get_origin (gtk_widget_get_window (view), &originX, &originY);
    GtkAllocation box {};
    gtk_widget_get_allocation (view, &box);
    originX += box.x;
    originY += box.y;

    std::vector<std::string> argv { "xdotool" };
    auto* lengthValue = jsc_value_object_get_property (steps, "length");
    const int length = jsc_value_to_int32 (lengthValue);
    g_object_unref (lengthValue);

    for (int i = 0; i < length; ++i)
    {
        auto* step = jsc_value_object_get_property_at_index (steps, (guint) i);
        auto* kindValue = jsc_value_object_get_property_at_index (step, 0);
        auto* kindChars = jsc_value_to_string (kindValue);
        const std::string kind = kindChars;
        g_free (kindChars);
        g_object_unref (kindValue);
        auto* first = jsc_value_object_get_property_at_index (step, 1);
        auto* second = jsc_value_object_get_property_at_index (step, 2);

        if (kind == "move")
        {
            argv.insert (argv.end(), { "mousemove", "--sync",
                                       std::to_string (originX + (long long) jsc_value_to_double (first)),
                                       std::to_string (originY + (long long) jsc_value_to_double (second)) });
        }
        else if (kind == "down" || kind == "up" || kind == "click" || kind == "rightclick")
        {
            argv.push_back (kind == "down" ? "mousedown" : kind == "up" ? "mouseup" : "click");
            argv.push_back (kind == "rightclick" ? "3" : "1");
        }
        else if (kind == "wheel")
        {
            const auto notches = jsc_value_to_int32 (first);
            argv.insert (argv.end(), { "click", "--repeat", std::to_string (std::abs (notches)), notches > 0 ? "5" : "4" });
        }
        else if (kind == "key")
        {
            auto* name = jsc_value_to_string (first);
            argv.insert (argv.end(), { "key", "--delay", "40", name });
            g_free (name);
        }
        else
        {
            argv.clear();
        }

        g_object_unref (first);
        g_object_unref (second);
        g_object_unref (step);

        if (argv.empty())
            return false;
    }

    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (a.data());
    args.push_back (nullptr);

    gint exitStatus = 1;
    return g_spawn_sync (nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                         &exitStatus, nullptr)
           && g_spawn_check_wait_status (exitStatus, nullptr);
}

// What the X server shows of the window, pop-up menus over it included.
bool writeShot (GtkWidget* view, const std::string& file)
{
    auto* window = gtk_widget_get_window (gtk_widget_get_toplevel (view));
    int x = 0, y = 0;
    gdk_window_get_origin (window, &x, &y);
    auto* pixbuf = gdk_pixbuf_get_from_window (gdk_get_default_root_window(), x, y, gdk_window_get_width (window),
                                               gdk_window_get_height (window));

    if (pixbuf == nullptr)
        return false;

    const bool saved = gdk_pixbuf_save (pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref (pixbuf);
    return saved;
}

int intMember (JSCValue* message, const char* name)
{
    auto* member = jsc_value_object_get_property (message, name);
    const int value = jsc_value_to_int32 (member);
    g_object_unref (member);
    return value;
}

// What the X server shows of a rectangle of the view, as the JSON answer of "pixels".
std::string pixelsOf (GtkWidget* view, JSCValue* message)
{
    GtkAllocation box {};
    gtk_widget_get_allocation (view, &box);
    const int x = std::max (0, intMember (message, "x")), y = std::max (0, intMember (message, "y"));
    const int width = std::min (intMember (message, "width"), box.width - x);
    const int height = std::min (intMember (message, "height"), box.height - y);

    if (width <= 0 || height <= 0)
        return "null";

    int originX = 0, originY = 0;
    gdk_window_get_origin (gtk_widget_get_window (view), &originX, &originY);
    auto* pixbuf = gdk_pixbuf_get_from_window (gdk_get_default_root_window(), originX + box.x + x, originY + box.y + y,
                                               width, height);

    if (pixbuf == nullptr)
        return "null";

    const auto* pixels = gdk_pixbuf_read_pixels (pixbuf);
    const int stride = gdk_pixbuf_get_rowstride (pixbuf);
    const int channels = gdk_pixbuf_get_n_channels (pixbuf);
    std::vector<guchar> rgb;
    rgb.reserve (size_t (width) * size_t (height) * 3);

    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            rgb.insert (rgb.end(), pixels + row * stride + column * channels, pixels + row * stride + column * channels + 3);

    g_object_unref (pixbuf);
    auto* text = g_base64_encode (rgb.data(), rgb.size());
    std::string answer = "{\"x\":" + std::to_string (x) + ",\"y\":" + std::to_string (y) + ",\"width\":"
                       + std::to_string (width) + ",\"height\":" + std::to_string (height) + ",\"rgb\":\"" + text + "\"}";
    g_free (text);
    return answer;
}

gboolean onMessage (WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& run = *static_cast<Run*> (data);
    auto* context = jsc_value_get_context (message);
    const auto op = jsc_value_is_object (message) ? stringMember (message, "op") : std::string();
    std::string answer = "null";

    if (op == "log")
    {
        printf ("%s\n", stringMember (message, "text").c_str());
    }
    else if (op == "memory")
    {
        const auto pid = webProcess();

        if (pid > 0 && boolMember (message, "reset"))
            resetPeak (pid);

        answer = "{\"rss\":" + std::to_string (statusBytes (pid, "VmRSS"))
               + ",\"peak\":" + std::to_string (statusBytes (pid, "VmHWM")) + "}";
    }
    else if (op == "input")
    {
        auto* steps = jsc_value_object_get_property (message, "steps");
        answer = runInput (run.view, steps) ? "true" : "false";
        g_object_unref (steps);
    }
    else if (op == "shot")
    {
        answer = writeShot (run.view, stringMember (message, "file")) ? "true" : "false";
    }
    else if (op == "pixels")
    {
        answer = pixelsOf (run.view, message);
    }
    else if (op == "done")
    {
        printf ("%s\n", stringMember (message, "text").c_str());
        run.status = boolMember (message, "ok") ? 0 : 1;
        g_main_loop_quit (run.loop);
    }
    else
    {
        webkit_script_message_reply_return_error_message (reply, "unknown message");
        return TRUE;
    }

    fflush (stdout);
    auto* value = jsc_value_new_from_json (context, answer.c_str());
    webkit_script_message_reply_return_value (reply, value);
    g_object_unref (value);
    return TRUE;
}

void onWebProcessEnded (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& run = *static_cast<Run*> (data);
    fprintf (stderr, "the web process ended (%s)\n",
             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    run.status = 1;
    g_main_loop_quit (run.loop);
}

gboolean onTimeout (gpointer data)
{
    auto& run = *static_cast<Run*> (data);
    fprintf (stderr, "the page did not finish in time\n");
    run.status = 1;
    g_main_loop_quit (run.loop);
    return G_SOURCE_REMOVE;
}
} // namespace

int main (int argc, char** argv)
{
    gtk_init (&argc, &argv);

    unsigned timeoutSeconds = 60;
    int width = 400, height = 300;
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>page scripts</title></head><body></body></html>";
    std::vector<std::string> scripts, startScripts;

    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "--timeout") == 0 && i + 1 < argc)
        {
            timeoutSeconds = unsigned (atoi (argv[++i]));
            continue;
        }

        if (strcmp (argv[i], "--size") == 0 && i + 1 < argc)
        {
            if (sscanf (argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1)
            {
                fprintf (stderr, "bad size %s\n", argv[i]);
                return 2;
            }
            continue;
        }

        const bool isPage = strcmp (argv[i], "--page") == 0 && i + 1 < argc;
        const bool atStart = strcmp (argv[i], "--at-start") == 0 && i + 1 < argc;
        const char* file = isPage || atStart ? argv[++i] : argv[i];
        std::string source;

        if (! readFile (file, source))
        {
            fprintf (stderr, "cannot read %s\n", file);
            return 2;
        }

        (isPage ? page : atStart ? startScripts.emplace_back() : scripts.emplace_back()) = source;
    }

    if (scripts.empty())
    {
        fprintf (stderr, "usage: %s [--timeout SECONDS] [--page FILE.html] [--size WxH] [--at-start script.js]... script.js...\n", argv[0]);
        return 2;
    }

    Run run;
    run.loop = g_main_loop_new (nullptr, FALSE);

    auto* context = webkit_web_context_new_ephemeral();
    auto* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-with-reply-received::qm", G_CALLBACK (onMessage), &run);
    webkit_user_content_manager_register_script_message_handler_with_reply (content, "qm", nullptr);

    for (const auto* list : { &startScripts, &scripts })
    {
        for (const auto& source : *list)
        {
            auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   list == &scripts ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END
                                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   nullptr, nullptr);
            webkit_user_content_manager_add_script (content, script);
            webkit_user_script_unref (script);
        }
    }

    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (view),
                                                      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessEnded), &run);
    run.view = GTK_WIDGET (view);

    // A shown window, as the plug-in's is: a hidden page may have its timers slowed.
    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), width, height);
    gtk_window_move (GTK_WINDOW (window), 0, 0);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);

    webkit_web_view_load_html (view, page.c_str(), "https://quillmere.invalid/");
    g_timeout_add_seconds (timeoutSeconds, onTimeout, &run);
    g_main_loop_run (run.loop);

    gtk_widget_destroy (window);
    g_object_unref (content);
    g_object_unref (context);
    g_main_loop_unref (run.loop);
    return run.status;
}
