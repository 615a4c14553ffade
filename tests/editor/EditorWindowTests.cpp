// The plug-in's editor with the real web-view helper under a virtual X display: a test page calls
// native functions through the bridge, reads the injected settings store and hears "qmPos".

#include "NativeStore.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
// Reports everything it saw through qmStoreSet, which the test reads back from the settings file.
constexpr char testPage[] = R"page(<!doctype html>
<html><head><meta charset="utf-8"><script>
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
  await call('qmStoreSet', 'quillmere-ready', '1');
  for (let i = 0; i < 200 && !positions.some(p => p.tick === 960); ++i) await sleep(25);
  r.positions = positions;
  await call('qmStoreSet', 'quillmere-report', JSON.stringify(r));
})();
</script></head><body>editor test</body></html>
)page";

bool pumpUntil (const std::function<bool()>& done, double seconds = 30.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }

    return true;
}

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
} // namespace

TEST (Editor, ThePageDrivesTheProcessorAndHearsThePosition)
{
    const ScopedHome home;
    ASSERT_TRUE (writeNativeStoreValue ("quillmere-seed", "a </script> b"));
    ASSERT_TRUE (nativeStoreFile().replaceWithText (nativeStoreFile().loadFileAsString().replace ("}", ", \"quillmere-n\": 3}")));

    QuillmereProcessor processor;
    auto editor = std::make_unique<QuillmereEditor> (processor, QuillmereEditor::Page (testPage, sizeof (testPage) - 1));
    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_EQ (editor->getHeight(), 760);
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 720);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 480);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1800);

    editor->addToDesktop (0);
    editor->setVisible (true);

    ASSERT_TRUE (pumpUntil ([] { return readNativeStore()["quillmere-ready"].toString() == "1"; })) << "the page never got going";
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

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
