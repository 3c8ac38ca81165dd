/*
 * Converts UTF-16 words to the ANSI code page and back, giving up where the round trip would
 * change the text. ansiArguments hands its words one by one to exactAnsi, which encodes a word,
 * decodes the bytes again through wideFromAnsi and compares the two. For messages, shownWide runs
 * exactAnsi on single characters and escapes those that fail. No state is kept between calls.
 */
#include "tool_arguments.h"

#include <windows.h>

#include <cstdio>

namespace qxtool {

namespace {

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A high surrogate directly followed by a low one is skipped as a pair: D83D DE00 gives false,
// while D83D alone or DE00 D83D gives true.
bool hasLoneSurrogate(const std::wstring& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> exactAnsi(const std::wstring& wide) {
    // The conversion call fails on a length of 0, so an empty word must be answered before it.
    if (wide.empty()) return std::string();
    if (hasLoneSurrogate(wide)) return std::nullopt;
    const UINT codePage = GetACP();
    // UTF-8 holds every character, and the two checks below are refused for it.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // With a null pointer here usedDefault stays FALSE, so for UTF-8 the size and the round trip
    // decide.
    BOOL* usedDefaultFlag = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(wide.size());
    // The first call only measures; as the length is explicit, no terminating zero is counted.
    const int size =
        WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), size, nullptr,
                            usedDefaultFlag) != size ||
        usedDefault)
        return std::nullopt;
    // A code page may map a character to bytes that read back as another one.
    const std::optional<std::wstring> back = wideFromAnsi(text);
    if (!back || *back != wide) return std::nullopt;
    return text;
}

std::optional<std::wstring> wideFromAnsi(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int size =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) !=
        size)
        return std::nullopt;
    return wide;
}

std::string shownWide(const std::wstring& wide) {
    std::string shown;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A pair stays together, since either half alone would be refused by exactAnsi.
        const std::size_t units =
            isHighSurrogate(wide[i]) && i + 1 < wide.size() && isLowSurrogate(wide[i + 1]) ? 2 : 1;
        const std::wstring character = wide.substr(i, units);
        const std::optional<std::string> exact =
            wide[i] >= 0x20 && wide[i] != 0x7F ? exactAnsi(character) : std::nullopt;
        if (exact) {
            shown += *exact;
        } else {
            for (wchar_t unit : character) {
                // Six characters and the closing zero take 7 of the 8 bytes.
                char escape[8];
                (void)std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
                shown += escape;
            }
        }
        i += units - 1;
    }
    return shown;
}

bool ansiArguments(int argc, wchar_t** argv, std::vector<std::string>& words,
                   std::string& refusal) {
    words.clear();
    for (int i = 0; i < argc; ++i) {
        const std::wstring word = argv[i];
        const std::optional<std::string> exact = exactAnsi(word);
        // The program's own name is only shown.
        if (!exact && i == 0) {
            words.push_back(shownWide(word));
            continue;
        }
        if (!exact) {
            refusal = "'" + shownWide(word) + "' cannot be passed on exactly: the ANSI code page " +
                      std::to_string(GetACP()) +
                      " has no exact form for what is shown as \\uXXXX, and Windows would turn "
                      "it into another name; nothing was touched";
            // Here `words` still holds the words converted before the refused one.
            return false;
        }
        words.push_back(*exact);
    }
    return true;
}

}  // namespace qxtool
