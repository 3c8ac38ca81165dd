// qxshred's system seam on Windows (see os.h): the only unit of qxshred, beside windows_names.cpp
// and the Windows halves of the file guard and the journal, that includes Windows headers.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "os.h"
#include "windows_names.h"

namespace qxshred::os {

namespace {

// Used both by examineFile, which goes by path, and by identifyOpenFile, which goes by handle, so
// an unchanged file gives the same fields either way and the two results can be compared.
FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    char serial[16];
    // Eight upper-case hex digits with leading zeros, so 0x1A2B becomes "00001A2B"; with the
    // terminator that takes 9 of the 16 bytes.
    std::snprintf(serial, sizeof serial, "%08lX",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber));
    identity.device = serial;
    identity.deviceId = info.dwVolumeSerialNumber;
    // The braces widen the high half to 64 bits before the shift; shifting a 32-bit value by 32
    // would be undefined. High 1 and low 5 give 4294967301.
    identity.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    const std::uint64_t born = (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) |
                               info.ftCreationTime.dwLowDateTime;
    // 100 ns ticks since 1601.
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
    // The subtraction is unsigned and wraps for a time before 1970; the cast makes it negative
    // again, so one tick before 1970 becomes -1, and then -100 ns.
    identity.modifiedNs = static_cast<std::int64_t>(ticks - kTicksTo1970) * 100;
    identity.bornNs = static_cast<std::int64_t>(born - kTicksTo1970) * 100;
    identity.bornIsBirth = true;
    return identity;
}

std::string errorWords(DWORD code) { return "Windows error " + std::to_string(code); }

}  // namespace

// The backup flag lets a folder be opened too, so it comes back as facts with `regular` false and
// not as a failure to open. On failure `why`, which may be null, tells whether the open or the
// query after it went wrong.
std::optional<FileFacts> examineFile(const std::string& path, Unexamined* why) {
    // No access asked beyond the attributes, so that a file the module holds can still be seen.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (why != nullptr) *why = {Unexamined::NotOpened, errorWords(GetLastError())};
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL known = GetFileInformationByHandle(file, &info);
    // Fetched before CloseHandle, which may overwrite the thread's last error. It means something
    // only when `known` is false.
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!known) {
        if (why != nullptr) *why = {Unexamined::NotRead, errorWords(code)};
        return std::nullopt;
    }
    FileFacts facts;
    facts.identity = identityOf(info);
    facts.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.links = info.nNumberOfLinks;
    // The logical size is repeated here, so comparing the two sizes shows nothing on Windows; a
    // sparse file is told by markedSparse alone.
    facts.allocated = facts.identity.size;
    facts.markedSparse = (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    return facts;
}

// The handle stays the caller's and is left open. A failed query gives nullopt without a reason.
std::optional<FileIdentity> identifyOpenFile(Handle file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info)) return std::nullopt;
    return identityOf(info);
}

std::string absolutePath(const std::string& path) { return windowsAbsolutePath(path); }

// Microsoft's gmtime_s takes the result first and the time second, the reverse of the C standard's
// function of that name.
std::tm utcParts(std::time_t when) {
    std::tm parts{};
    gmtime_s(&parts, &when);
    return parts;
}

// Windows accepts both separators, also mixed in one path. A path with neither gives npos.
std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// In keeping with this answer, the queries below about file system, extents, real path, folder
// entries and device numbers return fixed empty results without asking Windows.
bool looksAtStorage() { return false; }

std::optional<std::uint64_t> fileSystemType(const std::string&, std::string& error) {
    error = "not known on this platform";
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> extentFlags(const std::string&, std::string& error) {
    error = "not read on this platform";
    return std::nullopt;
}

std::string realPath(const std::string&) { return std::string(); }
// A folder counts as existing too. Any failure of the query gives false, not just a missing name.
bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
std::vector<std::string> folderEntries(const std::string&) { return {}; }
std::optional<std::pair<unsigned, unsigned>> deviceOf(const std::string&) { return std::nullopt; }
std::optional<std::pair<unsigned, unsigned>> blockDeviceNumbers(const std::string&) {
    return std::nullopt;
}

// For "C:\data\a.bin" this gives "C:\data\". With no separator, npos + 1 wraps round to 0 and the
// result is empty.
std::string probeFolderOf(const std::string& path, const std::string&) {
    // With its separator, or "" for the current folder.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// Lays a small hidden file in `folder`, writes over it a second time and returns the average time
// of one write in that second round. A failure to create or write it gives nullopt with the
// Windows text in `error`.
std::optional<double> secondsPerWrittenBlock(const std::string& folder, std::size_t blockSize,
                                             std::string& error) {
    // With the process id, the count keeps names apart between processes and between calls of one
    // process. CREATE_NEW fails on a name already taken, so the probe cannot overwrite a file that
    // is there.
    static unsigned serial = 0;
    // `folder` ends with its separator, or is "" for the current folder.
    const std::string name = folder + ".qxshred-probe-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++serial);
    // Written through, as the module writes; gone when closed, however qxshred ends.
    HANDLE file = CreateFileA(
        name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = windowsErrorText(GetLastError());
        return std::nullopt;
    }
    // Blocks are laid down once, then overwritten in place and timed, as a pass overwrites.
    constexpr unsigned kLaid = 16;
    // As many as were laid, so the timed round meets each laid block exactly once and never
    // extends the file.
    constexpr unsigned kTimed = 16;
    const std::vector<char> block(blockSize, 0x55);
    // Holds the first error. Once it is set, writeBlock does nothing, so a later call cannot
    // replace it.
    DWORD code = 0;
    auto writeBlock = [&](unsigned i) {
        if (code != 0) return;
        // The modulo turns the second round back to the start of the file. With blocks of 65536
        // bytes, i = 3 gives offset 196608. The multiplication is done in 64 bits whatever the
        // width of size_t.
        const std::uint64_t at = (i % kLaid) * std::uint64_t{blockSize};
        // The handle was not opened for overlapped work, so WriteFile still waits for the write
        // and only takes its offset from here. No separate seek enters the timing.
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        if (!WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, &place))
            code = GetLastError();
        else if (written != block.size())
            code = ERROR_DISK_FULL;  // a short write without an error of its own
    };
    for (unsigned i = 0; i < kLaid; ++i) writeBlock(i);
    // Started after the laying round, so the cost of growing the file is left out. The steady
    // clock does not jump when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kTimed; ++i) writeBlock(i);
    // Taken before the handle is closed, because closing also deletes the file and that must not
    // count as writing.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    CloseHandle(file);
    // Tested only after the close, so that a failed probe is removed as well.
    if (code != 0) {
        error = windowsErrorText(code);
        return std::nullopt;
    }
    // The average per block: 0.08 s for 16 blocks gives 0.005.
    return took.count() / kTimed;
}

// _O_EXCL makes this fail with -1 when the name exists, so nothing is overwritten. Without
// _O_BINARY each line feed would be written as CR LF.
int createNew(const std::string& path) {
    return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// Makes the file when it is missing and keeps what it holds otherwise; _O_APPEND moves to the end
// before each write.
int openForAppending(const std::string& path, std::string& error) {
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_APPEND | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

// Returns the bytes written, which may be fewer than asked, or -1. The runtime takes the count as
// an unsigned int, so `size` has to fit in one.
long writeSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}

// Seek and write are two calls that share the descriptor's position: it is left after the written
// bytes, and two calls on one `fd` must not run side by side.
long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset) {
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return _write(fd, data, static_cast<unsigned>(size));
}

long readSome(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size));
}

// The runtime has a single flush call, so syncFile and syncData do the same work here.
int syncFile(int fd) { return _commit(fd); }
int syncData(int fd) { return _commit(fd); }
// Gives 0 on success and a positive error number, not -1, on failure.
int cutTo(int fd, unsigned long long size) { return _chsize_s(fd, static_cast<long long>(size)); }
// Finds the size by moving the position, which stays at the end afterwards.
long long endOf(int fd) { return _lseeki64(fd, 0, SEEK_END); }
int closeFile(int fd) { return _close(fd); }

// Replaces `to` when it exists. Copying is not allowed by the flags, so a move to another volume
// fails and does not turn into a copy and a delete.
bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = "cannot rename " + from + " (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Measures the visible window, not the scroll buffer. Both edges are inclusive, so 0 to 119 is 120
// columns. When standard error is not a console the result is 0.
std::size_t terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
    return 0;
}

// Text mode would also take a Ctrl+Z byte as the end of the input.
void readStandardInputAsBytes() {
    _setmode(_fileno(stdin), _O_BINARY);  // a CR before a line end belongs to the name
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    // Goes in as the room in `name` and comes back as the length without the terminator, which is
    // what the string is built from.
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string systemErrorText(long code) {
    return windowsErrorText(static_cast<unsigned long>(code));
}

const char* const kStopWords = "Ctrl+C or Ctrl+Break";
const char* const kInterruptWord = "Ctrl+C";
const char* const kTerminateWord = "Ctrl+Break";
const char* const kNamesHelp =
    "Names (Windows): a name that the ANSI code page cannot hold exactly, whose part ends in a\n"
    "dot or a space, whose last part is a device name (CON, NUL.txt, COM1...), or that opens a\n"
    "device, a pipe or a folder is refused before anything is written; give such a file as\n"
    "\\\\?\\C:\\folder\\name, which Windows passes on as it is. Lists are UTF-8 or UTF-16.\n\n";

bool decodeFileList(const std::string& text, char separator, std::vector<std::string>& names,
                    std::string& error) {
    return decodeWindowsFileList(text, separator, names, error);
}

// ---- Names wiped before deletion (the renames of --remove)

namespace {

// Asks for the length first, then converts into a string of that size. Explicit lengths keep a
// terminator out of the result; empty text or a failed conversion gives an empty string.
std::wstring wideOf(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            length);
    return wide;
}

// An empty folder path must stay relative: "a" has to remain "a", since "\a" would name a file in
// the root of the drive.
std::wstring inFolder(const Folder& folder, const std::string& name) {
    std::wstring path = wideOf(folder.path);
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + wideOf(name);
}

}  // namespace

// Windows renames by path; the folder is only named.
bool openFolder(const std::string& path, Folder& folder, std::string& /*error*/) {
    folder.path = path;
    folder.handle = -1;
    return true;
}

void closeFolder(Folder& folder) { folder.handle = -1; }

// A name already taken is a result of its own, with `error` left alone, so that the caller can
// tell it from a real failure.
Renamed renameInFolder(const Folder& folder, const std::string& from, const std::string& to,
                       std::string& error) {
    // Without MOVEFILE_REPLACE_EXISTING, a file that has the name `to` stays.
    if (MoveFileExW(inFolder(folder, from).c_str(), inFolder(folder, to).c_str(),
                    MOVEFILE_WRITE_THROUGH))
        return Renamed::Done;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Renamed::Exists;
    error = "Windows error " + std::to_string(code);
    return Renamed::Failed;
}

// MOVEFILE_WRITE_THROUGH has made each rename durable already.
bool syncFolder(const Folder& /*folder*/, std::string& /*error*/) { return true; }

// ---- Progress a person can follow: text measured in the terminal's columns

namespace {

// The wide characters of East Asian scripts, which the console shows in two columns.
bool isWide(wchar_t c) {
    // U+303F lies inside the second range but is a half-width space, hence its exclusion.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

}  // namespace

// Splits ANSI text into whole characters with their widths, so that a caller can shorten a line
// without cutting a two-byte character in half. The pieces joined together give `text` again.
std::vector<Character> charactersOf(const std::string& text) {
    std::vector<Character> characters;
    std::size_t at = 0;
    while (at < text.size()) {
        // A lead byte that ends the text has no second byte to go with it and is taken alone,
        // which keeps the read inside the string.
        const std::size_t length =
            IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < text.size() ? 2 : 1;
        wchar_t wide[2] = {};
        const int units =
            MultiByteToWideChar(CP_ACP, 0, text.data() + at, static_cast<int>(length), wide, 2);
        // A character that cannot be converted counts as one column and a surrogate pair as two. A
        // single unit counts as one unless isWide makes it two.
        std::size_t columns = units > 0 ? static_cast<std::size_t>(units) : 1;
        if (units == 1 && isWide(wide[0])) columns = 2;
        characters.push_back(Character{text.substr(at, length), columns});
        at += length;
    }
    return characters;
}

const char* const kEllipsis = "...";

}  // namespace qxshred::os
