// Reads song JSON files through the processor's own reader and prints, for each, whether it was accepted
// and how many notes the song holds: "accepted 1234" or "refused".
#include "plugin/PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const auto text = juce::File (juce::String::fromUTF8 (argv[i])).loadFileAsString();
        QMSong song;
        if (QuillmereProcessor::parseSong (text, song))
            std::cout << "accepted " << song.song.notes.size() << "\n";
        else
            std::cout << "refused\n";
    }
    return 0;
}
