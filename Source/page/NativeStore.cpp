#include "NativeStore.h"

#include "FileReplace.h"
#include "util/JsonObjectText.h"
#include "util/JsonReader.h"
#include "util/JsonText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// A member's key as text; empty for a key the reader refuses. A key without escapes is its literal's
// inside (the text is valid UTF-8 already), so a file of very many members is not parsed once per key.
juce::String keyOf (const qm::json::MemberText& member)
{
    const auto inside = member.key.substr (1, member.key.size() - 2);

    if (inside.find ('\\') == std::string_view::npos)
        return juce::String::fromUTF8 (inside.data(), (int) inside.size());

    return qm::json::parse (member.key).toString();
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
bool applyChanges (std::vector<std::pair<std::string, std::string>>& members, std::vector<juce::String>& keys,
                   const NativeStoreChanges& changes)
{
    bool changed = false;

    for (const auto& [key, value] : changes)
    {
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
            members.emplace_back (toJsonUtf8 (key), valueText);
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
            if (const auto key = keyOf (member); key.isNotEmpty())
                if (const auto value = qm::json::parse (member.value); ! value.isVoid())
                    object->setProperty (key, value);

    return store;
}

bool isNativeStoreKey (const juce::String& key)
{
    return key.startsWith ("quillmere-") && key.length() <= 64
           && key.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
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
    std::vector<juce::String> keys;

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

bool writeNativeStoreValue (const juce::String& key, const juce::var& value, const juce::File& file)
{
    if (! value.isString() || ! isNativeStoreKey (key))
        return false;

    // The page keeps a longer value in its own storage, but at the next opening of the window an
    // older copy here would win over it. Dropping that copy lets the page's newer one stand.
    if (value.toString().length() > maxNativeStoreValueLength)
    {
        writeNativeStore (file, { { key, juce::var() } });
        return false;
    }

    return writeNativeStore (file, { { key, value } }) == NativeStoreWrite::written;
}

juce::String nativeStoreScript (const juce::File& file, const NativeStoreChanges& waiting)
{
    // The page's settings in file order, a repeated key in its first place with its last value. Only
    // members under a store key whose text is a string are decoded, so foreign members cost no more
    // than the scan that found them, however many there are.
    std::vector<std::pair<juce::String, juce::var>> settings;
    std::unordered_map<juce::String, size_t> placeOf;

    const auto set = [&] (const juce::String& key, const juce::var& value)
    {
        const auto [at, added] = placeOf.try_emplace (key, settings.size());

        if (added)
            settings.emplace_back (key, value);
        else
            settings[at->second].second = value;
    };

    if (const auto text = loadStoreText (file); text.kind == StoreText::Kind::store)
        for (const auto& member : text.members)
            if (member.value.front() == '"')
                if (const auto key = keyOf (member); isNativeStoreKey (key))
                    set (key, qm::json::parse (member.value));

    for (const auto& [key, value] : waiting)
        set (key, value);

    const JsonTextOptions options { .oneLine = true, .asciiOnly = true };
    juce::MemoryOutputStream script;
    script << "window.QM_NATIVE_STORE = {";
    bool first = true;

    for (const auto& [key, value] : settings)
    {
        if (! value.isString())
            continue; // a waiting removal

        script << (first ? "" : ",") << toJsonText (key, options) << ":" << toJsonText (value, options);
        first = false;
    }

    script << "};";
    return script.toString();
}
