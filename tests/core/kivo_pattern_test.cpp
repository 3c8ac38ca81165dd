// The 35 pattern lines: fixed bytes, cycles and the generator's draws, and the range checks.
#include "kivo_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivo_main.h"
#include "test_support.h"

namespace {

using qxtest::ZorCapture;

// Bytes per line. 65536 is 3 * 21845 + 1, so a three-byte cycle does not come out even and its
// first byte also closes the line.
constexpr uint32_t kLine = 65536;

const uint8_t* line(int k) { return kivo_pattern::lines + static_cast<size_t>(k) * kLine; }

// Seeds before filling, since the random lines are draws: with the generator restarted, each call
// gives the same bytes whatever ran before.
void fill() {
    kivo_pattern::seedRandom();
    kivo_pattern::fillLines();
}

// Index of the first byte that differs from the cycle, or -1.
long firstMismatch(const uint8_t* bytes, uint8_t first, uint8_t second, uint8_t third) {
    // A fixed line is checked as a cycle of three equal bytes, so one comparison serves both
    // kinds.
    const uint8_t cycle[3] = {first, second, third};
    for (uint32_t p = 0; p < kLine; ++p)
        if (bytes[p] != cycle[p % 3]) return static_cast<long>(p);
    return -1;
}

TEST(KivoPattern, FixedAndCycleLines) {
    fill();
    const struct {
        int k;
        uint8_t first, second, third;
    } cases[] = {
        {4, 0x55, 0x55, 0x55},  {5, 0xAA, 0xAA, 0xAA},  {6, 0x92, 0x49, 0x24},
        {7, 0x49, 0x24, 0x92},  {8, 0x24, 0x92, 0x49},  {9, 0x00, 0x00, 0x00},
        {10, 0x11, 0x11, 0x11}, {11, 0x22, 0x22, 0x22}, {12, 0x33, 0x33, 0x33},
        {13, 0x44, 0x44, 0x44}, {14, 0x55, 0x55, 0x55}, {15, 0x66, 0x66, 0x66},
        {16, 0x77, 0x77, 0x77}, {17, 0x88, 0x88, 0x88}, {18, 0x99, 0x99, 0x99},
        {19, 0xAA, 0xAA, 0xAA}, {20, 0xBB, 0xBB, 0xBB}, {21, 0xCC, 0xCC, 0xCC},
        {22, 0xDD, 0xDD, 0xDD}, {23, 0xEE, 0xEE, 0xEE}, {24, 0xFF, 0xFF, 0xFF},
        {25, 0x92, 0x49, 0x24}, {26, 0x49, 0x24, 0x92}, {27, 0x24, 0x92, 0x49},
        {28, 0x6D, 0xB6, 0xDB}, {29, 0xB6, 0xDB, 0x6D}, {30, 0xDB, 0x6D, 0xB6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(firstMismatch(line(c.k), c.first, c.second, c.third), -1);
    }
}

TEST(KivoPattern, CycleLineEndsWithItsFirstByte) {
    fill();
    const uint8_t* six = line(6);
    const uint8_t start[6] = {0x92, 0x49, 0x24, 0x92, 0x49, 0x24};
    EXPECT_EQ(std::memcmp(six, start, sizeof(start)), 0);
    // 65534 % 3 is 2, the third byte of the cycle; 65535 % 3 is 0, the first again.
    EXPECT_EQ(six[65534], 0x24);
    EXPECT_EQ(six[65535], 0x92);
}

TEST(KivoPattern, RepeatedCyclesAreEqual) {
    fill();
    for (int k : {6, 7, 8}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::memcmp(line(k), line(k + 19), kLine), 0);
    }
}

TEST(KivoPattern, RandomLinesHoldTheGeneratorsDrawsInOrder) {
    fill();
    // The expected bytes come from the C runtime, seeded with 1: one draw per byte, of which the
    // low eight bits count.
    std::srand(1);
    // Lines 0-3 take draws 1 to 262,144, lines 31-34 draws 262,145 to 524,288.
    for (int k : {0, 1, 2, 3, 31, 32, 33, 34}) {
        SCOPED_TRACE(k);
        long mismatch = -1;
        for (uint32_t p = 0; p < kLine; ++p) {
            const uint8_t drawn = static_cast<uint8_t>(std::rand() & 0xFF);
            // Drawing goes on after a mismatch: leaving the loop early would shift the draws of
            // the later lines and make those fail too.
            if (mismatch < 0 && line(k)[p] != drawn) mismatch = static_cast<long>(p);
        }
        EXPECT_EQ(mismatch, -1);
    }
}

// The module's generator gives the C runtime's sequence, draw for draw, well past the 524,288
// draws of the lines.
TEST(KivoPattern, OwnGeneratorDrawsTheRuntimesSequence) {
    for (unsigned seed : {1u, 2u, 12345u}) {
        SCOPED_TRACE(seed);
        kivo_random generator(seed);
        std::srand(seed);
        for (int i = 0; i < 1000000; ++i) ASSERT_EQ(generator.next(), std::rand()) << "draw " << i;
    }
}

// A host that seeded rand() itself keeps its sequence across the module's initialisation.
TEST(KivoPattern, HostsGeneratorIsLeftAlone) {
    std::srand(12345);
    // Braced initialisers are evaluated left to right, so expected[0] is the first draw. Seeding
    // again then rewinds the sequence.
    const int expected[] = {std::rand(), std::rand()};
    std::srand(12345);
    kivo_main::getUniqueInstance();
    EXPECT_EQ(std::rand(), expected[0]);
    kivo_main::deleteUniqueInstance();
    kivo_main::getUniqueInstance();  // initialises again
    // The first check used up draw one, so a second initialisation that neither draws nor seeds
    // leaves draw two next.
    EXPECT_EQ(std::rand(), expected[1]);
    EXPECT_EQ(kivo_main::deleteUniqueInstance(), KIVO_RESULT_OK);
}

TEST(KivoPattern, RandomLinesDiffer) {
    // Guards the comparison above against a generator that yields the same bytes everywhere.
    fill();
    const int random[] = {0, 1, 2, 3, 31, 32, 33, 34};
    for (int a : random) {
        for (int b : random) {
            // Takes each of the 28 pairs once and never compares a line with itself.
            if (a < b) {
                EXPECT_NE(std::memcmp(line(a), line(b), kLine), 0) << a << " and " << b;
            }
        }
    }
}

TEST(KivoPattern, SecondFillYieldsTheSameBytes) {
    fill();
    const std::vector<uint8_t> first(kivo_pattern::lines,
                                     kivo_pattern::lines + sizeof(kivo_pattern::lines));
    // Disturb the generator and the lines: the next fill owes nothing to either.
    for (int i = 0; i < 1000; ++i) std::rand();
    // A line that the second fill skipped would keep these bytes and show up in the comparison.
    std::memset(kivo_pattern::lines, 0xC3, sizeof(kivo_pattern::lines));
    fill();
    EXPECT_EQ(std::memcmp(first.data(), kivo_pattern::lines, first.size()), 0);
}

TEST(KivoPattern, FillLinesTracesStartOnly) {
    ZorCapture capture(3);
    fill();
    // A capture made with 3 takes in traces, so a count of one also shows that seeding traces
    // nothing.
    ASSERT_EQ(capture.records().size(), 1u);
    const qxtest::Record& r = capture.records()[0];
    EXPECT_EQ(r.kind, ZOR_KIND_TRC);
    EXPECT_EQ(r.text, "[KIVO]kivo_pattern::fillLines: start");
    EXPECT_EQ(r.function, "kivo_pattern::fillLines");
    EXPECT_EQ(r.component, "QX");
}

TEST(KivoPattern, FillRoutinesStayInsideTheLine) {
    // One guard byte on each side of a 65536-byte line.
    std::vector<uint8_t> buffer(kLine + 2, 0xE7);
    uint8_t* inner = buffer.data() + 1;
    kivo_pattern::fillCycle(inner, 1, 2, 3);
    EXPECT_EQ(firstMismatch(inner, 1, 2, 3), -1);
    kivo_pattern::fillValue(inner, 0x42);
    EXPECT_EQ(firstMismatch(inner, 0x42, 0x42, 0x42), -1);
    // The drawn bytes depend on how far the generator has run, so only the guards are checked,
    // once for the three routines.
    kivo_pattern::fillRandom(inner);
    EXPECT_EQ(buffer.front(), 0xE7);
    EXPECT_EQ(buffer.back(), 0xE7);
}

struct RangeCase {
    const char* name;
    void (*check)();
    const char* report;  // nullptr: none
    const char* function;
};

TEST(KivoPattern, RangeChecksReportWithTheirValues) {
    // Values on both sides of each limit: 34 and 65535 are the last ones accepted, 35 and 65536
    // the first reported, and 0 passes silently.
    const RangeCase cases[] = {
        {"line index 35", [] { kivo_pattern::indexRangeCheck(35); },
         "[KIVO]kivo_pattern::lineIndexRangeCheck: \"ERROR range violation in pattern index: 0 < "
         "(35) <= 35\"",
         "kivo_pattern::indexRangeCheck"},
        {"line index 255", [] { kivo_pattern::indexRangeCheck(255); },
         "[KIVO]kivo_pattern::lineIndexRangeCheck: \"ERROR range violation in pattern index: 0 < "
         "(255) <= 35\"",
         "kivo_pattern::indexRangeCheck"},
        {"line index 34", [] { kivo_pattern::indexRangeCheck(34); }, nullptr, nullptr},
        {"line index 0", [] { kivo_pattern::indexRangeCheck(0); }, nullptr, nullptr},
        {"byte index 65536", [] { kivo_pattern::byteIndexRangeCheck(65536); },
         "[KIVO]kivo_pattern::byteIndexRangeCheck: \"ERROR range violation in byte index: 0 < "
         "(65536) <= 65536\"",
         "kivo_pattern::byteIndexRangeCheck"},
        {"byte index 65535", [] { kivo_pattern::byteIndexRangeCheck(65535); }, nullptr, nullptr},
        {"byte index 0", [] { kivo_pattern::byteIndexRangeCheck(0); }, nullptr, nullptr},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture per case, so that reports of earlier cases are not counted.
        ZorCapture capture(0);
        c.check();
        if (c.report == nullptr) {
            EXPECT_TRUE(capture.records().empty());
            continue;
        }
        ASSERT_EQ(capture.records().size(), 1u);
        const qxtest::Record& r = capture.records()[0];
        EXPECT_EQ(r.kind, ZOR_KIND_SDS);
        EXPECT_EQ(r.text, c.report);
        EXPECT_EQ(r.function, c.function);
        EXPECT_EQ(r.severity, 5);
        EXPECT_EQ(r.code, 11504);
        EXPECT_EQ(r.component, "QX");
    }
}

TEST(KivoPattern, FillMakesNoReport) {
    // With 0 the start trace is not captured, so a record here would be a report.
    ZorCapture capture(0);
    fill();
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
