// Each option the shredding of a file depends on, run with --jobs 1 and with --jobs 3 over the
// same files: the same files gone and kept, the same exit status, the same messages (in any
// order), the same facts in the receipt and the same journal records. On Linux and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "journal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Lines = std::vector<std::string>;

// The files of each run, in a folder of their own: short names, so that the names of 0s of the
// files shredded at once are few and shared.
const char* const kFiles[] = {"d/a", "d/bb", "d/ccc", "d/e", "d/sub/f"};
constexpr std::size_t kSize = 3000;

struct Row {
    const char* name;
    std::vector<std::string> args;        // before the files; "J" stands for the journal
    int status;                           // with either job count
    Lines left;                           // the files and folders left, below the run's folder
    const char* faults = nullptr;         // QX_FAULTS beside the start-up disk check
    bool resume = false;                  // the files are a journal's: --phase first --journal
    std::vector<std::string> names = {};  // what is named instead of the files
};

const Lines kAll = {"d", "d/a", "d/bb", "d/ccc", "d/e", "d/sub", "d/sub/f"};

const std::vector<Row> kRows = {
    {"plain", {"-n", "3"}, 0, {"d", "d/sub"}},
    {"recursive", {"-n", "3", "-r"}, 0, {}, nullptr, false, {"d"}},
    {"unlink", {"-n", "3", "--remove", "unlink"}, 0, {"d", "d/sub"}},
    {"wipe", {"-n", "3", "--remove", "wipe"}, 0, {"d", "d/sub"}},
    {"wipesync", {"-n", "3", "--remove", "wipesync"}, 0, {"d", "d/sub"}},
    {"-u", {"-n", "3", "-u"}, 0, {"d", "d/sub"}},
    // Two ways to remove are refused, whichever comes last, and nothing is touched.
    {"-u beside --remove", {"-n", "3", "--remove", "unlink", "-u"}, 2, kAll},
    {"verify", {"-n", "2", "--verify"}, 0, {"d", "d/sub"}},
    {"first phase, journaled", {"-n", "4", "--phase", "first", "--journal", "J"}, 0, kAll},
    {"resume", {"--resume", "J"}, 0, {"d", "d/sub"}, nullptr, true},
#if !defined(_WIN32)
    // Every open of the module fails, in every process alike (the Linux stand-in's fault plan).
    {"verbose, failing", {"-n", "3", "-v"}, 1, kAll, "CreateFile:1-999:5"},
#endif
    {"a name that is no file",
     {"-n", "3"},
     1,
     {"d", "d/sub"},
     nullptr,
     false,
     {"d/a", "d/missing", "d/bb", "d/ccc", "d/e", "d/sub/f"}},
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Lines linesOf(const std::string& text) {
    Lines lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return lines;
}

Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
}

// Paths below `folder` as "<run>/..." with / between names, and names of 0s as "<0s>": which
// file takes which name of 0s depends on which files are shredded at once.
std::string normal(std::string text, const std::string& folder) {
    std::string shown = folder;  // as qxshred prints it: a backslash doubled
    replaceAll(shown, "\\", "\\\\");
    replaceAll(text, shown, "<run>");
    replaceAll(text, folder, "<run>");
    replaceAll(text, "\\\\", "/");
    replaceAll(text, "\\", "/");
    static const std::regex zeros("/0+\\b");
    return std::regex_replace(text, zeros, "/<0s>");
}

struct Facts {
    int status = -1;
    Lines left, out, err, receipt, journal;
};

class OptionsByJobs : public ::testing::Test {
  protected:
    Facts runRow(const Row& row, const std::string& jobs) {
        const std::string folder = dir.file(std::to_string(&row - kRows.data()) + "-jobs" + jobs);
        const std::string journal = pathIn(folder, "j.jsonl");
        const std::string receipt = pathIn(folder, "r.jsonl");
        makeFiles(folder);
        std::vector<std::string> named;
        for (const std::string& name :
             row.names.empty() ? std::vector<std::string>(std::begin(kFiles), std::end(kFiles))
                               : row.names)
            named.push_back(pathIn(folder, name));
        if (row.resume) {
            std::vector<std::string> first = {"-n", "3", "--phase", "first", "--journal", journal};
            first.insert(first.end(), named.begin(), named.end());
            EXPECT_EQ(run(first, nullptr).status, 0);
            named.clear();
        }
        std::vector<std::string> args = {"--jobs", jobs, "--report", receipt};
        for (const std::string& arg : row.args) args.push_back(arg == "J" ? journal : arg);
        args.insert(args.end(), named.begin(), named.end());
        const qxtest::ChildResult r = run(args, row.faults);
        Facts facts;
        facts.status = r.status;
        facts.left = filesLeft(folder);
        for (const std::string& line : linesOf(r.out)) facts.out.push_back(normal(line, folder));
        for (const std::string& line : linesOf(r.err)) facts.err.push_back(normal(line, folder));
        facts.out = sorted(facts.out);
        facts.err = sorted(facts.err);
        facts.receipt = receiptFacts(receipt, folder);
        facts.journal = journalFacts(journal, folder);
        return facts;
    }

    qxtest::ChildResult run(const std::vector<std::string>& args, const char* faults) const {
        qxtest::ChildOptions options;
        options.env = {{"ZOR_TRACE_LEVEL", std::nullopt},
                       {"ZOR_LOG_FILE", std::nullopt},
                       {"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512") +
                                         (faults != nullptr ? std::string(",") + faults : "")},
                       {"QX_WINDOW_DIR", dir.file("windows")}};
        return qxtest::runChild(QXSHRED_PATH, args, options);
    }

    static std::string pathIn(const std::string& folder, const std::string& name) {
        return (fs::path(folder) / fs::path(name)).make_preferred().string();
    }

    static void makeFiles(const std::string& folder) {
        fs::create_directories(pathIn(folder, "d/sub"));
        for (const char* name : kFiles) qxtest::makeFile(pathIn(folder, name), kSize, 0x21);
    }

    // What is left of the files and folders (the run's own receipt and journal aside).
    static Lines filesLeft(const std::string& folder) {
        Lines left;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string path = fs::relative(entry.path(), folder).generic_string();
            if (path != "r.jsonl" && path != "j.jsonl") left.push_back(path);
        }
        return sorted(left);
    }

    // Each file line (with the passes told before it) and the summary, without times and ids.
    static Lines receiptFacts(const std::string& path, const std::string& folder) {
        Lines facts;
        std::map<std::string, int> passes;
        for (const std::string& line : linesOf(readText(path))) {
            const json event = json::parse(line, nullptr, false);
            EXPECT_FALSE(event.is_discarded()) << line;
            const std::string kind = event.value("event", "");
            const std::string file = event.value("path", "");
            if (kind == "pass") ++passes[file];
            if (kind == "file") {
                std::string fact = file + " " + event.value("phase", "") + " " +
                                   event.value("result", "") + " " + event.value("state", "") +
                                   " passes " + std::to_string(passes[file]);
                if (event.contains("finalName"))
                    fact += " as " + event["finalName"].value("path", "");
                facts.push_back(normal(fact, folder));
                passes[file] = 0;
            }
            if (kind == "summary")
                facts.push_back("summary " + std::to_string(event.value("files", 0)) + " " +
                                std::to_string(event.value("shredded", 0)) + " " +
                                std::to_string(event.value("kept", 0)) + " " +
                                std::to_string(event.value("failed", 0)) + " bytes " +
                                std::to_string(event.value("bytesWritten", 0ULL)));
        }
        return sorted(facts);
    }

    static Lines journalFacts(const std::string& path, const std::string& folder) {
        std::vector<qxshred::JournalEntry> entries;
        std::string error;
        if (qxshred::loadJournal(path, entries, error) != qxshred::JournalLoad::Loaded) return {};
        Lines facts;
        for (const qxshred::JournalEntry& entry : entries)
            facts.push_back(normal(entry.path + " " + std::to_string(entry.passCount) + " " +
                                       std::to_string(entry.identity.size) + " renamed to " +
                                       entry.renamedTo,
                                   folder));
        return sorted(facts);
    }

    qxtest::TempDir dir;
};

TEST_F(OptionsByJobs, EveryOptionDoesWithThreeWorkersWhatItDoesInOneProcess) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const Facts one = runRow(row, "1");
        const Facts three = runRow(row, "3");
        EXPECT_EQ(one.status, row.status) << ::testing::PrintToString(one.err);
        EXPECT_EQ(one.left, row.left);
        EXPECT_EQ(three.status, one.status);
        EXPECT_EQ(three.left, one.left);
        EXPECT_EQ(three.out, one.out);
        EXPECT_EQ(three.err, one.err);
        EXPECT_EQ(three.receipt, one.receipt);
        EXPECT_EQ(three.journal, one.journal);
    }
}

}  // namespace
