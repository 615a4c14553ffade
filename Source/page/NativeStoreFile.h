#pragma once

#include "util/JsonObjectText.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>

// The settings file as the store reads it, and the one change it makes to a file it cannot read.
namespace nativeStore
{
struct FileText
{
    enum class Kind
    {
        store,      // missing, or a regular file within the size limit: text holds its bytes
        unreadable, // a regular file too large
        untouchable // not a regular file, or not one this user may read
    };

    Kind kind = Kind::store;
    std::string text;
};

// Reads the file's bytes if it is a regular file of at most maxNativeStoreFileBytes. It is opened
// without waiting (a FIFO would otherwise block until a writer came) and checked before a byte is read.
FileText loadFileText (const juce::File& file);

// Hands each member of a store file's text to `member`, in the text's order. False when the text is
// not one JSON object, so that the file is unreadable; white space alone is an empty store.
bool forEachMember (std::string_view text, const std::function<void (const qm::json::MemberText&)>& member);

// Moves an unreadable file aside, whole, to the first free "<name>.unreadable[-n]" next to it (n up to 9).
bool setAside (const juce::File& file);
} // namespace nativeStore
