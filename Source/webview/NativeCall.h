#pragma once

#include "FrameFormat.h"
#include "PageMessage.h"
#include "util/JsonReader.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

// One call of a native function as the page emits it: the JSON text of
// [invokeEvent, {name, params, resultId}], read from the reader's elements. Only the arguments become
// framework variants, as the functions take them; nothing else of the message is made into the
// framework's pooled names, and a message is read only within what one may cost, so that reading
// one costs time in proportion to its length. Keys are compared whole: one holding U+0000 is never
// taken for another.
struct NativeCall
{
    juce::String name;
    juce::var resultId;
    juce::Array<juce::var> arguments;
};

namespace nativeCall
{
// Whether a text in the value, or in anything it holds, holds U+0000: the framework's texts end
// there, so such a text could only arrive cut.
inline bool holdsU0000 (simdjson::dom::element value)
{
    if (std::string_view text; value.get_string().get (text) == simdjson::SUCCESS)
        return text.find ('\0') != std::string_view::npos;

    if (simdjson::dom::object fields; value.get_object().get (fields) == simdjson::SUCCESS)
    {
        for (const auto field : fields)
            if (holdsU0000 (field.value))
                return true;
    }
    else if (simdjson::dom::array items; value.get_array().get (items) == simdjson::SUCCESS)
    {
        for (const auto item : items)
            if (holdsU0000 (item))
                return true;
    }

    return false;
}
} // namespace nativeCall

// The call a message holds; nothing when it is no call of that shape (no JSON, another event, a name
// that is not text, arguments that are not an array, a result id that is not a number), or when it
// costs more than a page message may (PageMessage.h: the helper hands on such a call without its
// arguments, so only a helper gone wrong sends one). Arguments holding a text with U+0000 reach the
// function as no arguments at all, which it refuses as a call that lacks them: whole or not at all.
inline std::optional<NativeCall> readNativeCall (std::string_view message)
{
    if (! isWithinPageMessageBounds (message))
        return std::nullopt;

    using qm::json::member;

    const qm::json::Document document (message);
    simdjson::dom::array event;
    std::string_view eventId, name;
    simdjson::dom::array params;

    if (! document.root() || document.root()->get_array().get (event) != simdjson::SUCCESS || event.size() != 2
        || event.at (0).get_string().get (eventId) != simdjson::SUCCESS || eventId != qm::frames::invokeEvent)
        return std::nullopt;

    const auto payload = event.at (1).value_unsafe();
    const auto nameElement = member (payload, "name");
    const auto paramsElement = member (payload, "params");
    const auto resultId = member (payload, "resultId");

    if (! nameElement || nameElement->get_string().get (name) != simdjson::SUCCESS || ! paramsElement
        || paramsElement->get_array().get (params) != simdjson::SUCCESS || ! resultId || ! resultId->is_number())
        return std::nullopt;

    NativeCall call { juce::String::fromUTF8 (name.data(), (int) name.size()), qm::json::toVar (*resultId), {} };

    // A name holding U+0000 names no function: the framework's string would end there.
    if (name.find ('\0') != std::string_view::npos)
        call.name = {};

    if (! nativeCall::holdsU0000 (*paramsElement))
        for (const auto item : params)
            call.arguments.add (qm::json::toVar (item));

    return call;
}
