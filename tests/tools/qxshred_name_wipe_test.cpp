// The name goes before the file: the renames qxshred makes before the remaining phase, seen
// through strace, a run killed between two renames and resumed, and --remove=unlink.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "journal.h"
#include "name_wipe.h"
#include "qxshred_run_fixture.h"
#include "tester_window.h"

namespace qxshred_run {
namespace {

// Checks how a file's name is wiped by comparing the system calls qxshred makes with exact lists.
// NameWipe::runTraced() runs the program under strace, which writes its log outside the folder of
// the shredded files, and fileCalls() reduces that log to the renames, folder syncs and unlinks of
// those files. The folder, the journal and the receipt are then read to see that the disk and the
// records agree with the calls. One test has strace kill the program at a chosen rename and then
// resumes from the journal that run left.
const char kStrace[] = "/usr/bin/strace";

// The file's own calls in a strace log, one word each: "rename OLD NEW", "sync" for the folder
// the last rename was made in, and "unlink NAME"; the window's, receipt's and journal's are left
// out.
Lines fileCalls(const std::string& log, const std::string& folder) {
    static const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex quoted(R"re("([^"]*)")re");
    Lines calls;
    std::string renameFolderFd;
    std::size_t begin = 0;
    const std::string text = readText(log);
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        std::smatch parts;
        if (!std::regex_search(line, parts, call) || parts[3] != "0") continue;
        const std::string name = parts[1];
        const std::string args = parts[2];
        std::vector<std::string> names;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted);
             it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1]);
        bool ours = !names.empty();
        for (std::string& each : names) {
            if (each.rfind(folder + "/", 0) == 0) each = each.substr(folder.size() + 1);
            // A run also removes the window folders that killed runs left (a socket in each).
            ours = ours && each.find('/') == std::string::npos && !contains(each, "j.json") &&
                   !contains(each, ".sock") && each.rfind("qxshred-", 0) != 0;
        }
        if (name == "fsync") {
            if (!renameFolderFd.empty() && args == renameFolderFd) calls.push_back("sync");
        } else if (ours && name.rfind("rename", 0) == 0 && names.size() == 2) {
            calls.push_back("rename " + names[0] + " " + names[1]);
            if (name != "rename") renameFolderFd = args.substr(0, args.find(','));
        } else if (ours && name.rfind("unlink", 0) == 0) {
            calls.push_back("unlink " + names[0]);
        }
    }
    return calls;
}

// The names in `folder`, sorted.
Lines entriesOf(const std::string& folder) {
    Lines names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(listing);
    // readdir() gives names in no set order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

class NameWipe : public QxshredRecords {
  protected:
    void SetUp() override {
        QxshredRecords::SetUp();
        if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }

    // qxshred run under strace with `straceArgs`; its calls logged to `log`.
    Outcome runTraced(const std::vector<std::string>& straceArgs,
                      const std::vector<std::string>& args) {
        // With -f the log lines begin with a process id, which fileCalls() expects, and with -o
        // strace's lines stay out of the standard error that the tests read.
        std::vector<std::string> all = {"-f", "-o", log, "-e",
                                        "trace=rename,renameat,renameat2,unlink,unlinkat,fsync"};
        // strace takes its own options before the program's path; whatever follows the path goes
        // to qxshred.
        all.insert(all.end(), straceArgs.begin(), straceArgs.end());
        all.push_back(QXSHRED_PATH);
        all.insert(all.end(), args.begin(), args.end());
        // LeakSanitizer cannot work under ptrace: a sanitized build checks leaks on the other runs.
        const char* const sanitizer = std::getenv("ASAN_OPTIONS");
        // Copied, because the setenv below may invalidate the pointer getenv returned. That
        // pointer is afterwards just tested for null, to tell a variable that was unset from an
        // empty one.
        const std::string kept = sanitizer != nullptr ? sanitizer : "";
        setenv("ASAN_OPTIONS", (kept + ":detect_leaks=0").c_str(), 1);
        qxtest::ChildProcess child(kStrace, all, errPath());
        Lines out = child.remainingLines();
        const int status = child.wait();
        if (sanitizer != nullptr)
            setenv("ASAN_OPTIONS", kept.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        return Outcome{status, out, readText(errPath())};
    }

    // Kept apart from the log, journal and receipt, so that a listing of it shows nothing but the
    // shredded files and their new names.
    const std::string folder = dir.file("data");
    const std::string log = dir.file("strace.txt");
};

TEST_F(NameWipe, EachRemovalMakesItsCallsAndLeavesNoName) {
    const struct {
        const char* remove;
        Lines calls;
    } cases[] = {
        {"--remove=wipesync",
         {"rename secret 000000", "sync", "rename 000000 00000", "sync", "rename 00000 0000",
          "sync", "rename 0000 000", "sync", "rename 000 00", "sync", "rename 00 0", "sync",
          "unlink 0"}},
        {"--remove=wipe",
         {"rename secret 000000", "rename 000000 00000", "rename 00000 0000", "rename 0000 000",
          "rename 000 00", "rename 00 0", "unlink 0"}},
        {"--remove=unlink", {"unlink secret"}},
        // shred's -u, with the calls of wipesync.
        {"-u",
         {"rename secret 000000", "sync", "rename 000000 00000", "sync", "rename 00000 0000",
          "sync", "rename 0000 000", "sync", "rename 000 00", "sync", "rename 00 0", "sync",
          "unlink 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        const std::string file = qxtest::makeFile(folder + "/secret", 3000);
        const Outcome r = runTraced({}, {"-n", "3", c.remove, file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fileCalls(log, folder), c.calls);
        EXPECT_EQ(r.out, (Lines{file + "\tfirst\t3\tKIVO_RESULT_OK",
                                file + "\tremaining\t3\tKIVO_RESULT_OK"}));
        EXPECT_TRUE(entriesOf(folder).empty());
    }
}

// "abc" goes to 000, and 00 is taken by the other file, so the next name is 0. A rename that
// replaced its target would have destroyed that file, which the check of its ten bytes would show.
TEST_F(NameWipe, ANameTakenIsSkippedAndLeftAsItIs) {
    const std::string file = qxtest::makeFile(folder + "/abc", 3000);
    const std::string other = qxtest::makeFile(folder + "/00", 10, 0x11);
    const Outcome r = runTraced({}, {"-n", "2", file});  // the default: wipesync
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileCalls(log, folder),
              (Lines{"rename abc 000", "sync", "rename 000 0", "sync", "unlink 0"}));
    EXPECT_EQ(qxtest::readFile(other), Bytes(10, 0x11));
}

// With every name of 0s taken by other files, the file is not deleted under its own name.
TEST_F(NameWipe, AFileThatCanTakeNoNameOfZerosKeepsItsNameAndIsNotDeleted) {
    const std::string file = qxtest::makeFile(folder + "/ab", 3000);
    qxtest::makeFile(folder + "/00", 10, 0x11);
    qxtest::makeFile(folder + "/0", 10, 0x12);
    const Outcome r = runTraced({}, {"-n", "2", "--report", receipt, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qxshred: " + file +
                         ": no name of 0s is free in its folder to wipe its name; its remaining "
                         "phase is not started\n");
    EXPECT_TRUE(fileCalls(log, folder).empty()) << "nothing renamed, nothing deleted";
    EXPECT_EQ(entriesOf(folder), (Lines{"0", "00", "ab"}));
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].value("result", ""), "refused");
    EXPECT_EQ(files[1].value("state", ""), "untouched");
}

// The names of 0s the files under way hold: one holder each, by folder.
TEST(NameBook, ANameHasOneHolderAndAFolderIsItsOwn) {
    qxshred::NameBook book;
    EXPECT_TRUE(book.reserve(1, "/d/0"));
    EXPECT_TRUE(book.reserve(1, "/d/0")) << "its own again";
    EXPECT_FALSE(book.reserve(2, "/d/0"));
    EXPECT_TRUE(book.reserve(2, "/d/sub/0"));
    EXPECT_TRUE(book.reserve(3, "/d/sub/x/00"));
    EXPECT_TRUE(book.heldByOthers(2, "/d/00"));
    EXPECT_FALSE(book.heldByOthers(1, "/d/00")) << "only its own";
    EXPECT_FALSE(book.heldByOthers(3, "/d/sub/x/0")) << "/d/sub/x/ is its own folder";
    EXPECT_TRUE(book.heldByOthers(1, "/d/sub/00"));
    EXPECT_FALSE(book.heldByOthers(1, "/d/su/0")) << "a folder whose name begins another's";
    book.release(2, "/d/0");
    EXPECT_FALSE(book.reserve(2, "/d/0")) << "not let go by another holder";
    EXPECT_EQ(book.releaseAll(1), (std::vector<std::string>{"/d/"}));
    EXPECT_TRUE(book.reserve(2, "/d/0"));
}

// A remaining phase that fails after the name was wiped gives the file its name back: the user
// finds it where it was, and a second try shreds it.
TEST_F(NameWipe, AFailedRemainingPhaseGivesTheFileBackItsName) {
    const struct {
        const char* name;
        const char* faults;  // of the remaining phase's calls
        const char* state;   // of the file after it, in the receipt
    } cases[] = {
        {"a write error", "WriteFile:2:112", "untouched"},
        {"a size query", "GetFileSize:2:5", "untouched"},
        {"the deletion", "DeleteFile:1:5", "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = qxtest::makeFile(folder + "/abc", 3000);
        const std::string caseReceipt = dir.file(std::string(c.name) + ".jsonl");
        setenv("QX_FAULTS", (std::string("GetDiskFreeSpace:1:0:512,") + c.faults).c_str(), 1);
        const Outcome r = runTraced({}, {"-n", "3", "--report", caseReceipt, file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, file + ": ")) << r.err;
        EXPECT_FALSE(contains(r.err, "left as")) << r.err;
        EXPECT_EQ(fileCalls(log, folder), (Lines{"rename abc 000", "sync", "rename 000 00", "sync",
                                                 "rename 00 0", "sync", "rename 0 abc", "sync"}));
        EXPECT_EQ(entriesOf(folder), Lines{"abc"});
        const std::vector<json> files = eventsOf(readReceipt(caseReceipt), "file");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1].value("state", ""), c.state);
        EXPECT_FALSE(files[1].contains("finalName")) << files[1].dump();
        EXPECT_EQ(run({"--check-report", caseReceipt}).err, "") << "every line is sound";

        setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512", 1);
        EXPECT_EQ(run({"-n", "2", file}).status, 0) << "a second try finds it";
        EXPECT_TRUE(entriesOf(folder).empty());
    }
}

// Holds the module at the first pass record of its remaining phase (a test window of the test's
// own, which --test-window lets the module find) while `whileHeld` runs; the run's outcome.
class HeldRemainingPhase : public NameWipe {
  protected:
    Outcome runHeld(const std::vector<std::string>& args,
                    const std::function<void(const std::string& path)>& whileHeld) {
        constexpr int kPatienceMs = 30000;
        std::mutex mutex;
        std::condition_variable changed;
        std::string heldAt;
        bool released = false;
        kivo_tester::TesterWindow window(
            kivo_tester::TesterWindow::Options{}, [&](const kivo_tester::PassReport& report) {
                std::unique_lock<std::mutex> lock(mutex);
                if (!heldAt.empty() || report.record.passIndex == 4) return;  // the first phase's
                heldAt = report.record.path;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                 [&] { return released; });
            });
        EXPECT_TRUE(window.start());
        std::vector<std::string> all = {"--test-window", "-n", "3"};
        all.insert(all.end(), args.begin(), args.end());
        qxtest::ChildProcess child(QXSHRED_PATH, all, errPath());
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                         [&] { return !heldAt.empty(); }));
        }
        if (!heldAt.empty()) whileHeld(heldAt);
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
        Lines out = child.remainingLines();
        const int status = child.wait();
        window.stop();
        window.join();
        return Outcome{status, out, readText(errPath())};
    }
};

// Another file took the name while the phase ran: the file stays under its name of 0s, said.
TEST_F(HeldRemainingPhase, ANameTakenMeanwhileIsNotPutBackAndTheFileIsNamed) {
    const std::string file = qxtest::makeFile(folder + "/ab", 3000);
    setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512,DeleteFile:1:5", 1);
    const Outcome r = runHeld({file}, [&](const std::string& held) {
        EXPECT_EQ(held, folder + "/0");
        qxtest::makeFile(file, 10, 0x11);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(
        r.err, file + ": permission denied; remaining phase failed; it is left as " + folder +
                   "/0: its name cannot be put back: another file has "
                   "that name now\n"))
        << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(10, 0x11));
    EXPECT_EQ(entriesOf(folder), (Lines{"0", "ab"}));
}

// The module deletes only the file qxshred checked: a file moved over the name the file has in
// its remaining phase, while the module writes it, keeps its bytes.
TEST_F(HeldRemainingPhase, AFileMovedOverTheNameInTheRemainingPhaseIsNotDeleted) {
    const std::string file = qxtest::makeFile(folder + "/ab", 3000);
    const std::string other = qxtest::makeFile(folder + "/other", 7000, 0x23);
    setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512", 1);
    std::string name;
    const Outcome r = runHeld({file}, [&](const std::string& held) {
        name = held;
        EXPECT_EQ(rename(other.c_str(), held.c_str()), 0) << held;
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(qxtest::readFile(name), Bytes(7000, 0x23)) << r.err;
    EXPECT_TRUE(
        contains(r.err, file + ": the file changed after it was checked; remaining phase failed"))
        << r.err;
}

// A file that grows during its remaining phase is deleted with the new bytes never written: the
// result line, the message, the receipt and the summary all say so, and none says shredded. The
// run is stopped once the receipt tells the phase's first pass, and the file grows meanwhile.
TEST_F(NameWipe, AFileThatGrowsInItsRemainingPhaseIsOneTruthEverywhere) {
    constexpr std::size_t kSize = 32 << 20;
    const std::string file = qxtest::makeFile(folder + "/ab", kSize);
    // Seven passes leave five after the stop, time enough to grow the file before the phase
    // ends; the default 35 would write 1.1 GB before a line comes, too long on a busy disk.
    qxtest::ChildProcess child(QXSHRED_PATH, {"-n", "7", "--report", receipt, file}, errPath());
    ASSERT_TRUE(qxtest::waitForText(receipt, "\"passIndex\":1,"));
    child.signal(SIGSTOP);
    {
        const int fd = open((folder + "/0").c_str(), O_WRONLY | O_APPEND);
        EXPECT_GE(fd, 0) << "under its name of 0s";
        const std::string more(1000, 'x');
        EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        close(fd);
    }
    child.signal(SIGCONT);
    const Lines out = child.remainingLines();
    EXPECT_EQ(child.wait(), 1);
    const std::string err = readText(errPath());
    EXPECT_EQ(out, (Lines{file + "\tfirst\t7\tKIVO_RESULT_OK",
                          file + "\tremaining\t7\tKIVO_RESULT_OK\tgrew"}));
    const std::string bytes =
        "bytes " + std::to_string(kSize) + " to " + std::to_string(kSize + 1000);
    EXPECT_EQ(err, "qxshred: " + file +
                       ": remaining phase failed: it grew while it was shredded: " + bytes +
                       " were not overwritten; it is deleted all the same\n");
    EXPECT_TRUE(entriesOf(folder).empty());
    const std::vector<json> events = readReceipt(receipt);
    const std::vector<json> files = eventsOf(events, "file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].value("result", ""), "grew");
    EXPECT_EQ(files[1].value("state", ""), "deleted");
    EXPECT_TRUE(contains(files[1].value("reason", ""), bytes + " were not overwritten"));
    const json summary = eventsOf(events, "summary").at(0);
    EXPECT_EQ(summary.value("shredded", -1), 0);
    EXPECT_EQ(summary.value("failed", -1), 1);
    const Outcome check = run({"--check-report", receipt});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "") << "the summary agrees with the lines";
    EXPECT_TRUE(!check.out.empty() && contains(check.out[0], "not shredded as planned"))
        << ::testing::PrintToString(check.out);
}

TEST_F(NameWipe, TheReceiptGivesTheNameGivenAndTheFinalName) {
    const std::string file = qxtest::makeFile(folder + "/ab", 3000);
    const Outcome r = run({"-n", "2", "--report", receipt, file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
    // One event for each phase; the name is wiped in the second, so the first has no final name.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].value("path", ""), file);
    EXPECT_FALSE(files[0].contains("finalName")) << "not renamed in its first phase";
    EXPECT_EQ(files[1].value("path", ""), file);
    EXPECT_EQ(files[1].at("finalName").value("path", ""), folder + "/0");
    EXPECT_FALSE(files[1].contains("file")) << "the file here is the file named";
    EXPECT_EQ(files[1].value("state", ""), "deleted");
    EXPECT_EQ(run({"--check-report", receipt}).status, 0);
}

TEST_F(NameWipe, AResumeKilledBetweenTwoRenamesFindsTheFileAndFinishesIt) {
    const std::string journal = dir.file("j.json");
    const std::string file = qxtest::makeFile(folder + "/secret", 3000);
    Outcome r = run({"-n", "3", "--phase", "first", "--journal", journal, file});
    ASSERT_EQ(r.status, 0) << r.err;

    // Killed as it makes its third rename, which is never made: the journal already tells it.
    r = runTraced({"-e", "inject=renameat2:error=EIO:signal=KILL:when=3"}, {"--resume", journal});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(fileCalls(log, folder),
              (Lines{"rename secret 000000", "sync", "rename 000000 00000", "sync"}));
    EXPECT_EQ(entriesOf(folder), (Lines{"00000"}));
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, file);
    // The entry names both where the file is and where the next rename would have put it, so it
    // was saved before that rename was tried.
    EXPECT_EQ(entries[0].renamedFrom, folder + "/00000");
    EXPECT_EQ(entries[0].renamedTo, folder + "/0000");

    r = runTraced({}, {"--resume", journal, "--report", receipt});
    ASSERT_EQ(r.status, 0) << r.err;
    // strace starts its log anew, so these are the calls of the resume alone. It goes on from the
    // five zeros it found and does not begin at six again.
    EXPECT_EQ(fileCalls(log, folder),
              (Lines{"rename 00000 0000", "sync", "rename 0000 000", "sync", "rename 000 00",
                     "sync", "rename 00 0", "sync", "unlink 0"}));
    EXPECT_TRUE(entriesOf(folder).empty());
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    EXPECT_TRUE(entries.empty());
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
    // The receipt was given to this last run and to none before it, so it holds the remaining
    // phase alone.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].value("path", ""), file) << "the name the host gave";
    EXPECT_EQ(files[0].at("finalName").value("path", ""), folder + "/0");
}

}  // namespace
}  // namespace qxshred_run
