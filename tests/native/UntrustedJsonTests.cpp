// JSON text from outside (saved states, page songs, key tables, the settings file) through the entry
// points that take it: bad text is refused whole and leaves what was accepted before; deep nesting is
// refused without overflowing a small host stack; valid text reads as the framework's reader read it.

#include "util/JsonReader.h"
#include "util/JsonValues.h"
#include "page/NativeFunctions.h"
#include "page/NativeStore.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>

namespace
{
// Runs `fn` on a thread with a 256 KiB stack, as small as hosts give the threads they load plug-ins
// on; a parser that recursed once per level of nesting would overflow it.
void onSmallStack (std::function<void()> fn)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, 256 * 1024);
    pthread_t thread;
    const auto run = [] (void* f) -> void* { (*static_cast<std::function<void()>*> (f))(); return nullptr; };
    ASSERT_EQ (pthread_create (&thread, &attributes, run, &fn), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

std::string nestedArrays (size_t depth) { return std::string (depth, '[') + "1" + std::string (depth, ']'); }

std::string nestedObjects (size_t depth)
{
    std::string s;
    for (size_t i = 0; i < depth; ++i)
        s += "{\"a\":";
    return s + "1" + std::string (depth, '}');
}

// Each entry point's valid text, with room for one more value (at nesting level 2) or text after it.
std::string songWith (const std::string& value, const std::string& after = {})
{
    return "{\"v\":2,\"len\":1920,\"parts\":[{\"ch\":2,\"notes\":[[0,120,64,100]]}],\"x\":" + value + "}" + after;
}

std::string keysWith (const std::string& value, const std::string& after = {})
{
    return "{\"on\":true,\"keys\":[[60,3,64]],\"x\":" + value + "}" + after;
}

std::string settingsWith (const std::string& value, const std::string& after = {})
{
    return "{\"quillmere-a\":\"kept\",\"x\":" + value + "}" + after;
}

// Texts that are not JSON, or nest too deep: each is refused whole.
struct Fault
{
    const char* what;
    std::string value = "1", after = {};
    bool settingsToo = true;
};

const std::vector<Fault>& faults()
{
    static const std::vector<Fault> list {
        { "text after the root", "1", "junk" },
        { "a second root value", "1", " {}" },
        { "a comment after the root", "1", " // c" },
        { "a single-quoted string", "'text'" },
        { "a block comment", "1 /* c */" },
        { "a line comment", "// c\n1" },
        { "a trailing comma in an array", "[1,]" },
        { "a trailing comma in an object", "{\"a\":1,}" },
        { "an unquoted key", "{a:1}" },
        { "NaN", "NaN" },
        { "Infinity", "Infinity" },
        { "a plus sign", "+1" },
        { "a hexadecimal number", "0x10" },
        { "a leading zero", "01" },
        { "a bare fraction", ".5" },
        { "a minus sign apart from its digits", "- 1" },
        { "a control character in a string", "\"a\x01\"" },
        // The settings file is loaded as text first, which takes such bytes as characters.
        { "bytes that are not UTF-8", "\"\xff\xfe\"", {}, false },
        { "a short unicode escape", "\"\\u12\"" },
        { "undefined", "undefined" },
        { "an unclosed array", "[1" },
        // The settings file carries a valid member it cannot read along untouched, whatever its depth
        // (NativeStoreTests): its other members are read.
        { "100,000 nested arrays", nestedArrays (100000), {}, false },
        { "100,000 nested objects", nestedObjects (100000), {}, false },
        { "one level past the limit", nestedArrays (qm::json::maxJsonNesting), {}, false },
    };
    return list;
}

const juce::String firstSong = songWith ("null");

struct Entry : ::testing::Test
{
    juce::TemporaryFile settingsFile;

    // The song entry points keep the song accepted before; false when the text was taken.
    bool setSongRefuses (const std::string& text)
    {
        const auto processor = std::make_unique<QuillmereProcessor>();
        EXPECT_TRUE (processor->setSongJson (firstSong));
        const bool refused = ! processor->setSongJson (juce::String::fromUTF8 (text.data(), (int) text.size()));
        EXPECT_EQ (processor->getSongJson() == firstSong, refused);
        return refused;
    }

    bool stateRefuses (const std::string& text)
    {
        const auto processor = std::make_unique<QuillmereProcessor>();
        EXPECT_TRUE (processor->setSongJson (firstSong));
        const std::string state = std::string ("QUILLMERE1") + '\0' + text + '\0';
        processor->setStateInformation (state.data(), (int) state.size());
        return processor->getSongJson() == firstSong;
    }

    bool setKeysRefuses (const std::string& text)
    {
        const auto processor = std::make_unique<QuillmereProcessor>();
        auto functions = nativeFunctions (*processor, {});
        for (auto& [name, function] : functions)
            if (name.toString() == "qmSetKeys")
            {
                juce::var answer;
                function ({ juce::String::fromUTF8 (text.data(), (int) text.size()) }, [&] (juce::var a) { answer = a; });
                return ! static_cast<bool> (answer);
            }
        ADD_FAILURE() << "no qmSetKeys";
        return false;
    }

    // A settings file that is refused reads as an empty store, and the page gets an empty object.
    bool settingsRefused (const std::string& text)
    {
        const auto file = settingsFile.getFile();
        EXPECT_TRUE (file.replaceWithData (text.data(), text.size()));
        const bool empty = readNativeStore (file).getDynamicObject()->getProperties().isEmpty();
        EXPECT_EQ (nativeStoreScript (file) == "window.QM_NATIVE_STORE = {};", empty);
        return empty;
    }
};
} // namespace

TEST_F (Entry, EveryEntryPointRefusesTextThatIsNotJsonOrNestsTooDeep)
{
    onSmallStack ([this] {
        for (const auto& f : faults())
        {
            SCOPED_TRACE (f.what);
            EXPECT_TRUE (setSongRefuses (songWith (f.value, f.after)));
            EXPECT_TRUE (stateRefuses (songWith (f.value, f.after)));
            EXPECT_TRUE (setKeysRefuses (keysWith (f.value, f.after)));
            if (f.settingsToo)
                EXPECT_TRUE (settingsRefused (settingsWith (f.value, f.after)));
        }
    });
}

TEST_F (Entry, NestingUpToTheLimitAndEveryPlainFormIsTaken)
{
    const std::string values[] = {
        nestedArrays (qm::json::maxJsonNesting - 1),   // with the root, exactly at the limit
        nestedObjects (qm::json::maxJsonNesting - 1),
        " \t\r\n[ -0.5e-3 , 1E+2, 0, true, false, null, \"\\u00e9\\ud83c\\udfb5\\/\" ] \n",
        "18446744073709553536",                        // a number past 64 bits is still a number
        "-1e999",
        "\"cut \\ud83c\"",                            // half of a character pair, as a page writes a cut string
        "[\"\\udfb5\\ud83c x\\\\ud83c\", 18446744073709553536]", // halves the wrong way round, next to a huge number
    };
    onSmallStack ([&] {
        for (const auto& v : values)
        {
            SCOPED_TRACE (v.substr (0, 40));
            EXPECT_FALSE (setSongRefuses (songWith (v)));
            EXPECT_FALSE (stateRefuses (songWith (v, " \n")));
            EXPECT_FALSE (setKeysRefuses (keysWith (v)));
            EXPECT_FALSE (settingsRefused (settingsWith (v)));
        }
    });
}

TEST (UntrustedNumbers, HugeNumbersAreReadAsNumbersAndFailTheRangeChecks)
{
    const auto song = [] (const std::string& len, const std::string& note, const std::string& bpm)
    { return juce::String ("{\"len\":" + len + ",\"bpm\":" + bpm + ",\"parts\":[{\"notes\":[" + note + ",[5,1,60,1]]}]}"); };

    qm::SongMessage parsed;
    EXPECT_FALSE (qm::readSong (song ("18446744073709553536", "[0,1,60,1]", "90"), parsed));
    EXPECT_FALSE (qm::readSong (song ("18446744073709551617", "[0,1,60,1]", "90"), parsed)); // 2^64 + 1
    EXPECT_FALSE (qm::readSong (song ("1e999", "[0,1,60,1]", "90"), parsed));

    // Out-of-range items are dropped one by one; the song stays.
    for (const auto* note : { "[18446744073709553536,1,60,1]", "[-18446744073709553536,1,60,1]", "[0,1,18446744073709551615,1]",
                              "[0,1,1e999,1]", "[0,1,4294967356,1]" })
    {
        ASSERT_TRUE (qm::readSong (song ("1920", note, "90"), parsed)) << note;
        ASSERT_EQ (parsed.song.notes.size(), 1u) << note;
        EXPECT_EQ (parsed.song.notes[0].tick, 5) << note;
    }

    QuillmereProcessor processor;
    ASSERT_TRUE (processor.setSongJson (song ("1920", "[0,1,60,1]", "90")));
    ASSERT_TRUE (processor.setSongJson (song ("1920", "[0,1,60,1]", "18446744073709553536")));
    EXPECT_EQ (processor.songBpm.load(), 90.0);

    qm::KeyMap keys;
    ASSERT_TRUE (qm::readKeyMap (juce::String ("{\"keys\":[[18446744073709553596,3,60],[61,3,18446744073709551676,62]]}"), keys));
    EXPECT_EQ (keys.ch[60], 0); // 2^64 + 60 is not key 60
    ASSERT_EQ (keys.count[61], 1);
    EXPECT_EQ (keys.notes[61][0], 62);
}

TEST (UntrustedJson, ValidTextReadsAsTheFrameworksReaderReadsIt)
{
    const char* texts[] = {
        "{}",
        "[]",
        " \n{\"a\":1,\"b\":[true,false,null],\"c\":\"x\\u00e9\\n\\t\\\"\\\\\\/\",\"d\":-0.5,\"e\":1e3,\"f\":2147483647}\r\n",
        "[2147483648,-2147483649,-2147483648,9223372036854775807,-9223372036854775808,123456789012345678]",
        "[0.1,1.5e300,-1e-300,3840.9,100.25,0,-0]",
        "{\"a\":1,\"b\":2,\"a\":3}",   // a repeated key keeps its first place and its last value
        "{\"\\u0061\":{\"x\":[[[]]]},\"caf\\u00e9\":\"\xc3\xa9\"}",
    };
    for (const auto* t : texts)
        EXPECT_EQ (juce::JSON::toString (qm::json::parse (juce::String::fromUTF8 (t)), true),
                   juce::JSON::toString (juce::JSON::parse (juce::String::fromUTF8 (t)), true)) << t;

    // A lone half of a character pair reads as the replacement character; an escaped backslash
    // before a "u" is no escape.
    EXPECT_EQ (qm::json::parse (juce::String ("[\"a\\ud83cb\\udfb5\\\\ud83c\"]"))[0].toString(),
               juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd" "b\xef\xbf\xbd\\ud83c")));

    // Characters beyond the basic plane, which the framework's reader breaks into halves.
    EXPECT_EQ (qm::json::parse (juce::String ("[\"\\ud83c\\udfb5\"]"))[0].toString(), juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5")));
}

// Numbers of any length are numbers: beyond the double range they read as the largest double of
// their sign, as their forms with a fraction or an exponent do, any other as its nearest double
// however many digits it is written with, so a song carrying one in a field the reader does not use
// is taken.
TEST (UntrustedNumbers, WholeNumbersOfAnyLengthReadAsNumbers)
{
    const auto digits = [] (size_t n) { return "1" + std::string (n - 1, '7'); };
    const struct
    {
        std::string number;
        double reads;
    } cases[] = {
        { digits (309), 1.7777777777777777e308 },
        { "-" + digits (309), -1.7777777777777777e308 },
        { digits (310), std::numeric_limits<double>::max() },
        { "-" + digits (310), -std::numeric_limits<double>::max() },
        { digits (400000), std::numeric_limits<double>::max() },
        { digits (310) + ".0", std::numeric_limits<double>::max() },
        { digits (310) + "e-2", 1.7777777777777777e307 },
        { "1e400", std::numeric_limits<double>::max() },
        { "1" + std::string (660000, '0') + "e-660000", 1.0 },
        { "-25" + std::string (700000, '0') + "e-700001", -2.5 },
        { "0." + std::string (700000, '0') + "1e700000", 0.1 },
        { "1" + std::string (660000, '0') + "e-661000", 0.0 },
        { "3" + std::string (660000, '0') + ".5e-660308", 3e-308 },
    };

    for (const auto& c : cases)
    {
        const auto value = qm::json::parse (std::string_view ("[" + c.number + "]"));
        ASSERT_TRUE (value.isArray()) << c.number.substr (0, 20);
        EXPECT_EQ ((double) value[0], c.reads) << c.number.substr (0, 20);

        qm::SongMessage parsed;
        EXPECT_TRUE (qm::readSong (songWith (c.number), parsed)) << c.number.substr (0, 20);
    }
}

// Objects of very many members read whole, in text order, a repeated name keeping its first place
// and taking its last value, and the song reader reads its keyboard-play table out of one.
TEST (UntrustedJson, ObjectsOfManyMembersReadInTextOrder)
{
    const int n = 20000;
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += std::string (i ? "," : "") + "\"k" + std::to_string ((i * 7919) % n) + "\":" + std::to_string (i);
    text += ",\"k0\":\"last\",\"on\":true,\"keys\":[[60,3,62]]}";

    const auto value = qm::json::parse (std::string_view (text));
    auto* object = value.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& properties = object->getProperties();
    ASSERT_EQ (properties.size(), n + 2);
    EXPECT_EQ (properties.getName (0).toString(), "k0");
    EXPECT_EQ (properties.getValueAt (0).toString(), "last");
    EXPECT_EQ (properties.getName (1).toString(), "k7919");
    EXPECT_EQ ((int) properties.getValueAt (1), 1);
    EXPECT_EQ (properties.getName (n - 1).toString(), "k" + juce::String (((n - 1) * 7919) % n));
    EXPECT_EQ (properties.getName (n + 1).toString(), "keys");
    EXPECT_EQ ((int) value["k7919"], 1) << "a name is found by look-up as well";

    qm::SongMessage parsed;
    ASSERT_TRUE (qm::readSong (songWith ("null,\"keys\":" + text), parsed));
    EXPECT_TRUE (parsed.keys.on);
    EXPECT_EQ (parsed.keys.ch[60], 3);
    EXPECT_EQ (parsed.keys.notes[60][0], 62);
}

// A key holding U+0000 is a key of its own: the reader's elements find it by its whole bytes, and
// the framework's objects, whose names end at U+0000, leave it out rather than take it for another.
TEST (UntrustedJson, AKeyHoldingU0000IsNeverTakenForAnother)
{
    struct Case
    {
        std::string text;
        std::string otherKey; // the key holding U+0000, as bytes
    };
    const Case cases[] = {
        { R"({"a":1,"a\u0000b":2})", std::string ("a\0b", 3) },
        { R"({"a\u0000b":2,"a":1})", std::string ("a\0b", 3) },
        { R"({"a":1,"a\u0000":2})", std::string ("a\0", 2) },
    };
    for (const auto& c : cases)
    {
        const auto value = qm::json::parse (std::string_view (c.text));
        ASSERT_NE (value.getDynamicObject(), nullptr) << c.text;
        EXPECT_EQ (juce::JSON::toString (value, true), R"({"a": 1})") << c.text;

        const qm::json::Document document { std::string_view (c.text) };
        EXPECT_EQ (qm::json::toInt32 (qm::json::member (document.root(), "a")), 1) << c.text;
        EXPECT_EQ (qm::json::toInt32 (qm::json::member (document.root(), c.otherKey)), 2) << c.text;
    }
}

// Every kind of malformed UTF-8 is refused by the reader and in a saved state; one that the
// framework's own check passes (the overlong C0 80) among them.
TEST (UntrustedJson, MalformedUtf8IsRefusedEverywhere)
{
    const char* malformed[] = {
        "\xc0\x80",             // overlong zero
        "\xc1\xbf",             // overlong
        "\xe0\x80\xaf",         // overlong three-byte form
        "\xf0\x80\x80\xaf",     // overlong four-byte form
        "\xed\xa0\x80",         // a surrogate
        "\xf4\x90\x80\x80",     // beyond U+10FFFF
        "\xc3",                 // cut short
        "\x80",                 // a lone continuation byte
        "\xff",
    };

    for (const auto* bytes : malformed)
    {
        const std::string inText = "{\"title\":\"a" + std::string (bytes) + "b\"}";
        EXPECT_FALSE (qm::json::isValidUtf8 (bytes));
        EXPECT_TRUE (qm::json::parse (std::string_view (inText)).isVoid());

        QuillmereProcessor processor;
        ASSERT_TRUE (processor.setSongJson (firstSong));
        const auto song = songWith ("null");
        for (const auto& state : { "QUILLMERE1" + std::string (1, '\0') + song.substr (0, song.size() - 1) + ",\"x\":\"" + bytes + "\"}",
                                   "QUILLMERE1" + std::string (1, '\0') + song + bytes })
        {
            processor.setStateInformation (state.data(), (int) state.size());
            EXPECT_EQ (processor.getSongJson(), firstSong);
        }
    }

    EXPECT_TRUE (qm::json::isValidUtf8 ("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\xf4\x8f\xbf\xbf"));
}
