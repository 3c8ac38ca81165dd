// Real write failures, without injecting any: CTest runs this program under a file size limit
// (QX_WINE_FSIZE_LIMIT, applied by cmake/wine/qx-wine), so that a write that reaches past the
// limit is cut short, and one that starts at it fails, as on a full disk. QX_WRITE_LIMIT_FILE
// names a file, larger than the limit, made before the program started.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kivo_implement.h"
#include "kivo_pass.h"
#include "kivo_pattern.h"
#include "kivo_windowsaccess.h"
#include "test_support.h"
#include "win_fixture.h"

namespace {

class WinWriteLimit : public qxwin::WinTest {};

TEST_F(WinWriteLimit, ShreddingStopsAtTheFirstWriteTheLimitRefusesAndKeepsTheFile) {
    const char* limitText = std::getenv("QX_WINE_FSIZE_LIMIT");
    const char* path = std::getenv("QX_WRITE_LIMIT_FILE");
    if (limitText == nullptr || path == nullptr)
        GTEST_SKIP() << "runs only under a file size limit, as CTest starts it";
    const uint64_t limit = std::strtoull(limitText, nullptr, 10);
    const std::vector<unsigned char> before = qxtest::readFile(path);
    ASSERT_GT(before.size(), limit + kivo_pattern::lineLength) << path;

    kivo_pattern::seedRandom();
    kivo_pattern::fillLines();
    // The first phase of one pass writes one line, in blocks of 65,536 bytes.
    uint8_t lineIndex = kivo_pass::notUsed;
    for (uint8_t position = 0; position <= kivo_pass::lastIndex; ++position)
        if (kivo_pass::passExptected(1, position, lineIndex)) break;
    ASSERT_NE(lineIndex, kivo_pass::notUsed);
    const uint8_t* line = kivo_pattern::lines + lineIndex * kivo_pattern::lineLength;
    qxtest::ZorCapture capture(3);
    EXPECT_EQ(kivo_implement::shredFile(path, 1, QXPASS_FIRST), KIVO_RESULT_ERROR);

    // A block that straddles the limit is written up to it and counted short; a block that
    // starts at the limit is refused. Either way the handle's final path gives drive class 2.
    ASSERT_EQ(capture.reports().size(), 1u);
    const qxtest::Record report = capture.reports()[0];
    EXPECT_EQ(report.code, 11502);
    if (limit % kivo_pattern::lineLength != 0) {
        EXPECT_EQ(report.text, qxtest::errorText(2, "WriteFile (count check)", 0));
    } else {
        const std::string prefix = "On Drive (2) Windows function (WriteFile) failed: error code (";
        EXPECT_TRUE(qxwin::startsWith(report.text, prefix)) << report.text;
        EXPECT_NE(report.text, prefix + "0).");
    }
    bool finalPathTraced = false;
    for (const std::string& text : capture.traceTexts())
        finalPathTraced =
            finalPathTraced || qxwin::startsWith(text, "The Final path is: \\Device\\");
    EXPECT_TRUE(finalPathTraced);

    // Kept, written with the line up to the limit and untouched after it, and closed: nobody
    // holds it any more.
    const std::vector<unsigned char> after = qxtest::readFile(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const unsigned char expected = i < limit ? line[i % kivo_pattern::lineLength] : before[i];
        ASSERT_EQ(after[i], expected) << "byte " << i;
    }
    HANDLE exclusive = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

}  // namespace
