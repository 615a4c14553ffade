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
    if (! value.isString() || ! isNativeStoreKey (key) || value.toString().length() > maxNativeStoreValueLength)
        return false;

    const StoreWriteLock lock (file);
    auto store = readNativeStore (file);
    store.getDynamicObject()->setProperty (key, value);

    const auto text = toJsonText (store);
    return replaceFileContent (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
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
