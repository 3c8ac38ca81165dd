// Where qxshred's module finds a test window: each run has a place of its own, where only its own
// window is (--verify, --report) or none, so that runs at once do not see each other and no window
// of the user's receives a path or holds a run; --test-window keeps the user's windows in sight.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kivo_pass_record.h"
#include "qxshred_child.h"
#include "test_support.h"
#include "tester_window.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using qxtest::EnvList;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string makeFolder(const std::string& path) {
    std::filesystem::create_directory(path);
    return path;
}

#if !defined(_WIN32)
std::size_t entriesOf(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}
#endif

class QxshredChannel : public ::testing::Test {
  protected:
    qxtest::ChildResult run(const std::vector<std::string>& args, const EnvList& env = {}) {
        qxtest::ChildOptions options;
        // Where the test's own windows are, and where a run would look without a place of its
        // own.
        options.env = qxtest::qxshredEnvironment(windows, {{"XDG_RUNTIME_DIR", runtime}});
        options.env.insert(options.env.end(), env.begin(), env.end());
        return qxtest::runChild(QXSHRED_PATH, args, options);
    }

    // Nothing of a run's own place is left behind (Linux: its window folder).
    void expectNothingLeft() {
#if !defined(_WIN32)
        EXPECT_TRUE(entriesOf(runtime) == 0);
#endif
    }

    qxtest::TempDir dir;
    const std::string windows = dir.file("windows");
    const std::string runtime = makeFolder(dir.file("runtime"));
};

// Two cron jobs of one user: each receipt holds its own file's passes only and checks clean.
TEST_F(QxshredChannel, TwoReportRunsAtOnceEachGetOnlyTheirOwnPasses) {
    const std::string one = qxtest::makeFile(dir.file("one"), 2 << 20, 0x21);
    const std::string two = qxtest::makeFile(dir.file("two"), 2 << 20, 0x22);
    qxtest::ChildResult first;
    qxtest::ChildResult second;
    std::thread other([&] { first = run({"--report", dir.file("one.jsonl"), one}); });
    second = run({"--report", dir.file("two.jsonl"), two});
    other.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(contains(first.err + second.err, "another file")) << first.err << second.err;
    for (const char* receipt : {"one.jsonl", "two.jsonl"}) {
        const qxtest::ChildResult check = run({"--check-report", dir.file(receipt)});
        EXPECT_EQ(check.status, 0) << receipt << ": " << check.out << check.err;
    }
    expectNothingLeft();
}

// A window of the user's that was open before the run and never answers: a plain run does not
// send it a single record, so it is neither told the path nor able to hold the run. With
// --test-window the module finds it (today's behaviour for testers). On Windows the user's window
// is on the test's desktop and the run's module on a desktop of its own; Wine keeps the windows of
// its desktops apart as Windows does, so this runs there too.
TEST_F(QxshredChannel, AWindowOfTheUsersThatNeverAnswersIsNotSentAnything) {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    std::vector<std::string> seen;
    qxtest::ScopedEnvironment scoped({{"QX_WINDOW_DIR", windows}});
    kivo_tester::TesterWindow::Options options;
    kivo_tester::TesterWindow user(options, [&](const kivo_tester::PassReport& report) {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        seen.push_back(report.record.path);
        // Held (as if it hung) until the test lets go: for a bounded time, so that a run that
        // waits for it fails the test instead of hanging it.
        changed.wait_for(lock, std::chrono::milliseconds(20000), [&] { return released; });
    });
    ASSERT_TRUE(user.start());
    const std::string file = qxtest::makeFile(dir.file("f"), 100000, 0x21);
    const qxtest::ChildResult plain = run({"-n", "3", file});
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(reached) << "the user's window received " << seen.size() << " records";
        released = true;
        changed.notify_all();
    }
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(qxtest::fileExists(file));

    // The tester's own choice: the records go to the window, which answers them now.
    const std::string shown = qxtest::makeFile(dir.file("g"), 100000, 0x21);
    const qxtest::ChildResult shared = run({"--test-window", "-n", "3", shown});
    user.stop();
    EXPECT_EQ(user.join().passes, 3u);
    EXPECT_EQ(shared.status, 0) << shared.err;
    expectNothingLeft();
}

// Sends one record from the calling thread, built on its stack as the module builds its own.
LRESULT sendRecordFromHere(HWND window, const char* path) {
    kivo_testRecord record{};
    std::strncpy(record.m_filePath, path, sizeof record.m_filePath - 1);
    record.m_passCount = 3;
    record.m_passIndex = 4;
    COPYDATASTRUCT data{0, sizeof record, &record};
    return SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// The window of a run takes the records of the thread that calls the module and no others: not
// those of another thread of the process, nor those of another process of the user's, which can
// reach it (a private desktop can be opened by any process of the user).
TEST_F(QxshredChannel, AWindowForTheModulesThreadRefusesRecordsOfAnyOtherSender) {
    constexpr const char* kTitle = "qxtest one sender";
    qxtest::ScopedEnvironment scoped({{"QX_WINDOW_DIR", windows}});
    std::mutex mutex;
    std::vector<std::string> taken;
    unsigned foreign = 0;
    kivo_tester::TesterWindow::Options options;
    options.title = kTitle;
    options.onlyFrom = kivo_tester::SenderThread::current();
    kivo_tester::TesterWindow window(
        options,
        [&](const kivo_tester::PassReport& report) {
            std::lock_guard<std::mutex> lock(mutex);
            taken.push_back(report.record.path);
        },
        {},
        [&](const kivo_tester::RejectedMessage& message) {
            std::lock_guard<std::mutex> lock(mutex);
            if (message.foreign) ++foreign;
        });
    ASSERT_TRUE(window.start());
    HWND found = FindWindowA(nullptr, kTitle);
    ASSERT_NE(found, nullptr);

    EXPECT_EQ(sendRecordFromHere(found, "own thread"), TRUE);
    LRESULT fromThread = -1;
    std::thread other([&] { fromThread = sendRecordFromHere(found, "other thread"); });
    other.join();
    EXPECT_EQ(fromThread, FALSE);
    const qxtest::ChildResult process =
        qxtest::runChild(RECORD_SENDER_PATH, {kTitle, "other process", "3", "4", "5"});
    EXPECT_EQ(process.status, 0) << process.err;
    std::string replies = process.out;
    replies.erase(std::remove(replies.begin(), replies.end(), '\r'), replies.end());
    EXPECT_EQ(replies, "0\n0\n") << "each record refused";
    EXPECT_EQ(sendRecordFromHere(found, "own thread again"), TRUE);

    window.stop();
    const kivo_tester::TesterWindow::Summary summary = window.join();
    EXPECT_EQ(taken, (std::vector<std::string>{"own thread", "own thread again"}));
    EXPECT_EQ(foreign, 3u);
    EXPECT_EQ(summary.rejected, 3u);
}

#if !defined(_WIN32)

// Records forged by another process of the user's, sent to a run's window while the module writes
// the remaining passes: the run fails in words, and its receipt holds the module's passes only.
TEST_F(QxshredChannel, RecordsForgedFromAnotherProcessFailThePhaseAndStayOutOfTheReceipt) {
    const std::string file = qxtest::makeFile(dir.file("f"), 16 << 20, 0x21);
    const std::string receipt = dir.file("r.jsonl");
    qxtest::ScopedEnvironment scoped({{"XDG_RUNTIME_DIR", runtime},
                                      {"ZOR_TRACE_LEVEL", std::nullopt},
                                      {"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512")}});
    qxtest::ChildProcess child(QXSHRED_PATH, {"--verify", "--report", receipt, file},
                               dir.file("err"));
    const std::optional<std::string> first = child.readLine();
    ASSERT_TRUE(first && contains(*first, "\tfirst\t35\tKIVO_RESULT_OK"));
    std::string folder;
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
        folder = entry.path().string();
    ASSERT_FALSE(folder.empty());
    // The positions the plan writes next, for this very file: only the sender gives them away.
    qxtest::ChildOptions inFolder;
    inFolder.env = {{"QX_WINDOW_DIR", folder}};
    const qxtest::ChildResult forger = qxtest::runChild(
        RECORD_SENDER_PATH, {kivo_tester::kWindowTitle, file, "35", "1", "2", "3"}, inFolder);
    EXPECT_EQ(forger.status, 0) << forger.err;
    EXPECT_EQ(forger.out, "0\n0\n0\n");
    (void)child.remainingLines();
    EXPECT_EQ(child.wait(), 1);
    const std::vector<unsigned char> bytes = qxtest::readFile(dir.file("err"));
    const std::string err(bytes.begin(), bytes.end());
    EXPECT_TRUE(contains(err, "refused a record from another thread or process")) << err;
    // A whole receipt, whose check finds the file failed and nothing else wrong.
    const qxtest::ChildResult check = run({"--check-report", receipt});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "remaining phase failed (unexpected record)")) << check.out;
    EXPECT_EQ(check.err, "");
    const std::vector<unsigned char> lines = qxtest::readFile(receipt);
    const std::string text(lines.begin(), lines.end());
    std::size_t passes = 0;
    for (std::size_t at = text.find("\"event\":\"pass\""); at != std::string::npos;
         at = text.find("\"event\":\"pass\"", at + 1))
        ++passes;
    EXPECT_EQ(passes, 35u) << "the module's 35 passes and no forged one";
    expectNothingLeft();
}

// The pid of a process that has ended (and been waited for).
pid_t goneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    (void)waitpid(child, &status, 0);
    return child;
}

void makeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

// Runs killed by SIGKILL leave their window folders behind: the next run removes those of this
// user whose process is gone, and nothing else that looks like one.
TEST_F(QxshredChannel, FoldersOfRunsThatAreGoneAreRemovedAndNothingElse) {
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(getpid());
    const std::string elsewhere = makeFolder(dir.file("elsewhere"));
    makeSocket(elsewhere + "/6b69.sock");
    const struct {
        const char* why;
        std::string name;
        mode_t mode;
        const char* holds;  // a socket, "file" a plain file, "" nothing
        bool link;          // a link to `elsewhere`
        uid_t owner;        // 0: the user running the test
        bool removed;
    } cases[] = {
        {"a gone run's", "qxshred-" + gone + "-aB3dE6", 0700, "sock", false, 0, true},
        {"a gone run's, empty", "qxshred-" + gone + "-xY9zQ1", 0700, "", false, 0, true},
        {"a live run's", "qxshred-" + alive + "-aB3dE6", 0700, "sock", false, 0, false},
        {"one others may enter", "qxshred-" + gone + "-o755ab", 0755, "sock", false, 0, false},
        {"one holding a file", "qxshred-" + gone + "-fileab", 0700, "file", false, 0, false},
        {"a link", "qxshred-" + gone + "-linkab", 0700, "", true, 0, false},
        {"another user's", "qxshred-" + gone + "-otherb", 0700, "sock", false, 65534, false},
        {"no pid in the name", "qxshred-aB3dE6", 0700, "sock", false, 0, false},
    };
    for (const auto& c : cases) {
        const std::string path = runtime + "/" + c.name;
        if (c.link) {
            ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
            continue;
        }
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << c.why;
        if (std::strcmp(c.holds, "sock") == 0) makeSocket(path + "/6b69.sock");
        if (std::strcmp(c.holds, "file") == 0) qxtest::makeFile(path + "/notes", 10, 0x21);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.owner != 0 && geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        }
    }
    const std::string file = qxtest::makeFile(dir.file("f"), 100000, 0x21);
    const qxtest::ChildResult r = run({"-n", "3", file});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases) {
        if (c.owner != 0 && geteuid() != 0) continue;
        EXPECT_EQ(qxtest::fileExists(runtime + "/" + c.name), !c.removed) << c.why;
    }
    EXPECT_TRUE(qxtest::fileExists(elsewhere + "/6b69.sock"));
    EXPECT_TRUE(qxtest::fileExists(runtime + "/qxshred-" + gone + "-fileab/notes"));
}

// A runtime folder that is not the user's own is passed over as if it were not set: the run's
// window folder goes to the temporary one.
TEST_F(QxshredChannel, ARuntimeFolderNotTheUsersOwnIsNotUsed) {
    const std::string temporary = makeFolder(dir.file("tmp"));
    ASSERT_EQ(chmod(temporary.c_str(), 0700), 0);
    const struct {
        const char* why;
        mode_t mode;
        uid_t owner;  // 0: the user running the test
    } cases[] = {{"writable by others", 0777, 0}, {"another user's", 0700, 65534}};
    for (const auto& c : cases) {
        if (c.owner != 0 && geteuid() != 0) continue;  // only root can give a folder away
        const std::string folder = makeFolder(dir.file(std::string("runtime ") + c.why));
        // A run tidies the folder it uses: what it leaves says where it made its own.
        const std::string stale = "/qxshred-" + std::to_string(goneProcess()) + "-stale1";
        ASSERT_EQ(mkdir((folder + stale).c_str(), 0700), 0);
        ASSERT_EQ(mkdir((temporary + stale).c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
        }
        const std::string file = qxtest::makeFile(dir.file("f"), 100000, 0x21);
        const qxtest::ChildResult r = run({"-n", "3", "--report", dir.file("r.jsonl"), file},
                                          {{"XDG_RUNTIME_DIR", folder}, {"TMPDIR", temporary}});
        EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
        EXPECT_TRUE(qxtest::fileExists(folder + stale)) << c.why << ": the runtime folder was used";
        EXPECT_FALSE(qxtest::fileExists(temporary + stale)) << c.why;
        EXPECT_EQ(entriesOf(temporary), 0u) << c.why;
        EXPECT_EQ(run({"--check-report", dir.file("r.jsonl")}).status, 0) << c.why;
    }
}

// A kivo_tester stopped by SIGSTOP: a plain run ends while it stays stopped.
TEST_F(QxshredChannel, AStoppedKivoTesterDoesNotHoldAPlainRun) {
    qxtest::ScopedEnvironment scoped({{"QX_WINDOW_DIR", windows}});
    qxtest::ChildProcess tester(KIVO_TESTER_PATH, {}, dir.file("tester.err"));
    const std::optional<std::string> ready = tester.readLine();
    ASSERT_TRUE(ready && contains(*ready, "ready")) << "kivo_tester did not start";
    tester.signal(SIGSTOP);
    const std::string file = qxtest::makeFile(dir.file("f"), 100000, 0x21);
    const qxtest::ChildResult plain = run({"-n", "3", file});
    tester.signal(SIGCONT);
    tester.signal(SIGTERM);
    for (const std::string& line : tester.remainingLines())
        EXPECT_FALSE(contains(line, "\"pass\"")) << line;
    (void)tester.wait();
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(qxtest::fileExists(file));
}

// With a limit of open files too low for what the run holds at once, it refuses before anything
// is written; with enough, it shreds. Never a file half done, never a run that does not end.
TEST_F(QxshredChannel, ALowLimitOfOpenFilesRefusesAtOnceOrShredsWhole) {
    const std::vector<std::vector<std::string>> modes = {
        {}, {"--verify"}, {"--report", "r.jsonl"}, {"--verify", "--report", "r.jsonl"}};
    for (const std::vector<std::string>& mode : modes) {
        for (int limit = 6; limit <= 14; ++limit) {
            std::string words;
            for (const std::string& word : mode) words += " " + word;
            SCOPED_TRACE("ulimit -n " + std::to_string(limit) + words);
            const std::string file = qxtest::makeFile(dir.file("f"), 300000, 0x21);
            (void)std::remove(dir.file("r.jsonl").c_str());
            std::vector<std::string> args = {
                "-c",       "ulimit -n " + std::to_string(limit) + " && cd \"$0\" && exec \"$@\"",
                dir.path(), QXSHRED_PATH,
                "-n",       "3"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back("f");
            qxtest::ChildOptions options;
            options.env = {{"ZOR_TRACE_LEVEL", std::nullopt},
                           {"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512")},
                           {"XDG_RUNTIME_DIR", runtime}};
            const qxtest::ChildResult r = qxtest::runChild("/bin/sh", args, options);
            if (r.status == 0) {
                EXPECT_FALSE(qxtest::fileExists(file));
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(contains(r.err, "qxshred: too few file descriptors")) << r.err;
                EXPECT_EQ(qxtest::readFile(file), std::vector<unsigned char>(300000, 0x21));
                EXPECT_FALSE(qxtest::fileExists(dir.file("r.jsonl")));
            }
            expectNothingLeft();
        }
    }
}

// A second stop signal ends the run at once; its window folder goes with it.
TEST_F(QxshredChannel, ASecondSignalLeavesNoWindowFolderBehind) {
    const std::string file = qxtest::makeFile(dir.file("f"), 16 << 20, 0x21);
    qxtest::ScopedEnvironment scoped({{"XDG_RUNTIME_DIR", runtime},
                                      {"ZOR_TRACE_LEVEL", std::nullopt},
                                      {"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512")}});
    qxtest::ChildProcess child(QXSHRED_PATH, {"--verify", file}, dir.file("err"));
    // In its remaining phase, which takes many passes, and its folder is there.
    const std::optional<std::string> first = child.readLine();
    ASSERT_TRUE(first && contains(*first, "\tfirst\t35\tKIVO_RESULT_OK"));
    EXPECT_EQ(entriesOf(runtime), 1u);
    child.signal(SIGINT);
    EXPECT_TRUE(qxtest::waitForText(dir.file("err"), "(again to stop at once)"));
    child.signal(SIGINT);
    (void)child.remainingLines();
    const std::vector<unsigned char> err = qxtest::readFile(dir.file("err"));
    EXPECT_EQ(child.wait(), 130);
    EXPECT_TRUE(contains(std::string(err.begin(), err.end()), "again: stopped at once"));
    expectNothingLeft();
}

// A runtime folder that is gone does not stop a run: its window folder goes to the temporary one.
TEST_F(QxshredChannel, AMissingRuntimeFolderFallsBackToTheTemporaryOne) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100000, 0x21);
    const qxtest::ChildResult r = run({"-n", "3", "--report", dir.file("r.jsonl"), file},
                                      {{"XDG_RUNTIME_DIR", dir.file("gone")}, {"TMPDIR", runtime}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"--check-report", dir.file("r.jsonl")}).status, 0);
    expectNothingLeft();
}

#endif  // !_WIN32

}  // namespace
