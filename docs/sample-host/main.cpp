// A host of qx.core: shreds one file in both phases, as a host service would.
//
//     sample_host FILE [PASSES]
//
// The module's order: getUniqueInstance first (it fills the pattern lines), start (it looks for
// a test window), shredFile for each phase, stop, deleteUniqueInstance.
//
// The module opens the 8-bit name it is given, in the process's ANSI code page, as it is. On
// Windows a host must therefore not take main()'s argv, which Windows fills with "best fit"
// look-alikes (a full-width "ｒ.txt" becomes the plain "r.txt", another file). This one reads
// its words as typed (wmain), converts them exactly (its manifest makes the code page UTF-8 on
// Windows 10 1903 and later, which holds every name) and refuses a name that Win32 would rewrite
// before opening it. Such a file is named in the \\?\ form, which Win32 passes on as it is.
#include <kivo_main.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <cwctype>
#endif

namespace {

int usage(const char* why) {
    (void)std::fprintf(stderr, "sample_host: %s\n", why);
    return 2;
}

int shred(const char* file, const char* passText) {
    unsigned long passes = 3;
    char* end = nullptr;
    if (passText != nullptr) passes = std::strtoul(passText, &end, 10);
    if (passes < 1 || passes > 35 || (end != nullptr && (end == passText || *end != '\0')))
        return usage("PASSES is 1 to 35");
    kivo_main& module = kivo_main::getUniqueInstance();
    module.start();
    kivo_result result = module.shredFile(file, static_cast<unsigned int>(passes), QXPASS_FIRST);
    std::printf("%s: first phase: %s\n", file, kivo_toString::enumToString(result));
    if (result == KIVO_RESULT_OK) {
        result = module.shredFile(file, static_cast<unsigned int>(passes), QXPASS_REMAINING);
        std::printf("%s: remaining passes: %s\n", file, kivo_toString::enumToString(result));
    }
    module.stop();
    kivo_main::deleteUniqueInstance();
    return result == KIVO_RESULT_OK ? 0 : 1;
}

#if defined(_WIN32)

// `word` in the ANSI code page; "" when a character of it has no exact form there.
std::string exactAnsi(const std::wstring& word) {
    const UINT page = GetACP();
    const bool utf8 = page == CP_UTF8;  // holds every character; a lone surrogate fails
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* lossyFlag = utf8 ? nullptr : &lossy;  // not allowed for UTF-8
    const int size =
        WideCharToMultiByte(page, flags, word.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(page, flags, word.c_str(), -1, &text[0], size, nullptr, lossyFlag) !=
            size ||
        lossy)
        return "";
    text.resize(static_cast<std::size_t>(size) - 1);  // without the terminating zero
    // Some code pages map a character to bytes that read back as another one.
    std::wstring back(word.size() + 1, L'\0');
    const int units = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.c_str(), -1, &back[0],
                                          static_cast<int>(back.size()));
    if (units != static_cast<int>(back.size()) || back.compare(0, word.size(), word) != 0)
        return "";
    return text;
}

bool startsWith(const std::wstring& text, const wchar_t* start) {
    return text.compare(0, std::wcslen(start), start) == 0;
}

// Whether Win32 takes the last part of a name for a device: CON, PRN, AUX, NUL, COM0-9 and
// LPT0-9 (superscript digits too), with any extension and spaces before it, in any case.
bool isDevice(const std::wstring& part) {
    std::wstring base = part.substr(0, part.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$")
        return true;
    const bool port = base.size() == 4 && (startsWith(base, L"COM") || startsWith(base, L"LPT"));
    const wchar_t digit = port ? base[3] : L'x';
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Why Win32 would not open the file `name` seems to name; nullptr when it would.
const char* refusal(const std::wstring& name) {
    if (startsWith(name, L"\\\\.\\") || startsWith(name, L"\\??\\"))
        return "names a device, not a file";
    if (startsWith(name, L"\\\\?\\")) {  // passed on as it is: only files on a drive or share
        const bool drive = name.size() > 7 && name[5] == L':' && name[6] == L'\\';
        return drive || startsWith(name, L"\\\\?\\UNC\\")
                   ? nullptr
                   : "names a device or a volume, not a file";
    }
    std::size_t begin = name.size() >= 2 && name[1] == L':' ? 2 : 0;  // after "C:"
    for (;;) {
        const std::size_t end = name.find_first_of(L"\\/", begin);
        const std::wstring part = name.substr(begin, end == std::wstring::npos ? end : end - begin);
        if (!part.empty() && part != L"." && part != L".." &&
            (part.back() == L'.' || part.back() == L' '))
            return "Windows drops the dots and spaces at the end of a name's parts and would open "
                   "another file; give it as \\\\?\\C:\\folder\\name";
        if (end == std::wstring::npos)
            return isDevice(part) ? "Windows takes the name for a device; give the file as "
                                    "\\\\?\\C:\\folder\\name"
                                  : nullptr;
        begin = end + 1;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) return usage("usage: sample_host FILE [PASSES]");
    std::string words[2];
    for (int i = 1; i < argc; ++i) {
        words[i - 1] = exactAnsi(argv[i]);
        if (words[i - 1].empty())
            return usage("a word has no exact form in the ANSI code page; nothing was touched");
    }
    if (const char* why = refusal(argv[1])) {
        (void)std::fprintf(stderr, "sample_host: %s: %s; nothing was touched\n", words[0].c_str(),
                           why);
        return 2;
    }
    return shred(words[0].c_str(), argc == 3 ? words[1].c_str() : nullptr);
}

#else

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage("usage: sample_host FILE [PASSES]");
    return shred(argv[1], argc == 3 ? argv[2] : nullptr);
}

#endif
