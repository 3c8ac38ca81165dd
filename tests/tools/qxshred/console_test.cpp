// console: the progress line and what it shows of a run.
#include "console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "os.h"

namespace qxshred {
namespace {

TEST(Console, ElapsedTimeIsShownToTheTenthOfASecond) {
    EXPECT_EQ(formatElapsed(std::chrono::milliseconds(125400)), "2:05");
    EXPECT_EQ(formatElapsed(std::chrono::milliseconds(4249)), "4.2 s");
}

// The percent and the time left from what is written after some seconds, with no clock.
TEST(Console, TheRunsFiguresShowThePercentAndTheTimeLeftPartWay) {
    const std::uint64_t gb = 1000ULL * 1000 * 1000;
    const struct {
        std::uint64_t written;
        std::uint64_t total;
        double seconds;
        const char* figures;
    } cases[] = {
        {gb / 10, gb / 5, 4, " | 100.0 MB/200.0 MB 50% 25.0 MB/s 4.0 s left"},
        {gb, 4 * gb, 20, " | 1.0 GB/4.0 GB 25% 50.0 MB/s 1:00 left"},
        {0, 4 * gb, 3, " | 0 B/4.0 GB 0%"},
        // A file that grew writes more than was counted at the start.
        {5 * gb, 4 * gb, 10, " | 4.0 GB/4.0 GB 100% 400.0 MB/s 0.0 s left"},
        {gb, 0, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runFigures(c.written, c.total, c.seconds), c.figures) << c.written;
}

// Names are UTF-8 here; on Windows they are in the ANSI code page, and the ellipsis is "...".
#if !defined(_WIN32)
// Columns as a terminal counts them: a Chinese character takes two, a combining accent none.
std::size_t columnsOf(const std::string& text) {
    std::size_t columns = 0;
    for (const os::Character& character : os::charactersOf(text)) columns += character.columns;
    return columns;
}

TEST(Console, TheProgressLineFitsTheColumnsAndCutsTheMiddleOfTheName) {
    const std::string wide = "/tmp/\u8fd9\u662f\u4e00\u4e2a\u5f88\u957f\u7684\u540d\u5b57.bin";
    const std::string run = " | 1.0 MB/4.0 MB 25%";
    const struct {
        std::string path;
        std::size_t width;
        std::string line;
    } cases[] = {
        {wide, 80, "[1/2] " + wide + ": pass 2/3" + run},
        // Two columns for each of the nine characters: the middle goes, on a character's edge,
        // and the end keeps the odd column; the run's figures go only when the name cannot.
        {wide, 50, "[1/2] /tmp/\u2026\u540d\u5b57.bin: pass 2/3" + run},
        {wide, 40, "[1/2] /tmp/\u8fd9\u662f\u4e00\u2026\u957f\u7684\u540d\u5b57.bin: pass 2/3"},
        {wide, 30, "[1/2] /tmp/\u2026\u540d\u5b57.bin: pass 2/3"},
        {"/tmp/e\xcc\x81t\xc3\xa9", 30, "[1/2] /tmp/e\xcc\x81t\xc3\xa9: pass 2/3"},
        {wide, 10, "[1/2] /tmp"},
    };
    for (const auto& c : cases) {
        const std::string line = fitProgressLine("[1/2]", c.path, ": pass 2/3", c.width, run);
        EXPECT_EQ(line, c.line) << c.width;
        EXPECT_LE(columnsOf(line), c.width) << line;
    }
}
#endif

}  // namespace
}  // namespace qxshred
