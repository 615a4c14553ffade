// Gives the window that holds an embedded page a shape with holes, or sizes a client window before
// it is embedded, using the display the framework opened. The shape function is looked up at run
// time; the holder is found as the client's parent, its shape set to the whole area and each hole
// then subtracted.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebViewShape.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/extensions/shape.h>

namespace
{
using ShapeCombineRectangles = void (*) (::Display*, ::Window, int kind, int x, int y, XRectangle*, int count, int op, int ordering);

// The shape extension's entry point, from the library the framework already loaded for the display.
ShapeCombineRectangles shapeFunction()
{
    // Looked up once; when the library or symbol is absent the function stays null and shaping
    // does nothing.
    static juce::DynamicLibrary library ("libXext.so.6");
    static const auto function = reinterpret_cast<ShapeCombineRectangles> (library.getFunction ("XShapeCombineRectangles"));
    return function;
}

XRectangle toX (juce::Rectangle<int> r)
{
    // Negative sizes are clamped to zero, so a width of -5 becomes 0.
    return { short (r.getX()), short (r.getY()), (unsigned short) std::max (0, r.getWidth()), (unsigned short) std::max (0, r.getHeight()) };
}
} // namespace

void shapeEmbeddedWindow (unsigned long client, juce::Rectangle<int> area, const juce::RectangleList<int>& holes)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto combine = shapeFunction();

    if (display == nullptr || combine == nullptr || client == 0 || area.isEmpty())
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    ::Window root = 0, holder = 0, *children = nullptr;
    unsigned int count = 0;

    if (x11->xQueryTree (display, (::Window) client, &root, &holder, &children, &count) == 0)
        return;

    if (children != nullptr)
        x11->xFree (children);

    // A parent that is the root means the client is not embedded yet.
    if (holder == 0 || holder == root)
        return;

    auto whole = toX (area);
    // Setting first replaces any earlier shape, so holes from a previous call do not linger.
    combine (display, holder, ShapeBounding, 0, 0, &whole, 1, ShapeSet, Unsorted);

    for (const auto& hole : holes)
    {
        auto cut = toX (hole);
        combine (display, holder, ShapeBounding, 0, 0, &cut, 1, ShapeSubtract, Unsorted);
    }

    // Sends the requests now rather than waiting for the next round of the event loop.
    x11->xFlush (display);
}

void sizeWindowBeforeEmbedding (unsigned long client, juce::Rectangle<int> area)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr || client == 0 || area.isEmpty())
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    x11->xResizeWindow (display, (::Window) client, (unsigned int) area.getWidth(), (unsigned int) area.getHeight());
    x11->xFlush (display);
}
