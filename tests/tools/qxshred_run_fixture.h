// qxshred run as a child process on real files, for the tests of its receipts, assurance check,
// journal, file lists and summary line: the program's outcome and the receipt it wrote.
#ifndef QX_TESTS_TOOLS_QXSHRED_RUN_FIXTURE_H
#define QX_TESTS_TOOLS_QXSHRED_RUN_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace qxshred_run {

using nlohmann::json;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

inline std::string readText(const std::string& path) {
    const Bytes bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every line of a receipt, each of which must be whole JSON ending with its newline.
inline std::vector<json> readReceipt(const std::string& path) {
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

inline std::vector<json> eventsOf(const std::vector<json>& events, const char* kind) {
    std::vector<json> found;
    for (const json& event : events)
        if (event.value("event", "") == kind) found.push_back(event);
    return found;
}

inline std::string deviceOf(const std::string& path) {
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

    // Every receipt qxshred wrote in the test is checked against the published schema.
    void TearDown() override {
        std::vector<std::string> written;
        for (const std::string& path : m_receipts)
            if (isPlainFile(path) && readText(path).rfind('{', 0) == 0) written.push_back(path);
        if (written.empty()) return;
        std::string command = std::string("'") + QX_PYTHON3 + "' '" + QX_VALIDATE_RECEIPTS + "' '" +
                              QX_RECEIPT_SCHEMA + "'";
        for (const std::string& path : written) command += " '" + path + "'";
        command += " >'" + dir.file("schema.txt") + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0)
            << "a receipt that is not as docs/receipt.schema.json says:\n"
            << readText(dir.file("schema.txt"));
    }

    // `folder`: qxshred's working folder; "" keeps the test's.
    Outcome run(const std::vector<std::string>& args, const std::string& folder = "") {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--report") noteReceipt(args[i + 1]);
        qxtest::ChildProcess child(QXSHRED_PATH, args, errPath(), folder);
        Lines out = child.remainingLines();
        const int status = child.wait();
        return Outcome{status, out, readText(errPath())};
    }

    std::string errPath() const { return dir.file("stderr.txt"); }

    // A receipt a test had written other than through run(), to be checked too.
    void noteReceipt(const std::string& path) {
        // Only what qxshred wrote: a file given to it that it refused keeps its own bytes (and a
        // FIFO is never opened here).
        if (!isPlainFile(path) || readText(path).empty()) m_receipts.push_back(path);
    }
    static bool isPlainFile(const std::string& path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    qxtest::TempDir dir;
    const std::string receipt = dir.file("receipt.jsonl");

  private:
    std::vector<std::string> m_receipts;
};

}  // namespace qxshred_run

#endif  // QX_TESTS_TOOLS_QXSHRED_RUN_FIXTURE_H
