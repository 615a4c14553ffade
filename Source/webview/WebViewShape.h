#pragma once

#include <juce_graphics/juce_graphics.h>

// The embedded page is a window of another program, which covers whatever the editor draws in its
// place (such as the resize corner), and takes the mouse there too. Giving that window a shape with
// holes leaves those places to the editor.

// Shapes the window that holds the embedded window `client`: its whole area of the given size, less
// the holes, all in the display's pixels relative to its top left. Does nothing when the client is
// not embedded yet.
void shapeEmbeddedWindow (unsigned long client, juce::Rectangle<int> area, const juce::RectangleList<int>& holes);
