// The pass plan, its answers, its trace lines and its range reports.
#include "kivo_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using qxtest::ZorCapture;

// Performed positions of each pass count, as inclusive ranges; written out here on their own so
// that a wrong entry in the module's table cannot hide behind a copy of it.
using Ranges = std::vector<std::pair<int, int>>;
// Row count - 1 belongs to a pass count, and its ranges together cover exactly that many
// positions: for 12 they give 4 + 1 + 7. A row need not contain the one before it: count 3 uses 4
// and 5, count 4 does not.
const std::vector<Ranges>& expectedRows() {
    static const std::vector<Ranges> rows = {
        {{0, 0}},                      // 1
        {{0, 0}, {34, 34}},            // 2
        {{4, 5}, {34, 34}},            // 3
        {{0, 1}, {33, 34}},            // 4
        {{0, 2}, {33, 34}},            // 5
        {{0, 2}, {32, 34}},            // 6
        {{0, 3}, {32, 34}},            // 7
        {{0, 3}, {31, 34}},            // 8
        {{0, 3}, {30, 34}},            // 9
        {{0, 3}, {29, 34}},            // 10
        {{0, 3}, {28, 34}},            // 11
        {{0, 3}, {16, 16}, {28, 34}},  // 12
        {{0, 3}, {15, 16}, {28, 34}},  // 13
        {{0, 3}, {15, 17}, {28, 34}},  // 14
        {{0, 3}, {14, 17}, {28, 34}},  // 15
        {{0, 3}, {14, 18}, {28, 34}},  // 16
        {{0, 3}, {13, 18}, {28, 34}},  // 17
        {{0, 3}, {12, 18}, {28, 34}},  // 18
        {{0, 3}, {12, 19}, {28, 34}},  // 19
        {{0, 3}, {11, 19}, {28, 34}},  // 20
        {{0, 3}, {11, 20}, {28, 34}},  // 21
        {{0, 3}, {10, 20}, {28, 34}},  // 22
        {{0, 3}, {10, 21}, {28, 34}},  // 23
        {{0, 3}, {9, 21}, {28, 34}},   // 24
        {{0, 3}, {9, 22}, {28, 34}},   // 25
        {{0, 4}, {9, 22}, {28, 34}},   // 26
        {{0, 4}, {9, 23}, {28, 34}},   // 27
        {{0, 5}, {9, 23}, {28, 34}},   // 28
        {{0, 5}, {9, 24}, {28, 34}},   // 29
        {{0, 6}, {9, 24}, {28, 34}},   // 30
        {{0, 6}, {9, 25}, {28, 34}},   // 31
        {{0, 7}, {9, 25}, {28, 34}},   // 32
        {{0, 7}, {9, 26}, {28, 34}},   // 33
        {{0, 26}, {28, 34}},           // 34
        {{0, 34}},                     // 35
    };
    return rows;
}

// Expects a count from 1 to 35, as the row index is not checked. Both ends of a range belong to
// it: count 12 reads row 11, where {16, 16} makes position 16 performed and 15 not.
bool expectedPerformed(int count, int position) {
    for (const auto& range : expectedRows()[count - 1])
        if (position >= range.first && position <= range.second) return true;
    return false;
}

// Walks all 35 * 35 = 1225 valid queries and compares both the answer and the raw table with the
// ranges above. Valid queries must leave no report, which the capture checks at the end.
TEST(KivoPass, EveryAnswerFollowsThePlan) {
    ASSERT_EQ(expectedRows().size(), 35u);
    ZorCapture capture(0);
    for (int count = 1; count <= 35; ++count) {
        for (int position = 0; position <= 34; ++position) {
            SCOPED_TRACE(testing::Message() << "count " << count << ", position " << position);
            const bool performed = expectedPerformed(count, position);
            // 0xEE is 238, neither 99 nor a position up to 34, so an output that was never written
            // cannot pass.
            uint8_t pattern = 0xEE;  // must be overwritten either way
            EXPECT_EQ(kivo_pass::passExptected(static_cast<uint8_t>(count),
                                               static_cast<uint8_t>(position), pattern),
                      performed);
            EXPECT_EQ(pattern, performed ? position : 99);
            // The table is flat, with 35 entries per pass count. Count 12, position 16 is at 11 *
            // 35 + 16 = 401 and holds 16; position 15, just before it, holds 99.
            EXPECT_EQ(kivo_pass::plan[(count - 1) * 35 + position], performed ? position : 99);
        }
    }
    EXPECT_TRUE(capture.records().empty());
}

// Checks the table against its own rules, without the expected ranges: an entry is either 99 or
// the number of its column, and a row has as many used entries as its pass count. For count 3
// these are columns 4, 5 and 34.
TEST(KivoPass, TableInvariants) {
    for (int count = 1; count <= 35; ++count) {
        SCOPED_TRACE(count);
        int used = 0;
        for (int column = 0; column < 35; ++column) {
            const uint8_t entry = kivo_pass::plan[(count - 1) * 35 + column];
            EXPECT_TRUE(entry == 99 || entry <= 34) << "column " << column;
            if (entry != 99) {
                ++used;
                EXPECT_EQ(entry, column);
            }
        }
        EXPECT_EQ(used, count);
    }
}

// Spot checks where the plan is easily misread: count 1 performs only position 0, count 3 skips 0
// and begins at 4, and count 34 leaves out 27 alone.
TEST(KivoPass, NotablePositions) {
    const struct {
        int count;
        int position;
        bool performed;
    } cases[] = {
        {1, 0, true},   {1, 1, false},  {1, 34, false}, {3, 0, false}, {3, 4, true},
        {3, 5, true},   {3, 34, true},  {4, 4, false},  {4, 5, false}, {34, 27, false},
        {34, 26, true}, {34, 28, true}, {35, 27, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", position " << c.position);
        uint8_t pattern = 0;
        EXPECT_EQ(kivo_pass::passExptected(static_cast<uint8_t>(c.count),
                                           static_cast<uint8_t>(c.position), pattern),
                  c.performed);
        EXPECT_EQ(pattern, c.performed ? c.position : 99);
    }
}

// A valid query writes exactly four lines. The numbers must appear as decimal digits although the
// parameters are uint8_t, which a stream would otherwise print as characters.
TEST(KivoPass, TraceLinesOfAQuery) {
    const struct {
        int count;
        int position;
        std::string entry;
        std::string result;
    } cases[] = {
        {1, 5, "Entry: aPassCount (1), aPassIndex (5).", "Result: (false), aPatternIndex (99)."},
        {35, 28, "Entry: aPassCount (35), aPassIndex (28).", "Result: (true), aPatternIndex (28)."},
        {3, 0, "Entry: aPassCount (3), aPassIndex (0).", "Result: (false), aPatternIndex (99)."},
    };
    const std::string prefix = "[KIVO]kivo_pass::passExptected: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ZorCapture capture(3);
        uint8_t pattern = 0;
        kivo_pass::passExptected(static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.position),
                                 pattern);
        // The entry and result texts stand in quotes, the start and end markers do not.
        const std::vector<std::string> expected = {
            prefix + "start",
            prefix + "\"" + c.entry + "\"",
            prefix + "\"" + c.result + "\"",
            prefix + "end",
        };
        EXPECT_EQ(capture.traceTexts(), expected);
        EXPECT_TRUE(capture.reports().empty());
        for (const qxtest::Record& r : capture.records()) {
            EXPECT_EQ(r.function, "kivo_pass::passExptected");
            EXPECT_EQ(r.component, "QX");
        }
    }
}

// The query is valid, so no report can appear either and the record list must be completely empty.
TEST(KivoPass, NoTraceLineBelowLevelThree) {
    ZorCapture capture(2);
    uint8_t pattern = 0;
    kivo_pass::passExptected(35, 0, pattern);
    EXPECT_TRUE(capture.records().empty());
}

struct RangeCase {
    const char* name;
    // A plain function pointer, so only lambdas without captures fit; the rows therefore write
    // their arguments inside the lambda.
    void (*check)();
    std::vector<std::string> reports;  // texts in order; functions below
    // Runs parallel to reports and must have the same length: the loop indexes it with the
    // reports' index, and only the size of reports is checked.
    std::vector<std::string> functions;
};

TEST(KivoPass, RangeChecksReportWithTheirValues) {
    // The message gives lower limit, value and upper limit in a fixed form, so the printed
    // relation is false for the reported value, as in "(1) <= (0) <= (35)".
    const std::string count =
        "[KIVO]kivo_pass::countRangeCheck: \"ERROR range violation in pass count: ";
    const std::string index =
        "[KIVO]kivo_pass::indexRangeCheck: \"ERROR range violation in pass index: ";
    const RangeCase cases[] = {
        {"count 0",
         [] { kivo_pass::countRangeCheck(0); },
         {count + "(1) <= (0) <= (35)\""},
         {"kivo_pass::countRangeCheck"}},
        {"count 36",
         [] { kivo_pass::countRangeCheck(36); },
         {count + "(1) <= (36) <= (35)\""},
         {"kivo_pass::countRangeCheck"}},
        {"count 255",
         [] { kivo_pass::countRangeCheck(255); },
         {count + "(1) <= (255) <= (35)\""},
         {"kivo_pass::countRangeCheck"}},
        {"count 1", [] { kivo_pass::countRangeCheck(1); }, {}, {}},
        {"count 35", [] { kivo_pass::countRangeCheck(35); }, {}, {}},
        {"index 35",
         [] { kivo_pass::indexRangeCheck(35); },
         {index + "(0) <= (35) <= (34)\""},
         {"kivo_pass::indexRangeCheck"}},
        {"index 255",
         [] { kivo_pass::indexRangeCheck(255); },
         {index + "(0) <= (255) <= (34)\""},
         {"kivo_pass::indexRangeCheck"}},
        {"index 0", [] { kivo_pass::indexRangeCheck(0); }, {}, {}},
        {"index 34", [] { kivo_pass::indexRangeCheck(34); }, {}, {}},
        {"query with count 34, index 34",
         [] {
             // Both arguments are in range, so the query has to stay silent.
             uint8_t p = 0;
             kivo_pass::passExptected(34, 34, p);
         },
         {},
         {}},
        {"query with count 0 and index 35",
         [] {
             // Both checks run even when the first has failed, and the count is reported before
             // the index.
             uint8_t p = 0;
             kivo_pass::passExptected(0, 35, p);
         },
         {count + "(1) <= (0) <= (35)\"", index + "(0) <= (35) <= (34)\""},
         {"kivo_pass::countRangeCheck", "kivo_pass::indexRangeCheck"}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports do not depend on the trace level.
        ZorCapture capture(0);
        c.check();
        const std::vector<qxtest::Record> reports = capture.reports();
        // Ends the test on a mismatch, as the loop below reads c.reports at the same indexes.
        ASSERT_EQ(reports.size(), c.reports.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].text, c.reports[i]);
            EXPECT_EQ(reports[i].function, c.functions[i]);
            // Severity 5 sets these apart from the disk check's reports, which use the same code
            // 11504 with severity 1.
            EXPECT_EQ(reports[i].severity, 5);
            EXPECT_EQ(reports[i].code, 11504);
            EXPECT_EQ(reports[i].component, "QX");
        }
        EXPECT_TRUE(capture.traces().empty());
    }
}

// Out-of-range arguments must not reach the table. Count 1 with position 35 would compute index
// 35, which is the first entry of count 2 and marked as performed, yet the answer here has to be
// false.
TEST(KivoPass, OutOfRangeQueryAnswersNotPerformed) {
    const struct {
        int count;
        int position;
        size_t reports;
    } cases[] = {
        {0, 0, 1}, {36, 0, 1}, {255, 34, 1}, {1, 35, 1}, {35, 35, 1}, {35, 255, 1}, {0, 200, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", position " << c.position);
        ZorCapture capture(3);
        // 7 is a valid pattern number, so leaving it in place would look like a real answer; it
        // must become 99.
        uint8_t pattern = 7;
        EXPECT_FALSE(kivo_pass::passExptected(static_cast<uint8_t>(c.count),
                                              static_cast<uint8_t>(c.position), pattern));
        EXPECT_EQ(pattern, 99);
        EXPECT_EQ(capture.reports().size(), c.reports);
        // The reports come between the query's entry line and its result line.
        const std::vector<qxtest::Record>& records = capture.records();
        // Four trace lines plus the reports. With two reports the order is start, entry, report,
        // report, result, end: six records, with the reports at 2 and 3.
        ASSERT_EQ(records.size(), 4 + c.reports);
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].kind, i >= 2 && i < 2 + c.reports ? ZOR_KIND_SDS : ZOR_KIND_TRC);
        // The result line directly follows the last report: index 3 after one report, index 4
        // after two.
        EXPECT_EQ(records[2 + c.reports].text,
                  "[KIVO]kivo_pass::passExptected: \"Result: (false), aPatternIndex (99).\"");
    }
}

}  // namespace
