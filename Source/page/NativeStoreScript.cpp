#include "NativeStore.h"

#include "NativeStoreFile.h"
#include "NativeStoreKeys.h"
#include "util/JsonText.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The page's settings as the file and the waiting writes give them: each place of a key with its
// value, kept as where the two stand in the file's text, 16 bytes a setting.
class SettingList
{
public:
    // `fileText` is the text the settings are found in; it must outlive the list.
    SettingList (std::string_view fileText, size_t expected) : text (fileText)
    {
        // Room that is never used costs no memory: a file's keys written with escapes never spell out
        // more than the file holds.
        settings.reserve (expected);
        own.reserve (fileText.size());
    }

    // One more place of a key, with its value as JSON text (empty: the key is taken out). Texts from
    // anywhere but the file's text (keys written with escapes, waiting writes) are copied into the
    // list's own.
    void add (std::string_view key, std::string_view value)
    {
        settings.push_back ({ spanOf (key), spanOf (value) });
    }

    // Leaves each key once, in its first place, with its last value.
    void keepEachKeyOnce()
    {
        nativeStore::keepEachKeyOnce ((uint32_t) settings.size(), [this] (uint32_t place) { return keyAt (place); }, [this] (uint32_t first, uint32_t later)
        {
            settings[first].value = settings[later].value;
            settings[later].key.at = dropped;
        });
    }

    // Calls fn (key, value) for each setting in order.
    template <typename Fn>
    void forEach (Fn&& fn) const
    {
        for (const auto& setting : settings)
            if (setting.key.at != dropped)
                fn (textOf (setting.key), textOf (setting.value));
    }

private:
    // Where a text stands: in the file's text, or, with the top bit of `at` set, in `own`.
    struct Span
    {
        uint32_t at = 0, length = 0;
    };

    struct Setting
    {
        Span key, value;
    };

    static constexpr uint32_t inOwn = uint32_t { 1 } << 31, dropped = ~uint32_t {};
    static_assert (maxNativeStoreFileBytes < inOwn);

    Span spanOf (std::string_view part)
    {
        const std::less_equal<const char*> notAfter;

        if (notAfter (text.data(), part.data()) && notAfter (part.data() + part.size(), text.data() + text.size()))
            return { uint32_t (part.data() - text.data()), uint32_t (part.size()) };

        // The list's own texts are keys written with escapes (less than the file) and the waiting
        // writes (a page's few settings): far from the offsets' limit.
        const auto at = own.size();
        jassert (at + part.size() < dropped - inOwn);
        own.append (part);
        return { uint32_t (at) | inOwn, uint32_t (part.size()) };
    }

    std::string_view textOf (Span span) const
    {
        return { ((span.at & inOwn) != 0 ? own.data() : text.data()) + (span.at & ~inOwn), span.length };
    }

    std::string_view keyAt (uint32_t place) const { return textOf (settings[place].key); }

    std::string_view text;
    std::string own;
    std::vector<Setting> settings;
};

// String values are written into the store script from their text in the file as plain one-line JSON.
constexpr JsonTextOptions scriptStrings { .oneLine = true, .asciiOnly = true };

// The longest value literal the script takes: that of the longest value a write accepts, each of its
// characters beyond the basic plane (a pair of \u escapes).
constexpr size_t maxScriptValueBytes = 12 * (size_t) maxNativeStoreValueLength + 2;

constexpr std::string_view scriptStart = "window.QM_NATIVE_STORE = {", scriptEnd = "};";

// Which settings the script takes, in order, and its size: string values, each unless it is longer
// than a write accepts or would take the script past its bound.
struct ScriptPlan
{
    std::vector<bool> taken;
    size_t bytes = scriptStart.size() + scriptEnd.size();
};

ScriptPlan planScript (const SettingList& settings)
{
    ScriptPlan plan;

    settings.forEach ([&] (std::string_view key, std::string_view value)
    {
        // Not a string, or taken out by a waiting write: not the page's.
        if (! value.starts_with ('"'))
        {
            plan.taken.push_back (false);
            return;
        }

        const auto valueBytes = jsonStringLiteralSize (value, scriptStrings);
        const auto memberBytes = (plan.bytes > scriptStart.size() + scriptEnd.size() ? 1 : 0) + key.size() + 3 + valueBytes;
        const bool takes = valueBytes <= maxScriptValueBytes && plan.bytes + memberBytes <= maxNativeStoreScriptBytes;
        plan.taken.push_back (takes);

        if (takes)
            plan.bytes += memberBytes;
    });

    return plan;
}

// The store script's two passes over one layout: one counts its bytes, the other writes them.
struct ScriptSize
{
    size_t bytes = 0;

    void put (std::string_view text) { bytes += text.size(); }
    void putString (std::string_view literal) { bytes += jsonStringLiteralSize (literal, scriptStrings); }
};

struct ScriptWriter
{
    char* at;

    void put (std::string_view text) { at = std::copy (text.begin(), text.end(), at); }
    void putString (std::string_view literal) { at = writeJsonStringLiteral (at, literal, scriptStrings); }
};
} // namespace

juce::String nativeStoreScript (const juce::File& file, const NativeStoreChanges& waiting)
{
    // The page's settings: members under a store key whose last value is a string, with the accepted
    // writes still waiting over them. A store member takes at least 16 bytes of the file.
    const auto stored = nativeStore::loadFileText (file);
    SettingList settings (stored.text, stored.text.size() / 16 + waiting.size());
    std::string spelled;

    if (stored.kind == nativeStore::FileText::Kind::store
        && ! nativeStore::forEachMember (stored.text, [&] (const qm::json::MemberText& member)
        {
            if (const auto key = nativeStore::keyOf (member, spelled); nativeStore::isStoreKey (key))
                settings.add (key, member.value);
        }))
        settings = SettingList (stored.text, waiting.size());

    for (const auto& [key, value] : waiting)
        if (const auto utf8 = key.toStdString(); nativeStore::isStoreKey (utf8))
            settings.add (utf8, value.isVoid() ? std::string() : toJsonUtf8 (value));

    settings.keepEachKeyOnce();

    // The script is written twice over, as the JSON writer writes: first only measured, then into the
    // string's own memory, so that a store of megabytes is neither copied nor grown on the way. One
    // layout serves both passes.
    const auto plan = planScript (settings);
    const auto writeScript = [&] (auto& out)
    {
        out.put (scriptStart);
        size_t place = 0;
        bool first = true;

        settings.forEach ([&] (std::string_view key, std::string_view value)
        {
            if (! plan.taken[place++])
                return;

            // A store key is plain ASCII that needs no escape.
            out.put (std::exchange (first, false) ? "\"" : ",\"");
            out.put (key);
            out.put ("\":");
            out.putString (value);
        });

        out.put (scriptEnd);
    };

    ScriptSize size;
    writeScript (size);
    jassert (size.bytes == plan.bytes);
    juce::String script;
    script.preallocateBytes (size.bytes + 1);
    ScriptWriter writer { script.getCharPointer().getAddress() };
    writeScript (writer);
    *writer.at = 0;
    return script;
}
