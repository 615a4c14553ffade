// Files, dialogs and links without the window: safe names, strict base64 with its size bound, the
// private drag folder, whole-file writes that never leave half a file, kit files read back, and
// web addresses handed to the opener as one argument.

#include "util/Base64Data.h"
#include "page/DetachedProcess.h"
#include "page/FileActions.h"
#include "page/FileReplace.h"
#include "SyscallFilter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Folder : ::testing::Test
{
    juce::TemporaryFile name;
    juce::File folder = name.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::StringArray entries() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }
};

juce::MemoryBlock bytesOf (const char* text) { return { text, strlen (text) }; }

int modeOf (const juce::File& f)
{
    struct stat info {};
    lstat (f.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 0777);
}
} // namespace

TEST (SafeName, KeepsOnlyHarmlessCharacters)
{
    const struct { juce::String in; juce::String out; } cases[] = {
        { "My Song (v2).mid", "My Song (v2).mid" },
        { "../../etc/passwd", "Quillmere.mid" },
        { "a/b\\c:d.mid", "abcd.mid" },
        { "..\\..\\x.zip", "Quillmere.mid" },
        { "   spaced.mid   ", "spaced.mid" },
        { "  .hidden", "Quillmere.mid" },
        { juce::String::fromUTF8 ("\xc3\xa9\xc3\xa8\xe2\x99\xab"), "Quillmere.mid" },
        { juce::String::fromUTF8 ("caf\xc3\xa9.mid"), "caf.mid" },
        { "tab\tand\nnewline.mid", "tabandnewline.mid" },
        { "", "Quillmere.mid" },
        { "$(rm -rf x);`y`.mid", "(rm -rf x)y.mid" },
        { juce::String::repeatedString ("a", 200), juce::String::repeatedString ("a", 120) },
        { juce::String::repeatedString ("a", 119) + " b.mid", juce::String::repeatedString ("a", 119) + " " },
    };

    for (const auto& c : cases)
        EXPECT_EQ (safeName (c.in), c.out) << c.in;
}

TEST (Base64, StrictDecoding)
{
    const struct { const char* text; const char* bytes; } good[] = {
        { "", "" }, { "QQ==", "A" }, { "QUI=", "AB" }, { "QUJD", "ABC" }, { "TVRoZA==", "MThd" }, { "+/+/", "\xfb\xff\xbf" },
    };

    for (const auto& c : good)
    {
        const auto decoded = decodeBase64 (c.text);
        ASSERT_TRUE (decoded.has_value()) << c.text;
        EXPECT_TRUE (*decoded == juce::MemoryBlock (c.bytes, strlen (c.bytes))) << c.text;
    }

    const char* bad[] = { "Q", "QQ=", "QQ", "QUJDR", "=QUJ", "Q===", "QQ==QUJD", "QU=D", "QU JD", "QUJD\n", "QUJ*", "-_-_", "QUJD====" };

    for (const auto* text : bad)
        EXPECT_FALSE (decodeBase64 (text).has_value()) << text;

    EXPECT_FALSE (decodeBase64 (juce::String::fromUTF8 ("QUJ\xc3\xa9")).has_value());
}

// Kit files go to the page as base64: the standard's own examples, and every byte value at every
// length remainder read back by the strict decoder.
TEST (Base64, Encoding)
{
    const struct { const char* bytes; const char* text; } cases[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" }, { "\xfb\xff\xbf", "+/+/" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (encodeBase64 (c.bytes, strlen (c.bytes)), juce::String (c.text)) << c.text;

    juce::MemoryBlock bytes (256 * 3 + 2);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i * 7);

    for (size_t size : { bytes.getSize() - 2, bytes.getSize() - 1, bytes.getSize() })
    {
        const juce::MemoryBlock part (bytes.getData(), size);
        const auto text = encodeBase64 (part.getData(), part.getSize());
        EXPECT_EQ (text, juce::Base64::toBase64 (part.getData(), part.getSize()));
        EXPECT_TRUE (decodeBase64 (text) == part);
    }
}

TEST (Base64, SizesAreBounded)
{
    const struct { const char* text; size_t limit; bool accepted; } cases[] = {
        { "QUJD", 3, true }, { "QUJD", 2, false }, { "QUI=", 2, true }, { "QUI=", 1, false }, { "", 0, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (decodeBase64 (c.text, c.limit).has_value(), c.accepted) << c.text << " " << c.limit;

    // The real bound: exactly 64 MiB decodes, one byte more is refused before anything is decoded.
    const auto exact = juce::String::repeatedString ("AAAA", (int) (maxPageFileBytes / 3)) + "AA==";
    ASSERT_EQ ((maxPageFileBytes / 3) * 3 + 1, maxPageFileBytes);
    const auto decoded = decodeBase64 (exact);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->getSize(), maxPageFileBytes);
    EXPECT_FALSE (decodeBase64 (exact.dropLastCharacters (4) + "AAA=").has_value());
}

TEST_F (Folder, DragFilesLandInAPrivateFolderUnderTheirSafeName)
{
    const auto drag = makeDragFolder ({}, folder);
    const auto prefix = "Quillmere-" + juce::String (geteuid()) + "-";
    ASSERT_EQ (drag.getParentDirectory(), folder) << "with no runtime folder, a fresh folder in the temporary folder";
    ASSERT_TRUE (drag.getFileName().startsWith (prefix));
    EXPECT_EQ (drag.getFileName().length(), prefix.length() + 6);
    const auto mine = drag.getFileName();

    const struct { const char* name; const char* landed; } cases[] = {
        { "Bass.mid", "Bass.mid" },
        { "../../escape.mid", "Quillmere.mid" },
        { "sub/dir/x.mid", "subdirx.mid" },
    };

    for (const auto& c : cases)
    {
        const auto file = writeDragFile (drag, c.name, bytesOf ("MThd"));
        EXPECT_EQ (file, drag.getChildFile (c.landed)) << c.name;
        EXPECT_EQ (file.loadFileAsString(), "MThd") << c.name;
    }

    EXPECT_EQ (modeOf (drag), 0700);
    EXPECT_EQ (writeDragFile (drag, "Bass.mid", bytesOf ("second")).loadFileAsString(), "second") << "a later drag replaces the file";
    EXPECT_EQ (entries().joinIntoString (","), mine + "," + mine + "/Bass.mid," + mine + "/Quillmere.mid," + mine + "/subdirx.mid");
    EXPECT_NE (makeDragFolder ({}, folder), drag) << "each fresh folder has a name of its own";
}

// The user's runtime folder is private by its nature; one that is not (open to others, another
// user's, a relative path, missing) is passed over for a fresh folder in the temporary folder.
TEST_F (Folder, TheDragFolderIsInTheRuntimeFolderWhenThatIsPrivate)
{
    const auto runtime = folder.getChildFile ("run-user");
    ASSERT_EQ (mkdir (runtime.getFullPathName().toRawUTF8(), 0700), 0);
    const auto temporary = folder.getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory());

    EXPECT_EQ (makeDragFolder (runtime.getFullPathName(), temporary), runtime.getChildFile ("Quillmere"));
    EXPECT_EQ (modeOf (runtime.getChildFile ("Quillmere")), 0700);
    EXPECT_EQ (makeDragFolder (runtime.getFullPathName(), temporary), runtime.getChildFile ("Quillmere")) << "the same folder each time";

    const auto inTemporary = [&] (const juce::String& runtimePath)
    { return makeDragFolder (runtimePath, temporary).getParentDirectory() == temporary; };

    const auto open = folder.getChildFile ("run-open");
    ASSERT_EQ (mkdir (open.getFullPathName().toRawUTF8(), 0700), 0);
    chmod (open.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE (inTemporary (open.getFullPathName())) << "a runtime folder others may enter";
    EXPECT_TRUE (inTemporary ("run-user")) << "a relative path";
    EXPECT_TRUE (inTemporary (folder.getChildFile ("missing").getFullPathName()));
    EXPECT_TRUE (inTemporary ({}));

    if (geteuid() == 0)
    {
        const auto theirs = folder.getChildFile ("run-theirs");
        ASSERT_EQ (mkdir (theirs.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_EQ (chown (theirs.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        EXPECT_TRUE (inTemporary (theirs.getFullPathName())) << "another user's runtime folder";
    }

    EXPECT_EQ (makeDragFolder ({}, folder.getChildFile ("no-such-folder")), juce::File()) << "no folder can be made";
}

// Another local user who makes the folder names this user's drags once used (or any other name)
// first stands in no one's way: the fresh folder's name cannot be taken ahead of it.
TEST_F (Folder, AnotherUsersDragFolderDoesNotStandInTheWay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder that belongs to another user";

    for (const auto* name : { "Quillmere", "Quillmere-0", "Quillmere-65534" })
    {
        const auto theirs = folder.getChildFile (name);
        ASSERT_TRUE (theirs.createDirectory());
        ASSERT_EQ (chown (theirs.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        chmod (theirs.getFullPathName().toRawUTF8(), 0700);
    }

    const auto drag = makeDragFolder ({}, folder);
    ASSERT_NE (drag, juce::File());
    const auto file = writeDragFile (drag, "Bass.mid", bytesOf ("MThd"));
    EXPECT_EQ (file, drag.getChildFile ("Bass.mid"));
    EXPECT_EQ (file.loadFileAsString(), "MThd");
}

TEST_F (Folder, DragFolderThatOthersCouldReachIsRefusedOrClosed)
{
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto link = folder.getChildFile ("link");
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));
    EXPECT_EQ (writeDragFile (link, "a.mid", bytesOf ("x")), juce::File()) << "a symbolic link is refused";
    EXPECT_FALSE (elsewhere.getChildFile ("a.mid").exists());

    const auto open = folder.getChildFile ("open");
    ASSERT_TRUE (open.createDirectory());
    chmod (open.getFullPathName().toRawUTF8(), 0777);
    EXPECT_NE (writeDragFile (open, "a.mid", bytesOf ("x")), juce::File());
    EXPECT_EQ (modeOf (open), 0700) << "our own folder is closed to others first";

    const auto file = folder.getChildFile ("plain-file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_EQ (writeDragFile (file, "a.mid", bytesOf ("x")), juce::File()) << "not a folder";

    if (geteuid() == 0)
    {
        const auto foreign = folder.getChildFile ("foreign");
        ASSERT_TRUE (foreign.createDirectory());
        ASSERT_EQ (chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        chmod (foreign.getFullPathName().toRawUTF8(), 0700);
        EXPECT_EQ (writeDragFile (foreign, "a.mid", bytesOf ("x")), juce::File()) << "another user's folder is refused";
        EXPECT_FALSE (foreign.getChildFile ("a.mid").exists());
    }
}

TEST_F (Folder, WholeFileWritesReplaceOrLeaveTheOldFile)
{
    const auto target = folder.getChildFile ("song.zip");
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("first")));
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("second, longer")));
    EXPECT_EQ (target.loadFileAsString(), "second, longer");
    ASSERT_TRUE (writeWholeFile (target, {}));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0) << "zero bytes make an empty file";

    EXPECT_FALSE (writeWholeFile (folder.getChildFile ("missing/x.zip"), bytesOf ("x")));
    const auto aFolder = folder.getChildFile ("a-folder");
    ASSERT_TRUE (aFolder.createDirectory());
    EXPECT_FALSE (writeWholeFile (aFolder, bytesOf ("x")));
    EXPECT_EQ (entries().joinIntoString (","), "a-folder,song.zip") << "no temporary file is left behind";
}

TEST_F (Folder, ReplacingAFileKeepsItsPermissionsAndOwner)
{
    const auto target = folder.getChildFile ("song.zip");

    for (const int mode : { 0600, 0444, 0640, 0755, 0666 })
    {
        ASSERT_TRUE (writeWholeFile (target, bytesOf ("old")));
        ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
        ASSERT_TRUE (writeWholeFile (target, bytesOf ("new"))) << std::oct << mode;
        EXPECT_EQ (modeOf (target), mode) << std::oct << mode;
        EXPECT_EQ (target.loadFileAsString(), "new");
    }

    if (geteuid() == 0)
    {
        ASSERT_EQ (chown (target.getFullPathName().toRawUTF8(), 65534, 65533), 0);
        ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
        ASSERT_TRUE (writeWholeFile (target, bytesOf ("theirs")));
        struct stat info {};
        ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_uid, 65534u);
        EXPECT_EQ (info.st_gid, 65533u);
        EXPECT_EQ (info.st_mode & 0777, 0640u);
    }

    EXPECT_EQ (entries().joinIntoString (","), "song.zip") << "no temporary file is left behind";
}

TEST_F (Folder, ReplacingThroughSymbolicLinksWritesTheirTarget)
{
    const auto real = folder.getChildFile ("real/settings.json");
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    ASSERT_TRUE (writeWholeFile (real, bytesOf ("old")));
    chmod (real.getFullPathName().toRawUTF8(), 0600);

    // A chain of two links, the second one relative to its own folder.
    ASSERT_EQ (symlink ("real/settings.json", folder.getChildFile ("middle").getFullPathName().toRawUTF8()), 0);
    const auto link = folder.getChildFile ("link");
    ASSERT_EQ (symlink (folder.getChildFile ("middle").getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (writeWholeFile (link, bytesOf ("new")));
    EXPECT_TRUE (link.isSymbolicLink()) << "the link stays a link";
    EXPECT_EQ (real.loadFileAsString(), "new");
    EXPECT_EQ (modeOf (real), 0600);

    // A link to a file that does not exist yet makes that file.
    const auto dangling = folder.getChildFile ("dangling");
    ASSERT_EQ (symlink ("real/made.json", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (writeWholeFile (dangling, bytesOf ("made")));
    EXPECT_EQ (folder.getChildFile ("real/made.json").loadFileAsString(), "made");
    EXPECT_TRUE (dangling.isSymbolicLink());

    // A loop of links, and links to what is not a regular file, are refused and left alone.
    ASSERT_EQ (symlink ("loop-b", folder.getChildFile ("loop-a").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("loop-a", folder.getChildFile ("loop-b").getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (writeWholeFile (folder.getChildFile ("loop-a"), bytesOf ("x")));
    ASSERT_EQ (symlink ("/dev/null", folder.getChildFile ("to-device").getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (writeWholeFile (folder.getChildFile ("to-device"), bytesOf ("x")));
    ASSERT_EQ (mkfifo (folder.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (writeWholeFile (folder.getChildFile ("fifo"), bytesOf ("x")));
    EXPECT_EQ (entries().joinIntoString (","), "dangling,fifo,link,loop-a,loop-b,middle,real,real/made.json,real/settings.json,to-device")
        << "links stay links, the FIFO stays, and no temporary file is left behind";
}

TEST_F (Folder, ReplacingAFileWithHardLinksGivesThisNameTheNewContent)
{
    // The rename that keeps the replacement whole gives the name a new file: other hard links keep
    // the old content rather than see a half-written one.
    const auto target = folder.getChildFile ("song.zip");
    const auto other = folder.getChildFile ("other-name.zip");
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("old")));
    ASSERT_EQ (link (target.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("new")));
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_EQ (other.loadFileAsString(), "old");
}

TEST_F (Folder, APartialWriteFailsAndKeepsTheGoodFile)
{
    const auto target = folder.getChildFile ("song.zip");
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("the good file")));

    // A file size limit makes the write stop part way, as a full disk would.
    const auto oldHandler = signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit (RLIMIT_FSIZE, &small);

    juce::MemoryBlock big (100000, true);
    const bool written = writeWholeFile (target, big);

    setrlimit (RLIMIT_FSIZE, &old);
    signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (target.loadFileAsString(), "the good file");
    EXPECT_EQ (entries().joinIntoString (","), "song.zip");
}

// With the signal of the file size limit at its default (it would end the process, as it ends most
// programs), a write past the limit is refused before it starts: the writer goes on, the old file
// stays, and no temporary file is left.
TEST_F (Folder, AWritePastTheFileSizeLimitIsRefusedAndLeavesNothing)
{
    const auto target = folder.getChildFile ("song.zip");
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("the good file")));

    const pid_t child = fork();
    if (child == 0)
    {
        signal (SIGXFSZ, SIG_DFL);
        const rlimit small { 4096, 4096 };
        setrlimit (RLIMIT_FSIZE, &small);
        const bool fits = writeWholeFile (target, juce::MemoryBlock (4096, true));
        const bool past = writeWholeFile (target, juce::MemoryBlock (100000, true));
        _exit (fits && ! past ? 0 : 1);
    }

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status)) << "the writer was ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0) << "a write within the limit is made, one past it refused";
    EXPECT_EQ (target.getSize(), 4096);
    EXPECT_EQ (entries().joinIntoString (","), "song.zip");
}

// Temporary files of writes that never finished are removed by the next write into their folder:
// only files of this code's own naming, only when the process that wrote them is gone.
TEST_F (Folder, TemporaryFilesOfEndedWritersAreRemovedByTheNextWrite)
{
    const pid_t ended = fork();
    if (ended == 0)
        _exit (0);
    ASSERT_EQ (waitpid (ended, nullptr, 0), ended);
    const auto gone = juce::String (ended), running = juce::String (getppid());

    const struct { juce::String name; bool removed; } cases[] = {
        { ".quillmere-" + gone + "-3-7f3a9c01.tmp", true },
        { ".quillmere-" + gone + "-12-ffffffff.tmp", true },
        { ".quillmere-" + running + "-3-7f3a9c01.tmp", false },
        { ".quillmere-" + juce::String (getpid()) + "-3-7f3a9c01.tmp", false },
        { ".quillmere-" + gone + "-3-7F3A9C01.tmp", false },
        { ".quillmere-" + gone + "-x-7f3a9c01.tmp", false },
        { ".quillmere-" + gone + "-3-7f3a9c01.tmp.keep", false },
        { "quillmere-" + gone + "-3-7f3a9c01.tmp", false },
        { ".quillmere-" + gone + "-3.tmp", false },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (folder.getChildFile (c.name).replaceWithText ("left"));

    const auto leftFolder = folder.getChildFile (".quillmere-" + gone + "-4-abc.tmp");
    ASSERT_TRUE (leftFolder.createDirectory());

    ASSERT_TRUE (writeWholeFile (folder.getChildFile ("song.zip"), bytesOf ("x")));

    for (const auto& c : cases)
        EXPECT_NE (folder.getChildFile (c.name).exists(), c.removed) << c.name;
    EXPECT_TRUE (leftFolder.isDirectory()) << "only regular files are removed";

    // A writer killed part way through a large write: its file is gone after the next write.
    const auto target = folder.getChildFile ("settings.json");
    const juce::MemoryBlock big (64u << 20, true);
    const pid_t killed = fork();
    if (killed == 0)
    {
        writeWholeFile (target, big);
        _exit (0);
    }

    const auto temporaryOf = [&]
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".quillmere-" + juce::String (killed) + "-*"))
            return f;
        return juce::File();
    };

    for (int i = 0; i < 20000 && ! temporaryOf().exists(); ++i)
        usleep (500);

    kill (killed, SIGKILL);
    ASSERT_EQ (waitpid (killed, nullptr, 0), killed);
    const auto left = temporaryOf();

    ASSERT_TRUE (writeWholeFile (target, bytesOf ("new")));
    EXPECT_EQ (target.loadFileAsString(), "new");
    if (left != juce::File())
        EXPECT_FALSE (left.exists()) << "the killed writer's temporary file is removed";
    EXPECT_EQ (temporaryOf(), juce::File());
}

// A write from another PID namespace (a sandboxed or containerised host sharing the folder), where
// no process number of this one means anything, sweeps the folder while a writer here is at a given
// moment of replacing a file: the sweep never takes the living writer's temporary file, and the
// living write succeeds. Once that writer is killed, the same sweep removes what it left.
TEST_F (Folder, ASweepFromAnotherPidNamespaceLeavesALivingWritersTemporaryFile)
{
    // The sweeping write, as the first process of a new PID namespace: 0 when it wrote its own file
    // and could not see `writer`, 77 when no namespace could be made.
    const auto sweepFromAnotherNamespace = [this] (pid_t writer)
    {
        const pid_t sweeper = fork();
        if (sweeper == 0)
        {
            if (unshare (CLONE_NEWPID) != 0)
                _exit (77);
            const pid_t first = fork();
            if (first == 0)
            {
                const bool unseen = kill (writer, 0) != 0 && errno == ESRCH;
                _exit (! unseen ? 4 : writeWholeFile (folder.getChildFile ("other.json"), bytesOf ("small")) ? 0 : 5);
            }
            int status = -1;
            _exit (first > 0 && waitpid (first, &status, 0) == first && WIFEXITED (status) ? WEXITSTATUS (status) : 6);
        }
        int status = -1;
        return waitpid (sweeper, &status, 0) == sweeper && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    };

    if (sweepFromAnotherNamespace (getpid()) == 77)
        GTEST_SKIP() << "making a PID namespace needs root (CAP_SYS_ADMIN) here";

    const auto temporaries = [this]
    {
        return folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".quillmere-*");
    };

    // The writer, held by the kernel at the start of one step of its write until the test lets it go.
    const juce::MemoryBlock content (1u << 20, true);
    const auto target = folder.getChildFile ("song.zip");
    const auto startWriter = [&] (std::initializer_list<long> heldCalls, pid_t& writer, int& listener)
    {
        int sent[2];
        ASSERT_EQ (pipe (sent), 0);
        writer = fork();
        if (writer == 0)
        {
            const int own = syscallFilter::hold (heldCalls);
            if (own < 0 || write (sent[1], &own, sizeof (own)) != (ssize_t) sizeof (own))
                _exit (2);
            _exit (writeWholeFile (target, content) ? 0 : 1);
        }
        close (sent[1]);
        int own = -1;
        const bool heard = read (sent[0], &own, sizeof (own)) == (ssize_t) sizeof (own);
        close (sent[0]);
        if (! heard)
        {
            waitpid (writer, nullptr, 0);
            GTEST_SKIP() << "the kernel cannot hold a system call for the test (seccomp user notification)";
        }
        listener = syscallFilter::takeListener (writer, own);
        ASSERT_GE (listener, 0);
    };

    // Before the writer has locked its temporary file a sweep may take it: the writer then makes another.
    const struct { const char* moment; std::initializer_list<long> heldCalls; bool sweepLeavesIt; } moments[] = {
        { "the new content written, before it takes the file's place", { SYS_rename, SYS_renameat, SYS_renameat2 }, true },
        { "the temporary file made, before the writer has locked it", { SYS_flock }, false },
    };

    for (const auto& m : moments)
    {
        SCOPED_TRACE (m.moment);
        pid_t writer = -1;
        int listener = -1;
        startWriter (m.heldCalls, writer, listener);
        if (IsSkipped() || HasFatalFailure())
            return;

        const auto held = syscallFilter::nextHeld (listener);
        ASSERT_TRUE (held.has_value()) << "the writer never reached that moment";
        const auto living = temporaries();
        ASSERT_EQ (living.size(), 1);

        EXPECT_EQ (sweepFromAnotherNamespace (writer), 0);
        EXPECT_EQ (living[0].exists(), m.sweepLeavesIt);
        syscallFilter::letGo (listener, *held);
        syscallFilter::letAllGo (listener, writer);
        close (listener);

        int status = -1;
        ASSERT_EQ (waitpid (writer, &status, 0), writer);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the living write failed";
        EXPECT_EQ (target.getSize(), (juce::int64) content.getSize());
        EXPECT_EQ (temporaries().size(), 0);
        ASSERT_TRUE (target.deleteFile());
    }

    // A writer killed at the last step leaves its temporary file, which the next sweep anywhere removes.
    pid_t writer = -1;
    int listener = -1;
    startWriter ({ SYS_rename, SYS_renameat, SYS_renameat2 }, writer, listener);
    ASSERT_TRUE (syscallFilter::nextHeld (listener).has_value());
    kill (writer, SIGKILL);
    ASSERT_EQ (waitpid (writer, nullptr, 0), writer);
    close (listener);
    ASSERT_EQ (temporaries().size(), 1);
    EXPECT_EQ (sweepFromAnotherNamespace (writer), 0);
    EXPECT_EQ (temporaries().size(), 0);
    EXPECT_FALSE (target.exists());
}

// The new content of a file that others may not read is never open to them, not even while it is
// written: another user watching the folder finds each temporary file as it appears and cannot open
// it, through many writes large enough to take a while each.
TEST_F (Folder, AFileBeingReplacedIsNeverReadableByThoseTheOldFileKeptOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to watch as another user";

    const auto target = folder.getChildFile ("private.json");
    ASSERT_TRUE (writeWholeFile (target, bytesOf ("old")));
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);

    int ready[2], report[2], stop[2];
    ASSERT_EQ (pipe (ready), 0);
    ASSERT_EQ (pipe (report), 0);
    ASSERT_EQ (pipe (stop), 0);
    const std::string path = folder.getFullPathName().toStdString();

    // The watcher: every temporary file created in the folder is opened for reading at once.
    const pid_t watcher = fork();
    if (watcher == 0)
    {
        close (stop[1]);
        if (setgid (65534) != 0 || setuid (65534) != 0)
            _exit (1);
        const int events = inotify_init1 (IN_NONBLOCK);
        inotify_add_watch (events, path.c_str(), IN_CREATE);
        if (write (ready[1], "r", 1) != 1)
            _exit (1);

        int counts[2] = { 0, 0 }; // seen, opened
        alignas (inotify_event) char buffer[65536];

        for (;;)
        {
            pollfd waits[2] = { { events, POLLIN, 0 }, { stop[0], POLLIN, 0 } };
            poll (waits, 2, -1);

            if ((waits[0].revents & POLLIN) == 0)
                break;

            const auto got = read (events, buffer, sizeof (buffer));
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0 && strncmp (event->name, ".quillmere-", 11) == 0)
                {
                    ++counts[0];
                    char name[4096];
                    snprintf (name, sizeof (name), "%s/%s", path.c_str(), event->name);
                    if (const int fd = open (name, O_RDONLY); fd >= 0)
                    {
                        ++counts[1];
                        close (fd);
                    }
                }
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }

        _exit (write (report[1], counts, sizeof (counts)) == sizeof (counts) ? 0 : 1);
    }

    close (stop[0]);
    char readyByte = 0;
    ASSERT_EQ (read (ready[0], &readyByte, 1), 1);

    const juce::MemoryBlock content (8u << 20, true);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (writeWholeFile (target, content));

    // The watcher has every event by the time it sees the end of the stop pipe only if it reads them
    // first: events wait in its queue, so give it the end only once the writes are done.
    close (stop[1]);
    int counts[2] = { -1, -1 };
    ASSERT_EQ (read (report[0], counts, sizeof (counts)), (ssize_t) sizeof (counts));
    int status = 0;
    ASSERT_EQ (waitpid (watcher, &status, 0), watcher);

    EXPECT_GT (counts[0], 0) << "the watcher saw the temporary files appear";
    EXPECT_EQ (counts[1], 0) << "another user opened the new content of a private file";
    EXPECT_EQ (modeOf (target), 0600);
    EXPECT_EQ (target.getSize(), (juce::int64) content.getSize());
}

TEST_F (Folder, KitFilesByExtensionAndSize)
{
    const struct { const char* name; juce::int64 size; bool accepted; } cases[] = {
        { "kit.mxgrp", 4194304, true },
        { "kit.mxgrp", 4194305, false },
        { "kit.vstpreset", 4194305, true },
        { "kit.vstpreset", 16777216, true },
        { "kit.vstpreset", 16777217, false },
        { "KIT.MXGRP", 10, true },
        { "kit.VstPreset", 10, true },
        { "kit.mxgrp", 0, false },
        { "kit.txt", 10, false },
        { "kit", 10, false },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        juce::MemoryBlock bytes ((size_t) c.size);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) (i * 7);
        ASSERT_TRUE (writeWholeFile (file, bytes));

        const auto answer = readKitFile (file);
        EXPECT_EQ (answer.isObject(), c.accepted) << c.name << " " << c.size;

        if (c.accepted)
        {
            EXPECT_EQ (answer["name"].toString(), c.name);
            juce::MemoryOutputStream decoded;
            ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, answer["data"].toString()));
            EXPECT_TRUE (decoded.getMemoryBlock() == bytes) << c.name;
        }
        else
        {
            EXPECT_EQ (answer.toString(), "");
        }

        file.deleteFile();
    }

    const auto aFolder = folder.getChildFile ("folder.mxgrp");
    ASSERT_TRUE (aFolder.createDirectory());
    EXPECT_EQ (readKitFile (aFolder).toString(), "");
    EXPECT_EQ (readKitFile (folder.getChildFile ("missing.mxgrp")).toString(), "");
}

TEST (SaveDialog, StartsInMusicWithTheSafeNameAndItsPattern)
{
    auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    if (! music.isDirectory())
        music = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const struct { const char* name; const char* file; const char* pattern; } cases[] = {
        { "Song.zip", "Song.zip", "*.zip" },
        { "/tmp/Song.zip", "tmpSong.zip", "*.zip" },
        { "../Song.zip", "Quillmere.mid", "*.mid" },
        { "Song", "Song", "*" },
        { "", "Quillmere.mid", "*.mid" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (saveStartFile (c.name), music.getChildFile (c.file)) << c.name;
        EXPECT_EQ (savePattern (c.name), c.pattern) << c.name;
    }
}

// With HOME pointing at a test folder: the dialog starts in its Music folder while there is one, else
// in the home folder itself (a dialog opened in a missing folder would save nowhere).
TEST_F (Folder, SaveDialogStartsAtHomeWhenThereIsNoMusicFolder)
{
    const auto old = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    const auto music = folder.getChildFile ("Music");

    EXPECT_EQ (saveStartFile ("Song.zip"), folder.getChildFile ("Song.zip"));
    ASSERT_TRUE (music.replaceWithText ("a file, not a folder"));
    EXPECT_EQ (saveStartFile ("Song.zip"), folder.getChildFile ("Song.zip"));
    ASSERT_TRUE (music.deleteFile() && music.createDirectory());
    EXPECT_EQ (saveStartFile ("Song.zip"), music.getChildFile ("Song.zip"));
    EXPECT_EQ (savePattern ("Song.zip"), "*.zip");

    setenv ("HOME", old.toRawUTF8(), 1);
}

TEST (WebAddress, OnlyTheSecureSchemeExactly)
{
    const struct { const char* address; bool secure; } cases[] = {
        { "https://example.com/", true }, { "https://", true }, { "http://example.com/", false }, { "HTTPS://example.com/", false },
        { "Https://example.com/", false }, { " https://example.com/", false }, { "file:///etc/passwd", false },
        { "javascript:alert(1)", false }, { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isSecureWebAddress (c.address), c.secure) << c.address;
}

TEST_F (Folder, TheOpenerGetsTheAddressAsOneArgumentWithNoShell)
{
    const auto marker = juce::File::getCurrentWorkingDirectory().getChildFile ("quillmere-shell-ran");
    const auto tricky = folder.getFullPathName() + "/x$(touch quillmere-shell-ran);`touch quillmere-shell-ran` 'q' \"d\" &";

    ASSERT_TRUE (startDetachedProcess ({ "touch", tricky }));

    const auto expected = juce::File (tricky);
    for (int i = 0; i < 500 && ! expected.exists(); ++i)
        juce::Thread::sleep (10);

    EXPECT_TRUE (expected.existsAsFile()) << "the whole address arrived as one argument";
    EXPECT_FALSE (marker.exists()) << "nothing in it was run";
    EXPECT_FALSE (startDetachedProcess ({ "quillmere-no-such-program" }));
    EXPECT_FALSE (startDetachedProcess ({}));
}
