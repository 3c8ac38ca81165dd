#include "windows_names.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "os.h"
#include "tool_arguments.h"

namespace qxshred {

namespace {

const wchar_t kVerbatim[] = L"\\\\?\\";

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool startsWith(const std::wstring& text, const std::wstring& start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != start[i]) return false;
    }
    return true;
}

std::string shown(const std::wstring& wide) { return qxtool::shownWide(wide); }

// The device Win32 opens for the last part of a name, or "": it compares what comes before the
// first dot (or a stream's colon), without the spaces at its end, whatever the case. COM and LPT
// take the superscript digits too.
std::wstring deviceNamed(const std::wstring& part) {
    std::wstring base = part.substr(0, part.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (base == device) return base;
    if (base.size() == 4 && (startsWith(base, L"COM") || startsWith(base, L"LPT"))) {
        const wchar_t digit = base[3];
        if ((digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3)
            return base;
    }
    return L"";
}

std::optional<std::wstring> fullPathOf(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return std::nullopt;
    full.resize(length);
    return full;
}

// The \\?\ form of a full path, which Win32 passes on as it is.
std::wstring verbatimForm(const std::wstring& full) {
    if (full.size() > 2 && isSeparator(full[0]) && isSeparator(full[1]))
        return std::wstring(kVerbatim) + L"UNC\\" + full.substr(2);
    return kVerbatim + full;
}

// The \\?\ form that names `path` exactly when only its last part would be rewritten; the folder
// is made absolute by Win32, the last part kept as typed.
std::optional<std::wstring> exactForm(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? L"." : path.substr(0, cut + 1);
    std::wstring last = cut == std::wstring::npos ? path : path.substr(cut + 1);
    if (cut == std::wstring::npos && path.size() >= 2 && path[1] == L':') {  // "C:name"
        folder = path.substr(0, 2);
        last = path.substr(2);
    }
    std::optional<std::wstring> full = fullPathOf(folder);
    if (!full || full->empty()) return std::nullopt;
    if (!isSeparator(full->back())) *full += L'\\';
    return verbatimForm(*full + last);
}

std::string giveExactly(const std::wstring& path) {
    const std::optional<std::wstring> exact = exactForm(path);
    return exact ? "give '" + shown(*exact) + "'"
                 : std::string("give its full name in the \\\\?\\ form (\\\\?\\C:\\folder\\name)");
}

// Why Win32 would open something else than the file `path` names, or "".
std::string rewrittenName(const std::wstring& path) {
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = begin;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::wstring part = path.substr(begin, end - begin);
        const bool last = end >= path.size();
        if (!part.empty() && part != L"." && part != L".." &&
            (part.back() == L'.' || part.back() == L' ')) {
            if (!last)
                return "the folder '" + shown(part) +
                       "' ends in a dot or a space, which Windows drops, so another folder "
                       "would be used; give the full name in the \\\\?\\ form, each folder "
                       "named exactly (\\\\?\\C:\\folder\\name)";
            const std::optional<std::wstring> opened = fullPathOf(path);
            return "Windows drops the dots and spaces at the end of a name and would open " +
                   (opened ? "'" + shown(*opened) + "'" : std::string("another file")) +
                   " instead; to name the file itself, " + giveExactly(path);
        }
        // Win32 takes a device name for the device in the last part only.
        if (last) {
            const std::wstring device = deviceNamed(part);
            if (!device.empty())
                return "Windows takes '" + shown(part) + "' for the device " + shown(device) +
                       " (in any folder, with any extension) and would open the device "
                       "instead; to name a file of that name, " +
                       giveExactly(path);
        }
        begin = end + 1;
    }
    return "";
}

// Why a \\?\ or other device-namespace name is no file on a drive, or "".
std::string namespaceRefusal(const std::wstring& path) {
    if (startsWith(path, L"\\\\.\\") || startsWith(path, L"\\??\\"))
        return "names an object of Windows' device namespace, not a file; give the file's name "
               "(in the \\\\?\\ form: \\\\?\\C:\\folder\\name)";
    if (!startsWith(path, kVerbatim)) return "";
    const std::wstring rest = path.substr(4);
    const bool drive = rest.size() > 3 && rest[1] == L':' && rest[2] == L'\\';
    const bool share = startsWith(rest, L"UNC\\") && rest.size() > 4;
    const std::size_t volumeEnd = rest.find(L"}\\");
    const bool volume = startsWith(rest, L"VOLUME{") && volumeEnd != std::wstring::npos &&
                        volumeEnd + 2 < rest.size();
    if (drive || share || volume) return "";
    return "is not the name of a file on a drive (\\\\?\\C:\\..., \\\\?\\UNC\\server\\share\\... "
           "or \\\\?\\Volume{...}\\...) but of a device or a whole volume";
}

// Why what `path` opens is not a file to shred: a device, a pipe or a folder; "" also when it
// cannot be opened, which the module's own attempt reports.
std::string openedRefusal(const std::wstring& path) {
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "";
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK)
        return std::string("opens no file on a disk but ") +
               (type == FILE_TYPE_CHAR   ? "a character device (such as NUL or a console)"
                : type == FILE_TYPE_PIPE ? "a pipe"
                                         : "a device") +
               ", which cannot be shredded";
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "is a folder: name the files in it";
    return "";
}

// The module's 8-bit calls take names of fewer than MAX_PATH characters, in the \\?\ form too,
// and Win32 makes a relative name absolute before it opens it.
std::string lengthRefusal(const std::wstring& path) {
    const std::optional<std::wstring> full =
        startsWith(path, kVerbatim) ? std::optional<std::wstring>(path) : fullPathOf(path);
    const std::size_t length = full ? std::max(path.size(), full->size()) : path.size();
    if (length < MAX_PATH) return "";
    return "its name is " + std::to_string(length) + " characters long" +
           (full && full->size() > path.size() ? " with its folder" : "") +
           ", and the module's 8-bit file calls take names of at most " +
           std::to_string(MAX_PATH - 1) +
           " (MAX_PATH), in the \\\\?\\ form too; move it to a shorter path to shred it";
}

// A path as final paths are compared: Wine's lose the dots and spaces at the end of each part.
std::wstring comparable(const std::wstring& path) {
    std::wstring result;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(L'\\', begin);
        std::wstring part = path.substr(begin, end == std::wstring::npos ? end : end - begin);
        while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
        result += part;
        if (end == std::wstring::npos) return result;
        result += L'\\';
        begin = end + 1;
    }
}

bool samePath(const std::wstring& one, const std::wstring& other) {
    const std::wstring a = comparable(one);
    const std::wstring b = comparable(other);
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Why the open `handle` is not the entry `name` of the folder whose final path is `folder`; "".
std::string entryRefusal(HANDLE handle, const std::wstring& folder, const std::wstring& name) {
    const std::wstring reached = windowsFinalPath(handle);
    if (reached.empty() || folder.empty()) return "";
    const std::wstring entry = folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
    if (samePath(reached, entry)) return "";
    return "leads to '" + shown(reached) + "' (a symbolic link?), not to a file of its own name";
}

std::optional<std::wstring> decodeUtf8(const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    const int length = static_cast<int>(bytes.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(),
                            size) != size)
        return std::nullopt;
    return wide;
}

std::optional<std::wstring> decodeUtf16(const std::string& bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::wstring wide;
    wide.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(bytes[i]);
        const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
        wide += static_cast<wchar_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    return wide;
}

}  // namespace

std::string os::windowsNameRefusal(const std::string& path) {
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    if (!wide) return "is not valid text in the ANSI code page " + std::to_string(GetACP());
    std::string refusal = namespaceRefusal(*wide);
    if (refusal.empty()) refusal = lengthRefusal(*wide);
    if (refusal.empty() && !startsWith(*wide, kVerbatim)) refusal = rewrittenName(*wide);
    if (refusal.empty()) refusal = openedRefusal(*wide);
    return refusal;
}

std::string os::windowsOutputNameRefusal(const std::string& path) {
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    if (!wide) return "is not valid text in the ANSI code page " + std::to_string(GetACP());
    // A device named as itself ("NUL", "CON") is what the page is meant to go to.
    const bool bareDevice = !wide->empty() && deviceNamed(*wide).size() == wide->size();
    if (bareDevice || startsWith(*wide, kVerbatim) || startsWith(*wide, L"\\\\.\\")) return "";
    return rewrittenName(*wide);
}

std::string os::windowsFolderNameRefusal(const std::string& path) {
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    if (!wide) return "is not valid text in the ANSI code page " + std::to_string(GetACP());
    std::string refusal = namespaceRefusal(*wide);
    if (refusal.empty() && !startsWith(*wide, kVerbatim)) refusal = rewrittenName(*wide);
    return refusal;
}

bool decodeWindowsFileList(const std::string& text, char separator, std::vector<std::string>& names,
                           std::string& error) {
    std::optional<std::wstring> wide;
    const char* encoding = "UTF-8";
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        wide = decodeUtf8(text.substr(3));
    } else if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
        encoding = "UTF-16";
        wide = decodeUtf16(text.substr(2), text[0] == '\xFE');
    } else {
        wide = decodeUtf8(text);
    }
    if (!wide) {
        error = std::string("is not valid ") + encoding +
                " (a list is UTF-8, with or without a byte order mark, or UTF-16 with one)";
        return false;
    }
    std::size_t begin = 0;
    std::size_t number = 0;
    const wchar_t end = separator == '\n' ? L'\n' : L'\0';
    while (begin < wide->size()) {
        std::size_t stop = wide->find(end, begin);
        if (stop == std::wstring::npos) stop = wide->size();
        ++number;
        std::wstring name = wide->substr(begin, stop - begin);
        begin = stop + 1;
        // Windows tools end lines with CR LF; no Windows name holds a CR.
        if (separator == '\n' && !name.empty() && name.back() == L'\r') name.pop_back();
        if (name.empty()) continue;
        // A UTF-16 list's bytes hold NULs, so only its decoded names show one in a line.
        if (name.find(L'\0') != std::wstring::npos) {
            error = "line " + std::to_string(number) +
                    " holds a NUL, which ends a name before its end: no name can hold one";
            return false;
        }
        const std::optional<std::string> exact = qxtool::exactAnsi(name);
        if (!exact) {
            error = "name " + std::to_string(number) + ", '" + shown(name) +
                    "', cannot be passed on exactly: the ANSI code page " +
                    std::to_string(GetACP()) + " has no exact form for what is shown as \\uXXXX";
            return false;
        }
        names.push_back(*exact);
    }
    return true;
}

std::string windowsAbsolutePath(const std::string& path) {
    if (path.compare(0, 4, "\\\\?\\") == 0) return path;
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    if (!wide) return path;
    const std::optional<std::wstring> full = fullPathOf(*wide);
    if (!full) return path;
    return qxtool::exactAnsi(*full).value_or(path);
}

std::optional<std::wstring> windowsVerbatimPath(const std::wstring& path) {
    if (startsWith(path, kVerbatim)) return path;
    // Made absolute as Win32 would, by the working folder (of the drive named), but
    // GetFullPathNameW would also drop the dots and spaces at the end of each part.
    const bool drive = path.size() >= 2 && path[1] == L':';
    const bool rooted = !path.empty() && isSeparator(path[0]);
    const bool share = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    std::wstring absolute = path;
    if (drive && (path.size() == 2 || !isSeparator(path[2]))) {  // "C:name"
        const std::optional<std::wstring> folder = fullPathOf(path.substr(0, 2));
        if (!folder) return std::nullopt;
        absolute = *folder + L"\\" + path.substr(2);
    } else if (!drive && !rooted) {  // "name"
        const std::optional<std::wstring> folder = fullPathOf(L".");
        if (!folder) return std::nullopt;
        absolute = *folder + L"\\" + path;
    } else if (rooted && !share) {  // "\name", on the working folder's drive
        const std::optional<std::wstring> root = fullPathOf(L"\\");
        if (!root || root->size() < 2 || (*root)[1] != L':') return std::nullopt;
        absolute = root->substr(0, 2) + path;
    }
    const bool onShare = isSeparator(absolute[0]);
    std::vector<std::wstring> parts;
    std::size_t begin = 2;  // after "\\" or "C:"
    while (begin <= absolute.size()) {
        std::size_t end = begin;
        while (end < absolute.size() && !isSeparator(absolute[end])) ++end;
        const std::wstring part = absolute.substr(begin, end - begin);
        // A share's server and share name stay, as Win32 keeps them.
        const std::size_t kept = onShare ? 2 : 0;
        if (part == L"..") {
            if (parts.size() > kept) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::wstring verbatim =
        onShare ? std::wstring(kVerbatim) + L"UNC" : kVerbatim + absolute.substr(0, 2);
    for (const std::wstring& part : parts) verbatim += L"\\" + part;
    if (parts.empty()) verbatim += L"\\";
    return verbatim;
}

std::string windowsExactName(const std::string& path) {
    if (path.compare(0, 4, "\\\\?\\") == 0) return path;
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    if (!wide || rewrittenName(*wide).empty()) return path;
    const std::optional<std::wstring> verbatim = windowsVerbatimPath(*wide);
    const std::optional<std::string> exact = verbatim ? qxtool::exactAnsi(*verbatim) : std::nullopt;
    return exact.value_or(path);
}

std::wstring windowsFinalPath(void* handle) {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), MAX_PATH, flags);
    if (length >= MAX_PATH) {  // the size it needs, with the terminating zero
        path.resize(length);
        length = GetFinalPathNameByHandleW(handle, path.data(), length, flags);
    }
    if (length == 0 || length >= path.size()) return L"";
    path.resize(length);
    if (startsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (startsWith(path, kVerbatim)) return path.substr(4);
    return path;
}

std::string windowsEntryRefusal(void* handle, const std::wstring& folder,
                                const std::wstring& name) {
    return entryRefusal(handle, folder, name);
}

std::string windowsLeadsElsewhere(void* handle, const std::string& path) {
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    if (!wide) return "";
    const std::optional<std::wstring> full =
        startsWith(*wide, kVerbatim) ? wide : fullPathOf(*wide);
    const std::size_t cut = full ? full->find_last_of(L"\\/") : std::wstring::npos;
    if (cut == std::wstring::npos) return "";
    std::wstring folder = full->substr(0, cut);
    if (folder.empty() || folder.back() == L':') folder += L'\\';  // a drive's root
    // The entry's name as its folder lists it: a short name typed, or another case, is the same.
    std::wstring name = full->substr(cut + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(full->c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        name = found.cFileName;
        FindClose(search);
    }
    HANDLE held = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) return "";
    const std::wstring folderFinal = windowsFinalPath(held);
    CloseHandle(held);
    return entryRefusal(handle, folderFinal, name);
}

std::string windowsErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    const std::string number = "Windows error " + std::to_string(code);
    return text.empty() ? number : shown(text) + " (" + number + ")";
}

}  // namespace qxshred
