// run: what qxshred says of the module's reports, a table of cases.
#include <gtest/gtest.h>

#include <string>

#include "error_text.h"

namespace qxshred {
namespace {

std::string failed(const char* function, const char* code) {
    return std::string("On Drive (1) Windows function (") + function + ") failed: error code (" +
           code + ").";
}

// The user's words come from the code the module's text carries, never from the text around it;
// a report that names no system call is shown as it is, with its code.
TEST(ModuleReportWords, TheUsersWordsFirstThenTheModulesOwnText) {
    const struct {
        int code;
        std::string text;
        const char* words;
        std::string described;
    } cases[] = {
        {11501, failed("CreateFile", "2"), "no such file",
         "no such file (Windows error 2, report 11501: " + failed("CreateFile", "2") + ")"},
        {11502, failed("WriteFile", "112"), "no space left on the device",
         "no space left on the device (Windows error 112, report 11502: " +
             failed("WriteFile", "112") + ")"},
        {11502, failed("WriteFile (count check)", "0"),
         "a write came back short (the disk may be full)",
         "a write came back short (the disk may be full) (Windows error 0, report 11502: " +
             failed("WriteFile (count check)", "0") + ")"},
        {11501, failed("CreateFile", "1006"), "the file changed after it was checked",
         "the file changed after it was checked (Windows error 1006, report 11501: " +
             failed("CreateFile", "1006") + ")"},
        {11504, "value out of range", "value out of range (report 11504)",
         "value out of range (report 11504)"},
        {11501, "On Drive (1) Windows function (CreateFile) failed",
         "On Drive (1) Windows function (CreateFile) failed (report 11501)",
         "On Drive (1) Windows function (CreateFile) failed (report 11501)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reportWords(c.code, c.text), c.words) << c.text;
        EXPECT_EQ(describeModuleReport(c.code, c.text), c.described) << c.text;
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
#endif

}  // namespace
}  // namespace qxshred
