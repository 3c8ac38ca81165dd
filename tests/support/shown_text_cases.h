// Names chosen to drive a terminal or reorder a line, and how a line meant for a person shows
// them. qxshred's lines, its certificate's text and ulm.zor's log fields escape the same bytes the
// same way, so all are tested against this one table (which holds no markup characters, so that
// the certificate shows it unchanged).
#ifndef QX_TESTS_SUPPORT_SHOWN_TEXT_CASES_H
#define QX_TESTS_SUPPORT_SHOWN_TEXT_CASES_H

#include <string>
#include <vector>

namespace qxtest {

struct ShownTextCase {
    const char* name;
    std::string given;
    std::string shown;
};

inline const std::vector<ShownTextCase>& shownTextCases() {
    static const std::vector<ShownTextCase> cases = {
        {"ClearScreen", "a\x1b[2Jb", "a\\x1B[2Jb"},
        {"TitleByOsc", "\x1b]0;owned\x07.txt", "\\x1B]0;owned\\x07.txt"},
        {"C1CsiAsUtf8",
         "a\xc2\x9b"
         "2J",
         "a\\xC2\\x9B2J"},
        {"LastC1AsUtf8", "\xc2\x9f", "\\xC2\\x9F"},
        {"NoBreakSpaceAfterC1Stays", "\xc2\xa0", "\xc2\xa0"},
        {"RawC1Byte",
         "a\x9b"
         "2J",
         "a\\x9B2J"},
        {"Latin1ByteNotUtf8", "caf\xe9.txt", "caf\\xE9.txt"},
        {"SequenceCutAtTheEnd", "x\xe2\x82", "x\\xE2\\x82"},
        {"OverlongSlash", "\xc0\xaf", "\\xC0\\xAF"},
        {"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"RightToLeftOverride", "invoice\xe2\x80\xaetxt.exe", "invoice\\xE2\\x80\\xAEtxt.exe"},
        {"RightToLeftIsolate",
         "a\xe2\x81\xa7"
         "b",
         "a\\xE2\\x81\\xA7b"},
        {"RightToLeftMark", "\xe2\x80\x8f", "\\xE2\\x80\\x8F"},
        {"ArabicLetterMark", "\xd8\x9c", "\\xD8\\x9C"},
        {"NarrowNoBreakSpaceAfterTheOverridesStays", "\xe2\x80\xaf", "\xe2\x80\xaf"},
        {"DeleteAndOtherC0", std::string("\x7f\x01\x1f", 3), "\\x7F\\x01\\x1F"},
        {"TabLineEndsAndBackslash", "a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
        {"AnEscapeTypedInTheNameStaysApart", "\\x1B", "\\\\x1B"},
        {"LettersOfAnyScriptStay",
         "caf\xc3\xa9 \xd0\xb4\xd0\xbe\xd0\xbc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
         "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xd0\xb4\xd0\xbe\xd0\xbc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
         "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    };
    return cases;
}

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_SHOWN_TEXT_CASES_H
