// The page's calls of native functions as the web view reads them from its messages: only the
// arguments become framework values, keys are compared whole, a message that costs more than one may
// is not read, and arguments holding a text they could only cut reach the function as none.

#include "webview/NativeCall.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string call (const std::string& payload) { return "[\"__juce__invoke\"," + payload + "]"; }
} // namespace

TEST (NativeCall, TheNameParamsAndResultIdAreReadFromTheMessage)
{
    const auto read = readNativeCall (call (R"({"name":"echo","params":[1,"two",{"three":[3,3.5]},null,true],"resultId":7})"));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->name, "echo");
    EXPECT_EQ ((int) read->resultId, 7);
    ASSERT_EQ (read->arguments.size(), 5);
    EXPECT_EQ (juce::JSON::toString (juce::var (read->arguments), true), R"([1, "two", {"three": [3, 3.5]}, null, true])");

    // Not a call of that shape: nothing.
    const std::string notCalls[] = {
        "",
        "[\"__juce__invoke\"]",
        "[\"__juce__complete\",{\"name\":\"echo\",\"params\":[],\"resultId\":1}]",
        call (R"({"name":5,"params":[],"resultId":1})"),
        call (R"({"name":"echo","params":{},"resultId":1})"),
        call (R"({"name":"echo","params":[],"resultId":"1"})"),
        call (R"({"name":"echo","params":[]})"),
        call (R"(["echo",[],1])"),
        call (R"({"name":"echo","params":[],"resultId":1})") + "x",
    };
    for (const auto& text : notCalls)
        EXPECT_FALSE (readNativeCall (text).has_value()) << text;
}

// A key holding U+0000 is a key of its own: it neither names the call nor hides the real name,
// in either order, and a name holding one names no function.
TEST (NativeCall, AKeyHoldingU0000IsNeverTakenForAnother)
{
    const std::string payloads[] = {
        R"({"name\u0000":"qmStoreSet","name":"qmGetPos","params":[],"resultId":1})",
        R"({"name":"qmGetPos","name\u0000":"qmStoreSet","params":[],"resultId":1})",
        R"({"name":"qmGetPos","params\u0000":["quillmere-a","x"],"params":[],"resultId":1})",
    };
    for (const auto& payload : payloads)
    {
        const auto read = readNativeCall (call (payload));
        ASSERT_TRUE (read.has_value()) << payload;
        EXPECT_EQ (read->name, "qmGetPos") << payload;
        EXPECT_TRUE (read->arguments.isEmpty()) << payload;
    }

    const auto cut = readNativeCall (call (R"({"name":"qmGetPos\u0000x","params":[],"resultId":1})"));
    ASSERT_TRUE (cut.has_value());
    EXPECT_EQ (cut->name, "") << "names no function";

    const auto argument = readNativeCall (call (R"({"name":"echo","params":[{"a":1,"a\u0000b":2}],"resultId":1})"));
    ASSERT_TRUE (argument.has_value());
    EXPECT_EQ (juce::JSON::toString (argument->arguments[0], true), R"({"a": 1})") << "the key the framework cannot name is left out";
}

// A message that costs more than a page message may is not read at all (the helper hands on such a
// call without its arguments); arguments holding a text with U+0000 reach the function as none:
// whole or not at all, never cut.
TEST (NativeCall, AMessageOverTheBoundsIsNotReadAndArgumentsHoldingU0000AreNone)
{
    const auto membersOf = [] (size_t n)
    {
        std::string s = "{";
        for (size_t i = 0; i < n; ++i)
            s += std::string (i ? "," : "") + "\"k" + std::to_string (i) + "\":" + std::to_string (i);
        return s + "}";
    };
    const auto itemsOf = [] (size_t n)
    {
        std::string s = "[";
        for (size_t i = 0; i < n; ++i)
            s += std::string (i ? "," : "") + "0";
        return s + "]";
    };
    // Beside its arguments a call holds six elements: the message, its id, the payload, the name, the
    // arguments' array and the result id.
    const auto bound = qm::frames::maxPageMessageElements;
    // A call with one text argument of so many bytes that the message has `bytes` bytes.
    const auto callOfBytes = [] (size_t bytes)
    {
        const std::string head = R"(["__juce__invoke",{"name":"echo","params":[")", tail = R"("],"resultId":1}])";
        return head + std::string (bytes - head.size() - tail.size(), 'x') + tail;
    };

    struct Case
    {
        std::string message;
        int arguments; // -1: no call read
    };
    const Case cases[] = {
        { call ("{\"name\":\"echo\",\"params\":" + itemsOf (bound - 6) + ",\"resultId\":1}"), int (bound - 6) },
        { call ("{\"name\":\"echo\",\"params\":" + itemsOf (bound - 5) + ",\"resultId\":1}"), -1 },
        { call ("{\"name\":\"echo\",\"params\":[\"x\"," + membersOf (bound - 8) + "],\"resultId\":1}"), 2 },
        { call ("{\"name\":\"echo\",\"params\":[\"x\"," + membersOf (bound - 7) + "],\"resultId\":1}"), -1 },
        { call ("{\"name\":\"echo\",\"params\":[[[{\"a\":" + membersOf (bound) + "}]]],\"resultId\":1}"), -1 },
        { callOfBytes (qm::frames::maxPageMessageBytes), 1 },
        { callOfBytes (qm::frames::maxPageMessageBytes + 1), -1 },
        { call (R"({"name":"echo","params":["a\u0000b"],"resultId":1})"), 0 },
        { call (R"({"name":"echo","params":["x",{"k":["a\u0000"]}],"resultId":1})"), 0 },
        { call (R"({"name":"echo","params":["\u0000"],"resultId":1})"), 0 },
        { call (R"({"name":"echo","params":["a\u0001b","a\\u0000b"],"resultId":1})"), 2 },
    };
    for (const auto& c : cases)
    {
        const auto read = readNativeCall (c.message);
        ASSERT_EQ (read.has_value(), c.arguments >= 0) << c.message.substr (0, 80);

        if (read)
        {
            EXPECT_EQ (read->arguments.size(), c.arguments) << c.message.substr (0, 80);
            EXPECT_EQ (read->name, "echo");
        }
    }
}
