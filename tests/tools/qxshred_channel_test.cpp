// Where qxshred's module finds a test window: each run has a place of its own, where only its own
// window is (--verify, --report) or none, so that runs at once do not see each other and no window
// of the user's receives a path or holds a run; --test-window keeps the user's windows in sight.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "qxshred_child.h"
#include "test_support.h"
#include "tester_window.h"

#if !defined(_WIN32)
#include <signal.h>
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

#if !defined(_WIN32)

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
