#pragma once

#include "util/JsonObjectText.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The settings store's keys: which keys are the page's, how one key is told from another however a
// file spells it, and which of a key's places and values count when it stands more than once.
namespace nativeStore
{
// "quillmere-" then lower-case letters, digits and "-", 64 characters at most.
bool isStoreKey (std::string_view key);

// A member's key in the one form each key has: the inside of the literal the JSON writer writes for
// it. A literal without escapes is already that form (the text is valid JSON, so it holds no
// character the writer escapes); one with escapes is written again into `spelled`, without a parse.
// Two literals name the same key exactly when their forms are equal, and a key that follows the key
// rules is its own form.
std::string_view keyOf (const qm::json::MemberText& member, std::string& spelled);

// Each key once, in its first place, with its last value: how the page reads an object whose keys
// repeat (as JSON.parse does), and so the order of the settings both in the store script the page
// gets and in the file a write leaves. The places are 0 to count - 1, their keys keyAt (place).
// For every later place of a key, in the order of places, this calls takeOver (first, later): the
// caller gives the key's first place the later place's value and drops the later place.
//
// Repeats are found by sorting the keys' hashes, and only keys of one hash by their text: n log n
// steps whatever the keys are, and the long sort runs over one array of numbers rather than
// reaching into the text at random.
template <typename KeyAt, typename TakeOver>
void keepEachKeyOnce (uint32_t count, const KeyAt& keyAt, const TakeOver& takeOver)
{
    std::vector<uint64_t> byHash (count); // a key's hash, then its place
    for (uint32_t i = 0; i < count; ++i)
        byHash[i] = uint64_t (uint32_t (std::hash<std::string_view>() (keyAt (i)))) << 32 | i;

    std::sort (byHash.begin(), byHash.end());
    std::vector<uint32_t> places;

    for (size_t first = 0; first < byHash.size();)
    {
        auto end = first + 1;
        while (end < byHash.size() && byHash[end] >> 32 == byHash[first] >> 32)
            ++end;

        if (end - first > 1)
        {
            // The places of one hash, by key and then by place: each key's places in a run.
            places.clear();
            for (auto i = first; i < end; ++i)
                places.push_back (uint32_t (byHash[i]));

            std::sort (places.begin(), places.end(), [&] (uint32_t a, uint32_t b) { return std::pair (keyAt (a), a) < std::pair (keyAt (b), b); });

            for (size_t run = 0; run < places.size();)
            {
                auto later = run + 1;
                for (; later < places.size() && keyAt (places[later]) == keyAt (places[run]); ++later)
                    takeOver (places[run], places[later]);

                run = later;
            }
        }

        first = end;
    }
}
} // namespace nativeStore
