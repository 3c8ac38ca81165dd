// qxshred's receipts, assurance check and journal, run as a child process on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "assurance.h"
#include "child_process.h"
#include "journal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

std::string readText(const std::string& path) {
    const Bytes bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every line of a receipt, each of which must be whole JSON ending with its newline.
std::vector<json> readReceipt(const std::string& path) {
    const std::string text = readText(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut";
    std::vector<json> events;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        events.push_back(json::parse(line, nullptr, false));
        EXPECT_FALSE(events.back().is_discarded()) << line;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return events;
}

std::vector<json> eventsOf(const std::vector<json>& events, const char* kind) {
    std::vector<json> found;
    for (const json& event : events)
        if (event.value("event", "") == kind) found.push_back(event);
    return found;
}

std::string deviceOf(const std::string& path) {
    struct stat info;
    stat(path.c_str(), &info);
    return std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
}

class QxshredRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("ZOR_TRACE_LEVEL");
        unsetenv("ZOR_LOG_FILE");
        // A fixed start-up disk check, and a window folder of the test's own.
        setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512", 1);
        setenv("QX_WINDOW_DIR", dir.file("windows").c_str(), 1);
    }

    struct Outcome {
        int status;
        Lines out;
        std::string err;
    };

    Outcome run(const std::vector<std::string>& args) {
        qxtest::ChildProcess child(QXSHRED_PATH, args, errPath());
        Lines out = child.remainingLines();
        const int status = child.wait();
        return Outcome{status, out, readText(errPath())};
    }

    std::string errPath() const { return dir.file("stderr.txt"); }

    qxtest::TempDir dir;
    const std::string receipt = dir.file("receipt.jsonl");
};

TEST_F(QxshredRecords, TheReceiptOfAKnownShreddingHoldsEveryField) {
    const std::string file = qxtest::makeFile(dir.file("f"), 70000);
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    const std::string device = deviceOf(file);
    const std::vector<std::string> warnings = qxshred::assessFile(file).warnings;
    const Outcome r = run({"--report", receipt, "--verify", "-n", "3", file});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<json> events = readReceipt(receipt);
    ASSERT_EQ(events.size(), 6u);
    // Three passes make positions 4, 5 and 34: two fixed lines and a random one.
    const unsigned positions[] = {4, 5, 34};
    const std::vector<std::size_t> passLines = {0, 2, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& pass = events[passLines[i]];
        EXPECT_EQ(pass["event"], "pass");
        EXPECT_EQ(pass["path"], file);
        EXPECT_EQ(pass["device"], device);
        EXPECT_EQ(pass["inode"], info.st_ino);
        EXPECT_EQ(pass["size"], 70000);
        EXPECT_EQ(pass["passCount"], 3);
        EXPECT_EQ(pass["passIndex"], positions[i]);
        EXPECT_EQ(pass["patternIndex"], positions[i]);
        EXPECT_EQ(pass["bytes"], 70000);
        EXPECT_GE(pass["seconds"].get<double>(), 0.0);
        EXPECT_EQ(pass["verified"], true);
        EXPECT_TRUE(
            std::regex_match(pass["patternHead"].get<std::string>(), std::regex("[0-9a-f]{16}")));
    }
    EXPECT_EQ(events[0]["patternHead"], "5555555555555555");
    EXPECT_EQ(events[2]["patternHead"], "aaaaaaaaaaaaaaaa");
    EXPECT_EQ(events[1], (json{{"event", "file"},
                               {"path", file},
                               {"phase", "first"},
                               {"result", "KIVO_RESULT_OK"},
                               {"reports", json::array()},
                               {"state", "kept"},
                               {"warnings", warnings}}));
    EXPECT_EQ(events[4]["phase"], "remaining");
    EXPECT_EQ(events[4]["state"], "deleted");

    const json& summary = events[5];
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["files"], 1);
    EXPECT_EQ(summary["shredded"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["kept"], 0);
    EXPECT_EQ(summary["bytesWritten"], 210000);
    EXPECT_GE(summary["seconds"].get<double>(), 0.0);
    EXPECT_EQ(summary["tool"], std::string("qxshred ") + QX_VERSION);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(summary["host"], host);
    EXPECT_TRUE(std::regex_match(summary["started"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // The order a reader expects: the kind of event first.
    EXPECT_EQ(readText(receipt).rfind("{\"event\":\"pass\",\"path\":", 0), 0u);
}

TEST_F(QxshredRecords, CheckReportPassesAGoodReceiptAndFailsATamperedOne) {
    const std::string a = qxtest::makeFile(dir.file("a"), 5000);
    const std::string b = qxtest::makeFile(dir.file("b"), 100000);
    ASSERT_EQ(run({"--report", receipt, "-n", "4", a, b}).status, 0);

    Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              (Lines{a + ": shredded with 4 of 4 passes", b + ": shredded with 4 of 4 passes",
                     "every file was shredded with every pass"}));

    // b's last pass taken out, and the summary's byte count made to fit.
    std::vector<json> events = readReceipt(receipt);
    std::ofstream tampered(dir.file("tampered.jsonl"));
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i + 3 == events.size()) continue;
        if (events[i]["event"] == "summary") events[i]["bytesWritten"] = 4 * 5000 + 3 * 100000;
        tampered << events[i].dump() << "\n";
    }
    tampered.close();
    r = run({"--check-report", dir.file("tampered.jsonl")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "remaining phase succeeded with 2 passes")) << r.err;
    EXPECT_EQ(r.out.back(), "not every file was shredded with every pass");
}

TEST_F(QxshredRecords, ANameThatIsNotUtf8IsKeptExactlyAndChecksBack) {
    const std::string file = qxtest::makeFile(dir.file("caf\xE9\xFF"), 3000);
    ASSERT_EQ(run({"--report", receipt, "-n", "2", file}).status, 0);
    const std::vector<json> events = readReceipt(receipt);
    ASSERT_EQ(events.size(), 5u);
    std::string hex;
    for (unsigned char byte : file) {
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i]["pathHex"], hex) << i;
    EXPECT_EQ(run({"--check-report", receipt}).status, 0);
}

TEST_F(QxshredRecords, AFailedFileIsInTheReceiptWithWhatTheModuleReported) {
    const std::string missing = dir.file("missing");
    const Outcome r = run({"--report", receipt, missing});
    EXPECT_EQ(r.status, 1);
    const std::vector<json> events = readReceipt(receipt);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["result"], "KIVO_RESULT_ERROR");
    EXPECT_EQ(events[0]["state"], "untouched");
    ASSERT_EQ(events[0]["reports"].size(), 1u);
    EXPECT_EQ(events[0]["reports"][0]["code"], 11501);
    EXPECT_TRUE(contains(events[0]["reports"][0]["text"], "(CreateFile) failed: error code (2)"));
    EXPECT_EQ(events[1]["failed"], 1);
    EXPECT_EQ(run({"--check-report", receipt}).status, 1);
}

TEST_F(QxshredRecords, AReceiptThatCannotBeWrittenFailsTheRunButNotTheShredding) {
    const std::string file = qxtest::makeFile(dir.file("f"), 3000);
    Outcome r = run({"--report", "/dev/full", "-n", "2", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qxtest::fileExists(file));
    EXPECT_TRUE(contains(r.err, "the receipt /dev/full is incomplete: No space left on device"))
        << r.err;

    const std::string kept = qxtest::makeFile(dir.file("kept"), 3000, 0x21);
    r = run({"--report", dir.file("no-folder/r.jsonl"), kept});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
    EXPECT_EQ(qxtest::readFile(kept), Bytes(3000, 0x21));
}

TEST_F(QxshredRecords, AJournalOrReceiptThatIsNoPlainFileIsRefusedBeforeAnything) {
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    const std::string target = qxtest::makeFile(dir.file("target"), 10, 0x21);
    ASSERT_EQ(symlink(target.c_str(), dir.file("j-link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--phase", "first", "--journal", dir.file("j-link"), file},
          std::vector<std::string>{"--phase", "first", "--journal", dir.file("fifo"), file},
          std::vector<std::string>{"--report", dir.file("fifo"), file}}) {
        const Outcome r = run(args);  // a FIFO without a reader holds nothing up
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
    }
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
    EXPECT_EQ(qxtest::readFile(target), Bytes(10, 0x21));
    struct stat info;
    ASSERT_EQ(lstat(dir.file("j-link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(QxshredRecords, TheReceiptOrJournalNamedAsAFileIsNotTouched) {
    const std::string journal = dir.file("j.json");
    qxtest::makeFile(receipt, 300, 0x21);
    std::ofstream(journal) << "{\"journal\":1,\"entries\":[]}";
    const std::string other = qxtest::makeFile(dir.file("other"), 300, 0x21);
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(receipt.c_str(), link.c_str()), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--report", receipt, other, link},
          std::vector<std::string>{"--phase", "first", "--journal", journal, other, journal}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "is the receipt or the journal of this run")) << r.err;
    }
    EXPECT_EQ(qxtest::readFile(receipt), Bytes(300, 0x21));
    EXPECT_EQ(qxtest::readFile(other), Bytes(300, 0x21));
    EXPECT_EQ(readText(journal), "{\"journal\":1,\"entries\":[]}");
}

TEST_F(QxshredRecords, AReceiptCutBySigkillHoldsOnlyWholeLines) {
    const std::string file = qxtest::makeFile(dir.file("big"), 4 << 20);
    qxtest::ChildProcess child(QXSHRED_PATH, {"--report", receipt, file}, errPath());
    ASSERT_TRUE(qxtest::waitForText(receipt, "\"passIndex\":3,"));
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);

    const std::vector<json> events = readReceipt(receipt);
    ASSERT_GE(events.size(), 4u);
    EXPECT_TRUE(eventsOf(events, "summary").empty());
    const Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no summary at the end: the run was cut short")) << r.err;
    EXPECT_TRUE(contains(r.err, file + ": cut short after")) << r.err;
}

TEST_F(QxshredRecords, AStopSignalStillEndsTheReceiptWithTheFilesLeft) {
    const std::string first = qxtest::makeFile(dir.file("first"), 4 << 20);
    const std::string second = qxtest::makeFile(dir.file("second"), 1000);
    qxtest::ChildProcess child(QXSHRED_PATH, {"--report", receipt, first, second}, errPath());
    ASSERT_TRUE(qxtest::waitForText(receipt, "\"passIndex\":3,"));
    child.signal(SIGINT);
    child.remainingLines();
    EXPECT_EQ(child.wait(), 130);

    const std::vector<json> events = readReceipt(receipt);
    const std::vector<json> files = eventsOf(events, "file");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1]["state"], "deleted") << "the file being shredded is finished";
    EXPECT_EQ(files[2]["path"], second);
    EXPECT_EQ(files[2]["result"], "skipped");
    EXPECT_EQ(files[2]["state"], "untouched");
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["shredded"], 1);
    const Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, second + ": first phase not run")) << r.err;
}

// ---- the assurance check
// -------------------------------------------------------------------------

struct WarningCase {
    const char* name;
    // Makes the file to name in `folder` and returns it; "" when the machine cannot show it.
    std::function<std::string(const std::string& folder)> make;
    const char* warning;  // a part of the warning expected on standard error
};

class QxshredWarning : public QxshredRecords, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(QxshredWarning, DryRunShowsItAndTouchesNothingAndStrictRefuses) {
    const std::string file = GetParam().make(dir.path());
    if (file.empty()) GTEST_SKIP() << "this machine cannot show it";
    const Bytes before = qxtest::readFile(file);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path());

    Outcome r = run({"--dry-run", file});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, ": warning: ")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().warning)) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_TRUE(contains(r.out[0], "; 35 passes write ")) << r.out[0];

    r = run({"--strict", file});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "--strict: 1 file has warnings; no file was touched")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), before);
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path() != errPath()) after.push_back(entry.path());
    names.erase(std::remove(names.begin(), names.end(), errPath()), names.end());
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "the probe left nothing behind";

    // Without --strict the same warnings come first, and the file is shredded.
    r = run({"-n", "1", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().warning)) << r.err;
}

std::string hardLinked(const std::string& folder) {
    const std::string file = qxtest::makeFile(folder + "/linked", 5000);
    return link(file.c_str(), (folder + "/other-name").c_str()) == 0 ? file : "";
}

std::string symbolicLink(const std::string& folder) {
    qxtest::makeFile(folder + "/target", 5000);
    return symlink("target", (folder + "/ln").c_str()) == 0 ? folder + "/ln" : "";
}

std::string sparse(const std::string& folder) {
    const std::string file = folder + "/sparse";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    const bool made = fd >= 0 && ftruncate(fd, 8 << 20) == 0 && pwrite(fd, "x", 1, 1 << 20) == 1;
    if (fd >= 0) close(fd);
    return made ? file : "";
}

std::string inMemory(const std::string&) {
    const std::string file = "/dev/shm/qxshred-warning-" + std::to_string(getpid());
    qxtest::makeFile(file, 5000);
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return "";
    const std::vector<std::string> warnings = qxshred::assessFile(file).warnings;
    const bool tmpfs = std::any_of(warnings.begin(), warnings.end(),
                                   [](const std::string& w) { return contains(w, "tmpfs"); });
    if (!tmpfs) unlink(file.c_str());
    return tmpfs ? file : "";
}

INSTANTIATE_TEST_SUITE_P(
    Files, QxshredWarning,
    ::testing::Values(WarningCase{"HardLink", hardLinked, "has 1 other hard link"},
                      WarningCase{"SymbolicLink", symbolicLink, "is a symbolic link"},
                      WarningCase{"Sparse", sparse, "is sparse ("},
                      WarningCase{"Tmpfs", inMemory, "lies on tmpfs, which keeps files in memory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QxshredRecords, DryRunOfAPlainFileTellsItsCostAndWritesNothing) {
    const std::string file = qxtest::makeFile(dir.file("plain"), 100000, 0x21);
    const bool warned = !qxshred::assessFile(file).warnings.empty();  // the test disk itself
    const Outcome r = run({"--dry-run", "-n", "3", "--phase", "first", file, dir.file("missing")});
    EXPECT_EQ(r.status, 1) << "a file that cannot be shredded";
    ASSERT_GE(r.out.size(), 1u);
    EXPECT_TRUE(std::regex_match(r.out[0], std::regex(".*/plain: 100\\.0 kB; 1 pass writes "
                                                      "100\\.0 kB; about [0-9.]+ s")))
        << r.out[0];
    EXPECT_TRUE(contains(r.err, "missing: cannot be shredded: No such file")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(100000, 0x21));
    EXPECT_EQ(run({"--dry-run", file}).status, warned ? 3 : 0);
}

// A btrfs image on a loop device: copy-on-write, a shared extent and the loop device itself.
TEST_F(QxshredRecords, ALoopMountedBtrfsImageIsWarnedOf) {
    const auto succeeds = [](const std::string& program, const std::vector<std::string>& args) {
        return qxtest::runChild(program, args).status == 0;
    };
    if (geteuid() != 0 || !succeeds("mkfs.btrfs", {"--version"}))
        GTEST_SKIP() << "needs root and mkfs.btrfs (btrfs-progs)";
    const std::string image = dir.file("btrfs.img");
    const std::string mount = dir.file("mnt");
    fs::create_directory(mount);
    if (!succeeds("truncate", {"-s", "128M", image}) || !succeeds("mkfs.btrfs", {"-q", image}) ||
        !succeeds("mount", {"-o", "loop", image, mount}))
        GTEST_SKIP() << "no loop device or btrfs here";
    const std::string file = qxtest::makeFile(mount + "/f", 200000);
    const bool copied =
        succeeds("cp", {"--reflink=always", file, mount + "/copy"}) && succeeds("sync", {});
    const Outcome r = run({"--dry-run", file});
    EXPECT_TRUE(succeeds("umount", {mount}));
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "lies on btrfs, which copies on write")) << r.err;
    EXPECT_TRUE(contains(r.err, "lies on the loop device loop")) << r.err;
    if (copied) {
        EXPECT_TRUE(contains(r.err, "shares blocks with another file")) << r.err;
    }
}

// ---- the journal
// ---------------------------------------------------------------------------------

TEST_F(QxshredRecords, AResumeKilledHalfWayResumesAgainAndFinishesEveryFile) {
    const std::string journal = dir.file("j.json");
    const std::string small = qxtest::makeFile(dir.file("small"), 3000);
    const std::string big = qxtest::makeFile(dir.file("big"), 4 << 20);
    Outcome r = run({"--phase", "first", "--journal", journal, small, big});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, big);
    EXPECT_EQ(entries[1].identity.size, 4u << 20);
    EXPECT_EQ(entries[1].passCount, 35u);

    {  // the host dies while the big file's remaining passes are written
        qxtest::ChildProcess child(QXSHRED_PATH, {"--resume", journal, "--report", receipt},
                                   errPath());
        ASSERT_TRUE(qxtest::waitForText(receipt, "\"path\":\"" + big + "\",\"device\""));
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    EXPECT_FALSE(qxtest::fileExists(small));
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), 1u) << "the finished file left the journal";
    EXPECT_EQ(entries[0].path, big);
    EXPECT_TRUE(qxtest::fileExists(big));

    r = run({"--resume", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(big));
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(qxtest::fileExists(journal + ".new"));
}

TEST_F(QxshredRecords, TheReceiptsOfAFirstPhaseAndItsResumeCheckTogether) {
    const std::string journal = dir.file("j.json");
    const std::string first = dir.file("first.jsonl");
    qxtest::makeFile(dir.file("rel"), 3000);
    {  // a name relative to the working folder, as a host may give it
        qxtest::ChildProcess child(
            QXSHRED_PATH, {"--phase", "first", "--journal", journal, "--report", first, "rel"},
            errPath(), dir.path());
        child.remainingLines();
        ASSERT_EQ(child.wait(), 0) << readText(errPath());
    }
    ASSERT_EQ(run({"--resume", journal, "--report", receipt}).status, 0);
    EXPECT_FALSE(qxtest::fileExists(dir.file("rel")));
    const Outcome r = run({"--check-report", first, receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (Lines{dir.file("rel") + ": shredded with 35 of 35 passes",
                            "every file was shredded with every pass"}));
}

TEST_F(QxshredRecords, AFirstPhaseKilledLeavesAJournalThatResumes) {
    const std::string journal = dir.file("j.json");
    const std::string a = qxtest::makeFile(dir.file("a"), 3000);
    const std::string b = qxtest::makeFile(dir.file("b"), 64 << 20);
    {
        qxtest::ChildProcess child(QXSHRED_PATH, {"--phase", "first", "--journal", journal, a, b},
                                   errPath());
        ASSERT_TRUE(qxtest::waitForText(journal, a));
        child.signal(SIGKILL);
        child.wait();
    }
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded) << error;
    ASSERT_GE(entries.size(), 1u);
    const Outcome r = run({"--resume", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const qxshred::JournalEntry& entry : entries)
        EXPECT_FALSE(qxtest::fileExists(entry.path)) << entry.path;
}

TEST_F(QxshredRecords, AReplacedFileIsNamedAndNeverShredded) {
    const std::string journal = dir.file("j.json");
    const std::string replaced = qxtest::makeFile(dir.file("replaced"), 3000);
    const std::string gone = qxtest::makeFile(dir.file("gone"), 3000);
    ASSERT_EQ(run({"--phase", "first", "--journal", journal, replaced, gone}).status, 0);
    // Another file of the same size takes the name (made first, so that its inode is new).
    qxtest::makeFile(dir.file("new"), 3000, 0x77);
    ASSERT_EQ(rename(dir.file("new").c_str(), replaced.c_str()), 0);
    ASSERT_EQ(unlink(gone.c_str()), 0);

    const Outcome r = run({"--resume", journal, "--report", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qxtest::readFile(replaced), Bytes(3000, 0x77)) << "never shredded";
    EXPECT_TRUE(contains(r.err, replaced + ": not resumed: it is not the file whose first phase "
                                           "was done"))
        << r.err;
    EXPECT_TRUE(contains(r.err, gone + ": not resumed: it no longer exists; removed from the "
                                       "journal"))
        << r.err;
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, replaced);
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["result"], "skipped");
}

// ---- lists of files and the summary line
// ----------------------------------------------------------

TEST_F(QxshredRecords, FilesComeFromListsByteForByte) {
    const std::string odd = qxtest::makeFile(dir.file("[a,b] c"), 100);
    const std::string lined = qxtest::makeFile(dir.file("line\nfeed"), 100);
    const std::string decoy = qxtest::makeFile(dir.file("a"), 100, 0x21);
    std::ofstream(dir.file("list")) << odd << "\n\n";
    std::ofstream(dir.file("list0")) << lined << '\0';
    const Outcome r =
        run({"-n", "1", "--files-from", dir.file("list"), "--files0-from", dir.file("list0")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(odd));
    EXPECT_FALSE(qxtest::fileExists(lined));
    EXPECT_EQ(qxtest::readFile(decoy), Bytes(100, 0x21));
    EXPECT_EQ(run({"--files-from", dir.file("no-list")}).status, 2);

    const std::string piped = qxtest::makeFile(dir.file("piped, too"), 100);
    qxtest::ChildOptions fromInput;
    fromInput.input = piped + '\0';
    const qxtest::ChildResult fed =
        qxtest::runChild(QXSHRED_PATH, {"-q", "-n", "1", "--files0-from", "-"}, fromInput);
    EXPECT_EQ(fed.status, 0) << fed.err;
    EXPECT_FALSE(qxtest::fileExists(piped));
}

TEST_F(QxshredRecords, ASummaryLineEndsARunOnATerminal) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
    const std::string terminal = ttyname(slave);
    const std::string file = qxtest::makeFile(dir.file("f"), 100000);
    int status;
    {
        qxtest::ChildProcess child(QXSHRED_PATH, {"-n", "2", file, dir.file("missing")}, terminal);
        child.remainingLines();
        status = child.wait();
    }
    close(slave);
    std::string shown;
    char buffer[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    close(master);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::regex_search(shown, std::regex("1 shredded, 1 failed, 0 kept; 200\\.0 kB in "
                                                    "[0-9.]+ s\r?\n")))
        << shown;
}

}  // namespace
