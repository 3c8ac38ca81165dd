#include "error_text.h"

#include <cstdint>

#include "kivo_error_text.h"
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
            return "permission denied";
        case 19:
            return "read-only file system";
        case 21:
            return "the drive is not ready";
        case 32:
            return "in use by another program";
        case 33:
            return "part of the file is locked by another program";
        case 39:
        case 112:
            return "no space left on the device";
        case 223:  // beyond the file size limit (ulimit -f)
            return "file too large (beyond the file size limit)";
        case 123:
            return "the name is not valid";
        case 206:
            return "the name is too long";
        case 1006:  // refused by the guard of the file checked
            return "the file changed after it was checked";
        default:
            return "";
    }
}

// The system's own text for `error`, without the code, which follows anyway; "" when it has none.
std::string systemWords(long error) {
    const std::string system = os::systemErrorText(error);
    const std::size_t code = system.rfind(" (Windows error ");
    return code != std::string::npos && code > 0 ? system.substr(0, code) : std::string();
}

// The system's own text for a code we have no words of our own for.
std::string wordsOrSystemText(long error) {
    std::string words = wordsFor(error);
    if (!words.empty()) return words;
    words = systemWords(error);
    return words.empty() ? "the system refused" : words;
}

}  // namespace

std::string describeModuleReport(int code, const std::string& text) {
    const std::string report = "report " + std::to_string(code);
    kivo_error_text::Parts parts;
    if (!kivo_error_text::parse(text, parts)) return text + " (" + report + ")";
    // The code as Windows gives it, unsigned, though the text shows it signed.
    const unsigned long error = static_cast<std::uint32_t>(parts.code);
    std::string words = os::kSystemWordsFirst ? systemWords(static_cast<long>(error)) : "";
    if (words.empty()) words = wordsOrSystemText(static_cast<long>(error));
    return words + " (Windows error " + std::to_string(error) + ", " + report + ": " + text + ")";
}

std::string reportWords(int code, const std::string& text) {
    kivo_error_text::Parts parts;
    if (!kivo_error_text::parse(text, parts))
        return text + " (report " + std::to_string(code) + ")";
    return wordsOrSystemText(static_cast<long>(static_cast<std::uint32_t>(parts.code)));
}

}  // namespace qxshred
