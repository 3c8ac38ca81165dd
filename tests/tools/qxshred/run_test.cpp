// run: what qxshred says of the module's reports, a table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "error_text.h"
#include "kivo_pass_record.h"
#include "pass_verifier.h"
#include "record_decoder.h"
#include "test_support.h"
#include "tester_window.h"

namespace qxshred {
namespace {

std::string failed(const char* function, const char* code) {
    return std::string("On Drive (1) Windows function (") + function + ") failed: error code (" +
           code + ").";
}

// The user's words come from the code the module's text carries, never from the text around it;
// a report that names no system call is shown as it is, with its code. -v says the system's
// words first where the code stands for another system's error (Linux), else the same words.
TEST(ModuleReportWords, TheUsersWordsFirstThenTheModulesOwnText) {
#if defined(_WIN32)
    const bool onLinux = false;
#else
    const bool onLinux = true;
#endif
    const struct {
        int code;
        std::string text;
        const char* words;
        const char* linuxWords;  // what -v says first on Linux, where it differs
        std::string rest;        // what -v says after the words
    } cases[] = {
        {11501, failed("CreateFile", "2"), "no such file", "No such file or directory",
         " (Windows error 2, report 11501: " + failed("CreateFile", "2") + ")"},
        {11502, failed("WriteFile", "112"), "no space left on the device",
         "No space left on device",
         " (Windows error 112, report 11502: " + failed("WriteFile", "112") + ")"},
        {11501, failed("DeleteFile", "5"), "permission denied", "Permission denied",
         " (Windows error 5, report 11501: " + failed("DeleteFile", "5") + ")"},
        // No errno stands behind these: qxshred's words on Linux too.
        {11502, failed("WriteFile (count check)", "0"),
         "a write came back short (the disk may be full)", nullptr,
         " (Windows error 0, report 11502: " + failed("WriteFile (count check)", "0") + ")"},
        {11501, failed("CreateFile", "32"), "in use by another program", nullptr,
         " (Windows error 32, report 11501: " + failed("CreateFile", "32") + ")"},
        {11501, failed("CreateFile", "1006"), "the file changed after it was checked", nullptr,
         " (Windows error 1006, report 11501: " + failed("CreateFile", "1006") + ")"},
        {11504, "value out of range", "value out of range (report 11504)", nullptr, ""},
        {11501, "On Drive (1) Windows function (CreateFile) failed",
         "On Drive (1) Windows function (CreateFile) failed (report 11501)", nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reportWords(c.code, c.text), c.words) << c.text;
        const std::string first = onLinux && c.linuxWords != nullptr ? c.linuxWords : c.words;
        EXPECT_EQ(describeModuleReport(c.code, c.text), first + c.rest) << c.text;
    }
}

#if !defined(_WIN32)
// A code without words of its own: Windows has its system's text for it, Linux none.
TEST(ModuleReportWords, ACodeWithoutWordsIsTheSystemsRefusal) {
    EXPECT_EQ(reportWords(11501, failed("CreateFile", "-2147024891")), "the system refused");
    EXPECT_EQ(describeModuleReport(11501, failed("CreateFile", "-2147024891")),
              "the system refused (Windows error 2147942405, report 11501: " +
                  failed("CreateFile", "-2147024891") + ")");
}

// A code the stand-in makes of an errno that qxshred has no words of its own for: the system's.
TEST(ModuleReportWords, ACodeOfAnErrnoWithoutWordsIsTheSystemsOwn) {
    EXPECT_EQ(reportWords(11501, failed("CreateFile", "4")), "Too many open files");
}
#endif

// ---- the passes a phase expects -----------------------------------------------------------------

struct SentRecord {
    const char* path;
    unsigned passCount;
    unsigned position;
};

LRESULT sendRecord(HWND window, const SentRecord& sent) {
    kivo_testRecord record{};  // on this thread's stack, as the module's own
    std::strncpy(record.m_filePath, sent.path, sizeof record.m_filePath - 1);
    record.m_passCount = static_cast<std::uint8_t>(sent.passCount);
    record.m_passIndex = static_cast<std::uint8_t>(sent.position);
    COPYDATASTRUCT data{0, sizeof record, &record};
    return SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

struct PlanCase {
    const char* name;
    std::vector<SentRecord> sent;  // from the module's thread, in the remaining phase of 3 passes
    std::vector<unsigned> taken;   // the positions reported, in order
    const char* unexpected;        // part of the first line of PhaseCheck::unexpected; "" none
};

// The remaining phase of 3 passes writes positions 5 and 34: a record of anything else, even from
// the module's own thread, is neither counted nor reported, and fails the phase.
TEST(PassVerifier, TakesOnlyThePassThePlanWritesNextForTheFile) {
    const PlanCase cases[] = {
        {"the plan's passes", {{"f", 3, 5}, {"f", 3, 34}}, {5, 34}, ""},
        {"one more after the last",
         {{"f", 3, 5}, {"f", 3, 34}, {"f", 3, 34}},
         {5, 34},
         "a record of the pass at position 34 arrived after the phase's 2 passes"},
        {"out of order",
         {{"f", 3, 34}, {"f", 3, 5}},
         {5},
         "a record of the pass at position 34 arrived where the plan writes position 5"},
        {"a position the plan never writes", {{"f", 3, 6}}, {}, "where the plan writes position 5"},
        {"another file's", {{"g", 3, 5}}, {}, "a record of another file arrived: g"},
        {"another pass count", {{"f", 35, 5}}, {}, "arrived for 35 passes, not 3"},
    };
    for (const PlanCase& c : cases) {
        qxtest::TempDir dir;
        qxtest::ScopedEnvironment scoped({{"QX_WINDOW_DIR", dir.file("windows")}});
        Console console(false);
        std::vector<unsigned> taken;
        PassVerifier verifier(
            console, false,
            [&taken](const kivo_tester::PassRecord& record, std::optional<bool>, const std::string&,
                     double) { taken.push_back(record.passIndex); });
        std::string error;
        ASSERT_TRUE(verifier.start(error)) << c.name << ": " << error;
        HWND window = FindWindowA(nullptr, kivo_tester::kWindowTitle);
        ASSERT_NE(window, nullptr) << c.name;
        ProgressPlace place;
        place.path = "f";
        place.phase = "remaining phase";
        verifier.beginPhase(place, 3, {5, 34});
        for (const SentRecord& sent : c.sent) (void)sendRecord(window, sent);
        const PhaseCheck check = verifier.endPhase();
        verifier.stop();
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(check.received, c.taken.size()) << c.name;
        if (*c.unexpected == '\0') {
            EXPECT_TRUE(check.unexpected.empty()) << c.name << ": " << check.unexpected.front();
            EXPECT_TRUE(check.passed(true)) << c.name;
        } else {
            ASSERT_FALSE(check.unexpected.empty()) << c.name;
            EXPECT_NE(check.unexpected.front().find(c.unexpected), std::string::npos)
                << c.name << ": " << check.unexpected.front();
            EXPECT_FALSE(check.passed(true)) << c.name;
        }
    }
}

}  // namespace
}  // namespace qxshred
