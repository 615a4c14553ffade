#pragma once

#include <juce_graphics/juce_graphics.h>

// The embedded page is a window of another program, which covers whatever the editor draws in its
// place (such as the resize corner), and takes the mouse there too. Giving that window a shape with
// holes leaves those places to the editor.

// Shapes the window that holds the embedded window `client`: its whole area of the given size, less
// the holes, all in the display's pixels relative to its top left. Does nothing when the client is
// not embedded yet.
void shapeEmbeddedWindow (unsigned long client, juce::Rectangle<int> area, const juce::RectangleList<int>& holes);

// Gives the window `client`, not embedded yet, the size it will have once embedded (in the display's
// pixels), so that what it shows is laid out and drawn at that size before it appears.
void sizeWindowBeforeEmbedding (unsigned long client, juce::Rectangle<int> area);
