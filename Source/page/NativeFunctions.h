#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

class PageControls;

// The functions the page calls by name through the web view's bridge. Each takes the call's
// arguments and a completion, which it calls at most once with the answer.
using NativeFunctionCompletion = std::function<void (juce::var result)>;
using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion)>;
using NativeFunctionList = std::vector<std::pair<juce::Identifier, NativeFunction>>;

// The functions that reach outside the plug-in for the page: the window provides the drag and the
// two dialogs; opening an address is the system's opener unless a test puts something in its place.
struct OutsideActions
{
    NativeFunction startDrag;                       // qmStartDrag
    NativeFunction saveFile;                        // qmSaveFile
    NativeFunction pickKit;                         // qmPickKit
    std::function<void (const juce::String&)> openSecureUrl; // what qmOpenUrl does with an https address
};

// The position object of "qmPos" and qmGetPos: {tick, playing, host, bpm}, read afresh.
juce::var positionObject (const PageControls& processor);

// All fourteen native functions in the order the page's bridge registers them; qmStoreSet, the
// last, writes to nativeStoreFile().
NativeFunctionList nativeFunctions (PageControls& processor, OutsideActions outside);

// The release-all live event the window queues as it closes, after switching pad learning off.
void releasePageHolds (PageControls& processor);
