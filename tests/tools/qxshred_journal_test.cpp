// qxshred's journal and receipt files, through the program itself: only the file whose first
// phase was done is resumed, only the user's own journal is used, one run holds it, it is ready
// before any file is touched, and receipts are never written through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_identity.h"
#include "journal.h"
#include "os.h"
#include "test_support.h"

// Runs the qxshred program as a child process on files in a temporary folder and judges it from
// outside, by its exit status, its standard error, the bytes left in the files and the journal on
// disk. The fixture sets up the environment, run() starts one child and waits for its end, and
// entriesOf() reads the journal back through qxshred's own loader. Files are filled with a known
// byte, so finding that byte again shows that a refused run wrote nothing. The test of a held
// journal spawns its first run by hand, because that run must still be alive while run() starts a
// second.
extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;
// Uid and gid of the other user that root gives files to. The expected messages below spell the
// uid out as 65534, so the two must change together.
constexpr unsigned kNobody = 65534;

std::string readText(const std::string& path) {
    const Bytes bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<qxshred::JournalEntry> entriesOf(const std::string& journal) {
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a value.
    // After a failed load the result may be short, so callers check the size before they index it.
    EXPECT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded) << error;
    return entries;
}

class QxshredJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("ZOR_TRACE_LEVEL");
        unsetenv("ZOR_LOG_FILE");
        // The last argument 1 overwrites what an earlier test set, which matters for
        // QX_WINDOW_DIR: its value lies in the dir of one test, and each test has its own.
        setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512", 1);
        setenv("QX_WINDOW_DIR", dir.file("windows").c_str(), 1);
    }

    struct Outcome {
        int status;
        std::string err;
    };

    Outcome run(const std::vector<std::string>& args) {
        qxtest::ChildProcess child(QXSHRED_PATH, args, errPath());
        // The output is read to its end before the wait, because a child blocked on a full pipe
        // would not exit. Standard error goes to a file, which is complete once the child has
        // ended.
        child.remainingLines();
        const int status = child.wait();
        return Outcome{status, readText(errPath())};
    }

    std::string errPath() const { return dir.file("stderr.txt"); }

    // Must stay declared before journal, whose initialiser calls dir.file(): members are
    // initialised in the order of their declaration.
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
};

// ---- resume shreds only the file whose first phase was done
// ----------------------------------------

struct ChangeCase {
    const char* name;
    // Changes the file at the path after its first phase; returns what must be told.
    std::function<std::string(const std::string& path)> change;
};

TEST_F(QxshredJournal, AFileMadeAnewOrWrittenSinceItsFirstPhaseIsNotResumed) {
    const ChangeCase cases[] = {
        {"deleted and written anew at the name",
         [](const std::string& path) {
             const std::uint64_t inode = qxshred::os::identifyFile(path)->inode;
             // ext4 and tmpfs mostly give the freed inode number to the next file made.
             for (int attempt = 0; attempt < 20; ++attempt) {
                 EXPECT_EQ(unlink(path.c_str()), 0);
                 qxtest::makeFile(path, 3000, 0x77);
                 if (qxshred::os::identifyFile(path)->inode == inode)
                     return std::string("changed since its first phase (inode ");
             }
             return std::string("is not the file whose first phase was done");
         }},
        {"written since",
         [](const std::string& path) {
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
                 << std::string(3000, '\x77');
             return std::string("changed since its first phase (inode ");
         }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = qxtest::makeFile(dir.file("key"), 3000);
        ASSERT_EQ(run({"--phase", "first", "--journal", journal, file}).status, 0);
        const std::string told = c.change(file);
        const Outcome r = run({"--resume", journal});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x77)) << "never shredded";
        std::string refusal = file;
        refusal.append(": not resumed: it ").append(told);
        EXPECT_TRUE(contains(r.err, refusal)) << r.err;
        const std::vector<qxshred::JournalEntry> entries = entriesOf(journal);
        ASSERT_EQ(entries.size(), 1u) << "kept for the user to decide";
        EXPECT_EQ(entries[0].path, file);
        ASSERT_EQ(unlink(journal.c_str()), 0);
    }
}

TEST_F(QxshredJournal, AnOlderJournalsEntryIsKeptAndNotResumed) {
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    const qxshred::FileIdentity id = *qxshred::os::identifyFile(file);
    std::ofstream(journal) << "{\"journal\":1,\"entries\":[{\"path\":\"" << file
                           << "\",\"device\":\"" << id.device << "\",\"inode\":" << id.inode
                           << ",\"size\":3000,\"passCount\":35,\"time\":\"\"}]}";
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
    const Outcome r = run({"--resume", journal});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "is listed by an older qxshred's journal")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
    EXPECT_EQ(entriesOf(journal).size(), 1u);
}

// ---- only the user's own journal
// -----------------------------------------------------------------

TEST_F(QxshredJournal, AJournalPlantedByAnotherUserIsRefusedBeforeAnything) {
    if (geteuid() != 0) GTEST_SKIP() << "a journal of another user's needs root to make";
    const std::string victim = qxtest::makeFile(dir.file("victim"), 3000, 0x21);
    const std::string mine = qxtest::makeFile(dir.file("mine"), 3000, 0x21);
    // Everything right but its owner: the victim's real identity, a valid journal.
    qxshred::JournalEntry entry;
    entry.path = victim;
    entry.identity = *qxshred::os::identifyFile(victim);
    entry.passCount = 35;
    std::string error;
    ASSERT_TRUE(qxshred::saveJournal(journal, {entry}, error)) << error;
    ASSERT_EQ(chown(journal.c_str(), kNobody, kNobody), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--resume", journal},
          std::vector<std::string>{"--phase", "first", "--journal", journal, mine}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, journal + ": belongs to another user (uid 65534)")) << r.err;
        EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
    }
    EXPECT_EQ(qxtest::readFile(victim), Bytes(3000, 0x21));
    EXPECT_EQ(qxtest::readFile(mine), Bytes(3000, 0x21));
}

// ---- ready before anything, held by one run
// ------------------------------------------------------

TEST_F(QxshredJournal, AJournalThatCannotBeWrittenIsAUsageErrorWithNothingTouched) {
#if defined(__SANITIZE_ADDRESS__)
    // Started by root acting as nobody, the child's real and effective users differ, and the
    // leak check of an address-sanitizer build cannot run in such a process.
    if (geteuid() == 0) GTEST_SKIP() << "a child of two users has no leak check";
#endif
    if (geteuid() == 0) {
        if (const std::string why = qxtest::whyNobodyCannotRun(QXSHRED_PATH); !why.empty())
            GTEST_SKIP() << why;
    }
    const std::string folder = dir.file("ro");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    if (geteuid() == 0) {  // the run is nobody's: its file and folder are too
        ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    const struct {
        const char* name;
        std::string journal;
        const char* told;
    } cases[] = {{"a read-only folder", folder + "/j", "cannot be created: Permission denied"},
                 {"a missing folder", dir.file("none") + "/j", "cannot be opened"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r;
        {
            // A child whose effective user is not its real one cannot be traced, which the leak
            // check of a sanitizer build needs at its exit.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            qxtest::ScopedEnvironment noLeakCheck(
                {{"ASAN_OPTIONS",
                  std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"}});
            qxtest::Unprivileged unprivileged(dir.path());
            r = run({"--phase", "first", "--journal", c.journal, file});
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
        EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
        EXPECT_FALSE(qxtest::fileExists(c.journal));
    }
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

TEST_F(QxshredJournal, AJournalOnAFullDiskIsAUsageErrorWithNothingTouched) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string mountPoint = dir.file("full");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    // Being root is not always enough to mount, for instance in a container, so a failure here
    // skips the test.
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    {
        std::ofstream fill(mountPoint + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        // 64 blocks of 4096 bytes are 256 KiB, four times what the tmpfs holds, so the stream
        // fails and ends the loop before its limit.
        for (int i = 0; i < 64 && fill; ++i) fill << block;
    }
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    const std::string full = mountPoint + "/j";
    const Outcome r = run({"--phase", "first", "--journal", full, file});
    // Looked for while the tmpfs is still mounted: after the umount both names would be missing
    // whatever the run had left.
    EXPECT_FALSE(qxtest::fileExists(full));
    EXPECT_FALSE(qxtest::fileExists(full + ".new"));
    ASSERT_EQ(umount(mountPoint.c_str()), 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
    EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
}

TEST_F(QxshredJournal, ASecondRunOnAHeldJournalIsRefusedAtOnce) {
    const std::string other = qxtest::makeFile(dir.file("other"), 3000, 0x21);
    std::vector<std::string> files;
    files.reserve(8);
    // Eight files of 16 MiB, 128 MiB in all, keep the first run busy long enough to be stopped in
    // the middle.
    for (int i = 0; i < 8; ++i)
        files.push_back(qxtest::makeFile(dir.file("big" + std::to_string(i)), 16 << 20));
    // The first run, stopped once its journal is written: it holds the journal meanwhile.
    std::vector<std::string> args = {QXSHRED_PATH, "--quiet",   "--phase",
                                     "first",      "--journal", journal};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t first = -1;
    ASSERT_EQ(posix_spawn(&first, QXSHRED_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(qxtest::waitForText(journal, "qxshredJournal"));
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    int status = 0;
    // WUNTRACED makes the wait return for a stopped child too. If the run had already ended,
    // kill() still succeeded on the unreaped child and this wait collects it, so the skip leaves
    // no process behind.
    ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
    if (!WIFSTOPPED(status)) GTEST_SKIP() << "the first run ended before it could be stopped";

    // A stopped process keeps its locks. Were the second run to wait for the journal instead of
    // refusing, it would never return.
    const Outcome r = run({"--phase", "first", "--journal", journal, other});
    // Woken before any check on the second run, so that a failed check cannot leave the first one
    // stopped.
    kill(first, SIGCONT);
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, journal + ": is in use by another qxshred run")) << r.err;
    EXPECT_EQ(qxtest::readFile(other), Bytes(3000, 0x21));
    EXPECT_EQ(entriesOf(journal).size(), files.size()) << "the first run lost nothing";
}

TEST_F(QxshredJournal, TheReceiptCannotBeTheJournal) {
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("alias").c_str()), 0);
    // Three spellings of one file: the same text, a "." in the path, and a way through a linked
    // folder. Comparing the paths as text would catch the first alone.
    for (const std::string& report : {journal, dir.path() + "/./j", dir.file("alias") + "/j"}) {
        SCOPED_TRACE(report);
        const Outcome r = run({"--phase", "first", "--journal", journal, "--report", report, file});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "is the journal of this run; no file was touched")) << r.err;
        EXPECT_FALSE(qxtest::fileExists(journal)) << "made for nothing, and removed";
    }
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
}

// ---- receipts never through a link
// ---------------------------------------------------------------

TEST_F(QxshredJournal, AReceiptIsNeverWrittenThroughALinkOrIntoAnotherUsersFile) {
    const std::string target = qxtest::makeFile(dir.file("root-only"), 10, 0x21);
    const std::string link = dir.file("receipt.jsonl");
    const std::string theirs = qxtest::makeFile(dir.file("theirs.jsonl"), 10, 0x21);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    struct Case {
        std::string receipt;
        const char* told;
    };
    std::vector<Case> cases = {{link, "is a symbolic link, which is never written through"}};
    if (geteuid() == 0) {  // a link and a file that another user made
        // lchown() changes the link itself; chown() would follow it and give the target away
        // instead.
        ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
        cases.push_back({theirs, "belongs to another user (uid 65534)"});
    }
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receipt);
        const Outcome r = run({"--report", c.receipt, file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
    }
    EXPECT_EQ(qxtest::readFile(target), Bytes(10, 0x21));
    EXPECT_EQ(qxtest::readFile(theirs), Bytes(10, 0x21));
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
    // Comes last so that the link case is still checked without root; the skip then reports that
    // the other case was not run.
    if (geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root to make";
}

}  // namespace
