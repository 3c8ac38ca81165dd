// The error message text of a failed system call, as the module composes it and as a host reads
// it back: "On Drive (<class>) Windows function (<label>) failed: error code (<code>)."
//
// Plain C++ with no module dependencies: the module builds the text from these pieces, and the
// tools include this header to take a text apart again.
#ifndef QX_CORE_KIVO_ERROR_TEXT_H
#define QX_CORE_KIVO_ERROR_TEXT_H

#include <cstdint>
#include <string>

namespace kivo_error_text {

constexpr const char kDrive[] = "On Drive (";
constexpr const char kFunction[] = ") Windows function (";
constexpr const char kCode[] = ") failed: error code (";
constexpr const char kEnd[] = ").";

struct Parts {
    std::int32_t driveClass = 0;
    std::string label;  // "CreateFile", "WriteFile (count check)", ...
    std::int32_t code = 0;
};

namespace detail {

// A signed decimal of at most 32 bits at `text[at]`, as the module writes it (no leading zeros,
// no sign but '-'); advances `at`. False for anything else.
inline bool readDecimal(const std::string& text, std::size_t& at, std::int32_t& value) {
    const bool negative = at < text.size() && text[at] == '-';
    std::size_t i = at + (negative ? 1 : 0);
    const std::size_t first = i;
    std::int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 11)
        magnitude = magnitude * 10 + (text[i++] - '0');
    if (i == first || (text[first] == '0' && i - first > 1)) return false;
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<std::int32_t>(signedValue);
    at = i;
    return true;
}

inline bool readPiece(const std::string& text, std::size_t& at, const char* piece) {
    const std::string wanted(piece);
    if (text.compare(at, wanted.size(), wanted) != 0) return false;
    at += wanted.size();
    return true;
}

}  // namespace detail

// The parts of a text composed as above; false when `text` is not one of those texts.
inline bool parse(const std::string& text, Parts& parts) {
    std::size_t at = 0;
    if (!detail::readPiece(text, at, kDrive) || !detail::readDecimal(text, at, parts.driveClass) ||
        !detail::readPiece(text, at, kFunction))
        return false;
    // The label may hold parentheses of its own ("WriteFile (count check)"): it ends at the last
    // code piece.
    const std::size_t code = text.rfind(kCode);
    if (code == std::string::npos || code < at) return false;
    parts.label = text.substr(at, code - at);
    at = code + std::string(kCode).size();
    return detail::readDecimal(text, at, parts.code) && detail::readPiece(text, at, kEnd) &&
           at == text.size();
}

}  // namespace kivo_error_text

#endif  // QX_CORE_KIVO_ERROR_TEXT_H
