// Result texts and the exported kivo_toString.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kivo_main.h"
#include "test_support.h"

namespace {

using qxtest::ZorCapture;

// Checks the texts handed out for result values and bools, and the records made on the way. The
// tests of texts install a ZorCapture before the call, so what it holds belongs to that call: a
// known value must leave it empty, an unknown one must leave one report and give a null pointer.
// The assignments are checked only for the object they return.
TEST(KivoToString, ResultTextsAreConstantAndMakeNoRecord) {
    const struct {
        kivo_result value;
        const char* text;
    } cases[] = {
        {KIVO_RESULT_OK, "KIVO_RESULT_OK"},
        {KIVO_RESULT_ERROR, "KIVO_RESULT_ERROR"},
        {KIVO_RESULT_RESERVED, "KIVO_RESULT_RESERVED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ZorCapture capture(3);
        const char* first = kivo_toString::enumToString(c.value);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, c.text);
        // Trace lines keep the pointer, so it must stay the same text for the module's life.
        EXPECT_EQ(kivo_toString::enumToString(c.value), first);
        EXPECT_TRUE(capture.records().empty());
    }
}

TEST(KivoToString, UnknownResultGivesNullAndOneRangeReport) {
    const struct {
        // Held as int because neither 3 nor -1 is a known result; the cast comes only at the call.
        int value;
        const char* text;
    } cases[] = {
        {3, "KIVO_ROSE_CLASSOP Unknown kivo_result type value (3)."},
        {-1, "KIVO_ROSE_CLASSOP Unknown kivo_result type value (-1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Reports are made whatever the trace level, and make no trace line of their own.
        for (int level : {0, 3}) {
            SCOPED_TRACE(level);
            // A fresh capture for each level keeps the count at one: two values at two levels make
            // four reports, each in its own capture.
            ZorCapture capture(level);
            EXPECT_EQ(kivo_toString::enumToString(static_cast<kivo_result>(c.value)), nullptr);
            ASSERT_EQ(capture.records().size(), 1u);
            const qxtest::Record& r = capture.records()[0];
            EXPECT_EQ(r.kind, ZOR_KIND_SDS);
            EXPECT_EQ(r.severity, 5);
            EXPECT_EQ(r.code, 11504);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.function, "kivo_toString::enumToString");
            EXPECT_EQ(r.component, "QX");
        }
    }
}

TEST(KivoToString, BoolTextsMakeNoRecord) {
    ZorCapture capture(3);
    EXPECT_STREQ(kivo_toString::enumToString(true), "true");
    EXPECT_STREQ(kivo_toString::enumToString(false), "false");
    // Compares pointers, not characters: repeated calls must hand out the same storage.
    EXPECT_EQ(kivo_toString::enumToString(true), kivo_toString::enumToString(true));
    EXPECT_TRUE(capture.records().empty());
}

TEST(KivoToString, AssignmentsReturnTheLeftHandObject) {
    kivo_toString left;
    kivo_toString right;
    EXPECT_EQ(&(left = right), &left);
    EXPECT_EQ(&(left = std::move(right)), &left);
    EXPECT_EQ(&(left = kivo_toString()), &left);
}

}  // namespace
