// What survives a power loss: the order in which qxshred writes, syncs and renames its receipt and
// journal, as strace sees it, and a journal save cut short by the file size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

// One traced call: its name, the path of its first descriptor and the text of the whole line.
struct Call {
    std::string name;
    std::string fdPath;
    std::string line;
};

// The calls of an strace -f -y log, in order; a call cut by another thread's is taken from its
// first half ("<unfinished ...>"), which holds the name and the descriptor.
std::vector<Call> readTrace(const std::string& path) {
    std::vector<Call> calls;
    const std::regex call("^\\d+ +(\\w+)\\((?:(?:AT_FDCWD|\\d+)<([^>]*)>)?");
    std::size_t begin = 0;
    const std::string text = readText(path);
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        std::smatch match;
        if (std::regex_search(line, match, call)) calls.push_back({match[1], match[2], line});
        begin = end + 1;
    }
    return calls;
}

bool isSync(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }
bool isWrite(const Call& call) { return call.name == "write" || call.name == "pwrite64"; }

// Every write to `file` for which `needsSync` holds is followed by a sync of `file` before any
// other write to it and before the trace ends. Returns how many such writes there were.
template <typename Needs>
std::size_t checkSyncedWrites(const std::vector<Call>& calls, const std::string& file,
                              Needs needsSync) {
    std::size_t checked = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!isWrite(calls[i]) || calls[i].fdPath != file || !needsSync(calls[i].line)) continue;
        ++checked;
        bool synced = false;
        for (std::size_t k = i + 1; k < calls.size() && !synced; ++k) {
            if (calls[k].fdPath != file) continue;
            if (isSync(calls[k]))
                synced = true;
            else if (isWrite(calls[k]))
                break;
        }
        EXPECT_TRUE(synced) << "not synced before the next write: " << calls[i].line;
    }
    return checked;
}

// A file replaced whole (the journal, a certificate page): "F.new" written, synced, renamed over
// F, then the folder synced. Returns how many rewrites there were.
std::size_t checkRewrites(const std::vector<Call>& calls, const std::string& journal,
                          const std::string& folder) {
    // Renamed by its name in a folder held open, or by its whole path.
    const std::string fresh = journal.substr(journal.rfind('/') + 1) + ".new\"";
    std::size_t rewrites = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name.rfind("rename", 0) != 0 || calls[i].line.find(fresh) == std::string::npos)
            continue;
        ++rewrites;
        bool wrote = false, synced = false;
        for (std::size_t k = 0; k < i; ++k) {
            if (calls[k].fdPath != journal + ".new") continue;
            if (isWrite(calls[k])) wrote = true, synced = false;
            if (isSync(calls[k])) synced = true;
        }
        EXPECT_TRUE(wrote && synced) << "renamed before its content was synced: " << calls[i].line;
        bool folderSynced = false;
        for (std::size_t k = i + 1; k < calls.size() && !folderSynced; ++k)
            if (isSync(calls[k]) && calls[k].fdPath == folder)
                folderSynced = true;
            else if (isWrite(calls[k]) && calls[k].fdPath == journal)
                break;
        EXPECT_TRUE(folderSynced) << "the folder was not synced after the rename";
    }
    return rewrites;
}

class QxshredDurability : public QxshredRecords {
  protected:
    // qxshred with `args` under strace, the log in `log`; false when it cannot be traced here.
    bool traced(const std::vector<std::string>& args, const std::string& log, int& status) {
        // LeakSanitizer cannot run under ptrace (the sanitizer builds): the leak check is theirs.
        const char* const asan = std::getenv("ASAN_OPTIONS");
        const std::string noLeakCheck =
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
        const std::string calls =
            "trace=openat,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2";
        std::vector<std::string> all = {"-f", "-y",        "-s", "48",  "-o",        log,
                                        "-E", noLeakCheck, "-e", calls, QXSHRED_PATH};
        all.insert(all.end(), args.begin(), args.end());
        qxtest::ChildProcess child("/usr/bin/strace", all, errPath());
        child.remainingLines();
        status = child.wait();
        return readText(log).find("execve") != std::string::npos ||
               readText(log).find("openat") != std::string::npos;
    }
};

TEST_F(QxshredDurability, ReceiptLinesJournalRecordsAndRewritesReachTheDiskInOrder) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string journal = dir.file("j");
    std::vector<std::string> files;
    for (const char* name : {"a", "b"}) files.push_back(qxtest::makeFile(dir.file(name), 3000));
    std::vector<std::string> first = {"--phase",  "first", "--journal", journal,
                                      "--report", receipt, "-n",        "2"};
    first.insert(first.end(), files.begin(), files.end());
    int status = -1;
    if (!traced(first, dir.file("first.trace"), status))
        GTEST_SKIP() << "strace cannot trace here: " << readText(errPath());
    ASSERT_EQ(status, 0) << readText(errPath());
    ASSERT_TRUE(
        traced({"--resume", journal, "--report", receipt}, dir.file("resume.trace"), status));
    ASSERT_EQ(status, 0) << readText(errPath());

    const auto fileOrSummary = [](const std::string& line) {
        return contains(line, "{\\\"event\\\":\\\"file\\\"") ||
               contains(line, "{\\\"event\\\":\\\"summary\\\"");
    };
    const auto any = [](const std::string&) { return true; };
    std::size_t receiptLines = 0, records = 0, rewrites = 0;
    for (const char* log : {"first.trace", "resume.trace"}) {
        SCOPED_TRACE(log);
        const std::vector<Call> calls = readTrace(dir.file(log));
        receiptLines += checkSyncedWrites(calls, receipt, fileOrSummary);
        records += checkSyncedWrites(calls, journal, any);
        rewrites += checkRewrites(calls, journal, dir.path());
    }
    // Two files: a file line each per phase and a summary per run; a record each per phase.
    EXPECT_EQ(receiptLines, 6u);
    EXPECT_GE(records, 4u);
    EXPECT_GE(rewrites, 2u) << "the journal is rewritten once when each run opens it";
}

TEST_F(QxshredDurability, TheCertificatePageIsSyncedBeforeItTakesItsName) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string file = qxtest::makeFile(dir.file("a"), 3000);
    ASSERT_EQ(run({"-n", "2", "--report", receipt, file}).status, 0);
    const std::string page = dir.file("cert.html");
    int status = -1;
    if (!traced({"--certificate", receipt, "--output", page}, dir.file("cert.trace"), status))
        GTEST_SKIP() << "strace cannot trace here: " << readText(errPath());
    ASSERT_EQ(status, 0) << readText(errPath());
    EXPECT_EQ(checkRewrites(readTrace(dir.file("cert.trace")), page, dir.path()), 1u);
    EXPECT_TRUE(qxtest::fileExists(page));
}

// A save cut short by the file size limit (SIGXFSZ ignored, so the write fails with EFBIG) leaves
// the journal as it was, and a later resume finishes every file in it.
TEST_F(QxshredDurability, AJournalSaveCutShortByTheSizeLimitLeavesTheOldJournalWhole) {
    const std::string journal = dir.file("j");
    std::vector<std::string> args = {"--phase", "first", "--journal", journal, "-n", "2"};
    std::vector<std::string> files;
    for (const char* name : {"f1", "f2", "f3", "f4", "f5"})
        files.push_back(qxtest::makeFile(dir.file(name), 100));
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(run(args).status, 0);
    const std::string before = readText(journal);
    ASSERT_GT(before.size(), 1024u) << "the limit must fall inside the rewritten journal";
    std::vector<Bytes> contents(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) contents[i] = qxtest::readFile(files[i]);

    {
        // ulimit -f counts 1024-byte blocks.
        qxtest::ChildProcess child(
            "/bin/sh",
            {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" --resume \"$1\"", QXSHRED_PATH, journal},
            errPath());
        child.remainingLines();
        EXPECT_NE(child.wait(), 0);
    }
    EXPECT_TRUE(contains(readText(errPath()), "cannot be written")) << readText(errPath());
    EXPECT_EQ(readText(journal), before);
    EXPECT_NE(access((journal + ".new").c_str(), F_OK), 0) << "no half-written journal is left";
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(qxtest::readFile(files[i]), contents[i]) << "untouched: " << files[i];

    const Outcome resumed = run({"--resume", journal});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out.size(), files.size());
    for (const std::string& file : files) EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
}

}  // namespace
}  // namespace qxshred_run
