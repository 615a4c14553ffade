// Runs page scripts inside a real WebKitGTK 4.1 web view, the engine the plug-in's page runs in.
//
//   qm_page_script_runner [--timeout SECONDS] script.js...
//
// The scripts are added to an empty page in the order given. They talk to this program through the
// script message handler "qm", whose postMessage returns a promise of the answer:
//   {op: "log", text}           prints the text;
//   {op: "memory", reset}       answers {rss, peak}: the web process's resident and peak resident bytes,
//                               the peak first set back to the present size when `reset` is true;
//   {op: "done", ok, text}      prints the text and ends the run, passed when `ok` is true.
// The run fails when the page never says done within the timeout or its web process ends.

#include <webkit2/webkit2.h>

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
    std::vector<std::string> scripts;

    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "--timeout") == 0 && i + 1 < argc)
        {
            timeoutSeconds = unsigned (atoi (argv[++i]));
            continue;
        }

        std::string source;

        if (! readFile (argv[i], source))
        {
            fprintf (stderr, "cannot read %s\n", argv[i]);
            return 2;
        }

        scripts.push_back (source);
    }

    if (scripts.empty())
    {
        fprintf (stderr, "usage: %s [--timeout SECONDS] script.js...\n", argv[0]);
        return 2;
    }

    Run run;
    run.loop = g_main_loop_new (nullptr, FALSE);

    auto* context = webkit_web_context_new_ephemeral();
    auto* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-with-reply-received::qm", G_CALLBACK (onMessage), &run);
    webkit_user_content_manager_register_script_message_handler_with_reply (content, "qm", nullptr);

    for (const auto& source : scripts)
    {
        auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }

    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (view),
                                                      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessEnded), &run);

    // A shown window, as the plug-in's is: a hidden page may have its timers slowed.
    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 400, 300);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);

    webkit_web_view_load_html (view, "<!doctype html><html><head><meta charset=\"utf-8\"><title>page scripts</title></head><body></body></html>",
                               "https://quillmere.invalid/");
    g_timeout_add_seconds (timeoutSeconds, onTimeout, &run);
    g_main_loop_run (run.loop);

    gtk_widget_destroy (window);
    g_object_unref (content);
    g_object_unref (context);
    g_main_loop_unref (run.loop);
    return run.status;
}
