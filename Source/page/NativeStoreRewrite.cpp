#include "NativeStoreRewrite.h"

#include "NativeStoreFile.h"
#include "NativeStoreKeys.h"
#include "util/JsonText.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace nativeStore
{
namespace
{
// One change: its key's place among the changes, and what becomes of it.
struct Change
{
    std::string literal;     // the key as a change writes it
    std::string value;       // JSON text; empty: the key is taken out
    bool dropped = false;    // a later change of its key: the first one has taken its value over
    bool placedInFile = false;

    // The key in keyOf's form.
    std::string_view key() const { return std::string_view (literal).substr (1, literal.size() - 2); }
};

// The same members on one line, made in place: each member moves left over the room its line took,
// never past where the scan has still to read.
void putOnOneLine (std::string& text)
{
    auto* at = text.data();
    *at++ = '{';
    bool first = true;

    [[maybe_unused]] const bool isObject = qm::json::forEachMember (text, [&] (const qm::json::MemberText& member)
    {
        if (! std::exchange (first, false))
            *at++ = ',';

        at = std::copy (member.key.begin(), member.key.end(), at);
        *at++ = ':';
        at = std::copy (member.value.begin(), member.value.end(), at);
    });

    jassert (isObject);
    *at++ = '}';
    text.resize ((size_t) (at - text.data()));
}
} // namespace

std::optional<RewrittenStore> rewrite (std::string_view text, const NativeStoreChanges& changes)
{
    // The changes, each key left once among them: its first change, with its last value.
    std::vector<Change> keys;
    keys.reserve (changes.size());

    for (const auto& [key, value] : changes)
        keys.push_back ({ toJsonUtf8 (key), value.isVoid() ? std::string() : toJsonUtf8 (value) });

    keepEachKeyOnce ((uint32_t) keys.size(), [&] (uint32_t place) { return keys[place].key(); }, [&] (uint32_t first, uint32_t later)
    {
        keys[first].value = keys[later].value;
        keys[later].dropped = true;
    });

    std::unordered_map<std::string_view, Change*> changeOf;

    for (auto& key : keys)
        if (! key.dropped)
            changeOf.emplace (key.key(), &key);

    // Each member's line adds at most 4 bytes to a member of at least 5; room never used costs no memory.
    RewrittenStore out;
    out.text.reserve (2 * text.size() + 4096);
    const auto put = [&] (std::string_view key, std::string_view value)
    {
        out.text.append (out.text.empty() ? "{\n  " : ",\n  ").append (key).append (": ").append (value);
    };

    // The file's members stand before the changes, so a key the file has is in its first place
    // there, and later places of it go.
    std::string spelled;

    if (! forEachMember (text, [&] (const qm::json::MemberText& member)
        {
            const auto found = changeOf.find (keyOf (member, spelled));

            if (found == changeOf.end())
            {
                put (member.key, member.value);
                return;
            }

            auto& change = *found->second;

            if (std::exchange (change.placedInFile, true) || change.value.empty())
            {
                out.changed = true;
                return;
            }

            out.changed = out.changed || member.value != change.value;
            put (member.key, change.value);
        }))
        return std::nullopt;

    // Keys the file does not have go last, in the order of their first change.
    for (const auto& key : keys)
    {
        if (! key.dropped && ! key.placedInFile && ! key.value.empty())
        {
            out.changed = true;
            put (key.literal, key.value);
        }
    }

    out.text += out.text.empty() ? "{}" : "\n}";
    return out;
}

bool fitsFile (std::string& text)
{
    if (text.size() > (size_t) maxNativeStoreFileBytes)
        putOnOneLine (text);

    return text.size() <= (size_t) maxNativeStoreFileBytes;
}

NativeStoreChanges keysTakenOut (const NativeStoreChanges& changes)
{
    NativeStoreChanges out;

    for (const auto& [key, value] : changes)
        out.emplace_back (key, juce::var());

    return out;
}
} // namespace nativeStore
