// Writes files that the page built through the Save road: reads the base64 text the page would send,
// decodes it strictly and writes the bytes as the target file's whole content, as qmSaveFile does with
// the file the user chose. Prints "written <bytes>" or "refused".
// Usage: save_file_check BASE64-TEXT-FILE TARGET-FILE

#include "util/Base64Data.h"
#include "page/FileActions.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: save_file_check BASE64-TEXT-FILE TARGET-FILE\n";
        return 2;
    }

    const auto bytes = decodeBase64 (juce::File (juce::String::fromUTF8 (argv[1])).loadFileAsString());

    if (bytes && writeWholeFile (juce::File (juce::String::fromUTF8 (argv[2])), *bytes))
        std::cout << "written " << bytes->getSize() << "\n";
    else
        std::cout << "refused\n";

    return 0;
}
