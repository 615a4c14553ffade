// The page's calls of native functions as the web view reads them from its messages: only the
// arguments become framework values, keys are compared whole, and arguments too large for a page
// message, or holding a text they could only cut, reach the function as none.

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

// Arguments of more elements than a page message may hold, or holding a text with U+0000, reach the
// function as none: whole or not at all, never cut.
TEST (NativeCall, ArgumentsOverTheElementBoundOrHoldingU0000AreNone)
{
    const auto membersOf = [] (size_t n, size_t from = 0)
    {
        std::string s = "{";
        for (size_t i = 0; i < n; ++i)
            s += std::string (i ? "," : "") + "\"k" + std::to_string (from + i) + "\":" + std::to_string (i);
        return s + "}";
    };
    const auto itemsOf = [] (size_t n)
    {
        std::string s = "[";
        for (size_t i = 0; i < n; ++i)
            s += std::string (i ? "," : "") + "0";
        return s + "]";
    };
    // The arguments' own array counts one, and so does every value inside it.
    const auto bound = qm::frames::maxPageMessageElements;

    struct Case
    {
        std::string params;
        int arguments;
    };
    const Case cases[] = {
        { "[\"x\"," + membersOf (bound - 3) + "]", 2 },
        { "[\"x\"," + membersOf (bound - 2) + "]", 0 },
        { "[" + membersOf (bound / 2 - 2) + "," + membersOf (bound / 2 - 1, bound) + "]", 2 },
        { "[" + membersOf (bound / 2 - 1) + "," + membersOf (bound / 2 - 1, bound) + "]", 0 },
        { itemsOf (bound - 1), int (bound - 1) },
        { itemsOf (bound), 0 },
        { "[" + itemsOf (bound - 2) + "]", 1 },
        { "[" + itemsOf (bound - 1) + "]", 0 },
        { "[[[{\"a\":" + membersOf (bound) + "}]]]", 0 },
        { R"(["a\u0000b"])", 0 },
        { R"(["x",{"k":["a\u0000"]}])", 0 },
        { R"(["\u0000"])", 0 },
        { R"(["a\u0001b","a\\u0000b"])", 2 },
    };
    for (const auto& c : cases)
    {
        const auto read = readNativeCall (call ("{\"name\":\"echo\",\"params\":" + c.params + ",\"resultId\":1}"));
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->arguments.size(), c.arguments) << c.params.substr (0, 60);
        EXPECT_EQ (read->name, "echo");
    }
}
