// The plug-in's editor with the real web-view helper under a virtual X display: a test page calls
// native functions through the bridge, reads the injected settings store and hears "qmPos"; a file
// dragged out of the page lands on another program's window.

#include "page/FileActions.h"
#include "page/NativeStore.h"
#include "plugin/PluginEditor.h"
#include "../window/MessagePump.h"
#include "../window/ProcessTree.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;


namespace
{
// What the test pages start with: call (name, ...params) makes a native call and gives a promise of
// its answer, as the real page's wrapper does.
const std::string pageCalls = R"js(
const backend = window.__JUCE__.backend;
let next = 0;
const waiting = new Map();
backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
  const resolve = waiting.get(promiseId);
  if (resolve) { waiting.delete(promiseId); resolve(result); }
});
const call = (name, ...params) => new Promise(resolve => {
  const id = ++next;
  waiting.set(id, resolve);
  backend.emitEvent('__juce__invoke', { name, params, resultId: id });
});
)js";

// Reports everything it saw through qmStoreSet, which the test reads back from the settings file.
const std::string testPage = R"page(<!doctype html>
<html><head><meta charset="utf-8"><script>)page" + pageCalls + R"page(
const positions = [];
backend.addEventListener('qmPos', p => positions.push(p));
const sleep = ms => new Promise(r => setTimeout(r, ms));
const song = JSON.stringify({ v: 2, len: 1920, bpm: 97, out: 'midi', follow: false, title: 't',
  parts: [{ ch: 1, notes: [[0, 240, 60, 100]] }], keys: { on: false, keys: [] }, ui: null });

(async () => {
  const r = { store: window.QM_NATIVE_STORE };
  r.pos = await call('qmGetPos');
  r.host = await call('qmHostName');
  r.setBad = await call('qmSetSong', '[]');
  r.set = await call('qmSetSong', song);
  r.got = (await call('qmGetSong')) === song;
  r.status = [(await fetch('/index.html?x=1')).status, (await fetch('/other.js')).status];
  r.tooBigSave = await call('qmSaveFile', 'song.zip', 'A'.repeat(70000000));
  await call('qmStoreSet', 'quillmere-ready', '1');
  for (let i = 0; i < 200 && !positions.some(p => p.tick === 960); ++i) await sleep(25);
  r.positions = positions;
  await call('qmStoreSet', 'quillmere-report', JSON.stringify(r));
})();
</script></head><body>editor test</body></html>
)page";

using qmtest::pumpUntil;

// Starts as the real page does: asks for the stored song and, when it carries the screen's saved
// state, takes it back and sends nothing (telling the settings store which page load did so, and what
// the store held for that key when this load began); otherwise it would send a new song.
const std::string restartPage = R"page(<!doctype html>
<html><head><meta charset="utf-8"><script>)page" + pageCalls + R"page(
(async () => {
  let stored = null;
  try { stored = JSON.parse(await call('qmGetSong')); } catch (e) {}
  if (stored && stored.ui)
    await call('qmStoreSet', 'quillmere-restored',
      'load ' + Math.random() + ' after ' + (window.QM_NATIVE_STORE['quillmere-restored'] || 'none'));
  else
    await call('qmSetSong', JSON.stringify({ v: 2, len: 1920, bpm: 120, out: 'midi', follow: false, title: 'new',
      parts: [{ ch: 1, notes: [[0, 240, 60, 100]] }], keys: { on: false, keys: [] }, ui: { v: 2 } }));
})();
</script></head><body>restart test</body></html>
)page";

// Asks for the stored song as the real page does at its start and tells the settings store how long
// it was and a checksum of its characters.
const std::string songCheckPage = R"page(<!doctype html>
<html><head><meta charset="utf-8"><script>)page" + pageCalls + R"page(
(async () => {
  const text = await call('qmGetSong');
  let sum = 0;
  for (let i = 0; i < text.length; ++i) sum = (sum * 31 + text.charCodeAt(i)) >>> 0;
  await call('qmStoreSet', 'quillmere-got', JSON.stringify({ length: text.length, sum }));
})();
</script></head><body>song check</body></html>
)page";

// The web view inside an editor.
WebView& viewOf (QuillmereEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<WebView*> (child))
            return *view;

    throw std::runtime_error ("the editor has no web view");
}

// The page's window joins the editor once the page has painted: until then the pointer reaches the
// editor, not the page.
bool pageIsOnScreen (QuillmereEditor& editor)
{
    return pumpUntil ([&] { return ! viewOf (editor).isStarting(); });
}

const juce::File editorHelper = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("quillmere-webview");

// Lets the button go down on its grip and asks for the drag from dragstart, as the real page does;
// tells the settings store when it is ready, what qmStartDrag answered and when the button came up.
// With "quillmere-mode" set to "no button" it asks for a drag as soon as it loads.
const std::string dragPage = R"page(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body, #grip { margin: 0; width: 100%; height: 100%; background: #2a7f62; }
</style><script>)page" + pageCalls + R"page(
const midi = 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x04\x00\xff\x2f\x00';
window.addEventListener('DOMContentLoaded', () => {
  const grip = document.getElementById('grip');
  grip.addEventListener('dragstart', (e) => {
    e.preventDefault();
    call('qmStartDrag', 'Bass \u2013 Caf\u00e9 (v2).mid', btoa(midi))
      .then(answer => call('qmStoreSet', 'quillmere-answer', JSON.stringify(answer)));
  });
  document.addEventListener('pointerup', () => call('qmStoreSet', 'quillmere-up', '1'));
  call('qmStoreSet', 'quillmere-ready', '1');
  if (window.QM_NATIVE_STORE['quillmere-mode'] === 'no button')
    call('qmStartDrag', 'Idle.mid', btoa(midi)).then(answer => call('qmStoreSet', 'quillmere-answer', JSON.stringify(answer)));
});
</script></head><body><div id="grip" draggable="true"></div></body></html>
)page";

// The bytes of the page's "midi" text.
const juce::MemoryBlock dragBytes ("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x04\x00\xff\x2f\x00", 26);

struct ScopedHome
{
    juce::TemporaryFile folder;
    juce::String old = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    ScopedHome()
    {
        folder.getFile().createDirectory();
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        setenv ("HOME", old.toRawUTF8(), 1);
        folder.getFile().deleteRecursively();
    }
};
// Points the system's temporary folder (TMPDIR) at a new folder whose name has a space and letters
// outside ASCII, and hides the user's runtime folder, so the drag folder is made in that folder and
// its path needs percent-encoding in a file address.
struct ScopedAwkwardTemp
{
    juce::String old = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    juce::String oldRuntime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile (juce::String::fromUTF8 ("qm drag \xc3\xa9\xe2\x99\xab"), {}, false);

    ScopedAwkwardTemp()
    {
        folder.createDirectory();
        setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_RUNTIME_DIR");
    }

    ~ScopedAwkwardTemp()
    {
        if (old.isEmpty())
            unsetenv ("TMPDIR");
        else
            setenv ("TMPDIR", old.toRawUTF8(), 1);

        if (oldRuntime.isNotEmpty())
            setenv ("XDG_RUNTIME_DIR", oldRuntime.toRawUTF8(), 1);

        folder.deleteRecursively();
    }

    // The drag folder the editor will use, made inside the folder.
    juce::File dragFolderInside() const
    {
        const auto made = dragFolder();
        EXPECT_EQ (made.getParentDirectory(), folder);
        return made;
    }
};

// The drop-taking window, another X client, whose report goes to a file.
struct DropTarget
{
    DropTarget (juce::Rectangle<int> area, const juce::File& reportFile) : report (reportFile)
    {
        const std::string program = QM_DROP_TARGET, x = std::to_string (area.getX()), y = std::to_string (area.getY()),
                          w = std::to_string (area.getWidth()), h = std::to_string (area.getHeight());
        const char* argv[] = { program.c_str(), x.c_str(), y.c_str(), w.c_str(), h.c_str(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, report.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, const_cast<char**> (argv), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~DropTarget()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    juce::String said() const
    {
        juce::MemoryBlock bytes;
        report.loadFileAsData (bytes);
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    }

    juce::File report;
    pid_t pid = 0;
};

// Moves the pointer and presses or releases buttons on the X display through its test extension.
bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    return process.start (command, 0) && process.waitForProcessToFinish (5000) && process.getExitCode() == 0;
}

juce::StringArray at (juce::Point<int> p, juce::StringArray more = {})
{
    juce::StringArray move { "mousemove", juce::String (p.x), juce::String (p.y) };
    move.addArray (more);
    return move;
}

// The text of a file address with its %XX escapes turned back into bytes (read as UTF-8); an empty
// text when an escape is broken.
juce::String percentDecoded (const juce::String& address)
{
    juce::MemoryOutputStream bytes;
    const auto text = address.toStdString();

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            bytes.writeByte (text[i]);
            continue;
        }

        if (i + 2 >= text.size() || ! isxdigit ((unsigned char) text[i + 1]) || ! isxdigit ((unsigned char) text[i + 2]))
            return {};

        bytes.writeByte ((char) std::stoi (text.substr (i + 1, 2), nullptr, 16));
        i += 2;
    }

    return bytes.toUTF8();
}
} // namespace

TEST (Editor, ThePageDrivesTheProcessorAndHearsThePosition)
{
    const ScopedHome home;
    ASSERT_EQ (writeNativeStore (nativeStoreFile(), { { "quillmere-seed", "a </script> b" } }), NativeStoreWrite::written);
    ASSERT_TRUE (nativeStoreFile().replaceWithText (nativeStoreFile().loadFileAsString().replace ("}", ", \"quillmere-n\": 3}")));

    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (testPage));
    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_EQ (editor->getHeight(), 760);
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 720);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 480);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1800);

    editor->addToDesktop (0);
    editor->setVisible (true);

    // Before it says it is ready the page hands a 70 MB save across the bridge, which a loaded machine
    // takes a while to carry: the wait only tells a page that gets going from one that never does.
    ASSERT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-ready"].toString() == "1"; }, 300.0)) << "the page never got going";
    processor.hostBpm = 100.0;
    processor.posTick = 960.0;
    ASSERT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-report"].isString(); }));

    const auto report = juce::JSON::parse (readNativeStore()["quillmere-report"].toString());
    EXPECT_EQ (juce::JSON::toString (report["store"], true), R"({"quillmere-seed": "a </script> b"})");
    EXPECT_EQ (juce::JSON::toString (report["pos"], true), R"({"tick": 0, "playing": false, "host": false, "bpm": 0})");
    EXPECT_EQ (report["host"].toString(), "Unknown");
    EXPECT_FALSE ((bool) report["setBad"]);
    EXPECT_TRUE ((bool) report["set"]);
    EXPECT_TRUE ((bool) report["got"]);
    EXPECT_EQ (juce::JSON::toString (report["status"], true), "[200, 404]");
    EXPECT_EQ (juce::JSON::toString (report["tooBigSave"]), "\"\"") << "a save too large to carry is refused, and no dialog opens";
    EXPECT_EQ (processor.songBpm.load(), 97.0) << "the page's song reached the processor";

    const auto* positions = report["positions"].getArray();
    ASSERT_NE (positions, nullptr);
    ASSERT_FALSE (positions->isEmpty());
    EXPECT_EQ (juce::JSON::toString (positions->getLast(), true), R"({"tick": 960, "playing": false, "host": false, "bpm": 100})");
    EXPECT_EQ ((int) readNativeStore()["quillmere-n"], 3) << "a foreign property stays through the page's writes";

    processor.learning = true;
    processor.learnNote = 40;
    editor.reset();
    EXPECT_FALSE (processor.learning.load()) << "closing the window switches learning off";
    EXPECT_EQ (processor.learnNote.load(), -1);
}

// Every song the processor keeps reaches the page whole, also one of the longest kept whose text
// doubles at each of the two escapes on its way (all backslashes and quotation marks); a longer one,
// restored from a project, is refused there, and the page is handed the song that was kept before.
TEST (Editor, EverySongTheProcessorKeepsReachesThePageWhole)
{
    const auto songOfBytes = [] (size_t bytes)
    {
        const std::string head = R"({"v":2,"len":1920,"parts":[{"ch":1,"notes":[[0,120,60,100]]}],"ui":")";
        std::string song = head;
        while (song.size() + 4 + 2 <= bytes)
            song += R"(\\\")";
        song += std::string (bytes - song.size() - 2, 'x') + "\"}";
        return juce::String (song);
    };
    const auto stateOf = [] (const juce::String& song)
    {
        juce::MemoryOutputStream out;
        out.write ("QUILLMERE1", 11);
        out.write (song.toRawUTF8(), song.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto checksum = [] (const juce::String& text)
    {
        juce::uint32 sum = 0;
        for (auto c : text.toStdString())
            sum = sum * 31 + juce::uint8 (c);
        return juce::int64 (sum);
    };

    const auto before = songOfBytes (4096);
    const struct
    {
        juce::String restored;
        juce::String reaches;
    } cases[] = {
        { songOfBytes (qm::maxSongTextBytes), songOfBytes (qm::maxSongTextBytes) },
        { songOfBytes (40u << 20), before },
    };

    for (const auto& c : cases)
    {
        const ScopedHome home;
        QuillmereProcessor processor;
        ASSERT_TRUE (processor.setSongJson (before));
        const auto state = stateOf (c.restored);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (songCheckPage));
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-got"].isString(); }, 300.0))
            << c.restored.length() << ": the page was not handed the song: " << viewOf (*editor).getProblem();

        const auto got = juce::JSON::parse (readNativeStore()["quillmere-got"].toString());
        EXPECT_EQ ((juce::int64) got["length"], (juce::int64) c.reaches.length()) << c.restored.length();
        EXPECT_EQ ((juce::int64) got["sum"], checksum (c.reaches)) << c.restored.length();
        EXPECT_TRUE (processor.getSongJson() == c.reaches) << c.restored.length();
        editor.reset();
    }
}

// The whole road of a drag out: the button goes down on the page, the page asks for the drag, the file
// is written into the drag folder, the pointer moves onto another program's window and the button
// comes up there; that program receives the file's address.
TEST (Editor, AFileDraggedOutOfThePageLandsOnAnotherWindow)
{
    const ScopedHome home;
    const ScopedAwkwardTemp temp;
    const juce::TemporaryFile reportFile;
    const juce::Rectangle<int> dropArea (1120, 120, 140, 140);
    DropTarget target (dropArea, reportFile.getFile());
    ASSERT_GT (target.pid, 0);
    ASSERT_TRUE (pumpUntil ([&] { return target.said().startsWith ("ready"); }, 60.0)) << "the drop target never showed";

    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (dragPage));
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-ready"].toString() == "1"; })) << "the page never got going";
    ASSERT_TRUE (pageIsOnScreen (*editor)) << viewOf (*editor).getProblem();

    const auto dragFile = temp.dragFolderInside().getChildFile ("Bass  Caf (v2).mid");
    const auto press = editor->getScreenBounds().getCentre();
    ASSERT_TRUE (xdotool (at (press, { "mousedown", "1" })));
    ASSERT_TRUE (xdotool (at (press + juce::Point<int> (12, 8))));       // far enough for the page's dragstart
    ASSERT_TRUE (xdotool (at (press + juce::Point<int> (24, 16))));
    ASSERT_TRUE (pumpUntil ([&] { return dragFile.existsAsFile(); }, 60.0)) << "the page's file never reached the drag folder";
    pumpUntil ([] { return false; }, 0.5);                                 // the helper starts the drag

    for (const auto& p : { dropArea.getCentre() - juce::Point<int> (30, 30), dropArea.getCentre(), dropArea.getCentre() + juce::Point<int> (5, 5) })
    {
        ASSERT_TRUE (xdotool (at (p)));
        pumpUntil ([] { return false; }, 0.3);
    }

    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (pumpUntil ([&] { return target.said().endsWith ("\r\n"); }, 60.0)) << "nothing was dropped: " << target.said();

    juce::MemoryBlock written;
    ASSERT_TRUE (dragFile.loadFileAsData (written));
    EXPECT_TRUE (written == dragBytes) << "the drag folder holds the page's bytes under the safe name";

    const auto lines = juce::StringArray::fromLines (target.said().trimEnd());
    ASSERT_EQ (lines.size(), 4) << target.said();
    EXPECT_EQ (lines[1], "action copy");
    const auto uri = lines[3].trimCharactersAtEnd ("\r");
    EXPECT_TRUE (target.said().endsWith (uri + "\r\n")) << "one address, ended as a uri-list line is";
    EXPECT_TRUE (uri.startsWith ("file:///")) << uri;
    EXPECT_FALSE (uri.containsAnyOf (" \t\"#?")) << uri;
    EXPECT_TRUE (juce::CharPointer_ASCII::isValidString (uri.toRawUTF8(), 10000)) << "letters outside ASCII are escaped: " << uri;
    EXPECT_TRUE (uri.contains ("/qm%20drag%20%C3%A9%E2%99%AB")) << uri;
    EXPECT_EQ (percentDecoded (uri.fromFirstOccurrenceOf ("file://", false, false)), dragFile.getFullPathName());

    EXPECT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-answer"].toString() == "true"; }, 60.0));
    EXPECT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-up"].toString() == "1"; }, 60.0))
        << "the page hears the button come up after the drag";
}

// A drag asked for while no button is down writes the file but starts nothing: a drag would hold the
// pointer of the whole display until the next click.
TEST (Editor, ADragAskedWithNoButtonDownLeavesThePointerFree)
{
    const ScopedHome home;
    const ScopedAwkwardTemp temp;
    ASSERT_EQ (writeNativeStore (nativeStoreFile(), { { "quillmere-mode", "no button" } }), NativeStoreWrite::written);

    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (dragPage));
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-answer"].toString() == "true"; }));

    const auto dragFile = temp.dragFolderInside().getChildFile ("Idle.mid");
    EXPECT_TRUE (dragFile.existsAsFile());
    pumpUntil ([] { return false; }, 0.7);

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto grabbed = XGrabPointer (display, DefaultRootWindow (display), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                       None, None, CurrentTime);
    XUngrabPointer (display, CurrentTime);
    XCloseDisplay (display);
    EXPECT_EQ (grabbed, GrabSuccess) << "nobody else holds the pointer";
}

// WebKit's page process killed as the kernel's out-of-memory killer would: the page comes back by
// itself through its normal start-up, takes the stored song back and sends nothing. A page that keeps
// dying is given up with a message, and nothing of it is left running.
// A settings file the store reads (2.6 MB, inside its 4 MiB) holding one value of 2.6 million "<",
// which the store script would carry as 15.6 MB: the page loads all the same, with every other
// setting, and the value no write could have made is left out.
TEST (Editor, ASettingsFileTheStoreReadsNeverKeepsThePageFromLoading)
{
    const ScopedHome home;
    const std::string text = "{\n  \"quillmere-seed\": \"kept\",\n  \"quillmere-big\": \"" + std::string (2600000, '<') + "\"\n}";
    ASSERT_TRUE (nativeStoreFile().replaceWithData (text.data(), text.size()));

    const std::string page = R"page(<!doctype html>
<html><head><meta charset="utf-8"><script>)page" + pageCalls + R"page(
call('qmStoreSet', 'quillmere-seen', JSON.stringify(Object.keys(window.QM_NATIVE_STORE)));
</script></head><body>store size test</body></html>
)page";

    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (page));
    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto seen = [] { return readNativeStore()["quillmere-seen"].toString(); };
    ASSERT_TRUE (pumpUntil ([&] { return seen().isNotEmpty(); }, 300.0)) << "the page never loaded: " << viewOf (*editor).getProblem();
    EXPECT_EQ (seen(), R"(["quillmere-seed"])");
    EXPECT_TRUE (viewOf (*editor).getProblem().isEmpty()) << viewOf (*editor).getProblem();
    EXPECT_EQ (readNativeStore()["quillmere-big"].toString().length(), 2600000) << "the value stays in the file";
}

TEST (Editor, AKilledPageComesBackAndOneThatKeepsDyingLeavesAMessage)
{
    const ScopedHome home;
    QuillmereProcessor processor;
    ASSERT_TRUE (processor.setSongJson (R"({"v":2,"len":1920,"bpm":97,"out":"midi","follow":false,"title":"kept",)"
                                        R"("parts":[{"ch":1,"notes":[[0,240,60,100]]}],"keys":{"on":false,"keys":[]},"ui":{"v":2}})"));
    const auto stored = processor.getSongJson();

    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (restartPage));
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& view = viewOf (*editor);

    const auto restoredBy = [] { return readNativeStore()["quillmere-restored"].toString(); };
    ASSERT_TRUE (pumpUntil ([&] { return restoredBy().isNotEmpty(); })) << "the page never got going: " << view.getProblem();
    // A helper an earlier window left, kept for another home than this test's, goes on its own.
    ASSERT_TRUE (pumpUntil ([&] { return qmtest::runningChildren (editorHelper).size() == 1; }, 60.0));
    const auto helper = qmtest::runningChild (editorHelper);
    ASSERT_NE (helper, 0);

    for (int death = 1; death <= 3; ++death)
    {
        const auto before = restoredBy();
        pid_t web = 0;
        ASSERT_TRUE (pumpUntil ([&] { return (web = qmtest::webProcessOf (helper)) != 0; }, 60.0)) << "death " << death;
        ASSERT_EQ (kill (web, SIGKILL), 0);

        if (death < 3)
        {
            EXPECT_TRUE (pumpUntil ([&] { return restoredBy() != before; }, 60.0)) << "the page did not come back after death " << death;
            EXPECT_TRUE (restoredBy().endsWith (" after " + before)) << "the page came back with the settings of an earlier load";
            EXPECT_TRUE (view.getProblem().isEmpty()) << view.getProblem();
            EXPECT_EQ (processor.getSongJson(), stored) << "the page sent a song";
        }
    }

    EXPECT_TRUE (pumpUntil ([&] { return view.getProblem().isNotEmpty(); }, 60.0));
    EXPECT_TRUE (view.getProblem().contains ("3 times within a minute")) << view.getProblem();
    EXPECT_EQ (view.getNumChildComponents(), 0) << "the dead page's window is no longer shown";
    EXPECT_EQ (processor.getSongJson(), stored);

    auto processes = qmtest::descendantsOf (helper);
    processes.push_back (helper);
    EXPECT_TRUE (pumpUntil ([&] { return std::none_of (processes.begin(), processes.end(), qmtest::processRuns); }, 60.0))
        << "the helper and WebKit's processes end";
}

// The editor's resize corner lies over the page: the page's window must leave it to the editor, so
// that a drag from it resizes the window while the page shows.
TEST (Editor, TheResizeCornerWorksWhileThePageShows)
{
    const ScopedHome home;
    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (restartPage));
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return processor.getSongJson().contains ("\"new\""); })) << "the page never got going";
    ASSERT_TRUE (pageIsOnScreen (*editor)) << viewOf (*editor).getProblem();
    pumpUntil ([] { return false; }, 0.3); // the page's window takes its shape

    const auto corner = editor->getScreenBounds().getBottomRight() - juce::Point<int> (6, 6);
    ASSERT_TRUE (xdotool (at (corner, { "mousedown", "1" })));

    for (int step = 1; step <= 5; ++step)
    {
        ASSERT_TRUE (xdotool (at (corner + juce::Point<int> (20 * step, 12 * step))));
        pumpUntil ([] { return false; }, 0.05);
    }

    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1200 && editor->getHeight() == 820; }, 60.0))
        << "the editor is " << editor->getWidth() << " x " << editor->getHeight();
    EXPECT_TRUE (viewOf (*editor).getProblem().isEmpty());
}

// The shaped windows below `window`, with their size and the extent of their shape.
struct ShapedWindow
{
    int width = 0, height = 0, shapeWidth = 0, shapeHeight = 0;
};

void findShapedWindows (Display* display, Window window, std::vector<ShapedWindow>& found)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        Bool bounding = False, clip = False;
        int x = 0, y = 0, clipX = 0, clipY = 0;
        unsigned int width = 0, height = 0, clipWidth = 0, clipHeight = 0;
        XWindowAttributes attributes {};
        if (XShapeQueryExtents (display, children[i], &bounding, &x, &y, &width, &height, &clip, &clipX, &clipY, &clipWidth, &clipHeight)
            && bounding && XGetWindowAttributes (display, children[i], &attributes))
            found.push_back ({ attributes.width, attributes.height, (int) width, (int) height });
        findShapedWindows (display, children[i], found);
    }

    if (children != nullptr)
        XFree (children);
}

// A host that scales the editor's content (as on a high-density screen) makes the page's window larger
// than the editor's own size: its shape must cover all of it, not the unscaled size from its corner.
TEST (Editor, ThePageFillsItsWindowWhenTheHostScalesTheEditor)
{
    const ScopedHome home;
    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (restartPage));
    editor->setScaleFactor (1.5f);
    juce::Component window;
    window.setSize (1650, 1140);
    window.addAndMakeVisible (*editor);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return processor.getSongJson().contains ("\"new\""); })) << "the page never got going";
    ASSERT_TRUE (pageIsOnScreen (*editor)) << viewOf (*editor).getProblem();

    // The page's window takes its shape once it is in the editor: what it has when that settles is judged.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    std::vector<ShapedWindow> shaped;
    pumpUntil ([&]
    {
        shaped.clear();
        findShapedWindows (display, (Window) window.getWindowHandle(), shaped);
        return shaped.size() == 1 && shaped[0].shapeWidth == 1650 && shaped[0].shapeHeight == 1140;
    }, 30.0);
    XCloseDisplay (display);

    ASSERT_EQ (shaped.size(), 1u) << "the page's window is the one shaped";
    EXPECT_EQ (shaped[0].width, 1650);
    EXPECT_EQ (shaped[0].height, 1140);
    EXPECT_EQ (shaped[0].shapeWidth, shaped[0].width) << "the page is cut to part of its window";
    EXPECT_EQ (shaped[0].shapeHeight, shaped[0].height) << "the page is cut to part of its window";
    window.removeChildComponent (editor.get());
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
