#include "NativeStore.h"

#include "FileReplace.h"
#include "NativeStoreFile.h"
#include "NativeStoreKeys.h"
#include "NativeStoreLock.h"
#include "NativeStoreRewrite.h"

using namespace nativeStore;

NativeStoreWrite writeNativeStore (const juce::File& file, const NativeStoreChanges& changes, std::chrono::milliseconds lockWait)
{
    const NativeStoreLock lock (file, lockWait);

    if (lock.state != NativeStoreLock::State::locked)
        return lock.state == NativeStoreLock::State::busy ? NativeStoreWrite::busy : NativeStoreWrite::failed;

    const auto stored = loadFileText (file);

    if (stored.kind == FileText::Kind::untouchable)
        return NativeStoreWrite::failed;

    auto rewritten = stored.kind == FileText::Kind::store ? rewrite (stored.text, changes) : std::nullopt;
    const bool unreadable = ! rewritten.has_value();

    if (unreadable)
        rewritten = rewrite ({}, changes);

    if (! rewritten->changed)
        return NativeStoreWrite::written;

    const auto replace = [&] (const std::string& text)
    {
        return (! unreadable || setAside (file)) && replaceFileContent (file, text.data(), text.size());
    };

    if (fitsFile (rewritten->text))
        return replace (rewritten->text) ? NativeStoreWrite::written : NativeStoreWrite::failed;

    // A write refused for room still takes the older values of the keys it sets out, as a value too
    // long does: the page keeps the newer value in its own storage, which an older one in the file
    // would otherwise hide at the next opening.
    if (auto takenOut = rewrite (unreadable ? std::string_view() : std::string_view (stored.text), keysTakenOut (changes));
        takenOut && takenOut->changed && fitsFile (takenOut->text))
        replace (takenOut->text);

    return NativeStoreWrite::failed;
}

NativeStoreValue checkNativeStoreValue (const juce::String& key, const juce::var& value)
{
    if (! value.isString() || ! isStoreKey (key.toStdString()))
        return NativeStoreValue::refused;

    return value.toString().length() > maxNativeStoreValueLength ? NativeStoreValue::tooLong : NativeStoreValue::accepted;
}
