#pragma once

#include "NativeStore.h"

#include <optional>
#include <string>
#include <string_view>

// The settings file's text rewritten with a write's changes, keeping every member the changes do not
// name as the very text it was.
namespace nativeStore
{
struct RewrittenStore
{
    std::string text;
    bool changed = false;
};

// The store's text after the changes, in the multi-line form, each member as "key": value on a line
// of its own. A key the changes name is left once, in its first place (in the file, or else among
// the changes), with its last value; a void value takes it out. Every other member keeps its text.
// Nothing when the text is not one JSON object.
std::optional<RewrittenStore> rewrite (std::string_view text, const NativeStoreChanges& changes);

// Whether the store's text fits the size the store reads, put on one line first when the multi-line
// form outgrows it: a file the next reading could not take would lose every setting in it.
bool fitsFile (std::string& text);

// The changes with every key they set taken out instead.
NativeStoreChanges keysTakenOut (const NativeStoreChanges& changes);
} // namespace nativeStore
