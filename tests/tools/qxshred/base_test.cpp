// base: the text formats every library writes, each a table of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_text.h"
#include "list_text.h"
#include "printable_text.h"
#include "receipt_words.h"
#include "shown_text_cases.h"
#include "text_format.h"

namespace qxshred {
namespace {

using Lines = std::vector<std::string>;

// ---- file lists ---------------------------------------------------------------------------------

struct ListCase {
    const char* name;
    std::string text;
    char separator;
    Lines paths;
};

class FileListSplit : public ::testing::TestWithParam<ListCase> {};

TEST_P(FileListSplit, TakesEveryNameByteForByte) {
    EXPECT_EQ(splitFileList(GetParam().text, GetParam().separator), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FileListSplit,
    ::testing::Values(
        ListCase{"Lines", "a\nb c\n[d,e]\n", '\n', {"a", "b c", "[d,e]"}},
        ListCase{"LastLineWithoutEnd", "a\n-b", '\n', {"a", "-b"}},
        ListCase{"EmptyLinesNameNothing", "\n\na\n\n", '\n', {"a"}},
        ListCase{"CarriageReturnAndSpacesKept", " a \r\n", '\n', {" a \r"}},
        ListCase{"NulSeparated", std::string("a\nb\0c\0", 6), '\0', {"a\nb", "c"}},
        ListCase{"NotUtf8", std::string("\xff\xfe\n", 3), '\n', {std::string("\xff\xfe", 2)}},
        ListCase{"Nothing", "", '\n', {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(TextFormat, SizesReadAsPeopleWriteThem) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},
                 {999, "999 B"},
                 {1000, "1.0 kB"},
                 {999949, "999.9 kB"},
                 {999999, "1.0 MB"},
                 {9400000000, "9.4 GB"},
                 {1000000000000ULL, "1.0 TB"}};
    for (const auto& size : sizes) EXPECT_EQ(formatBytes(size.bytes), size.text) << size.bytes;
}

TEST(TextFormat, TimesAreSecondsBelowAMinuteThenMinutesAndHours) {
    const struct {
        double seconds;
        const char* text;
    } times[] = {{4.24, "4.2 s"},   {41.2, "41 s"},    {59.96, "1:00"},   {75.4, "1:15"},
                 {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {90061, "25:01:01"}};
    for (const auto& time : times)
        EXPECT_EQ(formatSeconds(time.seconds), time.text) << time.seconds;
}

// One formatter writes the receipts' and the journal's times: its calendar, its day boundaries
// and its fraction digits, and times before 1970 (a file's time may be anything).
TEST(TextFormat, UtcTimesAreRfc3339ToTheDigitsAsked) {
    const std::int64_t second = 1000000000;
    const struct {
        std::int64_t ns;
        unsigned digits;
        const char* text;
    } times[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1798067621LL * second, 0, "2026-12-23T23:13:41Z"},
        {1798100405LL * second + 123456789, 3, "2026-12-24T08:20:05.123Z"},
        {1798100405LL * second + 123456789, 9, "2026-12-24T08:20:05.123456789Z"},
        {1798100405LL * second + 5, 9, "2026-12-24T08:20:05.000000005Z"},
        {951782400LL * second, 0, "2000-02-29T00:00:00Z"},  // a leap day of a leap century
        {4107542399LL * second, 0, "2100-02-28T23:59:59Z"},
        {4107542400LL * second, 0, "2100-03-01T00:00:00Z"},  // 2100 has no 29 February
        {-1, 9, "1969-12-31T23:59:59.999999999Z"},
        {-86400LL * second, 0, "1969-12-31T00:00:00Z"},
        {-2208988800LL * second, 0, "1900-01-01T00:00:00Z"},
    };
    for (const auto& time : times) EXPECT_EQ(utcText(time.ns, time.digits), time.text) << time.ns;
    EXPECT_EQ(utcTimestamp().size(), 20u);
    EXPECT_EQ(utcTimestampMillis().size(), 24u);
}

// Each word reads back as the enum it was written from, and a word of another field or of a
// different case is no word of this one: a receipt with it is refused, not misread.
TEST(ReceiptWords, EachWordReadsBackAsItsEnumAndNoOtherWordDoes) {
    for (ReceiptPhase phase : {ReceiptPhase::First, ReceiptPhase::Remaining})
        EXPECT_EQ(receiptPhaseFrom(textOf(phase)), phase) << textOf(phase);
    for (FileState state : {FileState::Deleted, FileState::Kept, FileState::Untouched})
        EXPECT_EQ(fileStateFrom(textOf(state)), state) << textOf(state);
    for (PhaseResult result :
         {PhaseResult::Ok, PhaseResult::Skipped, PhaseResult::Refused, PhaseResult::CutShort})
        EXPECT_EQ(phaseResultFrom(textOf(result)), result) << textOf(result);
    for (ReadBack from : {ReadBack::Disk, ReadBack::Cache})
        EXPECT_EQ(readFromOfPass(textOf(from)), from) << textOf(from);

    for (const char* word : {"", "First", "both", "kept", "first "})
        EXPECT_EQ(receiptPhaseFrom(word), std::nullopt) << word;
    for (const char* word : {"", "Kept", "first", "gone"})
        EXPECT_EQ(fileStateFrom(word), std::nullopt) << word;
    // "none" is the verdict's word for a file not read back; a pass line never writes it.
    for (const char* word : {"", "none", "Disk", "kept"})
        EXPECT_EQ(readFromOfPass(word), std::nullopt) << word;
    for (const char* word : {"KIVO_RESULT_ERROR", "cut_short", "", "kivo_result_ok"})
        EXPECT_EQ(phaseResultFrom(word), PhaseResult::Failed) << word;
    EXPECT_STREQ(textOf(PhaseResult::Failed), "");
    EXPECT_STREQ(textOf(ReadBack::None), "none");
}

TEST(PrintablePath, ShowsNothingThatDrivesATerminalOrReordersTheLine) {
    for (const qxtest::ShownTextCase& c : qxtest::shownTextCases())
        EXPECT_EQ(printablePath(c.given), c.shown) << c.name;
}

TEST(JsonText, PathsThatAreNotUtf8AreKeptExactlyBesideAReadableForm) {
    const std::string path("/tmp/\xff\xfex", 8);
    nlohmann::json object;
    putPath(object, path);
    EXPECT_EQ(object["pathHex"], "2f746d702ffffe78");
    const nlohmann::json back = nlohmann::json::parse(jsonLine(object));
    EXPECT_EQ(back["path"], "/tmp/\xef\xbf\xbd\xef\xbf\xbdx");
    EXPECT_EQ(takePath(back), path);
    nlohmann::json plain;
    putPath(plain, "/a\tb");
    EXPECT_FALSE(plain.contains("pathHex"));
    EXPECT_EQ(takePath(plain), "/a\tb");
}

}  // namespace
}  // namespace qxshred
