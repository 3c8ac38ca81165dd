// cli: what the command line takes, each a table of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "file_list.h"
#include "options.h"
#include "test_support.h"

namespace qxshred {
namespace {

using Lines = std::vector<std::string>;

// A list that would hand the module a name cut at a NUL, or one-letter names out of UTF-16, is
// refused; what a list of bytes may hold is not.
struct RefusedListCase {
    const char* name;
    std::string text;
    char separator;
    bool decodesUtf16;
    const char* refusal;  // a part of the words, or "" for a list taken
};

class ListRefusal : public ::testing::TestWithParam<RefusedListCase> {};

TEST_P(ListRefusal, RefusesNamesANulWouldCut) {
    const std::string refusal =
        listRefusal(GetParam().text, GetParam().separator, GetParam().decodesUtf16);
    if (*GetParam().refusal == '\0')
        EXPECT_EQ(refusal, "");
    else
        EXPECT_NE(refusal.find(GetParam().refusal), std::string::npos) << refusal;
}

std::string utf16le(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListRefusal,
    ::testing::Values(
        RefusedListCase{"NulInALine", std::string("a\nimportant\0.bak\n", 16), '\n', false,
                        "line 2 holds a NUL byte"},
        RefusedListCase{"NulInALineOnWindows", std::string("important\0.bak\n", 14), '\n', true,
                        "line 1 holds a NUL byte"},
        RefusedListCase{"Utf16WithoutMark", utf16le("C:\\t\\a.txt\n"), '\n', false,
                        "looks like UTF-16 without a byte order mark"},
        RefusedListCase{"Utf16WithoutMarkOnWindows", utf16le("C:\\a\n"), '\n', true,
                        "save it with one"},
        RefusedListCase{"Utf16NulEndedWithoutMark", utf16le(std::string("C:\\a\0b\0\0", 8)), '\0',
                        false, "looks like UTF-16"},
        RefusedListCase{"Utf16WithMarkWhereNamesAreBytes", "\xFF\xFE" + utf16le("a\n"), '\n', false,
                        "is UTF-16"},
        RefusedListCase{"Utf16WithMarkIsDecoded", "\xFF\xFE" + utf16le("a\n"), '\n', true, ""},
        RefusedListCase{"OneLetterNamesEndedByNuls", std::string("a\0b\0c\0", 6), '\0', false, ""},
        RefusedListCase{"NamesBeginningWithTheMark", "\xFF\xFE\nb\n", '\n', false, ""},
        RefusedListCase{"PlainLines", "a\nb c\n", '\n', false, ""}),
    [](const ::testing::TestParamInfo<RefusedListCase>& info) {
        return std::string(info.param.name);
    });

TEST(FileList, ReadsAFileAndSaysWhyOneCannotBeRead) {
    qxtest::TempDir dir;
    qxtest::writeText(dir.file("list"), std::string("x\0y\0", 4));
    std::vector<std::string> files = {"before"};
    std::string error;
    ASSERT_TRUE(readFileList(dir.file("list"), '\0', files, error)) << error;
    EXPECT_EQ(files, (Lines{"before", "x", "y"}));
    EXPECT_FALSE(readFileList(dir.file("missing"), '\n', files, error));
    EXPECT_NE(error, "");
}

// Counts are decimal digits only, within their bounds: anything a shell or a habit could make of a
// word ("+5", " 5", "0x3", "3x") is refused, never read as some other count.
TEST(Counts, PassesAndJobsTakeDecimalDigitsWithinTheirBounds) {
    const struct {
        const char* word;
        std::optional<unsigned> passes;
        std::optional<unsigned> jobs;
    } cases[] = {
        {"1", 1, 1},
        {"035", 35, 35},
        {"35", 35, 35},
        {"36", std::nullopt, 36},
        {"64", std::nullopt, 64},
        {"65", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"3x", std::nullopt, std::nullopt},
        {"0x3", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePassCount(c.word), c.passes) << "passes: '" << c.word << "'";
        EXPECT_EQ(parseJobCount(c.word), c.jobs) << "jobs: '" << c.word << "'";
    }
}

// The pause between progress lines of a log, in seconds to the tenth.
TEST(Counts, ProgressSecondsAreATenthToAnHour) {
    const struct {
        const char* word;
        std::optional<unsigned> milliseconds;
    } cases[] = {
        {"5", 5000},
        {"0.5", 500},
        {".5", 500},
        {"0.1", 100},
        {"0.10", 100},
        {"3600", 3600000},
        {"3600.0", 3600000},
        {"10.", 10000},
        {"0.05", std::nullopt},
        {"0", std::nullopt},
        {"3601", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {" 5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseProgressSeconds(c.word), c.milliseconds) << "'" << c.word << "'";
}

}  // namespace
}  // namespace qxshred
