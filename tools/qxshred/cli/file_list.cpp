#include "file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os.h"

namespace qxshred {

namespace {

const char* const kConvertHint = "convert it to UTF-8 (iconv -f UTF-16 -t UTF-8)";

bool hasUtf16ByteOrderMark(const std::string& text) {
    return text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0;
}

// NULs in at least half of the bytes of one parity, as ASCII names in UTF-16 have. A list ended
// by NULs has them between names instead (names one letter long put one in every other byte), so
// it must also hold a whole UTF-16 NUL (two NUL bytes at an even offset), which such a list makes
// only around an empty name.
bool looksLikeUtf16(const std::string& text, char separator) {
    const std::size_t units = text.size() / 2;
    if (units == 0) return false;
    std::size_t nuls[2] = {0, 0};
    bool emptyUnit = false;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        nuls[0] += text[i] == '\0';
        nuls[1] += text[i + 1] == '\0';
        emptyUnit = emptyUnit || (text[i] == '\0' && text[i + 1] == '\0');
    }
    const bool halfOfOneParity = 2 * std::max(nuls[0], nuls[1]) >= units;
    return halfOfOneParity && (separator != '\0' || emptyUnit);
}

}  // namespace

std::string listRefusal(const std::string& text, char separator, bool decodesUtf16) {
    const bool marked = hasUtf16ByteOrderMark(text);
    if (marked && decodesUtf16) return "";
    if (looksLikeUtf16(text, separator)) {
        if (marked) return std::string("is UTF-16, and names here are bytes: ") + kConvertHint;
        return std::string(
                   "looks like UTF-16 without a byte order mark (a NUL in every other "
                   "byte): ") +
               (decodesUtf16 ? "save it with one, or " : "") + kConvertHint;
    }
    if (separator != '\n') return "";
    const std::size_t nul = text.find('\0');
    if (nul == std::string::npos) return "";
    const auto line =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    return "line " + std::to_string(line) +
           " holds a NUL byte, which ends a name before its end: no name can hold one (a list "
           "ended by NULs is read with --files0-from)";
}

bool readWholeFile(const std::string& source, std::string& text, std::string& error) {
    const bool standardInput = source == "-";
    std::FILE* in = stdin;
    if (standardInput) {
        os::readStandardInputAsBytes();  // a CR before a line end belongs to the name
    } else {
        in = std::fopen(source.c_str(), "rb");
        if (in == nullptr) {
            error = std::strerror(errno);
            return false;
        }
    }
    text.clear();
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(in) != 0;
    const int code = errno;
    if (!standardInput) (void)std::fclose(in);  // read only: nothing to lose
    if (failed) error = std::strerror(code);
    return !failed;
}

bool readFileList(const std::string& source, char separator, std::vector<std::string>& files,
                  std::string& error) {
    std::string text;
    if (!readWholeFile(source, text, error)) return false;
    error = listRefusal(text, separator, os::kDecodesUtf16Lists);
    if (!error.empty()) return false;
    std::vector<std::string> paths;
    if (!os::decodeFileList(text, separator, paths, error)) return false;
    files.insert(files.end(), paths.begin(), paths.end());
    return true;
}

}  // namespace qxshred
