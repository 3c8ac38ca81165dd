// qxshred -r through the program: what a walk of folders shreds, removes and leaves untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "qxshred_child.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

class QxshredRecursive : public ::testing::Test {
  protected:
    // qxshred with `args`, writing two passes unless `ownPasses` (--resume takes the journal's).
    qxtest::ChildResult run(std::vector<std::string> args, bool ownPasses = false,
                            const std::string& workingFolder = "") {
        qxtest::ChildOptions options;
        options.folder = workingFolder;
        options.env = qxtest::qxshredEnvironment(dir.file("no-windows"));
        if (!ownPasses) args.insert(args.begin(), {"-n", "2"});
        return qxtest::runChild(QXSHRED_PATH, args, options);
    }
    std::string in(const std::string& name) const { return dir.file(name); }
    std::string folder(const std::string& name) const {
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

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

#if !defined(_WIN32)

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

TEST_F(QxshredRecursive, ANamedLinkToAFolderIsNotWalked) {
    folder("real");
    const std::string inside = qxtest::makeFile(in("real/f"), 1000, 0x66);
    ASSERT_EQ(symlink(in("real").c_str(), in("link").c_str()), 0);
    const qxtest::ChildResult r = run({"-r", in("link")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, in("link") + ": is a symbolic link to a folder, which -r does not "
                                             "follow; not walked"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "use -r")) << r.err;
    EXPECT_EQ(qxtest::readFile(inside), Bytes(1000, 0x66));
}

TEST_F(QxshredRecursive, OptionsThatDoNotGoWithFoldersAreRefused) {
    EXPECT_EQ(run({"--resume", in("j"), "-r"}, true).status, 2);
    EXPECT_EQ(run({"--check-report", "-r", in("x")}, true).status, 2);
    const qxtest::ChildResult help = run({"--help"});
    EXPECT_TRUE(contains(help.out, "--one-file-system")) << help.out;
}

// ---- Folders that are never walked: the root however it is named, "." and ".."

TEST_F(QxshredRecursive, TheRootAndDotFoldersAreRefusedAndTheRunFails) {
    // The root is only ever given to a dry run: a run that walked it would shred the machine.
    const std::string tree = folder("tree");
    const std::string sub = folder("tree/sub");
    const std::string f = qxtest::makeFile(tree + "/f", 1000, 0x71);
    const std::string g = qxtest::makeFile(sub + "/g", 1000, 0x72);
    char* real = realpath(tree.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string upToRoot;  // "../../.." from tree: the root without a slash of its own at the end
    for (const char* c = real; *c != '\0'; ++c)
        if (*c == '/') upToRoot += upToRoot.empty() ? ".." : "/..";
    free(real);
    const struct {
        const char* operand;
        std::string workingFolder;
        bool dryRun;
    } cases[] = {
        {"/", tree, true},
        {"//", tree, true},
        {"/./", tree, true},
        {"/tmp/..", tree, true},
        {upToRoot.c_str(), tree, true},
        {".", tree, true},
        {".", tree, false},
        {"..", sub, false},
        {"sub/..", tree, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operand) + (c.dryRun ? " (dry run)" : ""));
        std::vector<std::string> args = {"-r", c.operand};
        if (c.dryRun) args.insert(args.begin(), "--dry-run");
        const qxtest::ChildResult r = run(args, false, c.workingFolder);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, std::string(c.operand) +
                                        ": a folder named as '.', '..' or the root is not "
                                        "shredded with -r"))
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(qxtest::readFile(f), Bytes(1000, 0x71));
        EXPECT_EQ(qxtest::readFile(g), Bytes(1000, 0x72));
    }
}

// ---- Folder operands that -r cannot walk, in its own words

TEST_F(QxshredRecursive, AFolderThatCannotBeOpenedIsNamedInTheWordsOfAWalk) {
    if (geteuid() == 0) {
        if (const std::string why = qxtest::whyNobodyCannotRun(QXSHRED_PATH); !why.empty())
            GTEST_SKIP() << why;
    }
    const std::string closed = folder("closed");
    const std::string inClosed = qxtest::makeFile(closed + "/f", 1000, 0x61);
    const std::string tree = folder("tree");
    const std::string shut = folder("tree/shut");
    const std::string inShut = qxtest::makeFile(shut + "/f", 1000, 0x62);
    const std::string top = qxtest::makeFile(tree + "/top", 1000, 0x63);
    for (const std::string& path : {closed, inClosed, tree, shut, inShut, top})
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
    const struct {
        std::string operand;
        std::string told;
        std::vector<std::string> gone;
    } cases[] = {
        {closed, closed + ": the folder cannot be opened (Permission denied); not walked", {}},
        {tree, shut + ": the folder cannot be opened (Permission denied); not walked", {top}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operand);
        ASSERT_EQ(chmod(closed.c_str(), 0), 0);
        ASSERT_EQ(chmod(shut.c_str(), 0), 0);
        qxtest::ChildResult r;
        {
            // A child whose effective user is not its real one cannot be traced, which the leak
            // check of a sanitizer build needs at its exit.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            const qxtest::ScopedEnvironment noLeakCheck(
                {{"ASAN_OPTIONS",
                  std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"}});
            const qxtest::Unprivileged unprivileged(dir.path());
            r = run({"-r", c.operand});
        }
        ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shut.c_str(), 0700), 0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_FALSE(contains(r.err, "use -r")) << r.err;
        for (const std::string& file : c.gone) EXPECT_FALSE(isThere(file)) << file;
        EXPECT_EQ(qxtest::readFile(inClosed), Bytes(1000, 0x61));
        EXPECT_EQ(qxtest::readFile(inShut), Bytes(1000, 0x62));
    }
}

// ---- Trees deeper than any path: made, read and removed through folders held, never by path

// The folder `levels` below `root` in a chain of folders named "d"; -1 when there is none.
int descend(const std::string& root, std::size_t levels) {
    int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < levels && folder >= 0; ++i) {
        const int below = openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        folder = below;
    }
    return folder;
}

Bytes readIn(int folder, const char* name) {
    Bytes bytes;
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
    unsigned char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (fd >= 0) close(fd);
    return bytes;
}

// The files of `folder` that are no folder, removed.
void removeFilesIn(int folder) {
    const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = copy < 0 ? nullptr : fdopendir(copy);
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing))
        if (entry->d_type != DT_DIR) names.push_back(entry->d_name);
    closedir(listing);
    for (const std::string& name : names) unlinkat(folder, name.c_str(), 0);
}

// A chain of `levels` folders "d" below `root`, a file "f" of 3000 bytes of its level's number
// in each folder of `withFile` (0: `root` itself); removed again however the test ends, one
// folder at a time moved up to `root`.
class DeepTree {
  public:
    DeepTree(const std::string& root, std::size_t levels, const std::vector<std::size_t>& withFile)
        : m_root(root) {
        EXPECT_EQ(mkdir(root.c_str(), 0700), 0);
        int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 0; level <= levels && folder >= 0; ++level) {
            if (std::find(withFile.begin(), withFile.end(), level) != withFile.end()) {
                const Bytes bytes = content(level);
                const int fd = openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
                          static_cast<ssize_t>(bytes.size()));
                close(fd);
            }
            if (level == levels) break;
            EXPECT_EQ(mkdirat(folder, "d", 0700), 0);
            const int below = openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(folder);
            folder = below;
        }
        if (folder >= 0) close(folder);
    }
    ~DeepTree() {
        const int top = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return;
        for (;;) {
            removeFilesIn(top);
            const int below = openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (below < 0) break;
            removeFilesIn(below);
            const bool deeper = renameat(below, "d", top, "next") == 0;
            close(below);
            unlinkat(top, "d", AT_REMOVEDIR);
            if (!deeper || renameat(top, "next", top, "d") != 0) break;
        }
        close(top);
        rmdir(m_root.c_str());
    }
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    static Bytes content(std::size_t level) {
        return Bytes(3000, static_cast<unsigned char>(level % 251 + 1));
    }

  private:
    std::string m_root;
};

TEST_F(QxshredRecursive, ATreeOfAnyDepthIsWalkedFromItsHeldFolders) {
    // One folder per level held would need more descriptors than the child may have; paths past
    // 4095 bytes (2,047 levels of "d/") cannot be opened by name.
    struct Case {
        const char* name;
        std::size_t levels;
        std::vector<std::size_t> withFile;  // levels with a file
        std::vector<std::string> options;   // before -r
        rlim_t descriptors;                 // the child's limit
        std::vector<std::size_t> kept;      // levels whose file keeps its bytes
        int status;
        const char* told;  // on standard error, or ""
    };
    const Case cases[] = {
        {"shredded whole", 10000, {0, 1, 2046, 2047, 2048, 5000, 10000}, {}, 512, {}, 0, ""},
        {"a dry run", 10000, {3, 9999}, {"--dry-run"}, 512, {3, 9999}, 0, ""},
        // Workers reach the files through the folders the main process holds.
        {"shredded by workers", 3000, {0, 2500, 3000}, {"--jobs", "2"}, 512, {}, 0, ""},
        // Too few descriptors to hold a folder for a name through it: the shallow file goes.
        {"no folder can be held",
         3000,
         {0, 2500, 3000},
         {},
         200,
         {2500, 3000},
         1,
         "and no more folders can be held open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = in("deep");
        const DeepTree tree(root, c.levels, c.withFile);
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit limited = before;
        limited.rlim_cur = std::min(c.descriptors, before.rlim_cur);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-r", root});
        const qxtest::ChildResult r = run(args);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 2000);
        if (*c.told != '\0') {
            EXPECT_TRUE(contains(r.err, c.told)) << r.err.substr(0, 2000);
        }
        EXPECT_FALSE(contains(r.err, "cannot be examined")) << r.err.substr(0, 2000);
        for (const std::size_t level : c.withFile) {
            SCOPED_TRACE("the file " + std::to_string(level) + " levels down");
            const bool kept = std::find(c.kept.begin(), c.kept.end(), level) != c.kept.end();
            const int folder = descend(root, level);
            EXPECT_EQ(folder >= 0 && readIn(folder, "f") == DeepTree::content(level), kept);
            if (folder >= 0) close(folder);
        }
        // A run that took every file leaves no folder; the others keep the chain.
        EXPECT_EQ(isThere(root), !c.kept.empty());
    }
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
    if (!CreateSymbolicLinkA(
            junction.c_str(), outside.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no link to a folder can be made here (Windows error " << GetLastError()
                     << ")";
    const qxtest::ChildResult r = run({"-r", root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(a));
    EXPECT_FALSE(qxtest::fileExists(b));
    EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(qxtest::readFile(kept), Bytes(3000, 0x11));
}

TEST_F(QxshredRecursive, ADrivesRootIsRefusedHoweverItIsWritten) {
    // Only ever a dry run: a run that walked a drive would shred it.
    const std::string f = qxtest::makeFile(in("f"), 1000, 0x71);
    const std::string drive = dir.path().substr(0, 2);  // "C:"
    for (const std::string& operand : {drive + "\\", drive + "/", drive + "\\\\"}) {
        SCOPED_TRACE(operand);
        const qxtest::ChildResult r = run({"--dry-run", "-r", operand});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, ": a folder named as '.', '..' or the root is not shredded"))
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(qxtest::readFile(f), Bytes(1000, 0x71));
    }
}

#endif  // _WIN32

}  // namespace
