// quillmere-webview: shows Quillmere's page for the plug-in's editor.
//
// Started by the editor with one end of a socket pair as the descriptor given
// by --fd; shows the page in a GtkPlug that the editor embeds, and ends when
// the socket closes, when the parent (--parent) goes away, or on SIGTERM.
// With --stderr, standard error goes to that descriptor once the helper is
// ready: until then it is where the editor reads why the helper did not start.
// Usage: quillmere-webview --fd N --parent PID --data DIRECTORY [--stderr N]

#include "ChildProcesses.h"
#include "FrameChannel.h"
#include "PageView.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
struct Arguments
{
    int fd = -1;
    pid_t parent = 0;
    std::string dataDirectory;
    int laterStderr = -1;
};

bool parseArguments (int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (strcmp (argv[i], "--fd") == 0)
            arguments.fd = atoi (argv[i + 1]);
        else if (strcmp (argv[i], "--parent") == 0)
            arguments.parent = pid_t (atoi (argv[i + 1]));
        else if (strcmp (argv[i], "--data") == 0)
            arguments.dataDirectory = argv[i + 1];
        else if (strcmp (argv[i], "--stderr") == 0)
            arguments.laterStderr = atoi (argv[i + 1]);
        else
            return false;
    }

    return arguments.fd > 2 && arguments.parent > 1 && ! arguments.dataDirectory.empty();
}

// Moves the channel to a close-on-exec descriptor and points standard input
// and output at /dev/null, so WebKit's children neither inherit the channel
// (the plug-in would never see it close) nor write into it.
int takeChannel (int fd)
{
    const auto channel = fcntl (fd, F_DUPFD_CLOEXEC, 3);
    close (fd);

    if (const auto devNull = open ("/dev/null", O_RDWR | O_CLOEXEC); devNull >= 0)
    {
        dup2 (devNull, 0);
        dup2 (devNull, 1);
        close (devNull);
    }

    return channel;
}

void useLaterStderr (int fd)
{
    if (fd > 2 && dup2 (fd, 2) == 2)
        close (fd);
}

gboolean quitLoop (gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean reapChildren (gpointer)
{
    reapForgottenChildren();
    return G_SOURCE_CONTINUE;
}

gboolean checkParent (gpointer parent)
{
    if (getppid() == pid_t (GPOINTER_TO_INT (parent)))
        return G_SOURCE_CONTINUE;

    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
} // namespace

int main (int argc, char** argv)
{
    Arguments arguments;

    if (! parseArguments (argc, argv, arguments))
    {
        fprintf (stderr, "usage: quillmere-webview --fd N --parent PID --data DIRECTORY [--stderr N]\n");
        return 2;
    }

    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != arguments.parent)
        return 0;

    becomeChildReaper();
    const auto fd = takeChannel (arguments.fd);

    if (fd < 0)
        return 1;

    if (! sandboxWorks())
        g_setenv ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);

    // The page is drawn on the processor (PageView turns hardware acceleration off), so WebKit's
    // DMA-BUF renderer is never used; left on, WebKit still probes the GL drivers for it in this
    // process at every start, which costs about 150 ms before the helper gets ready.
    g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    // GTK draws each frame into a scratch surface first. By default that is a new pixmap in the X
    // server, which the server allocates, clears and frees again for every frame; while it does, the
    // host's own calls to the X server wait behind it (10-25 ms a call as the page first shows, on a
    // software X server). The page is drawn on the processor anyway, so the scratch surface is kept
    // in this process's memory and only the finished frame goes to the server.
    g_setenv ("GDK_RENDERING", "image", FALSE);

    if (! gtk_init_check (&argc, &argv))
    {
        fprintf (stderr, "cannot open the display\n");
        return 1;
    }

    g_unix_signal_add (SIGTERM, quitLoop, nullptr);
    g_unix_signal_add (SIGINT, quitLoop, nullptr);
    g_unix_signal_add (SIGHUP, quitLoop, nullptr);
    g_timeout_add (500, checkParent, GINT_TO_POINTER (int (arguments.parent)));
    g_timeout_add_seconds (2, reapChildren, nullptr);

    std::unique_ptr<PageView> page;
    FrameChannel channel (fd,
                          [&page] (JsonObject& frame) { if (page) page->handleFrame (frame); },
                          [] { gtk_main_quit(); });

    page = std::make_unique<PageView> (channel, arguments.dataDirectory);
    page->announce();
    useLaterStderr (arguments.laterStderr);

    if (channel.isOpen())
        gtk_main();

    page.reset();

    while (g_main_context_iteration (nullptr, FALSE)) {} // lets WebKit finish tearing down its views

    endChildProcesses (std::chrono::milliseconds (1500));
    return 0;
}
