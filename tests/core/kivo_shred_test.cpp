// The shredding sequence on real files: what each phase writes where, the trace of a run, and
// one severe report for every failed system call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kivo_file_fixture.h"
#include "kivo_implement.h"
#include "kivo_main.h"
#include "kivo_pattern.h"
#include "qx_posix.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxtest::errorText;
using qxtest::Record;
using qxtest::ZorCapture;

// Bytes per pattern line and per full write. 64 bits wide, so that arithmetic with file sizes is
// not cut to 32 bits.
constexpr uint64_t kLine = 65536;
constexpr unsigned char kFill = 0x5A;  // what a file holds before it is shredded

// Start of pattern line `k`, 0 to 34. The bytes are there only after the fixture's SetUp has
// filled the lines.
const uint8_t* line(int k) { return kivo_pattern::lines + static_cast<size_t>(k) * kLine; }

// Positions that the plan performs for the pass counts these tests use.
std::vector<int> planRow(int count) {
    std::vector<int> row;
    // Appends the positions from `first` to `last`, both included.
    auto add = [&row](int first, int last) {
        for (int i = first; i <= last; ++i) row.push_back(i);
    };
    // A row has as many entries as the count and is in ascending order. Tests take its front as
    // the first phase's pass and the rest as the remaining phase's, so the order matters.
    switch (count) {
        case 1:
            add(0, 0);
            break;
        case 2:
            add(0, 0), add(34, 34);
            break;
        case 3:
            add(4, 5), add(34, 34);
            break;
        case 4:
            add(0, 1), add(33, 34);
            break;
        case 34:
            // 34 passes leave out position 27 only: 27 positions before it and 7 after it.
            add(0, 26), add(28, 34);
            break;
        case 35:
            add(0, 34);
            break;
        default:
            // An unlisted count fails the test but still returns an empty row, on which front()
            // must not be called. Add a case here before a test uses a new count.
            ADD_FAILURE() << "no row for " << count;
    }
    return row;
}

// The number that a trace text of the form "...(N)..." carries after `marker`, or -1.
int numberAfter(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return -1;
    // atoi stops at the closing bracket, so "...(12)." gives 12. Digits have to follow the marker
    // directly, or the result is 0.
    return std::atoi(text.c_str() + at + marker.size());
}

// These texts are compared with the traces letter for letter. The first two stop at the opening
// bracket, so that the number is what follows them.
const std::string kPassIndex = "[KIVO]kivo_implement::fillFile: \"Pass index is (";
const std::string kPerformed = "[KIVO]kivo_pass::passExptected: \"Result: (true), aPatternIndex (";
const std::string kOnePassStart = "[KIVO]kivo_implement::fillFileOnePass: start";

// What a run's traces say about its passes, in trace order. In a first phase `performed` holds the
// plan's whole row while `written` holds one position, because the plan's answer does not depend
// on the phase.
struct PassTrace {
    std::vector<int> visited;    // every "Pass index is" line
    std::vector<int> performed;  // positions the plan answered true for
    std::vector<int> written;    // positions followed by a pass of their own
};

PassTrace passTrace(const ZorCapture& capture) {
    PassTrace t;
    // The position last announced. The start line of a pass carries no number, so the pass is
    // credited to this one.
    int current = -1;
    for (const std::string& text : capture.traceTexts()) {
        if (text.compare(0, kPassIndex.size(), kPassIndex) == 0) {
            current = numberAfter(text, kPassIndex);
            t.visited.push_back(current);
        } else if (text.compare(0, kPerformed.size(), kPerformed) == 0) {
            EXPECT_EQ(numberAfter(text, kPerformed), current) << "a pass writes its own line";
            t.performed.push_back(current);
        } else if (text == kOnePassStart) {
            t.written.push_back(current);
        }
    }
    return t;
}

// Index of the first byte that is not byte (offset mod 65,536) of line k, -1 when none; a file
// of another size counts as a mismatch at its size.
long contentMismatch(const std::string& path, uint64_t size, int k) {
    const std::vector<unsigned char> content = qxtest::readFile(path);
    // Returning the actual size keeps the result apart from -1 even for an empty file, which gives
    // 0.
    if (content.size() != size) return static_cast<long>(content.size());
    // The line starts over at each block: byte 65536 of the file is compared with byte 0 of the
    // line, byte 65537 with byte 1.
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i] != line(k)[i % kLine]) return static_cast<long>(i);
    return -1;
}

// Counterpart of contentMismatch for a file that was never written: each byte still has to be the
// fill value, and a wrong size counts as a mismatch.
long untouchedMismatch(const std::string& path, uint64_t size) {
    const std::vector<unsigned char> content = qxtest::readFile(path);
    if (content.size() != size) return static_cast<long>(content.size());
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i] != kFill) return static_cast<long>(i);
    return -1;
}

// Writes needed for one pass, rounded up: 65536 bytes take 1, 65537 take (65537 + 65535) / 65536 =
// 2, and an empty file takes none.
uint64_t blocksOf(uint64_t size) { return (size + kLine - 1) / kLine; }

// Gives each test freshly filled pattern lines on top of the file fixture. Tests call
// kivo_implement directly as well as through kivo_main, and compare file contents with line(k), so
// the lines have to be in place before a test body runs.
class KivoShred : public qxtest::KivoFileTest {
  protected:
    void SetUp() override {
        qxtest::KivoFileTest::SetUp();
        kivo_pattern::seedRandom();
        kivo_pattern::fillLines();
        // A fatal failure in SetUp keeps the test body from running, so no file is shredded while
        // this flag is set.
        ASSERT_FALSE(kivo_implement::autotest_requested);
    }

    // A second name for the file, so that its content can be read after the module deleted it.
    std::string keepContent(const std::string& path) {
        // The counter gives each link of a test its own name; creating a hard link over an
        // existing name would throw.
        std::string link = m_dir.file("kept-" + std::to_string(m_links++));
        // Both names refer to the same data: writes made through `path` show up under the link,
        // and deleting `path` leaves the data reachable.
        fs::create_hard_link(path, link);
        return link;
    }

    int m_links = 0;
};

// ---- which passes, which lines ----------------------------------------------------------------

TEST_F(KivoShred, EachPhaseWritesItsPassesOfThePlanInOrder) {
    // The second block is a single byte, so a run that wrote only full blocks, or padded the last
    // one, would be noticed.
    const uint64_t size = 65537;  // two blocks per pass
    for (int count : {1, 2, 3, 34, 35}) {
        for (QXPassIndex phase : {QXPASS_FIRST, QXPASS_REMAINING}) {
            SCOPED_TRACE(testing::Message() << count << " passes, phase " << phase);
            const std::string path = qxtest::makeFile(m_dir.file("victim"), size, kFill);
            const std::string kept = keepContent(path);
            // Comes before each run, because the call counts checked below are those of one run
            // and not of the whole loop.
            setFaults("");
            ZorCapture capture(3);
            EXPECT_EQ(kivo_implement::shredFile(path.c_str(), static_cast<uint8_t>(count), phase),
                      KIVO_RESULT_OK);

            const std::vector<int> row = planRow(count);
            // For 3 passes the row is 4, 5, 34: the first phase writes 4, the remaining phase 5
            // and 34. For 1 pass nothing is left for the remaining phase.
            const std::vector<int> written = phase == QXPASS_FIRST
                                                 ? std::vector<int>{row.front()}
                                                 : std::vector<int>(row.begin() + 1, row.end());
            const PassTrace t = passTrace(capture);
            std::vector<int> all;
            for (int i = 0; i <= 34; ++i) all.push_back(i);
            // Either phase walks through all 35 positions and asks the plan about each; the phase
            // only decides which of the planned ones are written.
            EXPECT_EQ(t.visited, all);
            EXPECT_EQ(t.performed, row);
            EXPECT_EQ(t.written, written);
            // 65537 bytes are one write of 65536 and one of 1. The remaining phase of 35 passes
            // therefore makes 2 * 34 = 68 writes.
            EXPECT_EQ(qxposix_call_count("WriteFile"), 2 * written.size());
            EXPECT_EQ(qxposix_call_count("SetFilePointer"), written.size());
            EXPECT_EQ(qxposix_call_count("CreateFile"), 1u);
            EXPECT_EQ(qxposix_call_count("CloseHandle"), 1u);
            // Only the remaining phase deletes, and it does so even for a count of 1, where it has
            // no pass to write.
            EXPECT_EQ(qxposix_call_count("DeleteFile"), phase == QXPASS_REMAINING ? 1u : 0u);
            EXPECT_EQ(qxtest::fileExists(path), phase == QXPASS_FIRST);
            // The remaining phase of a 1-pass run: the link shows the data as it was, since the
            // overwriting belongs to the first phase.
            if (written.empty()) {
                EXPECT_EQ(untouchedMismatch(kept, size), -1);
            } else {
                // Each pass covers the whole file, so only the line of the last one can still be
                // seen.
                EXPECT_EQ(contentMismatch(kept, size, written.back()), -1);
            }
            EXPECT_TRUE(capture.reports().empty());
            // The next round uses the name "victim" again. Removing a file that the module has
            // already deleted is no error, so this fits both phases.
            fs::remove(path);
            fs::remove(kept);
        }
    }
}

TEST_F(KivoShred, ContentAfterEachPhaseRepeatsTheLastLineFromItsStart) {
    // Sizes around the block limit: empty, one byte short of a block, exactly one, one byte more,
    // and a partial second block.
    const uint64_t sizes[] = {0, 1, 65535, 65536, 65537, 100000};
    const struct {
        int count;
        QXPassIndex phase;
        int lastLine;
        uint64_t passes;
    } runs[] = {
        {1, QXPASS_FIRST, 0, 1},
        {4, QXPASS_REMAINING, 34, 3},
    };
    for (uint64_t size : sizes) {
        for (const auto& run : runs) {
            SCOPED_TRACE(testing::Message()
                         << size << " bytes, " << run.count << " passes, phase " << run.phase);
            const std::string path = qxtest::makeFile(m_dir.file("victim"), size, kFill);
            const std::string kept = keepContent(path);
            setFaults("");
            ZorCapture capture(0);
            EXPECT_EQ(
                kivo_implement::shredFile(path.c_str(), static_cast<uint8_t>(run.count), run.phase),
                KIVO_RESULT_OK);
            EXPECT_EQ(contentMismatch(kept, size, run.lastLine), -1);
            // For 100000 bytes a pass takes 2 writes, so the three remaining passes of 4 make 6.
            // An empty file has no writes at all, yet each pass still rewinds once.
            EXPECT_EQ(qxposix_call_count("WriteFile"), run.passes * blocksOf(size));
            EXPECT_EQ(qxposix_call_count("SetFilePointer"), run.passes) << "a rewind per pass";
            EXPECT_EQ(qxtest::fileExists(path), run.phase == QXPASS_FIRST);
            // Traces are not captured with 0, so an empty list means that the run reported
            // nothing.
            EXPECT_TRUE(capture.records().empty());
            fs::remove(path);
            fs::remove(kept);
        }
    }
}

TEST_F(KivoShred, BothPhasesInTurnShredAndDelete) {
    const uint64_t size = 100000;
    const std::string path = qxtest::makeFile(m_dir.file("victim"), size, kFill);
    const std::string kept = keepContent(path);
    ZorCapture capture(0);
    EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 35, QXPASS_FIRST), KIVO_RESULT_OK);
    EXPECT_EQ(contentMismatch(path, size, 0), -1);
    EXPECT_EQ(qxposix_call_count("WriteFile"), 2u);
    EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 35, QXPASS_REMAINING), KIVO_RESULT_OK);
    // The counts run on from the first call: 2 writes of its single pass plus 2 * 34 of the
    // remaining phase make 70.
    EXPECT_EQ(qxposix_call_count("WriteFile"), 2u * 35);
    EXPECT_FALSE(qxtest::fileExists(path));
    EXPECT_EQ(contentMismatch(kept, size, 34), -1);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(KivoShred, OtherPhaseValuesWriteNothingAndKeepTheFile) {
    // None of these is one of the two phases. The file is opened and closed again, but no pass
    // matches and nothing is deleted; the result is RESERVED, which is neither success nor a
    // reported error.
    for (int phase : {2, 3, -1}) {
        for (int count : {1, 3, 35}) {
            SCOPED_TRACE(testing::Message() << count << " passes, phase " << phase);
            const std::string path = qxtest::makeFile(m_dir.file("victim"), 70000, kFill);
            setFaults("");
            ZorCapture capture(3);
            EXPECT_EQ(kivo_implement::shredFile(path.c_str(), static_cast<uint8_t>(count),
                                                static_cast<QXPassIndex>(phase)),
                      KIVO_RESULT_RESERVED);
            EXPECT_EQ(untouchedMismatch(path, 70000), -1);
            EXPECT_EQ(qxposix_call_count("CreateFile"), 1u);
            EXPECT_EQ(qxposix_call_count("WriteFile"), 0u);
            EXPECT_EQ(qxposix_call_count("CloseHandle"), 1u);
            EXPECT_EQ(qxposix_call_count("DeleteFile"), 0u);
            EXPECT_TRUE(capture.reports().empty());
            const std::vector<std::string> lines = capture.traceTexts();
            ASSERT_GE(lines.size(), 2u);
            // The last trace is the end line of shredFile, so its result stands one before it. The
            // size check above keeps the unsigned subtraction from wrapping.
            EXPECT_EQ(lines[lines.size() - 2],
                      "[KIVO]kivo_implement::shredFile: \"Result (KIVO_RESULT_RESERVED).\"");
        }
    }
}

// A host that passes no path at all, in either phase and with any count: one report, nothing
// asked of the system.
TEST_F(KivoShred, NullPathIsOneReportAndTouchesNothing) {
    for (QXPassIndex phase : {QXPASS_FIRST, QXPASS_REMAINING}) {
        // A count of 0 would bring range reports of its own. That a single report is expected
        // shows that the path is checked before the count.
        for (unsigned count : {3u, 0u}) {
            SCOPED_TRACE(testing::Message() << count << " passes, phase " << phase);
            setFaults("");
            ZorCapture capture(3);
            kivo_main module;
            EXPECT_EQ(module.shredFile(nullptr, count, phase), KIVO_RESULT_ERROR);
            const std::vector<Record> reports = capture.reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].code, 11504);
            EXPECT_EQ(reports[0].severity, 1);
            EXPECT_EQ(reports[0].function, "kivo_implement::shredFile");
            EXPECT_EQ(reports[0].text, "[KIVO]kivo_implement::shredFile: \"No file path given.\"");
            for (const char* function : {"CreateFile", "WriteFile", "CloseHandle", "DeleteFile"})
                EXPECT_EQ(qxposix_call_count(function), 0u) << function;
            const std::vector<std::string> lines = capture.traceTexts();
            ASSERT_GE(lines.size(), 2u);
            // Third from the end: after the result come the end line of kivo_implement::shredFile
            // and that of the facade.
            EXPECT_EQ(lines[lines.size() - 3],
                      "[KIVO]kivo_implement::shredFile: \"Result (KIVO_RESULT_ERROR).\"");
        }
    }
}

// ---- the pass count, through the facade -------------------------------------------------------

TEST_F(KivoShred, FacadeKeepsTheLowEightBitsOfThePassCount) {
    // The count is taken modulo 256 before anything looks at it: 256 becomes 0 and is refused, 257
    // becomes 1, 256 + 35 = 291 becomes 35 and 0xFFFFFF01 becomes 1. 36 fits into eight bits,
    // stays as it is and is out of range.
    const struct {
        unsigned count;
        QXPassIndex phase;
        int reduced;
        kivo_result result;
    } cases[] = {
        {0, QXPASS_FIRST, 0, KIVO_RESULT_RESERVED},
        {0, QXPASS_REMAINING, 0, KIVO_RESULT_RESERVED},
        {36, QXPASS_FIRST, 36, KIVO_RESULT_RESERVED},
        {36, QXPASS_REMAINING, 36, KIVO_RESULT_RESERVED},
        {256, QXPASS_FIRST, 0, KIVO_RESULT_RESERVED},
        {256, QXPASS_REMAINING, 0, KIVO_RESULT_RESERVED},
        {257, QXPASS_FIRST, 1, KIVO_RESULT_OK},
        {257, QXPASS_REMAINING, 1, KIVO_RESULT_OK},
        {256 + 35, QXPASS_FIRST, 35, KIVO_RESULT_OK},
        {0xFFFFFF01u, QXPASS_FIRST, 1, KIVO_RESULT_OK},
    };
    // Made before any capture exists, so that lines[0] is the first trace of the call and not one
    // of the construction.
    kivo_main host;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " passes, phase " << c.phase);
        const std::string path = qxtest::makeFile(m_dir.file("victim"), 1000, kFill);
        const std::string kept = keepContent(path);
        setFaults("");
        ZorCapture capture(3);
        EXPECT_EQ(host.shredFile(path.c_str(), c.count, c.phase), c.result);

        // The trace names the reduced count, not the one that the caller passed.
        const std::string shredding = "[KIVO]kivo_implement::shredFile: \"Shredding of file (" +
                                      path + "), nb of passes (" + std::to_string(c.reduced) +
                                      ").\"";
        const std::vector<std::string> lines = capture.traceTexts();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "[KIVO]kivo_main::shredFile: start");
        EXPECT_EQ(lines[1], "[KIVO]kivo_implement::shredFile: start");
        EXPECT_EQ(lines[2], shredding);
        EXPECT_EQ(lines.back(), "[KIVO]kivo_main::shredFile: end");

        const bool valid = c.reduced >= 1 && c.reduced <= 35;
        const std::vector<Record> reports = capture.reports();
        if (valid) {
            EXPECT_TRUE(reports.empty());
            // Only this phase has content to compare: with 257 passes, reduced to 1, the remaining
            // phase writes nothing and deletes the file.
            if (c.phase == QXPASS_FIRST) {
                EXPECT_EQ(contentMismatch(path, 1000, planRow(c.reduced).front()), -1);
            }
            EXPECT_EQ(qxtest::fileExists(path), c.phase == QXPASS_FIRST);
        } else {
            // Once before the open, once for every position asked about.
            EXPECT_EQ(reports.size(), 36u);
            const std::string text =
                "[KIVO]kivo_pass::countRangeCheck: \"ERROR range violation "
                "in pass count: (1) <= (" +
                std::to_string(c.reduced) + ") <= (35)\"";
            for (const Record& r : reports) {
                EXPECT_EQ(r.text, text);
                EXPECT_EQ(r.severity, 5);
                EXPECT_EQ(r.code, 11504);
            }
            EXPECT_EQ(untouchedMismatch(path, 1000), -1);
            // A refused count keeps the file even in the remaining phase, where a valid one would
            // delete it. The file was opened all the same, so one close is due.
            EXPECT_TRUE(qxtest::fileExists(path));
            EXPECT_EQ(qxposix_call_count("WriteFile"), 0u);
            EXPECT_EQ(qxposix_call_count("CloseHandle"), 1u);
        }
        fs::remove(path);
        fs::remove(kept);
    }
}

// ---- the trace of a run -----------------------------------------------------------------------

TEST_F(KivoShred, TraceOfARemainingPhase) {
    // 5 bytes fit into one block and a count of 2 leaves only position 34 to the remaining phase,
    // so the expected trace holds a single pass.
    const std::string path = qxtest::makeFile(m_dir.file("victim"), 5, kFill);
    ZorCapture capture(3);
    ASSERT_EQ(kivo_implement::shredFile(path.c_str(), 2, QXPASS_REMAINING), KIVO_RESULT_OK);

    const std::string p = "[KIVO]kivo_implement::";
    std::vector<std::string> expected = {
        p + "shredFile: start",
        p + "shredFile: \"Shredding of file (" + path + "), nb of passes (2).\"",
        p + "openFile: start",
        p + "openFile: \"File (" + path + "), opening for writing result (KIVO_RESULT_OK).\"",
        p + "openFile: \"File (" + path + "), found file size (5).\"",
        p + "openFile: end",
        p + "fillFile: start",
        p + "fillFile: \"Entry: aPassCount (2).\"",
    };
    // Position 34 is the last one visited, so all 35 index lines come before the lines of its
    // pass.
    for (int i = 0; i <= 34; ++i)
        expected.push_back(p + "fillFile: \"Pass index is (" + std::to_string(i) + ").\"");
    // The pass ends with its rewind. The file is closed before it is deleted, and the result of
    // the whole run comes last.
    const std::vector<std::string> pass = {
        p + "fillFileOnePass: start",
        p + "resetFilePointer: start",
        p + "resetFilePointer: \"Result (KIVO_RESULT_OK).\"",
        p + "resetFilePointer: end",
        p + "fillFileOnePass: \"Result (KIVO_RESULT_OK).\"",
        p + "fillFileOnePass: end",
        p + "fillFile: end",
        p + "closeFile: start",
        p + "closeFile: \"Result (KIVO_RESULT_OK).\"",
        p + "closeFile: end",
        p + "deleteFile: start",
        p + "deleteFile: \"Deletion of file (" + path + "), result (KIVO_RESULT_OK).\"",
        p + "deleteFile: end",
        p + "shredFile: \"Result (KIVO_RESULT_OK).\"",
        p + "shredFile: end",
    };
    expected.insert(expected.end(), pass.begin(), pass.end());

    // The sequence's own lines, without those of the plan, the wrappers and the report check.
    std::vector<std::string> own;
    for (const Record& r : capture.traces()) {
        // 16 is the length of "kivo_implement::", so this keeps the records whose function starts
        // with that name.
        if (r.function.compare(0, 16, "kivo_implement::") != 0) continue;
        // The traces of the report check name another function in their text than in their record,
        // so they would not meet the prefix check below.
        if (r.function == "kivo_implement::checkResultandReportIOError") continue;
        EXPECT_EQ(r.component, "QX");
        // 6 is the length of "[KIVO]"; the text has to go on with the name of the function that
        // the record gives.
        EXPECT_EQ(r.text.compare(0, 6 + r.function.size(), "[KIVO]" + r.function), 0) << r.text;
        own.push_back(r.text);
    }
    // Comparing the whole list catches a missing, an extra and a misplaced line alike.
    EXPECT_EQ(own, expected);
}

TEST_F(KivoShred, OpenTracesASizeBeyondThirtyTwoBits) {
    const std::string path = qxtest::makeFile(m_dir.file("sparse"), 0);
    // Extends the file without writing data. 5368709120 is 0x140000000: a size cut to its low 32
    // bits would be traced as 1073741824.
    fs::resize_file(path, 5368709120ull);
    // openFile fills in the handle and the size. The test calls it without shredFile around it, so
    // it has to close the handle itself.
    kivo_implement::fileHandle handle = nullptr;
    uint64_t size = 0;
    ZorCapture capture(3);
    ASSERT_EQ(kivo_implement::openFile(path.c_str(), handle, size), KIVO_RESULT_OK);
    EXPECT_EQ(size, 5368709120ull);
    const std::vector<std::string> lines = capture.traceTexts();
    const std::string expected =
        "[KIVO]kivo_implement::openFile: \"File (" + path + "), found file size (5368709120).\"";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    EXPECT_EQ(kivo_implement::closeFile(handle), KIVO_RESULT_OK);
}

TEST_F(KivoShred, ReportCheckMakesAReportForAnErrorOnly) {
    // Drive class 2 leads to code 11502, classes 0 and 1 to 11501. RESERVED makes no report, just
    // like OK.
    const struct {
        kivo_result result;
        int32_t drive;
        int code;  // 0: no report
    } cases[] = {
        {KIVO_RESULT_OK, 2, 0},        {KIVO_RESULT_RESERVED, 2, 0},  {KIVO_RESULT_ERROR, 0, 11501},
        {KIVO_RESULT_ERROR, 1, 11501}, {KIVO_RESULT_ERROR, 2, 11502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result << ", drive " << c.drive);
        // The check is passed only a result. The drive class and the message text come from this
        // shared static state, which therefore has to be set before the call.
        kivo_WindowsAccess::m_driveClass = c.drive;
        kivo_WindowsAccess::makeErrorMsg("DeleteFile", 5);
        ZorCapture capture(3);
        kivo_implement::checkResultandReportIOError(c.result);
        const std::vector<Record>& records = capture.records();
        // The start and end traces are there for every result; a report adds a third record
        // between them.
        ASSERT_EQ(records.size(), c.code ? 3u : 2u);
        EXPECT_EQ(records.front().text, "[KIVO]kivo_implement::reportSevereIOError: start");
        EXPECT_EQ(records.back().text, "[KIVO]kivo_implement::reportSevereIOError: end");
        for (const Record& r : records) {
            EXPECT_EQ(r.function, "kivo_implement::checkResultandReportIOError");
            EXPECT_EQ(r.component, "QX");
        }
        if (c.code) {
            EXPECT_EQ(records[1].kind, ZOR_KIND_SDS);
            EXPECT_EQ(records[1].code, c.code);
            EXPECT_EQ(records[1].severity, 1);
            EXPECT_EQ(records[1].text, errorText(c.drive, "DeleteFile", 5));
        }
    }
}

// ---- failures ---------------------------------------------------------------------------------

struct Report {
    // Only what differs between reports. Severity, function and component are the same for all
    // rows and are checked in the test itself.
    int code;
    std::string text;
};

// Larger than any file offset, so `i < prefix` holds for the whole file.
constexpr uint64_t kAll = UINT64_MAX;

// A run that has to fail: the setting, the call to make, and the reports, call counts and content
// expected afterwards. There is no field for the result, since every row expects
// KIVO_RESULT_ERROR.
struct SequenceFailure {
    std::string name;
    std::string faults;           // the fault plan
    std::string path = "victim";  // in the temporary folder; "d:\\..." for drive D
    // When false, no file is made beforehand, and the test also checks that the failed open did
    // not create one.
    bool exists = true;
    uint64_t size = 0;
    int count = 0;
    QXPassIndex phase = QXPASS_FIRST;
    // In the order in which they are made; empty would mean a failure without a report.
    std::vector<Report> reports;
    // Calls made of each function.
    unsigned creates = 0, writes = 0, rewinds = 0, closes = 0, deletes = 0;
    int line = -1;        // pattern line the file holds at the end; -1: untouched
    uint64_t prefix = 0;  // bytes of that line at the start of the file, the rest untouched
};

// One row of the table, each value named; what a row does not name is 0, none or untouched.
class Row {
  public:
    // Each setter returns the row itself, so that a row is written as one chain of named values.
    explicit Row(const char* name) { m_case.name = name; }
    // A plan lists its faults with commas between them: function, number of the call or range of
    // calls, error code and, for a short write, the bytes written. "WriteFile:3:112" fails the
    // third write with error 112; "WriteFile:1:0:10" lets the first one write 10 bytes without an
    // error code.
    Row& faults(const char* plan) { return set(m_case.faults, plan); }
    Row& file(const char* path, uint64_t size) {
        m_case.path = path;
        m_case.size = size;
        return *this;
    }
    Row& missing(const char* path) {
        m_case.path = path;
        m_case.exists = false;
        return *this;
    }
    Row& shred(int count, QXPassIndex phase) {
        m_case.count = count;
        m_case.phase = phase;
        return *this;
    }
    Row& report(int code, const std::string& text) {
        // Appends, so calling it twice expects two reports in that order.
        m_case.reports.push_back(Report{code, text});
        return *this;
    }
    Row& creates(unsigned n) { return set(m_case.creates, n); }
    Row& writes(unsigned n) { return set(m_case.writes, n); }
    Row& rewinds(unsigned n) { return set(m_case.rewinds, n); }
    Row& closes(unsigned n) { return set(m_case.closes, n); }
    Row& deletes(unsigned n) { return set(m_case.deletes, n); }
    // The file ends holding `prefix` bytes of pattern line `line`, the rest untouched.
    Row& holds(int line, uint64_t prefix = kAll) {
        // `line` is a pattern line number here, as for line(k); a row that never calls this
        // expects the file untouched.
        m_case.line = line;
        m_case.prefix = prefix;
        return *this;
    }
    // Lets a finished chain stand directly as an element of the table, which stores a copy of the
    // collected values.
    operator SequenceFailure() const { return m_case; }

  private:
    // Field and value have their own types, so that a string literal can be assigned to a
    // std::string field.
    template <typename Field, typename Value>
    Row& set(Field& field, Value value) {
        field = value;
        return *this;
    }
    SequenceFailure m_case;
};

const SequenceFailure kSequenceFailures[] = {
    Row("OpenFailsMissingFile")
        .missing("missing")
        .shred(3, QXPASS_REMAINING)
        .report(11501, errorText(1, "CreateFile", 2))
        .creates(4),
    Row("OpenFailsMissingOnDriveD")
        .missing("d:\\missing")
        .shred(3, QXPASS_FIRST)
        .report(11502, errorText(2, "CreateFile", 2))
        .creates(4),
    Row("OpenFailsHeldFile")
        .faults("CreateFile:1-4:32")
        .file("victim", 1000)
        .shred(3, QXPASS_REMAINING)
        .report(11501, errorText(1, "CreateFile", 32))
        .creates(4),
    Row("WriteFailsInTheSecondRemainingPass")
        .faults("WriteFile:3:112")
        .file("victim", 100000)
        .shred(4, QXPASS_REMAINING)
        .report(11501, errorText(1, "WriteFile", 112))
        .creates(1)
        .writes(3)
        .rewinds(1)
        .closes(1)
        .holds(1),
    Row("WriteFailsWithoutFinalPath")
        .faults("WriteFile:1:39,GetFinalPathNameByHandle:1:6")
        .file("victim", 1000)
        .shred(1, QXPASS_FIRST)
        .report(11502, errorText(2, "WriteFile", 39))
        .creates(1)
        .writes(1)
        .closes(1),
    Row("WriteFailsOnDriveD")
        .faults("WriteFile:1:112")
        .file("d:\\victim", 1000)
        .shred(2, QXPASS_REMAINING)
        .report(11501, errorText(1, "WriteFile", 112))
        .creates(1)
        .writes(1)
        .closes(1),
    Row("ShortWriteInTheFirstPhase")
        .faults("WriteFile:1:0:10")
        .file("victim", 100000)
        .shred(1, QXPASS_FIRST)
        .report(11501, errorText(1, "WriteFile (count check)", 0))
        .creates(1)
        .writes(1)
        .closes(1)
        .holds(0, 10),
    Row("RewindFails")
        .faults("SetFilePointer:1:131")
        .file("victim", 100000)
        .shred(3, QXPASS_REMAINING)
        .report(11501, errorText(1, "SetFilePointer", 131))
        .creates(1)
        .writes(2)
        .rewinds(1)
        .closes(1)
        .holds(5),
    // A rewind that answers success at another position than the start fails all the same.
    Row("RewindLandsElsewhere")
        .faults("SetFilePointer:1:0:10")
        .file("victim", 100000)
        .shred(3, QXPASS_REMAINING)
        .report(11501, errorText(1, "SetFilePointer", 0))
        .creates(1)
        .writes(2)
        .rewinds(1)
        .closes(1)
        .holds(5),
    Row("CloseFailsAfterAllPasses")
        .faults("CloseHandle:1:6")
        .file("victim", 100000)
        .shred(3, QXPASS_REMAINING)
        .report(11501, errorText(0, "CloseHandle", 6))
        .creates(1)
        .writes(4)
        .rewinds(2)
        .closes(1)
        .holds(34),
    Row("CloseFailsAfterTheFirstPhase")
        .faults("CloseHandle:1:6")
        .file("victim", 1000)
        .shred(3, QXPASS_FIRST)
        .report(11501, errorText(0, "CloseHandle", 6))
        .creates(1)
        .writes(1)
        .rewinds(1)
        .closes(1)
        .holds(4),
    Row("CloseFailsAfterAFailedWrite")
        .faults("WriteFile:2:112,CloseHandle:1:6")
        .file("victim", 1000)
        .shred(3, QXPASS_REMAINING)
        .report(11501, errorText(1, "WriteFile", 112))
        .report(11501, errorText(1, "CloseHandle", 6))
        .creates(1)
        .writes(2)
        .rewinds(1)
        .closes(1)
        .holds(5),
    // A size that cannot be queried: nothing written or deleted, the handle closed.
    Row("SizeQueryFailsInTheFirstPhase")
        .faults("GetFileSize:1:5")
        .file("victim", 100000)
        .shred(3, QXPASS_FIRST)
        .report(11501, errorText(1, "GetFileSize", 5))
        .creates(1)
        .closes(1),
    Row("SizeQueryFailsInTheRemainingPhase")
        .faults("GetFileSize:1:6")
        .file("victim", 100000)
        .shred(35, QXPASS_REMAINING)
        .report(11501, errorText(1, "GetFileSize", 6))
        .creates(1)
        .closes(1),
    Row("SizeQueryFailsWithoutFinalPath")
        .faults("GetFileSize:1:5,GetFinalPathNameByHandle:1:6")
        .file("d:\\victim", 1000)
        .shred(2, QXPASS_REMAINING)
        .report(11501, errorText(0, "GetFileSize", 5))
        .creates(1)
        .closes(1),
    Row("SizeQueryAndCloseFail")
        .faults("GetFileSize:1:5,CloseHandle:1:6")
        .file("victim", 1000)
        .shred(2, QXPASS_REMAINING)
        .report(11501, errorText(1, "GetFileSize", 5))
        .report(11501, errorText(1, "CloseHandle", 6))
        .creates(1)
        .closes(1),
    Row("DeleteFails")
        .faults("DeleteFile:1:5")
        .file("victim", 100000)
        .shred(2, QXPASS_REMAINING)
        .report(11501, errorText(1, "DeleteFile", 5))
        .creates(1)
        .writes(2)
        .rewinds(1)
        .closes(1)
        .deletes(1)
        .holds(34),
    Row("DeleteFailsOnDriveD")
        .faults("DeleteFile:1:32")
        .file("d:\\victim", 1000)
        .shred(35, QXPASS_REMAINING)
        .report(11502, errorText(2, "DeleteFile", 32))
        .creates(1)
        .writes(34)
        .rewinds(34)
        .closes(1)
        .deletes(1)
        .holds(34),
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SequenceFailure& c, std::ostream* os) { *os << c.name; }

// Takes the SetUp with the filled pattern lines from KivoShred and adds one table row per test.
class KivoShredFailure : public KivoShred, public ::testing::WithParamInterface<SequenceFailure> {};

TEST_P(KivoShredFailure, OneReportPerFailedCallAndTheFileKept) {
    const SequenceFailure& c = GetParam();
    // The literal is the three characters d, colon and backslash; the same three are cut off below
    // to get the file's name in the temporary folder.
    const bool onDriveD = c.path.compare(0, 3, "d:\\") == 0;
    const std::string file = m_dir.file(onDriveD ? c.path.substr(3) : c.path);
    if (c.exists) qxtest::makeFile(file, c.size, kFill);
    mapDriveD();
    // For a row on drive D the module is given "d:\victim", while the test makes and reads the
    // same file as "victim" in the temporary folder.
    const std::string path = onDriveD ? c.path : file;
    setFaults(c.faults.c_str());

    ZorCapture capture(3);
    EXPECT_EQ(kivo_implement::shredFile(path.c_str(), static_cast<uint8_t>(c.count), c.phase),
              KIVO_RESULT_ERROR);

    const std::vector<Record> reports = capture.reports();
    // Fatal, because the loop uses one index for both lists.
    ASSERT_EQ(reports.size(), c.reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].code, c.reports[i].code);
        // The text includes the drive class. A failing close is expected with class 0 when it is
        // the first failure, but with class 1 when a write or size query failed before it.
        EXPECT_EQ(reports[i].text, c.reports[i].text);
        EXPECT_EQ(reports[i].severity, 1);
        EXPECT_EQ(reports[i].function, "kivo_implement::checkResultandReportIOError");
        EXPECT_EQ(reports[i].component, "QX");
    }
    // Each report is made inside the check that follows the failed call.
    const std::vector<Record>& records = capture.records();
    // Starts at 1 and stops one before the end, so that both neighbours exist. Writing `i + 1 <`
    // instead of subtracting from the size keeps an empty list from wrapping around.
    for (size_t i = 1; i + 1 < records.size(); ++i) {
        if (records[i].kind != ZOR_KIND_SDS) continue;
        EXPECT_EQ(records[i - 1].text, "[KIVO]kivo_implement::reportSevereIOError: start");
        EXPECT_EQ(records[i + 1].text, "[KIVO]kivo_implement::reportSevereIOError: end");
    }
    const std::vector<std::string> lines = capture.traceTexts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "[KIVO]kivo_implement::shredFile: \"Result (KIVO_RESULT_ERROR).\"");

    // Exact counts also show what did not happen: no further write after a failed one, no delete
    // after any earlier failure, and one close for each successful open.
    EXPECT_EQ(qxposix_call_count("CreateFile"), c.creates);
    EXPECT_EQ(qxposix_call_count("WriteFile"), c.writes);
    EXPECT_EQ(qxposix_call_count("SetFilePointer"), c.rewinds);
    EXPECT_EQ(qxposix_call_count("CloseHandle"), c.closes);
    EXPECT_EQ(qxposix_call_count("DeleteFile"), c.deletes);

    EXPECT_EQ(qxtest::fileExists(file), c.exists) << "kept, and never created";
    // A file that never existed has no content to compare.
    if (!c.exists) return;
    const std::vector<unsigned char> content = qxtest::readFile(file);
    // A last block padded to full length would make 131072 bytes out of 100000. Fatal, since the
    // contents of a file of another size are not worth comparing.
    ASSERT_EQ(content.size(), c.size) << "the file never grows";
    long mismatch = -1;
    for (size_t i = 0; i < content.size() && mismatch < 0; ++i) {
        const bool fromLine = c.line >= 0 && i < c.prefix;
        const unsigned char expected = fromLine ? line(c.line)[i % kLine] : kFill;
        if (content[i] != expected) mismatch = static_cast<long>(i);
    }
    EXPECT_EQ(mismatch, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, KivoShredFailure, ::testing::ValuesIn(kSequenceFailures),
                         [](const ::testing::TestParamInfo<SequenceFailure>& info) {
                             // The row name becomes part of the test name, so it has to be unique
                             // in the table and made of letters and digits only.
                             return info.param.name;
                         });

// ---- nothing else is touched ------------------------------------------------------------------

std::map<std::string, std::vector<unsigned char>> snapshot(const std::string& dir) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Paths relative to `dir` keep files of the same name in different folders apart, such as
        // "victim" and "sub/victim".
        const std::string relative = fs::relative(entry.path(), dir).string();
        // A folder is stored as a single slash, so that one that is added or lost shows up even
        // when it is empty.
        files[relative] = entry.is_regular_file() ? qxtest::readFile(entry.path().string())
                                                  : std::vector<unsigned char>{'/'};
    }
    return files;
}

TEST_F(KivoShred, NoOtherFileIsTouchedAndNoneIsCreated) {
    qxtest::makeFile(m_dir.file("before"), 3, 0x01);
    qxtest::makeFile(m_dir.file("after"), 70000, 0x02);
    fs::create_directory(m_dir.file("sub"));
    // Has the same name as the file that is shredded, but one folder deeper.
    qxtest::makeFile(m_dir.file("sub/victim"), 10, 0x03);
    // Taken before the victim exists. Equality at the end therefore also means that the victim is
    // gone and that nothing was left behind.
    const auto others = snapshot(m_dir.path());

    const std::string victim = qxtest::makeFile(m_dir.file("victim"), 70000, kFill);
    ZorCapture capture(0);
    EXPECT_EQ(kivo_implement::shredFile(victim.c_str(), 35, QXPASS_FIRST), KIVO_RESULT_OK);
    // 70000 bytes take two blocks; the size has to stay as it is and not grow to 131072.
    EXPECT_EQ(fs::file_size(victim), 70000u);
    EXPECT_EQ(kivo_implement::shredFile(victim.c_str(), 35, QXPASS_REMAINING), KIVO_RESULT_OK);
    const std::string missing = m_dir.file("missing");
    // A failed open must not create the file in either phase, or the last comparison finds an
    // extra entry.
    EXPECT_EQ(kivo_implement::shredFile(missing.c_str(), 35, QXPASS_FIRST), KIVO_RESULT_ERROR);
    EXPECT_EQ(kivo_implement::shredFile(missing.c_str(), 35, QXPASS_REMAINING), KIVO_RESULT_ERROR);

    EXPECT_EQ(snapshot(m_dir.path()), others);
}

}  // namespace
