// What the helper hands on of the page's messages: those within what one may cost go on as they are,
// the largest song among them; a native call over that goes on as its call without arguments, made
// only of what was written in it, and always as strict JSON.

#include "song/Song.h"
#include "webview/FrameFormat.h"
#include "webview/PageMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string call (const std::string& payload) { return "[\"__juce__invoke\"," + payload + "]"; }

std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    text.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// [0,0,...] with `items` items: as many elements as items, and one for the array.
std::string zeros (size_t items) { return "[0" + repeated (",0", items - 1) + "]"; }
} // namespace

TEST (PageMessage, TheLargestSongGoesOnAndTheBoundsHoldForBytesAndElements)
{
    // A song text of the largest size kept, every character of it one that takes two bytes in a JSON
    // string, as the page sends it.
    std::string escapedSong (2 * qm::maxSongTextBytes, '\\');
    for (size_t i = 1; i < escapedSong.size(); i += 2)
        escapedSong[i] = '"';
    const auto song = call (R"({"name":"qmSetSong","params":[")" + escapedSong + R"("],"resultId":12})");
    EXPECT_TRUE (isWithinPageMessageBounds (song));

    const auto bound = qm::frames::maxPageMessageElements;
    const auto filler = [] (size_t bytes) { return "[\"" + std::string (bytes - 4, 'x') + "\"]"; };

    struct Case
    {
        const char* what;
        std::string message;
        bool within;
    };
    const Case cases[] = {
        { "as many bytes as the bound", filler (qm::frames::maxPageMessageBytes), true },
        { "a byte more", filler (qm::frames::maxPageMessageBytes + 1), false },
        { "as many elements as the bound", zeros (bound - 1), true },
        { "an element more", zeros (bound), false },
        { "empty arrays", "[" + repeated ("[],", bound / 2) + "[]]", false },
        { "many keys", "{\"k\":0" + repeated (",\"k\":0", bound) + "}", false },
        { "commas in a string", "[\"" + std::string (100000, ',') + "\"]", true },
        { "commas after an escaped quotation mark", "[\"\\\"" + std::string (100000, ',') + "\"]", true },
        { "commas after an escaped backslash", "[\"\\\\\"" + std::string (100000, ',') + "\"]", false },
        { "a string that never ends", "[\"" + std::string (100000, ',') , true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isWithinPageMessageBounds (c.message), c.within) << c.what;
}

TEST (PageMessage, ACallOverTheBoundsGoesOnWithoutItsArguments)
{
    const auto params = "\"params\":" + zeros (1000);

    struct Case
    {
        std::string message;
        std::string reduced;
    };
    const Case cases[] = {
        { call (R"({"name":"qmSetSong",)" + params + R"(,"resultId":7})"),
          call (R"({"name":"qmSetSong","params":[],"resultId":7})") },
        // Numbers as they were written: one beyond 64 bits, an exponent, a fraction.
        { call (R"({"name":"echo",)" + params + R"(,"resultId":10000000000000000000})"),
          call (R"({"name":"echo","params":[],"resultId":10000000000000000000})") },
        { call (R"({"resultId":1e19,"name":"echo",)" + params + "}"),
          call (R"({"name":"echo","params":[],"resultId":1e19})") },
        { call (R"({"name":"echo",)" + params + R"(,"resultId":-0.5})"),
          call (R"({"name":"echo","params":[],"resultId":-0.5})") },
        // Names as they were written, escapes and all; the last of a repeated key.
        { call (R"({"name":"qm\u0053et\"Song",)" + params + R"(,"resultId":3})"),
          call (R"({"name":"qm\u0053et\"Song","params":[],"resultId":3})") },
        { call (R"({"name":"a","resultId":1,"name":"b",)" + params + R"(,"resultId":2})"),
          call (R"({"name":"b","params":[],"resultId":2})") },
        { " [ \"__juce__invoke\" , { \"name\" : \"echo\" , \"params\" : [ \"]}\" ] , \"resultId\" : 4 } ] \n",
          call (R"({"name":"echo","params":[],"resultId":4})") },
        // No call whose name and id can be read: nothing goes on.
        { call (R"({"name":"echo",)" + params + "}"), "" },
        { call (R"({"name":5,)" + params + R"(,"resultId":1})"), "" },
        { call (R"({"name":"echo",)" + params + R"(,"resultId":"1"})"), "" },
        { call (R"({"name":"echo",)" + params + R"(,"resultId":1e+19.0})"), "" },
        { call (R"({"name":"echo",)" + params + R"(,"resultId":[1]})"), "" },
        { call (R"({"na\u006de":"echo",)" + params + R"(,"resultId":1})"), "" },
        { call (R"({"name":")" + std::string (300, 'x') + "\"," + params + R"(,"resultId":1})"), "" },
        { call (R"({"name":"echo",)" + params + R"(,"resultId":1})") + "x", "" },
        { call (R"({"name":"echo",)" + params), "" },
        { R"(["__juce__complete",{"name":"echo","params":[],"resultId":1}])", "" },
        { R"(["__juce__invoke",["echo",[],1]])", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (callWithoutArguments (c.message), c.reduced) << c.message.substr (0, 80);
}
