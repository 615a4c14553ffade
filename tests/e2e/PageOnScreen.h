#pragma once

// The plug-in's page as the X display shows it: screenshots read back from the X server, the page's
// controls found on them by the colours of its style sheet, and clicks with the real pointer.

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace qmtest
{
constexpr juce::uint32 ledColour = 0xf0a43a;     // primary buttons, the Play button
constexpr juce::uint32 pressedColour = 0x3a2d18; // the pressed half of a two-way switch
constexpr juce::uint32 switchColour = 0x1e2229;  // the other half

// A picture of part of the display as the X server shows it, as 0xRRGGBB pixels.
struct Shot
{
    int width = 0, height = 0;
    std::vector<juce::uint32> pixels;

    juce::uint32 at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }

    Shot clipped (juce::Rectangle<int> area) const
    {
        area = area.getIntersection ({ width, height });
        Shot part { area.getWidth(), area.getHeight(), {} };
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                part.pixels.push_back (at (x, y));
        return part;
    }

    juce::Image toImage() const
    {
        juce::Image image (juce::Image::RGB, std::max (1, width), std::max (1, height), true, juce::SoftwareImageType());
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data.setPixelColour (x, y, juce::Colour (0xff000000 | at (x, y)));
        return image;
    }
};

inline Shot grabScreen (juce::Rectangle<int> area)
{
    Shot shot { area.getWidth(), area.getHeight(), std::vector<juce::uint32> ((size_t) area.getWidth() * (size_t) area.getHeight()) };
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return shot;

    if (auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                shot.pixels[(size_t) (y * area.getWidth() + x)] = juce::uint32 (XGetPixel (image, x, y) & 0xffffff);

        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return shot;
}

inline void writePng (const Shot& shot, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (shot.toImage(), out);
}

inline bool looksLike (juce::uint32 pixel, juce::uint32 rgb, int tolerance = 10)
{
    for (int shift : { 16, 8, 0 })
        if (std::abs (int ((pixel >> shift) & 0xff) - int ((rgb >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

// The first band of rows, at or below fromY, in which every row holds a run of the colour between
// minRun and maxRun pixels long; its bounds are the union of those runs. A run goes on across gaps of
// up to 24 pixels, such as the letters on a button.
inline std::optional<juce::Rectangle<int>> findBand (const Shot& shot, juce::uint32 rgb, int minRun, int maxRun, int fromY = 0)
{
    constexpr int maxGap = 24;
    const auto matchesSoon = [&] (int x, int y)
    {
        for (int i = x; i < std::min (shot.width, x + maxGap + 1); ++i)
            if (looksLike (shot.at (i, y), rgb))
                return true;
        return false;
    };

    std::optional<juce::Rectangle<int>> band;

    for (int y = std::max (0, fromY); y < shot.height; ++y)
    {
        std::optional<juce::Range<int>> found;

        for (int x = 0; x < shot.width && ! found;)
        {
            if (! looksLike (shot.at (x, y), rgb))
            {
                ++x;
                continue;
            }

            const int start = x;
            while (x < shot.width && matchesSoon (x, y))
                ++x;
            while (! looksLike (shot.at (x - 1, y), rgb))
                --x;

            if (x - start >= minRun && x - start <= maxRun)
                found = juce::Range<int> (start, x);
        }

        if (found)
        {
            const juce::Rectangle<int> row (found->getStart(), y, found->getLength(), 1);
            band = band ? band->getUnion (row) : row;
        }
        else if (band)
        {
            return band;
        }
    }

    return band;
}

// Where the page's controls are, found on a screenshot of the window.
struct PageLayout
{
    juce::Rectangle<int> makeButton;   // "Make a song": the one full-width primary button
    juce::Rectangle<int> outSwitch;    // pressed half of "Quillmere sounds" / "My tracks"
    juce::Rectangle<int> followSwitch; // pressed half of "stays quiet" / "plays along"
    std::optional<juce::Rectangle<int>> playButton; // the song card's Play button, while nothing plays

    static std::optional<PageLayout> of (const Shot& shot)
    {
        const auto make = findBand (shot, ledColour, 500, 2000);
        if (! make || make->getHeight() < 30)
            return std::nullopt;

        const auto out = findBand (shot, pressedColour, 40, 600, make->getBottom());
        if (! out)
            return std::nullopt;

        const auto follow = findBand (shot, pressedColour, 40, 600, out->getBottom());
        if (! follow)
            return std::nullopt;

        auto play = findBand (shot, ledColour, 40, 300, make->getBottom());
        if (play && play->getBottom() > out->getY())
            play.reset();

        return PageLayout { *make, *out, *follow, play };
    }

    // The song card's head: the title and the line under it, right of the Play button.
    std::optional<juce::Rectangle<int>> songHead() const
    {
        if (! playButton)
            return std::nullopt;

        return juce::Rectangle<int>::leftTopRightBottom (playButton->getRight() + 6, playButton->getY() - 6,
                                                         makeButton.getRight() - 20, playButton->getBottom() + 6);
    }
};

// The centre of a two-way switch's other half, next to its pressed half.
inline juce::Point<int> otherHalf (const Shot& shot, juce::Rectangle<int> pressed)
{
    const int y = pressed.getY() + 3;
    const bool otherOnRight = pressed.getRight() + 4 < shot.width
                              && looksLike (shot.at (pressed.getRight() + 4, y), switchColour, 2);
    const int x = otherOnRight ? pressed.getRight() + pressed.getWidth() / 2 : pressed.getX() - pressed.getWidth() / 2;
    return { x, pressed.getCentreY() };
}

inline int differingPixels (const Shot& a, const Shot& b)
{
    if (a.width != b.width || a.height != b.height)
        return a.width * a.height;

    int differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        differing += a.pixels[i] != b.pixels[i] ? 1 : 0;
    return differing;
}

inline int brightPixels (const Shot& shot)
{
    int bright = 0;
    for (auto p : shot.pixels)
        bright += ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 450 ? 1 : 0;
    return bright;
}

// A left click with the real pointer at a place on the screen; the pointer then leaves the window,
// so no hover colour stays behind on the next screenshot.
inline bool clickAt (juce::Point<int> onScreen)
{
    const auto command = "xdotool mousemove --sync " + juce::String (onScreen.x) + " " + juce::String (onScreen.y)
                         + " click 1 mousemove --sync 2 2";
    return std::system (command.toRawUTF8()) == 0;
}
} // namespace qmtest
