// A dialog opened from a select's native pop-up, with real X input, must reach the screen whole: its
// backdrop over the whole page, its right edge, and nothing of the pop-up left where it had been.

#include "MessagePump.h"
#include "webview/WebView.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace
{
using qmtest::pumpUntil;

constexpr juce::uint32 pageColour = 0x2a7f62, backdropColour = 0x503a6e, dialogColour = 0xd8c060;

// A kit menu near the top left; choosing its last entry opens a dialog over a backdrop that covers the
// page, and Escape closes it and sets the menu back. The page says "ready", "open" and "closed" once the
// picture that goes with each has been painted.
const char* const popUpPage = R"page(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; width: 100%; height: 100%; background: #2a7f62; overflow: hidden; }
  select { position: absolute; left: 40px; top: 40px; width: 260px; font-size: 16px; }
  #backdrop { display: none; position: fixed; inset: 0; background: #503a6e; }
  #dialog { position: absolute; left: 360px; right: 40px; top: 120px; bottom: 120px; background: #d8c060; }
  .open #backdrop { display: block; }
</style><script>
const backend = window.__JUCE__.backend;
let next = 0;
const call = (name, ...params) => backend.emitEvent('__juce__invoke', { name, params, resultId: ++next });
const afterPaint = word => requestAnimationFrame(() => requestAnimationFrame(() => call('said', word)));
window.addEventListener('DOMContentLoaded', () => {
  const kit = document.getElementById('kit');
  kit.addEventListener('change', () => {
    if (kit.value !== 'learned') return;
    document.body.classList.add('open');
    afterPaint('open');
  });
  document.addEventListener('keydown', e => {
    if (e.key !== 'Escape' || !document.body.classList.contains('open')) return;
    document.body.classList.remove('open');
    kit.value = 'gm';
    afterPaint('closed');
  });
  afterPaint('ready');
});
</script></head><body>
<select id="kit">
  <option value="gm">General MIDI</option><option value="standard">Standard pads</option>
  <option value="read">Read my kit</option><option value="learned">Learn my drum pads</option>
</select>
<div id="backdrop"><div id="dialog"></div></div>
</body></html>
)page";

struct PopUpWindow
{
    PopUpWindow()
    {
        auto options = WebView::Options()
                           .withHelper (juce::File (QM_WEBVIEW_HELPER))
                           .withResourceProvider ([] (const juce::String&) -> std::optional<WebView::Resource>
                           {
                               const auto* bytes = reinterpret_cast<const std::byte*> (popUpPage);
                               return WebView::Resource { { bytes, bytes + strlen (popUpPage) }, "text/html; charset=utf-8" };
                           })
                           .withNativeFunction ("said", [this] (const juce::Array<juce::var>& args, auto complete)
                           {
                               said.add (args[0].toString());
                               complete (true);
                           });
        view = std::make_unique<WebView> (std::move (options));
        view->goToURL (WebView::getResourceProviderRoot());
        host.setOpaque (true);
        host.addAndMakeVisible (*view);
        host.setBounds (0, 0, 1200, 850);
        view->setBounds (host.getLocalBounds());
        host.addToDesktop (0);
        host.setVisible (true);
    }

    bool waitFor (const juce::String& word) { return pumpUntil ([&] { return said.contains (word); }); }

    juce::Component host;
    std::unique_ptr<WebView> view;
    juce::StringArray said;
};

// The window's pixels as they are on the screen now.
struct Screenshot
{
    explicit Screenshot (juce::Rectangle<int> area) : origin (area.getPosition())
    {
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
            image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                               unsigned (area.getWidth()), unsigned (area.getHeight()), AllPlanes, ZPixmap);
    }

    ~Screenshot()
    {
        if (image != nullptr)
            XDestroyImage (image);
        if (display != nullptr)
            XCloseDisplay (display);
    }

    juce::uint32 at (juce::Point<int> p) const
    {
        return image != nullptr ? juce::uint32 (XGetPixel (image, p.x - origin.x, p.y - origin.y) & 0xffffff) : 0xffffffff;
    }

    // The points of `area` that are not `colour`, on a grid `step` pixels apart.
    int pointsOtherThan (juce::Rectangle<int> area, juce::uint32 colour, int step = 8) const
    {
        auto wrong = 0;
        for (auto y = area.getY(); y < area.getBottom(); y += step)
            for (auto x = area.getX(); x < area.getRight(); x += step)
                wrong += at ({ x, y }) != colour ? 1 : 0;
        return wrong;
    }

    juce::Point<int> origin;
    Display* display = nullptr;
    XImage* image = nullptr;
};

bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    return process.start (command, 0) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}
} // namespace

// Twenty times: the kit menu is opened with the pointer, its last entry chosen with the keys, and the
// dialog that opens must be on the screen whole, the pop-up's place included, before Escape closes it.
TEST (WebView, ADialogOpenedFromANativePopUpIsDrawnWhole)
{
    PopUpWindow window;
    ASSERT_TRUE (window.waitFor ("ready"));

    const auto bounds = window.host.getScreenBounds();
    const auto page = bounds.reduced (2);
    const auto menu = juce::Rectangle<int> (40, 40, 260, 22) + bounds.getPosition();
    // Where the pop-up shows its entries below the menu.
    const auto popUpPlace = juce::Rectangle<int> (menu.getX(), menu.getBottom() + 4, menu.getWidth(), 60);
    const auto dialog = juce::Rectangle<int> (360, 120, bounds.getWidth() - 400, bounds.getHeight() - 240) + bounds.getPosition();
    const auto dialogRightEdge = dialog.withLeft (dialog.getRight() - 6);
    const auto leftOfDialog = juce::Rectangle<int> (page.getX(), dialog.getY(), dialog.getX() - page.getX(), dialog.getHeight())
                                  .withTrimmedTop (popUpPlace.getBottom() - dialog.getY() + 8);

    const auto pageShows = [&] { return Screenshot (bounds).at (popUpPlace.getCentre()) == pageColour; };
    const auto popUpShows = [&] { return Screenshot (bounds).at (popUpPlace.getCentre()) != pageColour; };

    for (auto opening = 1; opening <= 20; ++opening)
    {
        SCOPED_TRACE ("opening " + std::to_string (opening));
        window.said.clear();
        ASSERT_TRUE (pumpUntil (pageShows, 60.0, 20.0));

        const auto press = menu.getCentre();
        ASSERT_TRUE (xdotool ({ "mousemove", juce::String (press.x), juce::String (press.y), "click", "1" }));
        ASSERT_TRUE (pumpUntil (popUpShows, 60.0, 20.0));
        ASSERT_TRUE (xdotool ({ "key", "Down", "Down", "Down", "Return" }));
        ASSERT_TRUE (window.waitFor ("open"));

        const auto whole = [&]
        {
            const Screenshot shot (bounds);
            return shot.pointsOtherThan (popUpPlace, backdropColour, 4) == 0
                && shot.pointsOtherThan (page.withHeight (dialog.getY() - page.getY()), backdropColour) == 0
                && shot.pointsOtherThan (leftOfDialog, backdropColour) == 0
                && shot.pointsOtherThan (page.withTop (dialog.getBottom()), backdropColour) == 0
                && shot.pointsOtherThan (dialogRightEdge, dialogColour, 2) == 0
                && shot.pointsOtherThan (dialog, dialogColour, 16) == 0;
        };
        // The page has painted the dialog: the screen follows within moments, never only in part.
        const auto drawn = pumpUntil (whole, 30.0, 20.0);
        if (! drawn)
        {
            const Screenshot shot (bounds);
            ADD_FAILURE() << "not whole: pop-up's place " << shot.pointsOtherThan (popUpPlace, backdropColour, 4)
                          << ", right edge " << shot.pointsOtherThan (dialogRightEdge, dialogColour, 2)
                          << ", dialog " << shot.pointsOtherThan (dialog, dialogColour, 16)
                          << ", left of it " << shot.pointsOtherThan (leftOfDialog, backdropColour)
                          << "; pixel at the pop-up's place " << std::hex << shot.at (popUpPlace.getCentre());
            const auto folder = juce::File (QM_SCREENSHOT_DIR);
            folder.createDirectory();
            std::system (("import -window root '" + folder.getChildFile ("popup-dialog.png").getFullPathName() + "' 2>/dev/null").toRawUTF8());
            return;
        }

        ASSERT_TRUE (xdotool ({ "key", "Escape" }));
        ASSERT_TRUE (window.waitFor ("closed"));
    }
}
