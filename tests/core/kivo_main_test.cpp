// The facade: the singleton's lifecycle, the start-up steps and their trace, and the disk check.
#include "kivo_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivo_file_fixture.h"
#include "kivo_implement.h"
#include "kivo_pattern.h"
#include "qx_posix.h"
#include "test_support.h"

namespace {

using qxtest::errorText;
using qxtest::Record;
using qxtest::ZorCapture;

// Stride of the pattern array used below: a line starts at a multiple of 65536, so the fifth one
// begins at offset 4 * 65536 = 262144.
constexpr size_t kLine = 65536;
const std::string kMain = "[KIVO]kivo_main::";
const std::string kImpl = "[KIVO]kivo_implement::";
const std::string kWA = "[KIVO]kivo_WindowsAccess::";

std::vector<uint8_t> allLines() {
    // Copies the whole array by value, so a later memset on kivo_pattern::lines leaves the
    // snapshot intact. The end pointer relies on lines being a true array of one-byte elements;
    // for a pointer, sizeof would give the pointer's size.
    return std::vector<uint8_t>(kivo_pattern::lines,
                                kivo_pattern::lines + sizeof(kivo_pattern::lines));
}

// The trace of the start-up disk check when the query succeeds.
std::vector<std::string> checkDiskLines(uint32_t bytesPerSector, const char* result) {
    // The order is part of the expectation: the resetErrorMsg pair is nested inside
    // call_GetDiskFreeSpace, and reportSevereIOError is entered even though the query succeeded.
    // The drive is fixed as C:\, so the list only fits a check of that drive. With 512 the value
    // line ends in "numberOfBytesPerSector (512)."
    return {kImpl + "checkDisk: start",
            kImpl + "checkDisk: \"Checking for drive (C:\\).\"",
            kWA + "call_GetDiskFreeSpace: start",
            kWA + "resetErrorMsg: start",
            kWA + "resetErrorMsg: end",
            kWA + "call_GetDiskFreeSpace: end",
            kImpl + "reportSevereIOError: start",
            kImpl + "reportSevereIOError: end",
            kImpl +
                "checkDisk: \"For drive (C:\\), GetDiskFreeSpace function returned "
                "numberOfBytesPerSector (" +
                std::to_string(bytesPerSector) + ").\"",
            kImpl + "checkDisk: \"Result (" + result + ").\"",
            kImpl + "checkDisk: end"};
}

// Keeps the process-wide singleton from leaking between tests: SetUp demands that none exists and
// TearDown removes whatever the test left behind.
class KivoMain : public qxtest::KivoFileTest {
  protected:
    // The base runs first, as it prepares the file fixture and the module's shared values. The
    // fault entry then makes calls 1 to 1000 of GetDiskFreeSpace succeed (error 0) and return 512.
    void SetUp() override {
        qxtest::KivoFileTest::SetUp();
        // The system drive's sector size is the machine's; tests that need another say so.
        setFaults("GetDiskFreeSpace:1-1000:0:512");
        // A leftover instance would make getUniqueInstance skip the initialisation that many of
        // these tests trace or count.
        ASSERT_FALSE(kivo_main::isInstanciated());
    }

    void TearDown() override {
        // Deleting without an instance returns KIVO_RESULT_ERROR, so ask first; tests may already
        // have deleted theirs. The base is torn down last, in reverse order of SetUp.
        if (kivo_main::isInstanciated()) kivo_main::deleteUniqueInstance();
        qxtest::KivoFileTest::TearDown();
    }
};

// Compares the complete trace, so an added, lost or moved line fails. Neither getUniqueInstance
// nor isInstanciated writes an "end" line, whereas initializeModule does.
TEST_F(KivoMain, FirstInstanceTracesTheStartUpAndNoExitLine) {
    ZorCapture capture(3);
    kivo_main::getUniqueInstance();
    std::vector<std::string> expected = {
        kMain + "getUniqueInstance: start", kMain + "isInstanciated: start",
        kMain + "initializeModule: start", "[KIVO]kivo_pattern::fillLines: start"};
    const std::vector<std::string> disk = checkDiskLines(512, "KIVO_RESULT_OK");
    // The disk check runs inside initializeModule, after the lines are filled, hence its place
    // before the closing line. The 512 is the value SetUp injected.
    expected.insert(expected.end(), disk.begin(), disk.end());
    expected.push_back(kMain + "initializeModule: end");
    EXPECT_EQ(capture.traceTexts(), expected);
    EXPECT_TRUE(capture.reports().empty());
    const std::vector<Record> traces = capture.traces();
    // Stops the test before indexes 0 to 2 and back() are used on a list that is too short.
    ASSERT_GE(traces.size(), 3u);
    EXPECT_EQ(traces[0].function, "kivo_main::getUniqueInstance");
    EXPECT_EQ(traces[1].function, "kivo_main::isInstanciated");
    EXPECT_EQ(traces[2].function, "kivo_main::initializeModule");
    EXPECT_EQ(traces.back().function, "kivo_main::initializeModule");
    for (const Record& r : traces) EXPECT_EQ(r.component, "QX");

    // The lines are filled from a generator seeded with 1.
    std::srand(1);
    // Replaying the generator from the same seed gives the same first value, whose low byte must
    // be the first byte of the array. This only works because nothing draws from std::rand between
    // the srand call and here.
    EXPECT_EQ(kivo_pattern::lines[0], static_cast<uint8_t>(std::rand() & 0xFF));
    EXPECT_EQ(kivo_pattern::lines[4 * kLine], 0x55);
}

TEST_F(KivoMain, SecondCallReturnsTheSameObjectWithoutInitialising) {
    kivo_main* first = &kivo_main::getUniqueInstance();
    // Scribbled lines stay scribbled: a second initialisation would fill them again.
    std::memset(kivo_pattern::lines, 0xC3, sizeof(kivo_pattern::lines));
    // Started after the first instance exists, so the trace holds the second call alone.
    ZorCapture capture(3);
    EXPECT_EQ(&kivo_main::getUniqueInstance(), first);
    const std::vector<std::string> expected = {kMain + "getUniqueInstance: start",
                                               kMain + "isInstanciated: start"};
    EXPECT_EQ(capture.traceTexts(), expected);
    // The count also covers the first call: one query in total means the second call made none.
    // The 0xC3 at both ends of the array shows that the fill did not run again either.
    EXPECT_EQ(qxposix_call_count("GetDiskFreeSpace"), 1u);
    EXPECT_EQ(kivo_pattern::lines[0], 0xC3);
    EXPECT_EQ(kivo_pattern::lines[sizeof(kivo_pattern::lines) - 1], 0xC3);
}

TEST_F(KivoMain, InstanceStateFollowsGetAndDelete) {
    EXPECT_FALSE(kivo_main::isInstanciated());
    kivo_main::getUniqueInstance();
    EXPECT_TRUE(kivo_main::isInstanciated());
    {
        // The inner scope ends this capture before the next begins, so the two deletions are
        // compared separately.
        ZorCapture capture(3);
        EXPECT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_OK);
        const std::vector<std::string> expected = {
            kMain + "deleteUniqueInstance: start", kMain + "isInstanciated: start",
            kMain + "terminateModule: start", kMain + "terminateModule: end",
            kMain + "deleteUniqueInstance: end"};
        EXPECT_EQ(capture.traceTexts(), expected);
    }
    EXPECT_FALSE(kivo_main::isInstanciated());
    {
        ZorCapture capture(3);
        // With nothing to delete the answer is an error, but a quiet one: terminateModule is not
        // entered and no report is written.
        EXPECT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_ERROR);
        const std::vector<std::string> expected = {kMain + "deleteUniqueInstance: start",
                                                   kMain + "isInstanciated: start",
                                                   kMain + "deleteUniqueInstance: end"};
        EXPECT_EQ(capture.traceTexts(), expected);
        EXPECT_TRUE(capture.reports().empty());
    }
    EXPECT_FALSE(kivo_main::isInstanciated());
}

TEST_F(KivoMain, DeleteThenGetInitialisesAgainWithTheSameLines) {
    kivo_main::getUniqueInstance();
    const std::vector<uint8_t> first = allLines();
    ASSERT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_OK);
    // Wiping the array makes the final comparison depend on a new fill instead of on bytes left
    // from the first one.
    std::memset(kivo_pattern::lines, 0, sizeof(kivo_pattern::lines));
    // Moves the generator on by 1000 values. Equal lines afterwards are possible only if the fill
    // seeds the generator itself.
    for (int i = 0; i < 1000; ++i) std::rand();

    ZorCapture capture(3);
    kivo_main::getUniqueInstance();
    const std::vector<std::string> lines = capture.traceTexts();
    EXPECT_TRUE(kivo_main::isInstanciated());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], kMain + "initializeModule: start");
    EXPECT_EQ(lines.back(), kMain + "initializeModule: end");
    // One query for each of the two initialisations.
    EXPECT_EQ(qxposix_call_count("GetDiskFreeSpace"), 2u);
    EXPECT_TRUE(allLines() == first);
}

// Destroying any kivo_main object, not just the singleton, makes the module forget its instance.
// The forgotten object is not freed by that, which is why the test keeps a pointer and deletes it.
TEST_F(KivoMain, DestroyingAHostObjectEndsTheInstance) {
    kivo_main* singleton = &kivo_main::getUniqueInstance();
    { kivo_main host; }
    EXPECT_FALSE(kivo_main::isInstanciated());
    // Must come before the next getUniqueInstance: this delete runs the same destructor and would
    // end the new instance too.
    delete singleton;  // no longer reachable through the module
    ZorCapture capture(3);
    kivo_main::getUniqueInstance();
    EXPECT_TRUE(kivo_main::isInstanciated());
    const std::vector<std::string> lines = capture.traceTexts();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], kMain + "initializeModule: start");
}

TEST_F(KivoMain, StopSucceedsInEveryState) {
    const std::vector<std::string> expected = {kMain + "stop: start", kMain + "stop: end"};
    // Lives until the end of the test on purpose: its destructor would end the singleton if it ran
    // between the steps below.
    kivo_main host;
    {
        ZorCapture capture(3);
        EXPECT_EQ(host.stop(), KIVO_RESULT_OK);  // no instance yet
        EXPECT_EQ(capture.traceTexts(), expected);
    }
    // The first call here also creates the instance; the second finds it and stops it once more.
    EXPECT_EQ(kivo_main::getUniqueInstance().stop(), KIVO_RESULT_OK);
    EXPECT_EQ(kivo_main::getUniqueInstance().stop(), KIVO_RESULT_OK);  // stopped already
    EXPECT_TRUE(kivo_main::isInstanciated()) << "stop changes no state";
    ASSERT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_OK);
    EXPECT_EQ(host.stop(), KIVO_RESULT_OK);
}

TEST_F(KivoMain, AssignmentReturnsTheLeftHandObject) {
    // Constructing host objects creates no singleton, and neither does assigning one to another.
    kivo_main left;
    kivo_main right;
    EXPECT_EQ(&(left = right), &left);
    EXPECT_FALSE(kivo_main::isInstanciated());
}

TEST_F(KivoMain, ShredBeforeAnyInstanceWritesTheLinesAsTheyAre) {
    // Lines never filled in this process hold zeros; the lifecycle is the host's to keep.
    std::memset(kivo_pattern::lines, 0, sizeof(kivo_pattern::lines));
    // 70000 bytes exceed one line of 65536 by 4464, so the write has to go on past a line's end.
    // The old content 0x5A differs from zero, so a byte left unwritten would show.
    const std::string path = qxtest::makeFile(m_dir.file("victim"), 70000, 0x5A);
    kivo_main host;
    ZorCapture capture(3);
    EXPECT_EQ(host.shredFile(path.c_str(), 1, QXPASS_FIRST), KIVO_RESULT_OK);
    EXPECT_EQ(qxtest::readFile(path), std::vector<unsigned char>(70000, 0));
    // Shredding must not initialise the module behind the host's back; a hidden fill would also
    // replace the zeros expected above.
    for (const std::string& text : capture.traceTexts()) {
        EXPECT_EQ(text.find("fillLines"), std::string::npos);
        EXPECT_EQ(text.find("initializeModule"), std::string::npos);
    }
    EXPECT_FALSE(kivo_main::isInstanciated());
}

// ---- the start-up disk check ------------------------------------------------------------------

struct DiskCase {
    const char* name;
    // Fault entry as name, call number or range, error code and, for a successful call, the value
    // returned.
    const char* faults;
    kivo_result result;
    int code;  // 0: no report
    std::string report;
    std::string reportFunction;
    // Zero is a real answer of a successful query, so failure needs the separate value -1.
    int bytesPerSector;  // -1: the query failed, no line with the value
};

TEST_F(KivoMain, DiskCheckJudgesTheSectorSize) {
    // Wrong sizes, zero included, are reported with 11504 by checkDisk itself, while a failed
    // query gets 11501 from checkResultandReportIOError. Texts are compared exactly, so the
    // spelling "exptected" has to match the module's.
    const DiskCase cases[] = {
        {"512 bytes", "GetDiskFreeSpace:1:0:512", KIVO_RESULT_OK, 0, "", "", 512},
        {"4096 bytes", "GetDiskFreeSpace:1:0:4096", KIVO_RESULT_ERROR, 11504,
         kImpl + "checkDisk: \"For drive (C:\\), found sector size (4096), but exptected is "
                 "(512).\"",
         "kivo_implement::checkDisk", 4096},
        {"no size", "GetDiskFreeSpace:1:0:0", KIVO_RESULT_ERROR, 11504,
         kImpl + "checkDisk: \"For drive (C:\\), found sector size (0), but exptected is (512).\"",
         "kivo_implement::checkDisk", 0},
        {"query fails", "GetDiskFreeSpace:1:5", KIVO_RESULT_ERROR, 11501,
         errorText(1, "GetDiskFreeSpace", 5), "kivo_implement::checkResultandReportIOError", -1},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous row's fault and starts the call count afresh, as all rows name
        // call 1.
        setFaults(c.faults);
        ZorCapture capture(3);
        EXPECT_EQ(kivo_implement::checkDisk("C:\\"), c.result);

        const std::vector<Record> reports = capture.reports();
        ASSERT_EQ(reports.size(), c.code ? 1u : 0u);
        if (c.code) {
            EXPECT_EQ(reports[0].code, c.code);
            EXPECT_EQ(reports[0].severity, 1);
            EXPECT_EQ(reports[0].text, c.report);
            EXPECT_EQ(reports[0].function, c.reportFunction);
            EXPECT_EQ(reports[0].component, "QX");
        }
        const std::vector<std::string> lines = capture.traceTexts();
        // For a failed query only the missing size line and the closing result are checked, not
        // the whole sequence.
        if (c.bytesPerSector >= 0) {
            EXPECT_EQ(lines, checkDiskLines(static_cast<uint32_t>(c.bytesPerSector),
                                            c.result == KIVO_RESULT_OK ? "KIVO_RESULT_OK"
                                                                       : "KIVO_RESULT_ERROR"));
        } else {
            for (const std::string& text : lines)
                EXPECT_EQ(text.find("numberOfBytesPerSector"), std::string::npos) << text;
            // Below two lines, size() - 2 would wrap around, as it is unsigned.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2],
                      kImpl + "checkDisk: \"Result (KIVO_RESULT_ERROR).\"");
        }
    }
}

// A failed check is reported but blocks nothing: the instance exists and shreds. The range 1-2
// makes both start-ups of a turn fail.
TEST_F(KivoMain, FailedDiskCheckStillGivesAWorkingInstance) {
    const struct {
        const char* faults;
        int code;
    } cases[] = {
        {"GetDiskFreeSpace:1-2:0:4096", 11504},
        {"GetDiskFreeSpace:1-2:5", 11501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        setFaults(c.faults);
        ZorCapture capture(0);
        kivo_main& module = kivo_main::getUniqueInstance();
        EXPECT_TRUE(kivo_main::isInstanciated());
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].code, c.code);

        const std::string path = qxtest::makeFile(m_dir.file("victim"), 1000, 0x5A);
        EXPECT_EQ(module.shredFile(path.c_str(), 1, QXPASS_FIRST), KIVO_RESULT_OK);
        const std::vector<unsigned char> content = qxtest::readFile(path);
        // The first pass writes from the start of the array, so the 1000 bytes of the file equal
        // its first 1000 bytes.
        EXPECT_TRUE(std::equal(content.begin(), content.end(), kivo_pattern::lines));
        // The remaining passes finish the job and remove the file, even for a pass count of 1.
        EXPECT_EQ(module.shredFile(path.c_str(), 1, QXPASS_REMAINING), KIVO_RESULT_OK);
        EXPECT_FALSE(qxtest::fileExists(path));

        // A new instance checks again and reports again.
        ASSERT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_OK);
        kivo_main::getUniqueInstance();
        ASSERT_EQ(capture.reports().size(), 2u);
        EXPECT_EQ(capture.reports()[1].text, capture.reports()[0].text);
        // The next turn needs a start-up of its own; with this instance alive, getUniqueInstance
        // would neither check nor report.
        ASSERT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_OK);
    }
}

}  // namespace
