#include "NativeStore.h"

#include "FileReplace.h"
#include "JsonText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// Holds an exclusive lock on "<settings file>.lock" for as long as it lives. A lock that cannot be
// taken (no lock file, a file system without locks) is skipped: the write still goes ahead.
class StoreWriteLock
{
public:
    explicit StoreWriteLock (const juce::File& file)
        : fd (::open ((file.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd >= 0)
            while (::flock (fd, LOCK_EX) != 0 && errno == EINTR) {}
    }

    ~StoreWriteLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    StoreWriteLock (const StoreWriteLock&) = delete;
    StoreWriteLock& operator= (const StoreWriteLock&) = delete;

private:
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
    const auto parsed = juce::JSON::parse (file.existsAsFile() ? file.loadFileAsString() : juce::String());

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
