#pragma once

#include <string>
#include <string_view>

// What one message from the page may cost the plug-in (qm::frames::maxPageMessageBytes and
// maxPageMessageElements in webview/FrameFormat.h), checked before the message is handed on, and
// what a native call over that becomes. Neither reads the message as JSON: a scan that only tells
// strings from the rest takes time in proportion to the message's length and no memory, whatever
// the message holds. The plug-in reads what it is handed strictly.

// Whether the message is within both bounds. Its elements are counted as the commas, brackets and
// braces that open outside strings, plus one: never fewer than the values a JSON text holds.
bool isWithinPageMessageBounds (std::string_view message);

// The native call a message holds, [invokeEvent, {name, params, resultId}], as JSON text of the same
// call with no arguments: every native function answers that with its refusal, so a call refused for
// its size still ends. The name and the result id are copied as they are written (the last of each,
// under keys written without escapes, as the page writes them), and must be a string and a number of
// at most 256 bytes each; the call made of them is checked as strict JSON. Empty when the message
// holds no such call.
std::string callWithoutArguments (std::string_view message);
