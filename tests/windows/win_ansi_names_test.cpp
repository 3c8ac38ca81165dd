// The exact conversion of words to the ANSI code page in a program without the UTF-8 manifest:
// Wine gives it cp1252 (GetACP() 1252), as an English Windows does, so what cp1252 cannot hold
// must be refused rather than given its best fit.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "tool_arguments.h"

namespace {

struct Word {
    const char* name;
    std::wstring wide;
    std::optional<std::string> ansi;  // nothing: refused
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const Word& w) { return out << w.name; }

class AnsiWords : public ::testing::TestWithParam<Word> {};

TEST_P(AnsiWords, ConvertExactlyOrNotAtAll) {
    if (GetACP() != 1252) GTEST_SKIP() << "the cases are cp1252's; this code page is " << GetACP();
    const Word& w = GetParam();
    EXPECT_EQ(qxtool::exactAnsi(w.wide), w.ansi);
    EXPECT_EQ(qxtool::shownWide(w.wide), w.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cp1252, AnsiWords,
    ::testing::Values(Word{"Ascii", L"C:\\w\\report.txt", std::string("C:\\w\\report.txt"),
                           "C:\\w\\report.txt"},
                      Word{"Latin", L"caf\xE9", std::string("caf\xE9"), "caf\xE9"},
                      // Best fit would give "report.txt" and "3".
                      Word{"FullWidthLetter",
                           L"\xFF52"
                           L"eport.txt",
                           std::nullopt, "\\uFF52eport.txt"},
                      Word{"FullWidthDigit", L"\xFF13", std::nullopt, "\\uFF13"},
                      Word{"Cjk", L"\x65E5\x672C.txt", std::nullopt, "\\u65E5\\u672C.txt"},
                      Word{"LoneSurrogate", L"a\xD800", std::nullopt, "a\\uD800"},
                      Word{"Empty", L"", std::string(), ""}),
    [](const ::testing::TestParamInfo<Word>& info) { return std::string(info.param.name); });

}  // namespace
