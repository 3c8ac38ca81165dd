// qxshred's receipts, run as a child process on real files: every field of a known shredding, the
// check of a receipt, names that are not UTF-8, failures, and a run cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "assurance.h"
#include "journal.h"
#include "qxshred_run_fixture.h"
#include "signing.h"

namespace qxshred_run {
namespace {

// Where --verify reads `path` from: the disk when its file system takes O_DIRECT, else the cache.
std::string readBackSource(const std::string& path) {
    // The open serves as the probe: O_DIRECT is refused at open time by a file system that lacks
    // it. Any other failure to open also gives "cache", so call this while the file still exists.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return "cache";
    close(fd);
    return "disk";
}

TEST_F(QxshredRecords, TheReceiptOfAKnownShreddingHoldsEveryField) {
    const std::string file = qxtest::makeFile(dir.file("f"), 70000);
    // What the receipt should say is gathered before the run, because the run deletes the file:
    // afterwards there is no inode to stat, no device to look up and nothing to assess or open.
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    const std::string device = deviceOf(file);
    const std::vector<std::string> warnings = qxshred::assessFile(file).warnings;
    const std::string readFrom = readBackSource(file);
    const Outcome r = run({"--report", receipt, "--verify", "-n", "3", file});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<json> events = readReceipt(receipt);
    // One file gives two phases: a pass and the file line of the first phase, then two passes and
    // the file line of the remaining phase, then the summary: 1 + 1 + 2 + 1 + 1 = 6.
    ASSERT_EQ(events.size(), 6u);
    // Three passes make positions 4, 5 and 34: two fixed lines and a random one.
    const unsigned positions[] = {4, 5, 34};
    // Index 1 is skipped because the first phase's file line stands there, between the first pass
    // and the other two.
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
        EXPECT_EQ(pass["readFrom"], readFrom);
        EXPECT_TRUE(
            std::regex_match(pass["patternHead"].get<std::string>(), std::regex("[0-9a-f]{16}")));
    }
    // Position 4 writes 0x55 and position 5 writes 0xaa, so their first eight bytes are known. The
    // random pass at events[3] can only be held to the shape of 16 hex digits.
    EXPECT_EQ(events[0]["patternHead"], "5555555555555555");
    EXPECT_EQ(events[2]["patternHead"], "aaaaaaaaaaaaaaaa");
    // The chain: the run id's hash first, then each line's of the line before it.
    const std::string text = readText(receipt);
    std::vector<std::string> lines;
    // The raw text is split instead of dumping the parsed events, because the chain hashes the
    // bytes as written, without the newline. A tail with no newline would not be counted, and the
    // size check below would then fail.
    for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
         begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    ASSERT_EQ(lines.size(), 6u);
    ASSERT_TRUE(std::regex_match(events[0]["run"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(events[0]["prev"], qxshred::sha256Hex(events[0]["run"]));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The run id stands on the first line alone; later lines belong to the run through their
        // prev hash.
        EXPECT_FALSE(events[i].contains("run")) << i;
        EXPECT_EQ(events[i]["prev"], qxshred::sha256Hex(lines[i - 1])) << i;
    }
    // The media as util-linux's findmnt names them; the disk's model and serial where the system
    // tells them, else "unknown", never empty.
    json fileLine = events[1];
    const json media = fileLine["media"];
    // The media depend on the machine, so they are checked apart and removed. What is left can be
    // compared as a whole object, where a field too many fails as surely as one missing.
    fileLine.erase("media");
    const qxtest::ChildResult mount =
        qxtest::runChild("/usr/bin/findmnt", {"-n", "-o", "FSTYPE,SOURCE", "--target", file});
    // Where findmnt cannot be run or fails, the comparison is left out and the test goes on.
    if (mount.status == 0) {
        std::istringstream said(mount.out);
        std::string type, source;
        said >> type >> source;
        EXPECT_EQ(media["fileSystem"], type);
        EXPECT_EQ(media["device"], source);
    }
    for (const char* name : {"model", "serial"})
        EXPECT_FALSE(media[name].get<std::string>().empty()) << name;
    // The state is "kept" after the first phase, since deletion waits for the remaining one, whose
    // file line at events[4] says "deleted".
    EXPECT_EQ(fileLine, (json{{"event", "file"},
                              {"path", file},
                              {"phase", "first"},
                              {"result", "KIVO_RESULT_OK"},
                              {"reports", json::array()},
                              {"state", "kept"},
                              {"warnings", warnings},
                              {"prev", qxshred::sha256Hex(lines[0])}}));
    EXPECT_EQ(events[4]["phase"], "remaining");
    EXPECT_EQ(events[4]["state"], "deleted");

    const json& summary = events[5];
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["files"], 1);
    EXPECT_EQ(summary["shredded"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["kept"], 0);
    // The bytes of all passes are added up: 3 passes of 70000 make 210000.
    EXPECT_EQ(summary["bytesWritten"], 210000);
    EXPECT_GE(summary["seconds"].get<double>(), 0.0);
    EXPECT_EQ(summary["tool"], std::string("qxshred ") + QX_VERSION);
    char host[256] = {};
    // The last byte is held back from gethostname, which need not end a shortened name with a
    // null; the zeroed array then does.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(summary["host"], host);
    // Who ran it, by the account's name and its id.
    const struct passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(summary["user"], account->pw_name);
    EXPECT_EQ(summary["userId"], std::to_string(geteuid()));
    EXPECT_TRUE(std::regex_match(summary["started"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    // The order a reader expects: the kind of event first.
    EXPECT_EQ(readText(receipt).rfind("{\"event\":\"pass\",\"path\":", 0), 0u);
}

TEST_F(QxshredRecords, CheckReportPassesAGoodReceiptAndFailsATamperedOne) {
    const std::string a = qxtest::makeFile(dir.file("a"), 5000);
    const std::string b = qxtest::makeFile(dir.file("b"), 100000);
    // Four passes give each file six lines: one pass and a file line, then three passes and a file
    // line. With the summary the receipt has 13 lines, which the tampering below counts on.
    ASSERT_EQ(run({"--report", receipt, "-n", "4", a, b}).status, 0);

    Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              (Lines{a + ": shredded with 4 of 4 passes, written but not read back (no --verify)",
                     b + ": shredded with 4 of 4 passes, written but not read back (no --verify)",
                     receipt + ": chain intact; not signed",
                     "every file was shredded as planned, 2 of 2 with warnings or not read back "
                     "from the disk"}));

    // Not read back: enough for the plain check, not for --strict.
    r = run({"--check-report", "--strict", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.back(),
              "--strict: every file was shredded as planned, 2 of 2 with warnings or not read "
              "back from the disk");

    // b's last pass taken out, and the summary's byte count made to fit.
    std::vector<json> events = readReceipt(receipt);
    std::ofstream tampered(dir.file("tampered.jsonl"));
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Counted from the end: with 13 events this drops index 10. Index 12 is the summary, 11 is
        // b's last file line, and 10 is the pass at position 34.
        if (i + 3 == events.size()) continue;
        // The sum is 320000 in place of 420000, so the total agrees with the passes that are left.
        // The missing position must then be found from the plan and not from the byte count.
        if (events[i]["event"] == "summary") events[i]["bytesWritten"] = 4 * 5000 + 3 * 100000;
        tampered << events[i].dump() << "\n";
    }
    // Closing flushes the stream; without it the child could read a receipt that is still partly
    // in this process's buffer.
    tampered.close();
    r = run({"--check-report", dir.file("tampered.jsonl")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, b + ": remaining phase succeeded with positions 1, 33; the plan "
                                    "of 4 passes has 1, 33, 34"))
        << r.err;
    // Lines edited and written again break the chain too, which is told apart.
    EXPECT_EQ(r.out.back(),
              "not every file was shredded as planned; the receipts' chain or signatures do not "
              "hold");
}

TEST_F(QxshredRecords, AFirstPhaseAndItsResumeAppendedToOneReceiptCheckAsOneAccount) {
    const std::string file = qxtest::makeFile(dir.file("f"), 5000);
    const std::string journal = dir.file("j.json");
    ASSERT_EQ(run({"--phase", "first", "--journal", journal, "--report", receipt, "-n", "3", file})
                  .status,
              0);
    // Neither the file nor -n is given again: the resume takes up the work from the journal. It
    // must add to the receipt and not replace it, or the check would miss the first phase's pass
    // and could not reach 3 of 3.
    ASSERT_EQ(run({"--resume", journal, "--report", receipt}).status, 0);
    EXPECT_EQ(eventsOf(readReceipt(receipt), "summary").size(), 2u);
    const Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (Lines{file + ": shredded with 3 of 3 passes, written but not read back "
                                   "(no --verify)",
                            receipt + ": chain intact; not signed",
                            "every file was shredded as planned, 1 of 1 with warnings or not "
                            "read back from the disk"}));
}

TEST_F(QxshredRecords, ANameThatIsNotUtf8IsKeptExactlyAndChecksBack) {
    // The byte E9 would begin a three-byte sequence in UTF-8, but FF cannot continue one and
    // occurs nowhere in valid UTF-8. Such a name cannot stand in a JSON string as it is, hence the
    // pathHex field.
    const std::string file = qxtest::makeFile(dir.file("caf\xE9\xFF"), 3000);
    ASSERT_EQ(run({"--report", receipt, "-n", "2", file}).status, 0);
    const std::vector<json> events = readReceipt(receipt);
    ASSERT_EQ(events.size(), 5u);
    std::string hex;
    // The byte must be unsigned: a signed E9 would be widened to ffffffe9, and the three-character
    // buffer would keep "ff" of it.
    for (unsigned char byte : file) {
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    // The lines are pass, file, pass, file; the loop stops before the summary at index 4. The hex
    // covers the whole path, not just the last name.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i]["pathHex"], hex) << i;
    EXPECT_EQ(run({"--check-report", receipt}).status, 0);
}

TEST_F(QxshredRecords, AFailedFileIsInTheReceiptWithWhatTheModuleReported) {
    // Found by the module, not by qxshred's own look first: its open fails.
    const std::string missing = qxtest::makeFile(dir.file("missing"), 100);
    // The child inherits this variable. The added CreateFile rule makes the module's open fail
    // with the error code 2 that the report's text repeats below.
    setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512,CreateFile:1-30:2", 1);
    const Outcome r = run({"--report", receipt, missing});
    // The variable outlives the run, so the CreateFile rule is dropped before the check below
    // starts another child.
    setenv("QX_FAULTS", "GetDiskFreeSpace:1:0:512", 1);
    EXPECT_EQ(r.status, 1);
    const std::vector<json> events = readReceipt(receipt);
    // No pass was completed, so there is no pass line: just the file's line and the summary.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["result"], "KIVO_RESULT_ERROR");
    EXPECT_EQ(events[0]["state"], "untouched");
    ASSERT_EQ(events[0]["reports"].size(), 1u);
    EXPECT_EQ(events[0]["reports"][0]["code"], 11501);
    EXPECT_TRUE(contains(events[0]["reports"][0]["text"], "(CreateFile) failed: error code (2)"));
    EXPECT_EQ(events[1]["failed"], 1);
    // The receipt is an honest record of a failure, yet the check still fails: its status tells
    // whether the files were shredded, not merely whether the receipt is well formed.
    EXPECT_EQ(run({"--check-report", receipt}).status, 1);
}

TEST_F(QxshredRecords, AReceiptThatCannotBeWrittenFailsTheRunButNotTheShredding) {
    const std::string file = qxtest::makeFile(dir.file("f"), 3000);
    // /dev/full opens normally and refuses every write for lack of space, so the trouble shows
    // only once the run is under way. The file is still shredded and deleted, and the status alone
    // carries the loss.
    Outcome r = run({"--report", "/dev/full", "-n", "2", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qxtest::fileExists(file));
    EXPECT_TRUE(contains(r.err, "the receipt /dev/full is incomplete: No space left on device"))
        << r.err;

    // The contrast to /dev/full: a receipt whose folder does not exist cannot even be opened,
    // which is found before the first file, so this one keeps its contents.
    const std::string kept = qxtest::makeFile(dir.file("kept"), 3000, 0x21);
    r = run({"--report", dir.file("no-folder/r.jsonl"), kept});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no file was touched")) << r.err;
    EXPECT_EQ(qxtest::readFile(kept), Bytes(3000, 0x21));
}

// A receipt that reaches the file size limit (RLIMIT_FSIZE, as a full disk would stop it) in the
// middle of a line: the file under way finishes, no other starts, the cut line is taken back.
TEST_F(QxshredRecords, AReceiptLineThatCannotBeWrittenStopsTheRunAndIsTakenBack) {
    const std::string a = qxtest::makeFile(dir.file("a"), 100);
    const std::string b = qxtest::makeFile(dir.file("b"), 100);
    const std::string c = qxtest::makeFile(dir.file("c"), 100, 0x21);
    // The lines of a's two phases, measured on a run of a file of the same size and name length.
    const std::string probe = qxtest::makeFile(dir.file("p"), 100);
    ASSERT_EQ(run({"--report", dir.file("probe.jsonl"), "-n", "2", probe}).status, 0);
    const std::string probeText = readText(dir.file("probe.jsonl"));
    // The summary's offset equals the length of all the lines before it, which are the four lines
    // of the probe's two phases.
    const std::size_t aLines = probeText.rfind("{\"event\":\"summary\"");
    const std::size_t passLine = probeText.find('\n') + 1;
    // The limit falls in the middle of b's first pass line.
    constexpr std::size_t kLimit = 8192;  // ulimit -f 8
    // The old text, a's lines and half a pass line add up to the limit. If aLines were 1400 and
    // passLine 300, before would be 8192 - 1400 - 150 = 6642. The subtraction is unsigned, so
    // those lines must stay well below kLimit.
    const std::size_t before = kLimit - aLines - passLine / 2;
    {
        std::ofstream old(receipt, std::ios::binary);
        // The 25 are the bytes around the padding: 22 up to the opening quote of the pad, then the
        // quote, the brace and the newline.
        old << "{\"event\":\"old\",\"pad\":\"" << std::string(before - 25, 'x') << "\"}\n";
    }
    ASSERT_EQ(readText(receipt).size(), before);
    // Bash counts ulimit -f in blocks of 1024 bytes, so 8 is kLimit. An ignored XFSZ stays ignored
    // across exec; otherwise the signal would kill qxshred instead of letting the write fail. The
    // program's path is $0, and exec makes the status waited for its own.
    qxtest::ChildProcess child("/bin/bash",
                               {"-c", "ulimit -f 8 && trap '' XFSZ && exec \"$0\" \"$@\"",
                                QXSHRED_PATH, "--report", receipt, "-n", "2", a, b, c},
                               errPath());
    child.remainingLines();
    EXPECT_EQ(child.wait(), 1);
    const std::string err = readText(errPath());
    // The message lists b although b is shredded: it names what the receipt lacks, not what was
    // left alone.
    EXPECT_TRUE(contains(err, "the receipt " + receipt +
                                  " is incomplete: File too large; no other "
                                  "file was started; not in the receipt: " +
                                  b + ", " + c))
        << err;
    EXPECT_FALSE(qxtest::fileExists(a));
    EXPECT_FALSE(qxtest::fileExists(b)) << "the file under way is finished";
    EXPECT_EQ(qxtest::readFile(c), Bytes(100, 0x21)) << "no other file is started";
    // b's cut line is taken back: the receipt ends with a whole line, and every line is one.
    // (a's lines are about as long as the probe's; their times may differ by a digit or two.)
    const std::string text = readText(receipt);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // A cut line left in place would fill the file to exactly kLimit, so a smaller size shows that
    // it was removed.
    EXPECT_LT(text.size(), kLimit);
    EXPECT_FALSE(contains(text, "\"" + b + "\"")) << "no line of b is left";
    const std::vector<json> events = readReceipt(receipt);
    // The old line and a's four. There is no summary, as the receipt could take no more.
    EXPECT_EQ(events.size(), 5u);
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
    // Writing through the link would have changed the target, so its bytes are checked as well as
    // the file's.
    EXPECT_EQ(qxtest::readFile(target), Bytes(10, 0x21));
    struct stat info;
    // lstat looks at the link itself; stat would follow it and could not tell whether it had been
    // replaced by a plain file.
    ASSERT_EQ(lstat(dir.file("j-link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(QxshredRecords, TheReceiptOrJournalNamedAsAFileIsNotTouched) {
    const std::string journal = dir.file("j.json");
    qxtest::makeFile(receipt, 300, 0x21);
    std::ofstream(journal) << "{\"journal\":1,\"entries\":[]}";
    const std::string other = qxtest::makeFile(dir.file("other"), 300, 0x21);
    const std::string link = dir.file("link");
    // The link has another path but leads to the receipt, so comparing names would not be enough
    // to find it.
    ASSERT_EQ(symlink(receipt.c_str(), link.c_str()), 0);
    // In both lists the harmless file comes first. It must survive too, which shows that the whole
    // list is examined before any shredding starts.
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
    noteReceipt(receipt);
    qxtest::ChildProcess child(QXSHRED_PATH, {"--report", receipt, file}, errPath());
    // The file is 4 MiB and the wait is for an early pass, so that the signal lands while passes
    // are still to come.
    ASSERT_TRUE(qxtest::waitForText(receipt, "\"passIndex\":3,"));
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);

    const std::vector<json> events = readReceipt(receipt);
    // How many lines get written before the kill depends on timing, so only a lower bound can be
    // asked for.
    ASSERT_GE(events.size(), 4u);
    EXPECT_TRUE(eventsOf(events, "summary").empty());
    const Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no summary at the end: the run was cut short")) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_TRUE(
        contains(r.out[0], file + ": not shredded as planned: remaining phase cut short after"))
        << r.out[0];
}

TEST_F(QxshredRecords, AStopSignalStillEndsTheReceiptWithTheFilesLeft) {
    const std::string first = qxtest::makeFile(dir.file("first"), 4 << 20);
    const std::string second = qxtest::makeFile(dir.file("second"), 1000);
    noteReceipt(receipt);
    qxtest::ChildProcess child(QXSHRED_PATH, {"--report", receipt, first, second}, errPath());
    ASSERT_TRUE(qxtest::waitForText(receipt, "\"passIndex\":3,"));
    child.signal(SIGINT);
    child.remainingLines();
    EXPECT_EQ(child.wait(), 130);

    const std::vector<json> events = readReceipt(receipt);
    const std::vector<json> files = eventsOf(events, "file");
    // Two lines for the first file, one for each phase, and a single one for the second, which was
    // skipped before its first phase.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1]["state"], "deleted") << "the file being shredded is finished";
    EXPECT_EQ(files[2]["path"], second);
    EXPECT_EQ(files[2]["result"], "skipped");
    EXPECT_EQ(files[2]["state"], "untouched");
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["shredded"], 1);
    const Outcome r = run({"--check-report", receipt});
    EXPECT_EQ(r.status, 1);
    // One line for each of the two files, one for the chain and one for the verdict; the size is
    // asserted before r.out[1] is read.
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_EQ(r.out[1], second + ": not shredded as planned: first phase not run");
}

}  // namespace
}  // namespace qxshred_run
