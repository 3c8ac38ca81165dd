// Words that reach the module exactly on Windows. The module takes 8-bit names in the process's
// ANSI code page, and Windows fills main()'s argv with a "best fit" conversion, which turns a
// full-width letter, for instance, into the plain letter of another file's name. These read the
// command line as UTF-16 and convert only what converts exactly.
#ifndef QX_TOOLS_COMMON_TOOL_ARGUMENTS_H
#define QX_TOOLS_COMMON_TOOL_ARGUMENTS_H

#if defined(_WIN32)

#include <optional>
#include <string>
#include <vector>

namespace qxtool {

// `wide` in the ANSI code page, when every character has an exact form there (no default
// character, no best fit, the same text back); nothing otherwise, also for a lone surrogate.
std::optional<std::string> exactAnsi(const std::wstring& wide);

// An ANSI code page text in UTF-16; nothing when it is not valid in that code page.
std::optional<std::wstring> wideFromAnsi(const std::string& text);

// `wide` as typed, for a message: what converts exactly as itself, anything else as \uXXXX.
std::string shownWide(const std::wstring& wide);

// The words of wmain's argv (the program's name first, only shown) in the ANSI code page. False,
// with a message that names the word in `refusal`, when one of them does not convert exactly.
bool ansiArguments(int argc, wchar_t** argv, std::vector<std::string>& words, std::string& refusal);

}  // namespace qxtool

#endif  // _WIN32

#endif  // QX_TOOLS_COMMON_TOOL_ARGUMENTS_H
