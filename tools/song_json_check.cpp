// Reads song JSON files through the song reader the processor uses and prints, for each, whether it was accepted
// and how many notes the song holds: "accepted 1234" or "refused".
#include "song/SongReader.h"

#include <iostream>

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const auto text = juce::File (juce::String::fromUTF8 (argv[i])).loadFileAsString();
        qm::SongMessage song;
        if (qm::readSong (text, song))
            std::cout << "accepted " << song.song.notes.size() << "\n";
        else
            std::cout << "refused\n";
    }
    return 0;
}
