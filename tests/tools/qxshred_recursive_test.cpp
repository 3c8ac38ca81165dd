// qxshred -r through the program: what a walk of folders shreds, removes and leaves untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Runs qxshred with -r on real folder trees in a temporary folder, then compares its exit status,
// its output and what is left on disk with what each test expects. The base fixture fixes the
// child's environment and makes the folders. On POSIX systems a derived fixture builds one shared
// tree with links, a hard link, a FIFO and an empty folder, and keeps files outside it as
// witnesses. Tests build the tree first and run the child after; one changes the tree while the
// child is at work.
class QxshredRecursive : public ::testing::Test {
  protected:
    // qxshred with `args`, writing two passes unless `ownPasses` (--resume takes the journal's).
    qxtest::ChildResult run(std::vector<std::string> args, bool ownPasses = false) {
        qxtest::ChildOptions options;
        // A value of nullopt removes the variable, so tracing or a log file set by the caller
        // cannot change the output compared.
        options.env = {{"ZOR_TRACE_LEVEL", std::nullopt},
                       {"ZOR_LOG_FILE", std::nullopt},
                       {"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512")},
                       {"QX_WINDOW_DIR", dir.file("no-windows")}};
        // Put in front, so that the words given keep their order and the folder stays last: {"-r",
        // root} runs as -n 2 -r root.
        if (!ownPasses) args.insert(args.begin(), {"-n", "2"});
        return qxtest::runChild(QXSHRED_PATH, args, options);
    }
    std::string in(const std::string& name) const { return dir.file(name); }
    std::string folder(const std::string& name) const {
        // Makes one level only and ignores a failure, so a parent must be made before its child:
        // "tree", then "tree/a". The path is returned either way.
        std::string path = in(name);
#if defined(_WIN32)
        CreateDirectoryA(path.c_str(), nullptr);
#else
        mkdir(path.c_str(), 0700);
#endif
        return path;
    }

    qxtest::TempDir dir;
};

#if !defined(_WIN32)

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string readText(const std::string& path) {
    const Bytes bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool isThere(const std::string& path) {
    // lstat looks at the name itself, so a link whose target is gone still counts as there; stat
    // would call it missing.
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A folder of the tree with another file system on it, let go again however the test ends.
class BindMount {
  public:
    // A mount that cannot be made does not fail the test: the reason is kept for why(), and the
    // caller decides what to leave unchecked.
    BindMount(const std::string& source, const std::string& target) : m_target(target) {
        if (geteuid() != 0) {
            m_why = "bind mounts need root";
        } else if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_why = std::string("mount --bind failed: ") + std::strerror(errno);
        } else {
            m_mounted = true;
        }
    }
    ~BindMount() {
        // MNT_DETACH takes the mount out of the tree even while something still uses it. As a
        // local of the test, the object goes before the fixture's temporary folder does.
        if (m_mounted) umount2(m_target.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }

  private:
    std::string m_target;
    std::string m_why;
    bool m_mounted = false;
};

// The tree of the tests below, beside the files outside it that its links lead to:
//   tree/top, tree/a/b/deep, tree/a/kept (with a hard link outside), tree/a/fifo,
//   tree/a/empty/, tree/to-file -> outside/file, tree/a/to-folder -> outside/
struct Tree {
    std::string root, top, deep, kept, hardLink, fifo, empty, toFile, toFolder, outsideFile,
        outsideInner;
};

class QxshredRecursiveTree : public QxshredRecursive {
  protected:
    // Folders are made from the top down, since folder() makes one level at a time. The system
    // calls are checked with EXPECT_EQ because gtest's ASSERT_ macros return without a value,
    // which a function returning a Tree cannot do.
    Tree make() {
        Tree t;
        const std::string outside = folder("outside");
        t.outsideFile = qxtest::makeFile(outside + "/file", 3000, 0x11);
        t.outsideInner = qxtest::makeFile(outside + "/inner", 3000, 0x22);
        t.root = folder("tree");
        folder("tree/a");
        folder("tree/a/b");
        t.empty = folder("tree/a/empty");
        t.top = qxtest::makeFile(in("tree/top"), 5000);
        t.deep = qxtest::makeFile(in("tree/a/b/deep"), 70000);
        t.kept = qxtest::makeFile(in("tree/a/kept"), 4000, 0x33);
        t.hardLink = in("other-name");
        EXPECT_EQ(link(t.kept.c_str(), t.hardLink.c_str()), 0);
        t.fifo = in("tree/a/fifo");
        EXPECT_EQ(mkfifo(t.fifo.c_str(), 0600), 0);
        t.toFile = in("tree/to-file");
        EXPECT_EQ(symlink(t.outsideFile.c_str(), t.toFile.c_str()), 0);
        t.toFolder = in("tree/a/to-folder");
        EXPECT_EQ(symlink(outside.c_str(), t.toFolder.c_str()), 0);
        return t;
    }
    // Sizes and fill bytes must stay the same as in make(). The two files differ in their byte, so
    // one written over the other would show too.
    static void expectOutsideUntouched(const Tree& t) {
        EXPECT_EQ(qxtest::readFile(t.outsideFile), Bytes(3000, 0x11));
        EXPECT_EQ(qxtest::readFile(t.outsideInner), Bytes(3000, 0x22));
    }
};

TEST_F(QxshredRecursiveTree, ShredsTheFilesRemovesLinksAndEmptiedFoldersAndKeepsTheRest) {
    const Tree t = make();
    const std::string mounted = qxtest::makeFile(folder("source") + "/mounted", 2000, 0x44);
    folder("tree/mnt");
    // Source and target lie in the same temporary folder, so both sides of the bind mount have the
    // same device number: comparing device numbers alone would not reveal it. Without the mount,
    // tree/mnt is just an empty folder.
    const BindMount bind(in("source"), in("tree/mnt"));

    const qxtest::ChildResult r = run({"-r", t.root});
    EXPECT_EQ(r.status, 1) << r.err;  // the FIFO is refused
    // tree/a/b is emptied once deep is gone, so it goes too; tree/a is not in the list because the
    // FIFO holds it.
    for (const std::string& gone : {t.top, t.deep, t.toFile, t.toFolder, t.empty, in("tree/a/b")})
        EXPECT_FALSE(isThere(gone)) << gone;
    // The 2 is the pass count that run() puts in front of the options.
    for (const std::string& file : {t.top, t.deep, t.kept})
        EXPECT_TRUE(contains(r.out, file + "\tremaining\t2\tKIVO_RESULT_OK")) << r.out;
    // Links are not followed: what they lead to keeps its bytes.
    expectOutsideUntouched(t);
    // Reported as when named: the other hard link keeps the overwritten file, the FIFO stays.
    EXPECT_TRUE(contains(r.err, t.kept + ": warning: has 1 other hard link")) << r.err;
    // Both names share one inode: the size is still 4000, but the 0x33 bytes are gone when read
    // through the name outside the tree.
    EXPECT_EQ(qxtest::readFile(t.hardLink).size(), 4000u);
    EXPECT_NE(qxtest::readFile(t.hardLink), Bytes(4000, 0x33));
    EXPECT_TRUE(isThere(t.fifo));
    EXPECT_TRUE(contains(r.err, t.fifo + ": is not a regular file")) << r.err;
    // The folder that holds the FIFO stays, and so does each above it, named once.
    EXPECT_TRUE(contains(r.err, in("tree/a") + ": the folder is kept: still holds something"))
        << r.err;
    // The root stays as well, because it holds tree/a, but only the deepest folder kept is
    // reported.
    EXPECT_FALSE(contains(r.err, t.root + ": the folder is kept")) << r.err;
    EXPECT_TRUE(isThere(t.root));
    // Skipping returns from the test, so this comes after every check that does not need the
    // mount.
    if (!bind.mounted()) {
        GTEST_SKIP() << "the bind mount is not checked: " << bind.why();
    }
    EXPECT_TRUE(contains(r.err, in("tree/mnt") + ": another file system is mounted here; not "
                                                 "crossed"))
        << r.err;
    // Read through the source folder, which shows the same file that the walk would have reached
    // as tree/mnt/mounted.
    EXPECT_EQ(qxtest::readFile(mounted), Bytes(2000, 0x44));
}

TEST_F(QxshredRecursiveTree, AFolderEmptiedWholeGoesWithTheFolderNamed) {
    const Tree t = make();
    // With the FIFO gone nothing in the tree is refused, so the status is 0 and no folder has to
    // stay.
    ASSERT_EQ(unlink(t.fifo.c_str()), 0);
    // The slash at the end must not keep the named folder itself from being removed.
    const qxtest::ChildResult r = run({"-r", t.root + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(isThere(t.root));
    EXPECT_TRUE(isThere(in("outside")));
    expectOutsideUntouched(t);
}

TEST_F(QxshredRecursiveTree, ADryRunListsEveryFileAndLinkAndTouchesNothing) {
    const Tree t = make();
    const qxtest::ChildResult r = run({"--dry-run", "-r", t.root});
    EXPECT_EQ(r.status, 1) << r.err;  // the FIFO cannot be shredded
    for (const std::string& file : {t.top, t.deep, t.kept})
        EXPECT_TRUE(contains(r.out, file + ": ")) << r.out;
    for (const std::string& linkName : {t.toFile, t.toFolder})
        EXPECT_TRUE(contains(r.out, linkName + ": a symbolic link: removed, not followed"))
            << r.out;
    EXPECT_TRUE(contains(r.err, t.fifo + ": is not a regular file")) << r.err;
    for (const std::string& there : {t.top, t.deep, t.kept, t.fifo, t.toFile, t.toFolder, t.empty})
        EXPECT_TRUE(isThere(there)) << there;
}

TEST_F(QxshredRecursiveTree, AFirstPhaseJournalsEveryFileAndItsResumeFinishesThem) {
    const Tree t = make();
    ASSERT_EQ(unlink(t.fifo.c_str()), 0);
    const std::string journal = in("j.json");
    qxtest::ChildResult r = run({"--phase", "first", "--journal", journal, "-r", t.root});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string journaled = readText(journal);
    for (const std::string& file : {t.top, t.deep, t.kept}) {
        // The quotes on both sides make the whole path match, not just the beginning of a longer
        // one.
        EXPECT_TRUE(contains(journaled, "\"" + file + "\"")) << journaled;
        EXPECT_TRUE(isThere(file));
    }
    EXPECT_TRUE(isThere(t.toFile)) << "the folders stay for the remaining phase";

    r = run({"--resume", journal}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& file : {t.top, t.deep, t.kept}) EXPECT_FALSE(isThere(file));
    // What is left is links and empty folders, which another -r removes.
    r = run({"-r", t.root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(isThere(t.root));
    expectOutsideUntouched(t);
}

// A path checked during the walk may lead elsewhere by the time its file is opened. Here tree/z/f
// comes to mean victim/f, which has the same size, 1000 bytes, so the size alone would not give
// the change away.
TEST_F(QxshredRecursive, AFolderSwappedForALinkAfterTheWalkIsNotShreddedThrough) {
    folder("tree");
    qxtest::makeFile(in("tree/a-big"), 16 << 20);
    folder("tree/z");
    qxtest::makeFile(in("tree/z/f"), 1000);
    const std::string victim = qxtest::makeFile(folder("victim") + "/f", 1000, 0x55);
    // Set up by hand because run() returns only when the child has ended, and this test must act
    // while it runs.
    qxtest::ChildOptions options;
    options.env = {{"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512")},
                   {"QX_WINDOW_DIR", dir.file("no-windows")}};
    options.err = qxtest::Stream::file(dir.file("stderr.txt"));
    qxtest::ChildProcess child(QXSHRED_PATH, {"-n", "2", "-r", in("tree")}, options);
    // Names are walked in order: the big file is under way when tree/z becomes a link.
    std::optional<std::string> line;
    // Ends at the line for the first phase of a-big, with its remaining phase still ahead, or with
    // no value when the output ends early; the assertion then shows what the child said.
    while ((line = child.readLine()) && !contains(*line, "a-big\tfirst")) {
    }
    ASSERT_TRUE(line) << readText(dir.file("stderr.txt"));
    // The child is stopped so that it cannot run between the rename and the symlink and find
    // tree/z missing, which would be another case.
    child.signal(SIGSTOP);
    ASSERT_EQ(rename(in("tree/z").c_str(), in("z-moved").c_str()), 0);
    ASSERT_EQ(symlink(in("victim").c_str(), in("tree/z").c_str()), 0);
    child.signal(SIGCONT);
    // Reads the output to its end before waiting, so that the child cannot block on a full pipe.
    child.remainingLines();
    EXPECT_EQ(child.wait(), 1);
    const std::string err = readText(dir.file("stderr.txt"));
    EXPECT_TRUE(contains(err, in("tree/z/f") + ": changed after it was checked")) << err;
    EXPECT_EQ(qxtest::readFile(victim), Bytes(1000, 0x55));
    EXPECT_TRUE(isThere(in("z-moved/f")));
    EXPECT_TRUE(isThere(in("tree/z"))) << "the link stays: it is not the folder walked";
}

// A link met inside a tree is removed, but one named as the operand is refused with status 1, and
// the folder behind it keeps its file.
TEST_F(QxshredRecursive, ANamedLinkToAFolderIsNotWalked) {
    folder("real");
    const std::string inside = qxtest::makeFile(in("real/f"), 1000, 0x66);
    ASSERT_EQ(symlink(in("real").c_str(), in("link").c_str()), 0);
    const qxtest::ChildResult r = run({"-r", in("link")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(qxtest::readFile(inside), Bytes(1000, 0x66));
}

TEST_F(QxshredRecursive, OptionsThatDoNotGoWithFoldersAreRefused) {
    // Status 2 is a usage error, unlike the 1 of a file that could not be shredded. Neither j nor
    // x is ever made.
    EXPECT_EQ(run({"--resume", in("j"), "-r"}, true).status, 2);
    EXPECT_EQ(run({"--check-report", "-r", in("x")}, true).status, 2);
    const qxtest::ChildResult help = run({"--help"});
    EXPECT_TRUE(contains(help.out, "--one-file-system")) << help.out;
}

#else  // _WIN32

TEST_F(QxshredRecursive, ADirectoryLinkInsideIsRemovedAndWhatItLeadsToKeepsItsBytes) {
    const std::string outside = folder("outside");
    const std::string kept = qxtest::makeFile(outside + "\\file", 3000, 0x11);
    const std::string root = folder("tree");
    folder("tree\\sub");
    const std::string a = qxtest::makeFile(in("tree\\a"), 2000);
    const std::string b = qxtest::makeFile(in("tree\\sub\\b"), 2000);
    const std::string junction = in("tree\\sub\\to-outside");
    // Despite the variable's name this is a symbolic link to a directory. Windows may deny making
    // one without the privilege or developer mode, and the test is then skipped before qxshred
    // runs.
    if (!CreateSymbolicLinkA(
            junction.c_str(), outside.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no link to a folder can be made here (Windows error " << GetLastError()
                     << ")";
    const qxtest::ChildResult r = run({"-r", root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(a));
    EXPECT_FALSE(qxtest::fileExists(b));
    // Nothing in this tree is refused, so the root goes as well; a path that does not exist has no
    // attributes to return.
    EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(qxtest::readFile(kept), Bytes(3000, 0x11));
}

#endif  // _WIN32

}  // namespace
