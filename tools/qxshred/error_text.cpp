#include "error_text.h"

#include <cstdlib>

#include "os.h"

namespace qxshred {

namespace {

// What the common Windows error codes mean to someone who shreds a file; "" for another code.
const char* wordsFor(long error) {
    switch (error) {
        case 0:  // a write that returned fewer bytes than asked, with no error of its own
            return "a write came back short (the disk may be full)";
        case 2:
            return "no such file";
        case 3:
            return "no such folder";
        case 5:
            return "access denied";
        case 19:
            return "the medium is write-protected";
        case 21:
            return "the drive is not ready";
        case 32:
            return "the file is in use by another program";
        case 33:
            return "part of the file is locked by another program";
        case 39:
        case 112:
            return "the disk is full";
        case 123:
            return "the name is not valid";
        case 206:
            return "the name is too long";
        default:
            return "";
    }
}

// On Windows the system's own text for a code we have no words of our own for.
std::string wordsOrSystemText(long error) {
    std::string words = wordsFor(error);
    if (!words.empty()) return words;
    const std::string system = os::systemErrorText(error);
    // Without the code, which follows anyway.
    const std::size_t code = system.rfind(" (Windows error ");
    if (code != std::string::npos && code > 0) return system.substr(0, code);
    return "the system refused";
}

// The code in "... Windows function (F) failed: error code (N).", or -1 when the text is not one
// of those.
long errorCodeIn(const std::string& text) {
    static const std::string kFunction = "Windows function (";
    static const std::string kCode = "failed: error code (";
    const std::size_t function = text.find(kFunction);
    if (function == std::string::npos) return -1;
    const std::size_t code = text.find(kCode, function);
    if (code == std::string::npos) return -1;
    const char* digits = text.c_str() + code + kCode.size();
    char* end = nullptr;
    const long value = std::strtol(digits, &end, 10);
    if (end == digits || *end != ')') return -1;
    return value;
}

}  // namespace

std::string describeReport(int code, const std::string& text) {
    const std::string report = "report " + std::to_string(code);
    const long error = errorCodeIn(text);
    if (error < 0) return text + " (" + report + ")";
    return wordsOrSystemText(error) + " (Windows error " + std::to_string(error) + ", " + report +
           ": " + text + ")";
}

}  // namespace qxshred
