// The name goes before the file: the renames qxshred makes before the remaining phase, seen
// through strace, a run killed between two renames and resumed, and --remove=unlink.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "journal.h"
#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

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
        std::vector<std::string> all = {"-f", "-o", log, "-e",
                                        "trace=rename,renameat,renameat2,unlink,unlinkat,fsync"};
        all.insert(all.end(), straceArgs.begin(), straceArgs.end());
        all.push_back(QXSHRED_PATH);
        all.insert(all.end(), args.begin(), args.end());
        // LeakSanitizer cannot work under ptrace: a sanitized build checks leaks on the other runs.
        const char* const sanitizer = std::getenv("ASAN_OPTIONS");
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

TEST_F(NameWipe, ANameTakenIsSkippedAndLeftAsItIs) {
    const std::string file = qxtest::makeFile(folder + "/abc", 3000);
    const std::string other = qxtest::makeFile(folder + "/00", 10, 0x11);
    const Outcome r = runTraced({}, {"-n", "2", file});  // the default: wipesync
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileCalls(log, folder),
              (Lines{"rename abc 000", "sync", "rename 000 0", "sync", "unlink 0"}));
    EXPECT_EQ(qxtest::readFile(other), Bytes(10, 0x11));
}

TEST_F(NameWipe, TheReceiptGivesTheNameGivenAndTheFinalName) {
    const std::string file = qxtest::makeFile(folder + "/ab", 3000);
    const Outcome r = run({"-n", "2", "--report", receipt, file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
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
    EXPECT_EQ(entries[0].renamedFrom, folder + "/00000");
    EXPECT_EQ(entries[0].renamedTo, folder + "/0000");

    r = runTraced({}, {"--resume", journal, "--report", receipt});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileCalls(log, folder),
              (Lines{"rename 00000 0000", "sync", "rename 0000 000", "sync", "rename 000 00",
                     "sync", "rename 00 0", "sync", "unlink 0"}));
    EXPECT_TRUE(entriesOf(folder).empty());
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    EXPECT_TRUE(entries.empty());
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].value("path", ""), file) << "the name the host gave";
    EXPECT_EQ(files[0].at("finalName").value("path", ""), folder + "/0");
}

}  // namespace
}  // namespace qxshred_run
