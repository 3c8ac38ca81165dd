/*
 * Rewrites a path so that it fits on one line and can be turned back into its bytes. printablePath
 * walks the bytes once: ASCII is copied or escaped on the spot, and from 0x80 up utf8At measures
 * the character, which is then copied whole or written as hex, byte by byte. Since a backslash is
 * doubled too, an escape in the result can't be mistaken for text of the name.
 */
#include "printable_text.h"

#include <cstddef>

namespace qxshred {

namespace {

// The length of the valid UTF-8 sequence at `i`, with its code point in `code`, or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8At(const std::string& s, std::size_t i, char32_t& code) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        // After E0 a lower second byte would be an overlong form of a code point below U+0800;
        // after ED a higher one would be a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the string is never read
    // past it.
    if (i + length > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
        code = (code << 6) | (at(i + k) & 0x3Fu);
    }
    return length;
}

// C1 controls, which some terminals obey as ESC sequences, and the characters that make a
// display reorder the text around them.
bool actsOnTheDisplay(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void appendHex(std::string& shown, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xF];
}

}  // namespace

std::string printablePath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (byte >= 0x80) {
            char32_t code = 0;
            const std::size_t length = utf8At(path, i, code);
            if (length == 0) {
                // Just one byte is given up, and the next is looked at afresh: C3 followed by "A"
                // shows as \xC3A.
                appendHex(shown, byte);
                ++i;
                continue;
            }
            if (actsOnTheDisplay(code)) {
                // Every byte of the character is written: U+0085, the bytes C2 85, becomes
                // \xC2\x85.
                for (std::size_t k = i; k < i + length; ++k)
                    appendHex(shown, static_cast<unsigned char>(path[k]));
            } else {
                shown.append(path, i, length);
            }
            i += length;
            continue;
        }
        switch (byte) {
            case '\\':
                shown += "\\\\";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    appendHex(shown, byte);
                else
                    shown += static_cast<char>(byte);
        }
        ++i;
    }
    return shown;
}

}  // namespace qxshred
