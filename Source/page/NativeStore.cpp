#include "NativeStore.h"

#include "FileReplace.h"
#include "util/JsonReader.h"
#include "util/JsonText.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// Holds the store's write lock for as long as it lives: first the process's own turn, then an
// exclusive lock on "<settings file>.lock" for writers in other processes. Within one process every
// write comes from the message thread, so the own turn is only ever waited for by other threads, for
// as long as a write takes. A writer in another process holds the file lock for a few milliseconds;
// one that holds it longer (a stuck process) must not freeze the interface, so that wait is bounded
// and the write then fails. A lock file that cannot be locked at all (none could be made, a
// file system without locks) is skipped: the write still goes ahead.
class StoreWriteLock
{
public:
    explicit StoreWriteLock (const juce::File& file)
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + maxWait;
        fd = ::open ((file.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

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

    static constexpr auto maxWait = std::chrono::milliseconds (40);

private:
    static inline std::mutex ownTurn;
    const std::scoped_lock<std::mutex> turn { ownTurn };
    int fd = -1;
};

// Replaces the whole file with the store in the multi-line form.
bool replaceStore (const juce::File& file, const juce::var& store)
{
    const auto text = toJsonUtf8 (store);
    return replaceFileContent (file, text.data(), text.size());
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
    const auto parsed = qm::json::parse (file.existsAsFile() ? file.loadFileAsString() : juce::String());

    if (parsed.getDynamicObject() != nullptr)
        return parsed;

    return new juce::DynamicObject();
}

bool isNativeStoreKey (const juce::String& key)
{
    return key.startsWith ("quillmere-") && key.length() <= 64
           && key.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

bool writeNativeStoreValue (const juce::String& key, const juce::var& value, const juce::File& file)
{
    if (! value.isString() || ! isNativeStoreKey (key))
        return false;

    const bool tooLong = value.toString().length() > maxNativeStoreValueLength;
    const StoreWriteLock lock (file);

    if (! lock.locked)
        return false;

    auto store = readNativeStore (file);
    auto* properties = store.getDynamicObject();

    if (tooLong)
    {
        // The page keeps the longer value in its own storage, but at the next opening of the window
        // an older copy here would win over it. Dropping that copy lets the page's newer one stand.
        if (properties->hasProperty (key))
        {
            properties->removeProperty (key);
            replaceStore (file, store);
        }

        return false;
    }

    properties->setProperty (key, value);
    return replaceStore (file, store);
}

juce::String nativeStoreScript (const juce::File& file)
{
    const auto store = readNativeStore (file);
    auto* copy = new juce::DynamicObject();
    const juce::var filtered (copy);

    for (const auto& property : store.getDynamicObject()->getProperties())
        if (isNativeStoreKey (property.name.toString()) && property.value.isString())
            copy->setProperty (property.name, property.value);

    return "window.QM_NATIVE_STORE = " + toJsonText (filtered, { .oneLine = true, .asciiOnly = true }) + ";";
}
