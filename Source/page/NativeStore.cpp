#include "NativeStore.h"

#include "FileReplace.h"
#include "util/JsonObjectText.h"
#include "util/JsonReader.h"
#include "util/JsonText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Holds the store's write lock for as long as it lives: first the process's own turn, then an
// exclusive lock on "<settings file>.lock" for writers in other processes. Within one process every
// write comes from the message thread, so the own turn is only ever waited for by other threads, for
// as long as a write takes. A writer in another process holds the file lock for a few milliseconds;
// one that holds it longer (a stuck process, a slow disk) must not freeze the interface, so that
// wait is bounded. A lock file that cannot be locked at all (none could be made, a file system
// without locks) is skipped: the write still goes ahead.
class StoreWriteLock
{
public:
    StoreWriteLock (const juce::File& file, std::chrono::milliseconds maxWait)
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + maxWait;
        fd = ::open ((file.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);

        if (fd < 0)
        {
            locked = true;
            return;
        }

        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            {
                locked = true;
                return;
            }

            if (std::chrono::steady_clock::now() >= giveUpAt)
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    ~StoreWriteLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    StoreWriteLock (const StoreWriteLock&) = delete;
    StoreWriteLock& operator= (const StoreWriteLock&) = delete;

    // False when another writer kept the lock past the wait.
    bool locked = false;

private:
    static inline std::mutex ownTurn;
    const std::scoped_lock<std::mutex> turn { ownTurn };
    int fd = -1;
};

// The settings file as read.
struct StoreText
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

// Reads the file's bytes if it is a regular file of at most the limit. It is opened without waiting
// (a FIFO would otherwise block until a writer came) and checked before a byte is read.
StoreText loadStoreText (const juce::File& file)
{
    StoreText store;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        if (errno != ENOENT)
            store.kind = StoreText::Kind::untouchable;
        return store;
    }

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        store.kind = StoreText::Kind::untouchable;
        return store;
    }

    // Read to the end rather than trust the size: a file may grow while it is read.
    constexpr size_t limit = (size_t) maxNativeStoreFileBytes;
    store.text.resize ((size_t) std::clamp<off_t> (info.st_size, 0, (off_t) limit) + 1);
    size_t done = 0;

    while (done < store.text.size())
    {
        const auto got = ::read (fd, store.text.data() + done, store.text.size() - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            ::close (fd);
            return { StoreText::Kind::untouchable, {} };
        }

        if (got == 0)
            break;

        done += (size_t) got;

        if (done == store.text.size() && done <= limit)
            store.text.resize (std::min (limit + 1, done * 2));
    }

    ::close (fd);

    if (done > limit)
        return { StoreText::Kind::unreadable, {} };

    store.text.resize (done);
    return store;
}

// Hands each member of a store file's text to `member`, in the text's order. False when the text is
// not one JSON object, so that the file is unreadable; white space alone is an empty store.
bool forEachStoreMember (std::string_view text, const std::function<void (const qm::json::MemberText&)>& member)
{
    return text.find_first_not_of (" \t\r\n") == std::string_view::npos || qm::json::forEachMember (text, member);
}

// A member's key in the one form each key has: the inside of the literal the JSON writer writes for
// it. A literal without escapes is already that form (the text is valid JSON, so it holds no
// character the writer escapes); one with escapes is written again into `spelled`, without a parse.
// Two literals name the same key exactly when their forms are equal, and a key that follows the key
// rules is its own form.
std::string_view keyOf (const qm::json::MemberText& member, std::string& spelled)
{
    const auto inside = member.key.substr (1, member.key.size() - 2);

    if (inside.find ('\\') == std::string_view::npos)
        return inside;

    spelled.resize (jsonStringLiteralSize (member.key));
    writeJsonStringLiteral (spelled.data(), member.key);
    return std::string_view (spelled).substr (1, spelled.size() - 2);
}

// "quillmere-" then lower-case letters, digits and "-", 64 characters at most.
bool isStoreKey (std::string_view key)
{
    return key.starts_with ("quillmere-") && key.size() <= 64
           && std::all_of (key.begin(), key.end(), [] (char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Moves an unreadable file aside, whole, to the first free "<name>.unreadable[-n]" next to it.
bool setAside (const juce::File& file)
{
    const auto path = file.getFullPathName();

    for (int n = 1; n <= 9; ++n)
    {
        const auto aside = path + ".unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String());

        if (::renameat2 (AT_FDCWD, path.toRawUTF8(), AT_FDCWD, aside.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return true;

        if (errno == EEXIST)
            continue;

        if (errno != EINVAL)
            return false;

        // A file system without the no-replace rename: the lock keeps other writers out meanwhile.
        struct stat info {};
        if (::lstat (aside.toRawUTF8(), &info) != 0)
            return ::rename (path.toRawUTF8(), aside.toRawUTF8()) == 0;
    }

    return false;
}

// What a write's changes make of one key. A key the file has keeps its first place, unless a change
// took it out before the last one set it; a key set while it is not in the store goes last, in the
// order of that change; a key whose last change takes it out is gone. Where it ends up depends on
// whether the file has it, which only the scan tells, so both are worked out beforehand.
struct KeyChange
{
    enum class Place
    {
        kept,
        last,
        gone,
    };

    struct Outcome
    {
        Place place;
        size_t order = 0; // for a key that goes last: the change that put it there
    };

    std::string literal; // the key's JSON text, written for a key that goes last
    std::string value;   // the JSON text of the last value set
    Outcome ifInFile { Place::kept }, ifNotInFile { Place::gone };
    bool inFile = false;
    bool placed = false;

    const Outcome& outcome() const { return inFile ? ifInFile : ifNotInFile; }

    // The key in the form keyOf gives.
    std::string_view key() const { return std::string_view (literal).substr (1, literal.size() - 2); }
};

std::vector<KeyChange> keyChangesOf (const NativeStoreChanges& changes)
{
    std::vector<KeyChange> keys;
    keys.reserve (changes.size());

    for (size_t order = 0; order < changes.size(); ++order)
    {
        const auto& [key, value] = changes[order];
        const auto literal = toJsonUtf8 (key);
        auto change = std::find_if (keys.begin(), keys.end(), [&] (const KeyChange& k) { return k.literal == literal; });

        if (change == keys.end())
            change = keys.insert (keys.end(), KeyChange { literal, {} });

        for (auto* outcome : { &change->ifInFile, &change->ifNotInFile })
        {
            if (value.isVoid())
                *outcome = { KeyChange::Place::gone };
            else if (outcome->place == KeyChange::Place::gone)
                *outcome = { KeyChange::Place::last, order };
        }

        if (! value.isVoid())
            change->value = toJsonUtf8 (value);
    }

    return keys;
}

struct RewrittenStore
{
    std::string text;
    bool changed = false;
};

// The store's text after the changes, in the multi-line form, each member as "key": value on a line of
// its own: a changed key's first place takes its new value and later places of it go, a new key goes
// last, a void value takes the key out, and every other member keeps its text. Nothing when the text
// is not one JSON object.
std::optional<RewrittenStore> rewriteStore (std::string_view text, const NativeStoreChanges& changes)
{
    auto keys = keyChangesOf (changes);
    std::unordered_map<std::string_view, KeyChange*> changeOf;

    for (auto& key : keys)
        changeOf.emplace (key.key(), &key);

    // Each member's line adds at most 4 bytes to a member of at least 5; room never used costs no memory.
    RewrittenStore out;
    out.text.reserve (2 * text.size() + 4096);
    const auto put = [&] (std::string_view key, std::string_view value)
    {
        out.text.append (out.text.empty() ? "{\n  " : ",\n  ").append (key).append (": ").append (value);
    };

    std::string spelled;
    const bool isObject = forEachStoreMember (text, [&] (const qm::json::MemberText& member)
    {
        const auto found = changeOf.find (keyOf (member, spelled));

        if (found == changeOf.end())
        {
            put (member.key, member.value);
            return;
        }

        auto& change = *found->second;
        change.inFile = true;

        if (change.ifInFile.place == KeyChange::Place::kept && ! change.placed)
        {
            change.placed = true;
            out.changed = out.changed || member.value != change.value;
            put (member.key, change.value);
        }
        else
        {
            out.changed = true;
        }
    });

    if (! isObject)
        return std::nullopt;

    std::vector<const KeyChange*> last;

    for (const auto& key : keys)
        if (key.outcome().place == KeyChange::Place::last)
            last.push_back (&key);

    std::sort (last.begin(), last.end(), [] (const auto* a, const auto* b) { return a->outcome().order < b->outcome().order; });

    for (const auto* key : last)
        put (key->literal, key->value);

    out.changed = out.changed || ! last.empty();
    out.text += out.text.empty() ? "{}" : "\n}";
    return out;
}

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

// Whether the store's text fits the size the store reads, put on one line first when the multi-line
// form outgrows it: a file the next reading could not take would lose every setting in it.
bool fitsStoreFile (std::string& text)
{
    if (text.size() > (size_t) maxNativeStoreFileBytes)
        putOnOneLine (text);

    return text.size() <= (size_t) maxNativeStoreFileBytes;
}

// The changes with every key they set taken out instead.
NativeStoreChanges keysTakenOut (const NativeStoreChanges& changes)
{
    NativeStoreChanges out;

    for (const auto& [key, value] : changes)
        out.emplace_back (key, juce::var());

    return out;
}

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

    // Leaves each key once, in its first place, with its last value. Repeats are found by sorting the
    // keys' hashes, and only keys of one hash by their text: n log n steps whatever the keys are, and
    // the long sort runs over one array of numbers rather than reaching into the text at random.
    void keepEachKeyOnce()
    {
        std::vector<uint64_t> byHash (settings.size()); // a key's hash, then its place
        for (uint32_t i = 0; i < (uint32_t) settings.size(); ++i)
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
                places.clear();
                for (auto i = first; i < end; ++i)
                    places.push_back (uint32_t (byHash[i]));

                std::sort (places.begin(), places.end(), [this] (uint32_t a, uint32_t b) { return std::pair (keyAt (a), a) < std::pair (keyAt (b), b); });
                keepFirstPlacesWithLastValues (places);
            }

            first = end;
        }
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

    // Places sorted by key, then by place: each key's first place takes the value of its last, and the
    // others go.
    void keepFirstPlacesWithLastValues (const std::vector<uint32_t>& places)
    {
        for (size_t first = 0; first < places.size();)
        {
            auto last = first;
            while (last + 1 < places.size() && keyAt (places[last + 1]) == keyAt (places[first]))
                settings[places[++last]].key.at = dropped;

            settings[places[first]].value = settings[places[last]].value;
            first = last + 1;
        }
    }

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

juce::File nativeStoreFile()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Tarvenhold")
                            .getChildFile ("Quillmere Plugin");
    folder.createDirectory();
    return folder.getChildFile ("page-settings.json");
}

juce::var readNativeStore (const juce::File& file)
{
    const auto stored = loadStoreText (file);

    if (stored.kind != StoreText::Kind::store)
        return new juce::DynamicObject();

    // The reader takes the whole file at once. When it cannot, and the file is one object, a member
    // is beyond the reader (nested past its limit): the others are read again as an object of their own.
    if (auto whole = qm::json::parse (std::string_view (stored.text)); whole.getDynamicObject() != nullptr)
        return whole;

    std::vector<qm::json::MemberText> members;

    if (! forEachStoreMember (stored.text, [&] (const qm::json::MemberText& member) { members.push_back (member); }))
        return new juce::DynamicObject();

    std::string usable = "{";

    for (const auto& member : members)
        if (qm::json::Document (member.value).root())
            usable.append (usable.size() > 1 ? "," : "").append (member.key).append (":").append (member.value);

    auto rest = qm::json::parse (std::string_view (usable += "}"));
    return rest.getDynamicObject() != nullptr ? rest : juce::var (new juce::DynamicObject());
}

bool isNativeStoreKey (const juce::String& key)
{
    return isStoreKey (key.toStdString());
}

NativeStoreWrite writeNativeStore (const juce::File& file, const NativeStoreChanges& changes, std::chrono::milliseconds lockWait)
{
    const StoreWriteLock lock (file, lockWait);

    if (! lock.locked)
        return NativeStoreWrite::busy;

    const auto stored = loadStoreText (file);

    if (stored.kind == StoreText::Kind::untouchable)
        return NativeStoreWrite::failed;

    auto rewritten = stored.kind == StoreText::Kind::store ? rewriteStore (stored.text, changes) : std::nullopt;
    const bool unreadable = ! rewritten.has_value();

    if (unreadable)
        rewritten = rewriteStore ({}, changes);

    if (! rewritten->changed)
        return NativeStoreWrite::written;

    const auto replace = [&] (const std::string& text)
    {
        return (! unreadable || setAside (file)) && replaceFileContent (file, text.data(), text.size());
    };

    if (fitsStoreFile (rewritten->text))
        return replace (rewritten->text) ? NativeStoreWrite::written : NativeStoreWrite::failed;

    // A write refused for room still takes the older values of the keys it sets out, as a value too
    // long does: the page keeps the newer value in its own storage, which an older one in the file
    // would otherwise hide at the next opening.
    if (auto takenOut = rewriteStore (unreadable ? std::string_view() : std::string_view (stored.text), keysTakenOut (changes));
        takenOut && takenOut->changed && fitsStoreFile (takenOut->text))
        replace (takenOut->text);

    return NativeStoreWrite::failed;
}

NativeStoreValue checkNativeStoreValue (const juce::String& key, const juce::var& value)
{
    if (! value.isString() || ! isNativeStoreKey (key))
        return NativeStoreValue::refused;

    return value.toString().length() > maxNativeStoreValueLength ? NativeStoreValue::tooLong : NativeStoreValue::accepted;
}

bool writeNativeStoreValue (const juce::String& key, const juce::var& value, const juce::File& file)
{
    switch (checkNativeStoreValue (key, value))
    {
        case NativeStoreValue::refused:
            return false;
        case NativeStoreValue::tooLong:
            writeNativeStore (file, { { key, juce::var() } });
            return false;
        case NativeStoreValue::accepted:
            break;
    }

    return writeNativeStore (file, { { key, value } }) == NativeStoreWrite::written;
}

juce::String nativeStoreScript (const juce::File& file, const NativeStoreChanges& waiting)
{
    // The page's settings: members under a store key whose last value is a string, with the accepted
    // writes still waiting over them. A store member takes at least 16 bytes of the file.
    const auto stored = loadStoreText (file);
    SettingList settings (stored.text, stored.text.size() / 16 + waiting.size());
    std::string spelled;

    if (stored.kind == StoreText::Kind::store
        && ! forEachStoreMember (stored.text, [&] (const qm::json::MemberText& member)
        {
            if (const auto key = keyOf (member, spelled); isStoreKey (key))
                settings.add (key, member.value);
        }))
        settings = SettingList (stored.text, waiting.size());

    for (const auto& [key, value] : waiting)
        if (const auto utf8 = key.toStdString(); isStoreKey (utf8))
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
