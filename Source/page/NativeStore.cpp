#include "NativeStore.h"

#include "FileReplace.h"
#include "util/JsonObjectText.h"
#include "util/JsonReader.h"
#include "util/JsonText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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

// The settings file as read: its text and its members as they stand in it.
struct StoreText
{
    enum class Kind
    {
        store,      // missing, white space only, or one JSON object: members holds its members
        unreadable, // a regular file too large or not one JSON object
        untouchable // not a regular file, or not one this user may read
    };

    Kind kind = Kind::store;
    std::string text;
    std::vector<qm::json::MemberText> members;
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
            return { StoreText::Kind::untouchable, {}, {} };
        }

        if (got == 0)
            break;

        done += (size_t) got;

        if (done == store.text.size() && done <= limit)
            store.text.resize (std::min (limit + 1, done * 2));
    }

    ::close (fd);

    if (done > limit)
        return { StoreText::Kind::unreadable, {}, {} };

    store.text.resize (done);

    if (store.text.find_first_not_of (" \t\r\n") == std::string::npos)
        return store;

    if (auto members = qm::json::objectMembers (store.text))
        store.members = std::move (*members);
    else
        store.kind = StoreText::Kind::unreadable;

    return store;
}

// A member's key as UTF-8; empty for a key the reader refuses. A key without escapes is its literal's
// inside (the text is valid UTF-8 already), so a file of very many members is not parsed once per key.
std::string keyOf (const qm::json::MemberText& member)
{
    const auto inside = member.key.substr (1, member.key.size() - 2);

    if (inside.find ('\\') == std::string_view::npos)
        return std::string (inside);

    return qm::json::parse (member.key).toString().toStdString();
}

// "quillmere-" then lower-case letters, digits and "-", 64 characters at most.
bool isStoreKey (std::string_view key)
{
    return key.starts_with ("quillmere-") && key.size() <= 64
           && key.find_first_not_of ("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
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

// The store's text in the multi-line form, each member as "key": value on a line of its own.
std::string storeText (const std::vector<std::pair<std::string, std::string>>& members)
{
    if (members.empty())
        return "{}";

    std::string out = "{";

    for (size_t i = 0; i < members.size(); ++i)
        out.append (i > 0 ? ",\n  " : "\n  ").append (members[i].first).append (": ").append (members[i].second);

    return out + "\n}";
}

// Applies the changes to the members: a key's first place takes its new value and later places of
// the same key go, a new key goes last, a void value takes the key out. False when nothing changed.
bool applyChanges (std::vector<std::pair<std::string, std::string>>& members, std::vector<std::string>& keys,
                   const NativeStoreChanges& changes)
{
    bool changed = false;

    for (const auto& [change, value] : changes)
    {
        const auto key = change.toStdString();
        const auto valueText = value.isVoid() ? std::string() : toJsonUtf8 (value);
        bool placed = value.isVoid();

        for (size_t i = 0; i < members.size();)
        {
            if (keys[i] != key)
            {
                ++i;
                continue;
            }

            if (! placed)
            {
                changed = changed || members[i].second != valueText;
                members[i].second = valueText;
                placed = true;
                ++i;
                continue;
            }

            members.erase (members.begin() + (std::ptrdiff_t) i);
            keys.erase (keys.begin() + (std::ptrdiff_t) i);
            changed = true;
        }

        if (! placed)
        {
            members.emplace_back (toJsonUtf8 (change), valueText);
            keys.push_back (key);
            changed = true;
        }
    }

    return changed;
}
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
    auto* object = new juce::DynamicObject();
    const juce::var store (object);
    const auto text = loadStoreText (file);

    if (text.kind == StoreText::Kind::store)
        for (const auto& member : text.members)
            if (const auto key = keyOf (member); ! key.empty())
                if (const auto value = qm::json::parse (member.value); ! value.isVoid())
                    object->setProperty (juce::String::fromUTF8 (key.data(), (int) key.size()), value);

    return store;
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

    auto read = loadStoreText (file);

    if (read.kind == StoreText::Kind::untouchable)
        return NativeStoreWrite::failed;

    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> keys;

    for (const auto& member : read.members)
    {
        members.emplace_back (member.key, member.value);
        keys.push_back (keyOf (member));
    }

    if (! applyChanges (members, keys, changes))
        return NativeStoreWrite::written;

    if (read.kind == StoreText::Kind::unreadable && ! setAside (file))
        return NativeStoreWrite::failed;

    const auto text = storeText (members);
    return replaceFileContent (file, text.data(), text.size()) ? NativeStoreWrite::written : NativeStoreWrite::failed;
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
    // writes still waiting over them. Their values are read together as one array, and repeated keys are
    // found by sorting, so a file of very many members costs little more than the scan that found them.
    struct Setting
    {
        std::string_view key;
        size_t place;          // where the key first stands
        std::string_view text; // its last value's text, or
        juce::var value;       // a waiting write's value (void to take the key out)
    };

    const auto text = loadStoreText (file);
    std::deque<std::string> decodedKeys; // keys written with escapes, and the waiting writes' keys
    std::vector<Setting> settings;
    settings.reserve (text.members.size() + waiting.size());

    if (text.kind == StoreText::Kind::store)
        for (const auto& member : text.members)
        {
            auto key = member.key.substr (1, member.key.size() - 2);

            if (key.find ('\\') != std::string_view::npos)
                key = decodedKeys.emplace_back (keyOf (member));

            if (isStoreKey (key))
                settings.push_back ({ key, settings.size(), member.value, {} });
        }

    for (const auto& [key, value] : waiting)
        settings.push_back ({ decodedKeys.emplace_back (key.toStdString()), settings.size(), {}, value });

    // Each key once, in its first place, with its last value.
    std::stable_sort (settings.begin(), settings.end(), [] (const auto& a, const auto& b) { return a.key < b.key; });
    size_t kept = 0;

    for (size_t i = 0; i < settings.size(); ++kept)
    {
        auto last = i;
        while (last + 1 < settings.size() && settings[last + 1].key == settings[i].key)
            ++last;

        const auto place = settings[i].place;
        settings[kept] = std::move (settings[last]);
        settings[kept].place = place;
        i = last + 1;
    }

    settings.resize (kept);
    std::sort (settings.begin(), settings.end(), [] (const auto& a, const auto& b) { return a.place < b.place; });

    const auto isString = [] (const Setting& setting) { return setting.text.starts_with ('"'); };
    std::string array = "[";
    for (const auto& setting : settings)
        if (isString (setting))
            array.append (array.size() > 1 ? "," : "").append (setting.text);
    array += "]";

    const qm::json::Document document { std::string_view (array) };
    simdjson::dom::array read;

    if (document.root() && document.root()->get_array().get (read) == simdjson::SUCCESS)
    {
        auto next = read.begin();
        for (auto& setting : settings)
            if (isString (setting) && next != read.end())
                setting.value = qm::json::toVar (*next), ++next;
    }

    std::string script = "window.QM_NATIVE_STORE = {";
    bool first = true;

    for (const auto& setting : settings)
    {
        if (! setting.value.isString())
            continue; // taken out by a waiting write

        // A store key is plain ASCII that needs no escape.
        script.append (first ? "\"" : ",\"").append (setting.key).append ("\":");
        appendJsonUtf8 (script, setting.value, { .oneLine = true, .asciiOnly = true });
        first = false;
    }

    script += "};";
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}
