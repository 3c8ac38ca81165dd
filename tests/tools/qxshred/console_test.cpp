// console: the progress line and what it shows of a run.
#include "console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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

// What a phase's write counter adds before its bytes are told: what it gained, bounded by a
// pass and by what the phase has left.
TEST(Console, UntoldBytesAreBoundedByThePassAndWhatThePhaseHasLeft) {
    const struct {
        UntoldWrites writes;
        std::uint64_t counter;
        std::uint64_t untold;
    } cases[] = {
        {{1000, 300, 100}, 1040, 40},
        {{1000, 300, 100}, 1000, 0},
        // The record of a pass and qxshred's own lines come after the pass: no more than one.
        {{1000, 300, 100}, 1250, 100},
        // The last pass of a phase whose earlier passes were told.
        {{1000, 30, 100}, 1080, 30},
        // A write of qxshred's own counted before the system counts it.
        {{1000, 300, 100}, 990, 0},
        // No records: the whole phase is told at its end.
        {{0, 300, 300}, 250, 250},
    };
    for (const auto& c : cases)
        EXPECT_EQ(untoldBytes(c.writes, c.counter), c.untold)
            << c.writes.since << " " << c.writes.left << " " << c.counter;
}

// A run of two files: the first with three passes of 100 bytes, told one by one, of which the
// third fails part way; the second written by a worker that reports what it has written. The
// figure moves with the counter, is replaced by the exact one when a pass is told, never goes
// back, never runs ahead of a pass, and keeps what a failed pass wrote.
TEST(Console, TheWrittenFigureFollowsTheCounterUntilThePassIsTold) {
    std::uint64_t counter = 5000;  // what the process had written before
    ProgressChoice choice;
    choice.counter = [&counter] { return std::optional<std::uint64_t>(counter); };
    Console console(choice);
    console.setRunBytes(600);
    const struct {
        const char* step;
        std::function<void()> act;
        std::uint64_t shown;
    } steps[] = {
        {"the phase begins", [&] { console.beginWrites(300, 100); }, 0},
        {"part of pass 1", [&] { counter += 40; }, 40},
        {"pass 1 and its record", [&] { counter += 100; }, 100},
        {"pass 1 told", [&] { console.addWritten(100); }, 100},
        {"part of pass 2", [&] { counter += 30; }, 130},
        {"pass 2 told", [&] { console.addWritten(100); }, 200},
        {"part of pass 3", [&] { counter += 60; }, 260},
        {"the phase fails", [&] { console.endWrites(); }, 260},
        {"nothing is under way", [&] { counter += 500; }, 260},
        {"a worker's phase", [&] { console.setWorkerUntold(3, 70); }, 330},
        // Its figure taken after its pass ended, before the pass line came, shows too little for
        // a moment: the line holds still.
        {"its next pass, untold", [&] { console.setWorkerUntold(3, 10); }, 330},
        {"its pass told",
         [&] {
             console.addWritten(100);
             console.setWorkerUntold(3, 0);
         },
         360},
        {"its next pass", [&] { console.setWorkerUntold(3, 20); }, 380},
        {"its file ends", [&] { console.keepWorkerUntold(3); }, 380},
        {"the next file's", [&] { console.setWorkerUntold(3, 50); }, 430},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(console.shownWritten(), s.shown) << s.step;
    }
}

// Without the system's counter the figure moves only when a pass is told.
TEST(Console, WithoutACounterOnlyToldBytesCount) {
    ProgressChoice choice;
    choice.counter = [] { return std::optional<std::uint64_t>(); };
    Console console(choice);
    console.setRunBytes(200);
    console.beginWrites(200, 100);
    EXPECT_EQ(console.shownWritten(), 0u);
    console.addWritten(100);
    EXPECT_EQ(console.shownWritten(), 100u);
    console.endWrites();
    EXPECT_EQ(console.shownWritten(), 100u);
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
