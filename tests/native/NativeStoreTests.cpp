// The native settings store: key and value rules, whole-file writes that keep other keys and carry
// what they cannot use along, unreadable and special files, busy locks, and the store script the
// page gets.

#include "page/NativeStore.h"
#include "page/NativeStoreWriter.h"
#include "SyscallFilter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace
{
struct StoreFolder : ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File file = folder.getChildFile ("page-settings.json");

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::var stored() const { return juce::JSON::parse (file.loadFileAsString()); }

    // One setting written as the window writes it, through a writer of its own: with no other writer
    // holding the lock, the answer comes before set returns.
    static bool set (const juce::String& key, const juce::var& value, const juce::File& to)
    {
        std::optional<bool> answer;
        NativeStoreWriter writer ([&] { return to; });
        writer.set (key, value, [&] (bool written) { answer = written; });
        EXPECT_TRUE (answer.has_value()) << "unanswered write of " << key;
        return answer.value_or (false);
    }

    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }
};

juce::String repeated (const juce::String& text, int times)
{
    return juce::String::repeatedString (text, times);
}

// The JSON between "window.QM_NATIVE_STORE = " and the final ";".
juce::String scriptJson (const juce::String& script)
{
    const juce::String start ("window.QM_NATIVE_STORE = ");
    EXPECT_TRUE (script.startsWith (start));
    EXPECT_TRUE (script.endsWith (";"));
    return script.substring (start.length(), script.length() - 1);
}
} // namespace

TEST_F (StoreFolder, KeyRules)
{
    const juce::String longest = "quillmere-" + repeated ("a", 54);
    const struct { juce::String key; bool accepted; } cases[] = {
        { "quillmere-plugin-out", true },
        { longest, true },
        { longest + "a", false },
        { "quillmere-", true },
        { "quillmere-0-9-z", true },
        { "Quillmere-plugin", false },
        { "quillmere-Plugin", false },
        { "quillmere-plug in", false },
        { "quillmere-plug.in", false },
        { "quillmere-plug_in", false },
        { "quillmere-plügin", false },
        { "plugin-out", false },
        { "xquillmere-a", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        file.deleteFile();
        EXPECT_EQ (set (c.key, "v", file), c.accepted) << c.key;
        EXPECT_EQ (file.existsAsFile(), c.accepted) << c.key;

        // The script takes a key from the file under the same rules.
        ASSERT_TRUE (file.replaceWithText ("{\"" + c.key + "\":\"v\"}"));
        EXPECT_EQ (scriptJson (nativeStoreScript (file)), c.accepted ? "{\"" + c.key + "\":\"v\"}" : "{}") << c.key;
    }
}

TEST_F (StoreFolder, ValueRules)
{
    const struct { const char* what; juce::var value; bool accepted; } cases[] = {
        { "65,536 characters", repeated ("x", 65536), true },
        { "65,537 characters", repeated ("x", 65537), false },
        { "65,536 two-byte letters", repeated (juce::String::charToString ((juce::juce_wchar) 0xe9), 65536), true },
        { "empty text", juce::String(), true },
        { "number", 5, false },
        { "double", 0.5, false },
        { "boolean", true, false },
        { "null", juce::var(), false },
        { "object", new juce::DynamicObject(), false },
        { "array", juce::Array<juce::var> { "a" }, false },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText ("{\"quillmere-keep\": \"old\"}"));
        EXPECT_EQ (set ("quillmere-value", c.value, file), c.accepted) << c.what;

        if (c.accepted)
            EXPECT_EQ (stored()["quillmere-value"].toString(), c.value.toString()) << c.what;
        else
            EXPECT_EQ (file.loadFileAsString(), "{\"quillmere-keep\": \"old\"}") << c.what;
    }
}

// The page keeps a value too long for the file in its own storage; an older copy left in the file
// would win over it at the next opening of the window, so the refusal takes that copy out.
TEST_F (StoreFolder, ATooLongValueTakesTheOlderCopyOutOfTheFile)
{
    const juce::String before = R"({"quillmere-kits": "older", "quillmere-keep": "1"})";
    const struct { const char* what; juce::var value; bool accepted; const char* script; } cases[] = {
        { "a number", 5, false, R"({"quillmere-kits":"older","quillmere-keep":"1"})" },
        { "65,536 characters", repeated ("x", 65536), true, nullptr },
        { "65,537 characters", repeated ("x", 65537), false, R"({"quillmere-keep":"1"})" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (before));
        EXPECT_EQ (set ("quillmere-kits", c.value, file), c.accepted) << c.what;

        if (c.accepted)
            EXPECT_EQ (stored()["quillmere-kits"].toString(), c.value.toString()) << c.what;
        else
            EXPECT_EQ (scriptJson (nativeStoreScript (file)), c.script) << c.what;
    }

    file.deleteFile();
    EXPECT_FALSE (set ("quillmere-kits", repeated ("x", 65537), file));
    EXPECT_FALSE (file.exists()) << "with no older copy there is nothing to write";
}

TEST_F (StoreFolder, AWriteKeepsEveryOtherPropertyInItsPlace)
{
    ASSERT_TRUE (file.replaceWithText (R"({"quillmere-a": "1", "Foreign Key": [1, {"x": 2}], "quillmere-b": "2", "quillmere-n": 7})"));

    ASSERT_TRUE (set ("quillmere-a", "changed", file));
    ASSERT_TRUE (set ("quillmere-new", "added", file));

    const auto store = stored();
    const auto& properties = store.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 5);
    EXPECT_EQ (properties.getName (0).toString(), "quillmere-a");
    EXPECT_EQ (properties.getName (1).toString(), "Foreign Key");
    EXPECT_EQ (properties.getName (4).toString(), "quillmere-new");
    EXPECT_EQ (store["quillmere-a"].toString(), "changed");
    EXPECT_EQ (store["quillmere-b"].toString(), "2");
    EXPECT_EQ ((int) store["quillmere-n"], 7);
    EXPECT_EQ ((int) store["Foreign Key"][1]["x"], 2);
    EXPECT_TRUE (file.loadFileAsString().containsChar ('\n')) << "the file is written in the multi-line form";
}

// A write's changes in order, against what the file holds: each key the changes name is left once,
// in its first place, with its last value. A key the file has keeps its first place (even when a
// change took it out before another set it), a key the file lacks goes last in the order of its
// first change, a key whose last change takes it out goes from every place, and a write that
// changes nothing leaves the file as it was.
TEST_F (StoreFolder, AWritesChangesLandInTheirPlaces)
{
    const struct { const char* what; const char* file; NativeStoreChanges changes; const char* after; } cases[] = {
        { "a repeated key", R"({"quillmere-a":"1","x":2,"quillmere-a":"3"})", { { "quillmere-a", "n" } },
          "{\n  \"quillmere-a\": \"n\",\n  \"x\": 2\n}" },
        { "a key taken out", R"({"quillmere-a":"1","x":2,"quillmere-a":"3"})", { { "quillmere-a", juce::var() } }, "{\n  \"x\": 2\n}" },
        { "taken out, then set", R"({"quillmere-a":"1","x":2})", { { "quillmere-a", juce::var() }, { "quillmere-a", "back" } },
          "{\n  \"quillmere-a\": \"back\",\n  \"x\": 2\n}" },
        { "a new key set, taken out and set again", R"({"x":2})",
          { { "quillmere-b", "1" }, { "quillmere-c", "2" }, { "quillmere-b", juce::var() }, { "quillmere-b", "3" } },
          "{\n  \"x\": 2,\n  \"quillmere-b\": \"3\",\n  \"quillmere-c\": \"2\"\n}" },
        { "new keys", R"({"x":2})", { { "quillmere-b", "1" }, { "quillmere-c", "2" }, { "quillmere-b", "3" } },
          "{\n  \"x\": 2,\n  \"quillmere-b\": \"3\",\n  \"quillmere-c\": \"2\"\n}" },
        { "a key written with escapes", R"({"quillmere-\u0061":"1"})", { { "quillmere-a", "2" } }, "{\n  \"quillmere-\\u0061\": \"2\"\n}" },
        { "a key that only starts alike", R"({"quillmere-a\u0000x":"1"})", { { "quillmere-a", "2" } },
          "{\n  \"quillmere-a\\u0000x\": \"1\",\n  \"quillmere-a\": \"2\"\n}" },
        { "the last key taken out", R"({"quillmere-a":"1"})", { { "quillmere-a", juce::var() } }, "{}" },
        { "nothing changed", R"({"quillmere-a":"1", "x":2})", { { "quillmere-a", "1" }, { "quillmere-gone", juce::var() } },
          R"({"quillmere-a":"1", "x":2})" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (c.file));
        EXPECT_EQ (writeNativeStore (file, c.changes), NativeStoreWrite::written) << c.what;
        EXPECT_EQ (file.loadFileAsString(), c.after) << c.what;
    }
}

TEST_F (StoreFolder, EveryCharacterSurvivesLaterWrites)
{
    const auto value = juce::String ("bell\a nul-free \u00e9 \u2028 ") + juce::String::charToString ((juce::juce_wchar) 0x1f3b5) + " \"q\" \\";
    ASSERT_TRUE (set ("quillmere-kits", value, file));
    ASSERT_TRUE (set ("quillmere-other", "x", file));
    ASSERT_TRUE (set ("quillmere-more", "y", file));
    EXPECT_EQ (readNativeStore (file)["quillmere-kits"].toString(), value);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (file.loadFileAsString().toRawUTF8(), -1));
}

TEST_F (StoreFolder, BrokenOrMissingFilesReadAsEmpty)
{
    const char* contents[] = { "", "[1, 2]", "{\"quillmere-a\": ", "\"text\"", "42", "null", "\xff\xfe{}" };

    for (const auto* content : contents)
    {
        ASSERT_TRUE (file.replaceWithData (content, strlen (content)) || strlen (content) == 0);
        const auto store = readNativeStore (file);
        ASSERT_NE (store.getDynamicObject(), nullptr) << content;
        EXPECT_EQ (store.getDynamicObject()->getProperties().size(), 0) << content;

        ASSERT_TRUE (set ("quillmere-a", "1", file)) << content;
        const auto after = stored();
        EXPECT_EQ (after.getDynamicObject()->getProperties().size(), 1) << content;
        EXPECT_EQ (after["quillmere-a"].toString(), "1") << content;
        file.deleteFile();
    }

    EXPECT_EQ (readNativeStore (file).getDynamicObject()->getProperties().size(), 0) << "missing file";
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (readNativeStore (file).getDynamicObject()->getProperties().size(), 0) << "a folder in its place";
}

TEST_F (StoreFolder, AFailedReplacementAnswersFalseAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE (file.createDirectory()); // nothing can be renamed over a folder
    EXPECT_FALSE (set ("quillmere-a", "1", file));
    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (filesInFolder().joinIntoString (","), "page-settings.json,page-settings.json.lock");

    EXPECT_FALSE (set ("quillmere-a", "1", folder.getChildFile ("missing").getChildFile ("page-settings.json")));
}

TEST_F (StoreFolder, ConcurrentWritersNeverLoseAKey)
{
    constexpr int writers = 8, keysEach = 25;
    std::vector<std::thread> threads;

    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([this, w]
        {
            for (int k = 0; k < keysEach; ++k)
                EXPECT_TRUE (set ("quillmere-w" + juce::String (w) + "-" + juce::String (k), juce::String (k), file));
        });

    for (auto& t : threads)
        t.join();

    const auto store = stored();
    ASSERT_NE (store.getDynamicObject(), nullptr);
    EXPECT_EQ (store.getDynamicObject()->getProperties().size(), writers * keysEach);
}

// Another process that keeps the lock (stuck, or stopped in a debugger) makes a write give up after a
// short wait instead of holding up the interface; once the lock is free, writes go through again.
TEST_F (StoreFolder, AWriterGivesUpOnALockHeldTooLong)
{
    ASSERT_TRUE (set ("quillmere-a", "1", file));
    const auto before = file.loadFileAsString();

    // A lock taken through another open file description conflicts as another process's would.
    const auto held = ::open ((file.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (writeNativeStore (file, { { "quillmere-a", "2" } }), NativeStoreWrite::busy);
    const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GE (waited, 30.0) << "a writer waits a moment for the lock";
    EXPECT_LT (waited, 1000.0) << "the wait is bounded";
    EXPECT_EQ (file.loadFileAsString(), before);

    ::close (held);
    EXPECT_TRUE (set ("quillmere-a", "2", file));
    EXPECT_EQ (stored()["quillmere-a"].toString(), "2");
}

TEST_F (StoreFolder, InstancesWritingOneAfterAnotherBothLand)
{
    ASSERT_TRUE (set ("quillmere-first", "a", file));
    ASSERT_TRUE (set ("quillmere-second", "b", file));
    EXPECT_EQ (stored()["quillmere-first"].toString(), "a");
    EXPECT_EQ (stored()["quillmere-second"].toString(), "b");
}

TEST_F (StoreFolder, TheScriptCarriesOnlyRuleAbidingStringsAsPlainOneLineJson)
{
    const auto tricky = juce::String ("</script><script>alert(1)</script>\"\\ \a\b\n\t") + juce::String::charToString ((juce::juce_wchar) 0x2028)
                        + juce::String::charToString ((juce::juce_wchar) 0x1f3b5) + juce::String::charToString ((juce::juce_wchar) 0xe9);
    ASSERT_TRUE (file.replaceWithText (R"({"quillmere-n": 5, "Bad Key": "x", "quillmere-ok": "plain"})"));
    ASSERT_TRUE (set ("quillmere-tricky", tricky, file));

    EXPECT_EQ (nativeStoreScript (file),
               "window.QM_NATIVE_STORE = {\"quillmere-ok\":\"plain\",\"quillmere-tricky\":"
               "\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\\\"\\\\ \\u0007\\u0008\\n\\t\\u2028\\ud83c\\udfb5\\u00e9\"};");
}

// The script stays within its bound whatever the file holds: a value longer than any write accepts
// (one of 2.6 million "<", six bytes each in the script) is left out, and so is one that would take
// the script past the bound, while the settings after them still come; the longest value a write
// accepts, of characters that take twelve bytes each, comes whole.
TEST_F (StoreFolder, TheScriptIsBoundedAndLeavesOutWhatWouldPassTheBound)
{
    const auto member = [] (const std::string& key, const std::string& value) { return ",\"" + key + "\":\"" + value + "\""; };
    const std::string longest = repeated (juce::String::charToString ((juce::juce_wchar) 0x1f3b5), maxNativeStoreValueLength).toStdString();
    const std::string lessThans (120000, '<'); // 720,002 bytes in the script

    const struct { const char* what; std::string file; juce::StringArray present, absent; } cases[] = {
        { "one value of 2.6 million \"<\"", "{\"quillmere-a\":\"1\"" + member ("quillmere-big", std::string (2600000, '<')) + member ("quillmere-z", "2") + "}",
          { "quillmere-a", "quillmere-z" }, { "quillmere-big" } },
        { "the longest value a write accepts", "{\"quillmere-a\":\"1\"" + member ("quillmere-longest", longest) + "}",
          { "quillmere-a", "quillmere-longest" }, {} },
        { "values that together pass the bound", [&]
          {
              std::string text = "{\"quillmere-a\":\"1\"";
              for (int i = 0; i < 30; ++i)
                  text += member ("quillmere-v" + std::to_string (i), lessThans);
              return text + member ("quillmere-z", "2") + "}";
          }(),
          { "quillmere-a", "quillmere-v0", "quillmere-v10", "quillmere-z" }, { "quillmere-v11", "quillmere-v29" } },
    };

    for (const auto& c : cases)
    {
        ASSERT_LE (c.file.size(), (size_t) maxNativeStoreFileBytes) << c.what;
        ASSERT_TRUE (file.replaceWithData (c.file.data(), c.file.size())) << c.what;
        const auto script = nativeStoreScript (file);
        EXPECT_LE ((size_t) script.getNumBytesAsUTF8(), maxNativeStoreScriptBytes) << c.what;
        const auto store = juce::JSON::parse (scriptJson (script));
        ASSERT_TRUE (store.isObject()) << c.what;

        for (const auto& key : c.present)
            EXPECT_TRUE (store.hasProperty (key)) << c.what << ": " << key;
        for (const auto& key : c.absent)
            EXPECT_FALSE (store.hasProperty (key)) << c.what << ": " << key;
    }

    // The longest accepted value comes whole: two \\u escapes, twelve bytes, for each of its characters.
    ASSERT_TRUE (file.replaceWithData (cases[1].file.data(), cases[1].file.size()));
    const auto script = nativeStoreScript (file).toStdString();
    const std::string start = "window.QM_NATIVE_STORE = {\"quillmere-a\":\"1\",\"quillmere-longest\":\"";
    EXPECT_EQ (script.size(), start.size() + 12 * (size_t) maxNativeStoreValueLength + 3);
    EXPECT_TRUE (script.starts_with (start + "\\ud83c\\udfb5\\ud83c\\udfb5") && script.ends_with ("\\ud83c\\udfb5\"};"));
}

// The page gets each setting once: where its key first stands, with the last value the file or a
// waiting write gives it. A key written with escapes is the key it spells.
TEST_F (StoreFolder, TheScriptHasEachKeyOnceInItsFirstPlaceWithItsLastValue)
{
    const struct { const char* what; const char* file; NativeStoreChanges waiting; const char* script; } cases[] = {
        { "a repeated key", R"({"quillmere-a":"1","quillmere-b":"2","quillmere-a":"3"})", {}, R"({"quillmere-a":"3","quillmere-b":"2"})" },
        { "a last value that is no string", R"({"quillmere-a":"1","quillmere-b":"2","quillmere-a":5})", {}, R"({"quillmere-b":"2"})" },
        { "an escaped key", R"({"quillmere-\u0061":"1","quillmere-b":"2","quillmere-a":"3"})", {}, R"({"quillmere-a":"3","quillmere-b":"2"})" },
        { "an escaped key outside the rules", R"({"quillmere-\u0041":"1","quillmere-b":"2"})", {}, R"({"quillmere-b":"2"})" },
        { "a key that holds U+0000", R"({"quillmere-a\u0000x":"1","quillmere-b":"2"})", {}, R"({"quillmere-b":"2"})" },
        { "waiting writes", R"({"quillmere-a":"1","quillmere-b":"2"})", { { "quillmere-c", "new" }, { "quillmere-a", "newer" } },
          R"({"quillmere-a":"newer","quillmere-b":"2","quillmere-c":"new"})" },
        { "a waiting removal", R"({"quillmere-a":"1","quillmere-b":"2"})", { { "quillmere-a", juce::var() } }, R"({"quillmere-b":"2"})" },
        { "removed, then written again", R"({"quillmere-a":"1","quillmere-b":"2"})", { { "quillmere-a", juce::var() }, { "quillmere-a", "back" } },
          R"({"quillmere-a":"back","quillmere-b":"2"})" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (c.file));
        EXPECT_EQ (scriptJson (nativeStoreScript (file, c.waiting)), c.script) << c.what;
    }
}

// Changes waiting in the writer give the page the settings the file gives it once they are written:
// each key once, in its first place (the file's, or else its first change's), with its last value.
TEST_F (StoreFolder, TheScriptOfWaitingChangesIsTheScriptOfTheFileTheyLeave)
{
    const struct { const char* what; const char* file; NativeStoreChanges changes; const char* script; } cases[] = {
        { "taken out, then set", R"({"quillmere-a":"1","quillmere-b":"2"})", { { "quillmere-a", juce::var() }, { "quillmere-a", "back" } },
          R"({"quillmere-a":"back","quillmere-b":"2"})" },
        { "new keys, one taken out and set again", R"({"quillmere-a":"1"})",
          { { "quillmere-c", "1" }, { "quillmere-d", "2" }, { "quillmere-c", juce::var() }, { "quillmere-c", "3" } },
          R"({"quillmere-a":"1","quillmere-c":"3","quillmere-d":"2"})" },
        { "a repeated key set", R"({"quillmere-a":"1","quillmere-b":"2","quillmere-a":"3"})", { { "quillmere-a", "n" } },
          R"({"quillmere-a":"n","quillmere-b":"2"})" },
        { "a repeated key left alone", R"({"quillmere-a":"1","quillmere-b":"2","quillmere-a":"3"})", { { "quillmere-b", "n" } },
          R"({"quillmere-a":"3","quillmere-b":"n"})" },
        { "a key written with escapes, set", R"({"quillmere-\u0061":"1","quillmere-b":"2"})", { { "quillmere-b", "n" }, { "quillmere-a", "m" } },
          R"({"quillmere-a":"m","quillmere-b":"n"})" },
        { "taken out", R"({"quillmere-a":"1","quillmere-b":"2"})", { { "quillmere-a", juce::var() } }, R"({"quillmere-b":"2"})" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (c.file));
        EXPECT_EQ (scriptJson (nativeStoreScript (file, c.changes)), c.script) << c.what << ", waiting";
        ASSERT_EQ (writeNativeStore (file, c.changes), NativeStoreWrite::written) << c.what;
        EXPECT_EQ (scriptJson (nativeStoreScript (file)), c.script) << c.what << ", written";
    }
}

// A file of many keys, repeated and interleaved, among them keys whose hashes agree in their low 32
// bits (the store tells repeats apart by hash first): the script matches a plain model of first
// places and last values.
TEST_F (StoreFolder, TheScriptOfAFileOfManyKeysHasEachOnceInItsFirstPlaceWithItsLastValue)
{
    std::vector<std::pair<uint32_t, std::string>> hashed;
    for (int i = 0; i < 200000; ++i)
    {
        auto key = "quillmere-" + std::to_string (i);
        hashed.emplace_back (uint32_t (std::hash<std::string_view>() (key)), std::move (key));
    }
    std::sort (hashed.begin(), hashed.end());

    std::vector<std::string> keys;
    for (size_t i = 1; i < hashed.size(); ++i)
        if (hashed[i].first == hashed[i - 1].first)
            keys.insert (keys.end(), { hashed[i - 1].second, hashed[i].second });
    ASSERT_GE (keys.size(), 2u) << "no two keys of one hash among 200,000";
    for (int i = 0; i < 3000; ++i)
        keys.push_back ("quillmere-k" + std::to_string (i));

    // Members in a shuffled order, some keys many times, some last values not strings.
    juce::Random random (11);
    std::string text = "{\"Foreign\":{\"quillmere-x\":\"y\"}";
    std::map<std::string, std::pair<size_t, std::string>> model; // first place, last value
    for (int n = 0; n < 20000; ++n)
    {
        const auto& key = keys[(size_t) random.nextInt ((int) keys.size())];
        const auto value = random.nextInt (10) == 0 ? std::to_string (n) : "\"" + std::to_string (n) + "\"";
        text += ",\"" + key + "\":" + value;
        model.try_emplace (key, (size_t) n, value).first->second.second = value;
    }
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()) && file.appendText ("}"));

    std::vector<std::pair<size_t, std::string>> inOrder;
    for (const auto& [key, setting] : model)
        if (setting.second.starts_with ('"'))
            inOrder.emplace_back (setting.first, "\"" + key + "\":" + setting.second);
    std::sort (inOrder.begin(), inOrder.end());
    std::string expected = "{";
    for (const auto& [place, member] : inOrder)
        expected += (expected.size() > 1 ? "," : "") + member;
    expected += "}";

    EXPECT_EQ (scriptJson (nativeStoreScript (file)).toStdString(), expected);
}

TEST_F (StoreFolder, TheScriptOfAnEmptyStoreIsAnEmptyObject)
{
    EXPECT_EQ (nativeStoreScript (file), "window.QM_NATIVE_STORE = {};");
    ASSERT_TRUE (file.replaceWithText ("[\"quillmere-a\"]"));
    EXPECT_EQ (nativeStoreScript (file), "window.QM_NATIVE_STORE = {};");
}

TEST (NativeStoreFile, LivesInTheUsersConfigurationFolder)
{
    const juce::TemporaryFile home;
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ASSERT_TRUE (home.getFile().createDirectory());
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    const auto file = nativeStoreFile();

    setenv ("HOME", oldHome.toRawUTF8(), 1);
    EXPECT_EQ (file, home.getFile().getChildFile (".config/Tarvenhold/Quillmere Plugin/page-settings.json"));
    EXPECT_TRUE (file.getParentDirectory().isDirectory()) << "the folders are made when the path is asked for";
    home.getFile().deleteRecursively();
}

namespace
{
std::string nestedArrays (size_t depth)
{
    return std::string (depth, '[') + std::string (depth, ']');
}

juce::String textOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}
} // namespace

// Valid JSON the store cannot use (too deep for the reader, numbers past any range, keys outside the
// rules) is carried through writes as the very text it was.
TEST_F (StoreFolder, MembersTheReaderCannotUseAreCarriedAlongAsTheyStand)
{
    const std::string foreign[] = {
        "\"deep\": " + nestedArrays (100000),
        "\"big\": 1" + std::string (400, '7'),
        "\"tiny\": -1e-99999",
        "\"Other Program\":{ \"a\" : [1,2 , {\"b\":null}] , \"c\":\"\\ud83c\" }",
        "\"quillmere-n\": 18446744073709551617",
    };
    std::string text = "{\"quillmere-a\": \"1\"";
    for (const auto& member : foreign)
        text += ",\n" + member;
    ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 (text.data(), (int) text.size()) + "}"));

    ASSERT_TRUE (set ("quillmere-a", "changed", file));
    ASSERT_TRUE (set ("quillmere-b", "added", file));

    const auto after = textOf (file);
    for (const auto& member : foreign)
        EXPECT_TRUE (after.contains (juce::String::fromUTF8 (member.data(), (int) member.size()).replace ("\": ", "\":").fromFirstOccurrenceOf (":", false, false)))
            << member.substr (0, 40);

    EXPECT_TRUE (after.startsWith ("{\n  \"quillmere-a\": \"changed\",\n  \"deep\": [[[")) << after.substring (0, 60);
    EXPECT_TRUE (after.endsWith (",\n  \"quillmere-b\": \"added\"\n}"));
    EXPECT_EQ (scriptJson (nativeStoreScript (file)), R"({"quillmere-a":"changed","quillmere-b":"added"})");

    const auto store = readNativeStore (file);
    EXPECT_EQ (store["quillmere-a"].toString(), "changed") << "the members the reader takes are read";
    EXPECT_EQ ((double) store["big"], std::numeric_limits<double>::max());
    EXPECT_FALSE (store.hasProperty ("deep")) << "a member nested past the reader's limit is left out";
}

// A write never leaves a file larger than the store reads (its next reading would find no settings):
// a store that would outgrow it written one to a line is written on one line, and a write that would
// not fit even so is refused with the file as it was.
TEST_F (StoreFolder, AWriteNeverMakesTheFileTooLargeToRead)
{
    const int members = (int) (maxNativeStoreFileBytes - 200) / 24; // 24 bytes a member, comma included
    std::string text = "{";
    for (int i = 0; i < members; ++i)
        text += (i > 0 ? ",\"quillmere-s" : "\"quillmere-s") + std::to_string (100000 + i) + "\":\"v\"";
    text += "}";
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

    ASSERT_TRUE (set ("quillmere-new", "x", file));
    EXPECT_LE (file.getSize(), maxNativeStoreFileBytes);
    const auto script = nativeStoreScript (file);
    EXPECT_TRUE (script.startsWith ("window.QM_NATIVE_STORE = {\"quillmere-s100000\":\"v\",")) << script.substring (0, 60);
    EXPECT_TRUE (script.endsWith (",\"quillmere-new\":\"x\"};"));

    const auto before = file.loadFileAsString();
    EXPECT_FALSE (set ("quillmere-kits", repeated ("y", maxNativeStoreValueLength), file));
    EXPECT_TRUE (file.loadFileAsString() == before);
    EXPECT_EQ (filesInFolder().joinIntoString (","), "page-settings.json,page-settings.json.lock");
}

// A write refused for room takes the older values of its keys out of the file, as a value too long
// does: the page keeps the newer value in its own storage, and an older one left in the file would
// win over it at the next opening. The rest of the file stays as it was.
TEST_F (StoreFolder, AWriteRefusedForRoomTakesTheOlderValueOut)
{
    const std::string head = "{\"foreign\":\"", tail = "\",\"quillmere-plugin-out\":\"midi\",\"quillmere-keep\":\"1\"}";
    const std::string filler ((size_t) maxNativeStoreFileBytes - head.size() - tail.size(), 'f');
    const auto full = head + filler + tail;
    ASSERT_EQ (full.size(), (size_t) maxNativeStoreFileBytes);
    ASSERT_TRUE (file.replaceWithData (full.data(), full.size()));

    EXPECT_FALSE (set ("quillmere-plugin-out", "builtin", file)) << "a longer value does not fit";
    const auto store = readNativeStore (file);
    EXPECT_FALSE (store.hasProperty ("quillmere-plugin-out")) << "the older value is taken out";
    EXPECT_EQ (store["quillmere-keep"].toString(), "1");
    EXPECT_EQ (store["foreign"].toString().length(), (int) filler.size());
    EXPECT_LE (file.getSize(), maxNativeStoreFileBytes);

    // Several waiting writes refused together take out each key they set.
    ASSERT_TRUE (file.replaceWithData (full.data(), full.size()));
    EXPECT_EQ (writeNativeStore (file, { { "quillmere-plugin-out", "builtin" }, { "quillmere-keep", "22" }, { "quillmere-new", "x" } }),
               NativeStoreWrite::failed);
    EXPECT_EQ (scriptJson (nativeStoreScript (file)), "{}");
    EXPECT_EQ (filesInFolder().joinIntoString (","), "page-settings.json,page-settings.json.lock");
}

// A regular file that is not one JSON object, or is too large, is moved aside whole by the next
// write, which then starts a new file: nothing it held is lost, and nothing is read from it.
TEST_F (StoreFolder, AnUnreadableFileIsSetAsideWholeBeforeANewStoreIsWritten)
{
    const std::string tooLarge = "{\"quillmere-a\": \"" + std::string ((size_t) maxNativeStoreFileBytes, 'x') + "\"}";
    const struct { const char* what; std::string content; } cases[] = {
        { "broken JSON", "{\"quillmere-kits\": \"saved\", " },
        { "an array", "[\"quillmere-kits\"]" },
        { "bytes that are not UTF-8", "{\"quillmere-kits\": \"\xc0\x80\"}" },
        { "text after the object", "{\"quillmere-kits\": \"saved\"} {}" },
        { "a file over the size limit", tooLarge },
    };
    int asides = 0;

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithData (c.content.data(), c.content.size())) << c.what;
        EXPECT_EQ (readNativeStore (file).getDynamicObject()->getProperties().size(), 0) << c.what;
        EXPECT_EQ (nativeStoreScript (file), "window.QM_NATIVE_STORE = {};") << c.what;

        ASSERT_TRUE (set ("quillmere-recent", "1", file)) << c.what;
        const auto aside = folder.getChildFile ("page-settings.json.unreadable" + (++asides > 1 ? "-" + juce::String (asides) : juce::String()));
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside.loadFileAsData (kept)) << c.what;
        EXPECT_EQ (kept.toString().toStdString().size(), c.content.size()) << c.what;
        EXPECT_TRUE (kept.matches (c.content.data(), c.content.size())) << c.what;
        EXPECT_EQ (scriptJson (nativeStoreScript (file)), R"({"quillmere-recent":"1"})") << c.what;
    }

    // A write that would only take a key out changes nothing, so it leaves an unreadable file alone.
    ASSERT_TRUE (file.replaceWithText ("[1]"));
    EXPECT_FALSE (set ("quillmere-recent", repeated ("x", maxNativeStoreValueLength + 1), file));
    EXPECT_EQ (file.loadFileAsString(), "[1]");
}

// FIFOs, devices, folders, loops of links and files this user may not read are never read (a FIFO
// would block, a device could feed bytes without end) and never replaced: writes answer false.
TEST_F (StoreFolder, SpecialFilesAreNeitherReadNorReplaced)
{
    const auto path = file.getFullPathName().toStdString();
    const struct { const char* what; std::function<void()> make; } cases[] = {
        { "a FIFO", [&] { ASSERT_EQ (mkfifo (path.c_str(), 0600), 0); } },
        { "a link to /dev/zero", [&] { ASSERT_EQ (symlink ("/dev/zero", path.c_str()), 0); } },
        { "a link to /dev/null", [&] { ASSERT_EQ (symlink ("/dev/null", path.c_str()), 0); } },
        { "a folder", [&] { ASSERT_EQ (mkdir (path.c_str(), 0700), 0); } },
        { "a loop of links", [&] { ASSERT_EQ (symlink (path.c_str(), path.c_str()), 0); } },
        { "a file this user may not read", [&] { ASSERT_TRUE (file.replaceWithText ("{\"quillmere-a\":\"1\"}")); chmod (path.c_str(), 0); } },
    };

    for (const auto& c : cases)
    {
        c.make();
        struct stat before {};
        ASSERT_EQ (lstat (path.c_str(), &before), 0) << c.what;
        const bool readable = geteuid() == 0 && S_ISREG (before.st_mode); // root reads any file

        EXPECT_EQ (readNativeStore (file).getDynamicObject()->getProperties().isEmpty(), ! readable) << c.what;
        EXPECT_EQ (set ("quillmere-a", "2", file), readable) << c.what;

        struct stat after {};
        ASSERT_EQ (lstat (path.c_str(), &after), 0) << c.what;
        EXPECT_EQ (after.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.what;
        if (! readable)
            EXPECT_EQ (after.st_ino, before.st_ino) << c.what << " was replaced";
        EXPECT_EQ (filesInFolder().joinIntoString (","), "page-settings.json,page-settings.json.lock") << c.what;

        chmod (path.c_str(), 0600);
        juce::File (path).deleteRecursively();
    }
}

// A settings file that is a symbolic link (kept in a synced folder, say) stays a link, its target
// takes the writes, and a file the user closed to others stays closed.
TEST_F (StoreFolder, ALinkedSettingsFileIsWrittenThroughAndKeepsItsPermissions)
{
    const auto real = folder.getChildFile ("synced/settings.json");
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.replaceWithText ("{\"quillmere-a\": \"1\"}"));
    ASSERT_EQ (chmod (real.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (symlink ("synced/settings.json", file.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (set ("quillmere-b", "2", file));
    EXPECT_TRUE (file.isSymbolicLink());
    EXPECT_EQ (scriptJson (nativeStoreScript (real)), R"({"quillmere-a":"1","quillmere-b":"2"})");
    struct stat info {};
    ASSERT_EQ (stat (real.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

// A write that meets the lock held by another process waits in the writer instead of being dropped:
// it is answered only once it is in the file, a window opened meanwhile sees it, and no try waits
// for the lock longer than the writer's short wait.
TEST_F (StoreFolder, AWriteThatMeetsABusyLockWaitsAndLands)
{
    ASSERT_TRUE (set ("quillmere-recent", "old", file));
    const auto held = ::open ((file.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);

    std::vector<bool> answers;
    {
        NativeStoreWriter writer ([this] { return file; });
        double longest = 0;
        const auto timed = [&] (auto&& step)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            step();
            longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - start);
        };

        timed ([&] { writer.set ("quillmere-recent", "first", [&] (bool ok) { answers.push_back (ok); }); });
        timed ([&] { writer.set ("quillmere-recent", "newer", [&] (bool ok) { answers.push_back (ok); }); });
        timed ([&] { writer.set ("quillmere-other", "x", [&] (bool ok) { answers.push_back (ok); }); });
        timed ([&] { writer.set ("Bad Key", "x", [&] (bool ok) { answers.push_back (ok); }); });
        for (int i = 0; i < 5; ++i)
            timed ([&] { writer.retry(); });

        EXPECT_EQ (answers, std::vector<bool> { false }) << "only the refusal is answered while the lock is held";
        EXPECT_EQ (scriptJson (nativeStoreScript (file)), R"({"quillmere-recent":"old"})");
        EXPECT_EQ (scriptJson (nativeStoreScript (file, writer.waiting())), R"({"quillmere-recent":"newer","quillmere-other":"x"})");
        // The writer's short wait, not the long one it gives a last write when it goes (200 ms); the bound
        // leaves room for a busy machine that wakes the waiting thread late.
        EXPECT_LT (longest, 150.0) << "a try holds the message thread only briefly";

        ::close (held);
        writer.retry();
        EXPECT_EQ (answers, (std::vector<bool> { false, true, true, true }));
        EXPECT_TRUE (writer.waiting().empty());
    }

    EXPECT_EQ (scriptJson (nativeStoreScript (file)), R"({"quillmere-recent":"newer","quillmere-other":"x"})");
}

// Writers in several processes at once, each retrying through its writer as its timer would: every
// write lands.
TEST_F (StoreFolder, WritersInSeveralProcessesLoseNoWrite)
{
    constexpr int processes = 4, writesEach = 60;
    std::vector<pid_t> children;

    for (int p = 0; p < processes; ++p)
    {
        const auto child = fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            int refused = 0;
            {
                NativeStoreWriter writer ([this] { return file; });
                for (int k = 0; k < writesEach; ++k)
                {
                    writer.set ("quillmere-p" + juce::String (p) + "-" + juce::String (k % 20), juce::String (k), [&] (bool ok) { refused += ok ? 0 : 1; });
                    while (! writer.waiting().empty())
                    {
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                        writer.retry();
                    }
                }
            }
            _exit (refused == 0 ? 0 : 1);
        }

        children.push_back (child);
    }

    for (const auto child : children)
    {
        int status = -1;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "a write was answered false";
    }

    const auto store = stored();
    ASSERT_NE (store.getDynamicObject(), nullptr);
    EXPECT_EQ (store.getDynamicObject()->getProperties().size(), processes * 20);
    for (int p = 0; p < processes; ++p)
        for (int k = 40; k < 60; ++k)
            EXPECT_EQ (store[juce::Identifier ("quillmere-p" + juce::String (p) + "-" + juce::String (k % 20))].toString(), juce::String (k));
}

// Six processes write 40 keys each at once, whatever stands at the lock file's place: a key a write
// answered as written is in the file. Where the lock works (a lock file, or a link to one) every
// write lands; where it cannot be taken for any reason but another writer holding it (a folder in its
// place, a link to nowhere, a network folder whose locks fail), no write is made without it: each is
// answered false, and the lock's place stays as it was (a link's target is not made).
TEST_F (StoreFolder, WritersInSeveralProcessesNeverLoseAKeyTheyReportWritten)
{
    constexpr int processes = 6, keysEach = 40;
    const auto lock = juce::File (file.getFullPathName() + ".lock");
    const auto lockPath = lock.getFullPathName().toStdString();
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    const struct
    {
        const char* what;
        std::function<void()> make;
        bool locksFail; // every lock request fails with ENOLCK, as on a network folder without locks
        bool lockWorks;
    } cases[] = {
        { "a lock file", [] {}, false, true },
        { "a link to a lock file", [&]
          {
              ASSERT_TRUE (elsewhere.getChildFile ("kept.lock").replaceWithText (""));
              ASSERT_EQ (symlink ("elsewhere/kept.lock", lockPath.c_str()), 0);
          }, false, true },
        { "a folder in the lock file's place", [&] { ASSERT_EQ (mkdir (lockPath.c_str(), 0700), 0); }, false, false },
        { "a link to nowhere", [&] { ASSERT_EQ (symlink ("elsewhere/missing.lock", lockPath.c_str()), 0); }, false, false },
        { "locks that fail", [] {}, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.make();
        struct stat before {};
        const bool lockStood = lstat (lockPath.c_str(), &before) == 0;

        int start[2], report[2];
        ASSERT_EQ (pipe (start), 0);
        ASSERT_EQ (pipe (report), 0);
        std::vector<pid_t> children;

        // Each child reports its number and then a letter for each of its keys, in order: written,
        // refused, or unanswered.
        for (int p = 0; p < processes; ++p)
        {
            const auto child = fork();
            ASSERT_GE (child, 0);

            if (child == 0)
            {
                ::close (start[1]);
                char go = 0;
                if (::read (start[0], &go, 1) != 0 || (c.locksFail && ! syscallFilter::fail ({ SYS_flock }, ENOLCK)))
                    _exit (2);

                std::string answers (1 + keysEach, 'u');
                answers[0] = (char) p;
                {
                    NativeStoreWriter writer ([this] { return file; });
                    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (60);

                    for (int k = 0; k < keysEach; ++k)
                    {
                        writer.set ("quillmere-p" + juce::String (p) + "-" + juce::String (k), juce::String (k),
                                    [&answers, k] (bool written) { answers[(size_t) k + 1] = written ? 'w' : 'r'; });
                        while (! writer.waiting().empty() && std::chrono::steady_clock::now() < giveUpAt)
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (1));
                            writer.retry();
                        }
                    }
                }
                _exit (::write (report[1], answers.data(), answers.size()) == (ssize_t) answers.size() ? 0 : 3);
            }

            children.push_back (child);
        }

        ::close (start[0]);
        ::close (start[1]); // all start at once
        ::close (report[1]);
        std::string reports;
        char buffer[512];
        for (ssize_t got; (got = ::read (report[0], buffer, sizeof (buffer))) > 0;)
            reports.append (buffer, (size_t) got);
        ::close (report[0]);

        for (const auto child : children)
        {
            int status = -1;
            ASSERT_EQ (waitpid (child, &status, 0), child);
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        }

        ASSERT_EQ (reports.size(), (size_t) (processes * (1 + keysEach)));
        const auto store = stored();
        int answeredWritten = 0, lost = 0, unanswered = 0;

        for (size_t at = 0; at < reports.size(); at += 1 + keysEach)
            for (int k = 0; k < keysEach; ++k)
            {
                const auto answer = reports[at + 1 + (size_t) k];
                const auto key = "quillmere-p" + juce::String ((int) reports[at]) + "-" + juce::String (k);
                unanswered += answer == 'u' ? 1 : 0;
                answeredWritten += answer == 'w' ? 1 : 0;
                lost += answer == 'w' && store[juce::Identifier (key)].toString() != juce::String (k) ? 1 : 0;
            }

        EXPECT_EQ (lost, 0) << "of " << answeredWritten << " keys answered as written";
        EXPECT_EQ (unanswered, 0);
        EXPECT_EQ (answeredWritten, c.lockWorks ? processes * keysEach : 0);

        struct stat after {};
        if (lockStood)
        {
            ASSERT_EQ (lstat (lockPath.c_str(), &after), 0);
            EXPECT_EQ (after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the lock's place changed";
        }
        EXPECT_FALSE (elsewhere.getChildFile ("missing.lock").exists()) << "the link's target was made";

        lock.deleteRecursively();
        file.deleteFile();
    }
}
