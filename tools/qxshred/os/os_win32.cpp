// qxshred's system seam on Windows (see os.h): the only unit of qxshred, beside windows_names.cpp
// and the Windows halves of the file guard and the journal, that includes Windows headers.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "os.h"
#include "own_writes.h"
#include "printable_text.h"
#include "tool_arguments.h"
#include "windows_names.h"

namespace qxshred::os {

namespace {

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08lX",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber));
    identity.device = serial;
    identity.deviceId = info.dwVolumeSerialNumber;
    identity.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    const std::uint64_t born = (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) |
                               info.ftCreationTime.dwLowDateTime;
    // 100 ns ticks since 1601.
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
    identity.modifiedNs = static_cast<std::int64_t>(ticks - kTicksTo1970) * 100;
    identity.bornNs = static_cast<std::int64_t>(born - kTicksTo1970) * 100;
    identity.bornIsBirth = true;
    return identity;
}

std::string errorWords(DWORD code) { return "Windows error " + std::to_string(code); }

}  // namespace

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
    facts.allocated = facts.identity.size;
    facts.markedSparse = (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    return facts;
}

std::optional<FileIdentity> identifyOpenFile(Handle file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info)) return std::nullopt;
    return identityOf(info);
}

std::string absolutePath(const std::string& path) { return windowsAbsolutePath(path); }

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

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
bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
std::vector<std::string> folderEntries(const std::string&) { return {}; }
std::optional<std::pair<unsigned, unsigned>> deviceOf(const std::string&) { return std::nullopt; }
std::optional<std::pair<unsigned, unsigned>> blockDeviceNumbers(const std::string&) {
    return std::nullopt;
}

std::string probeFolderOf(const std::string& path, const std::string&) {
    // With its separator, or "" for the current folder.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

std::optional<double> secondsPerWrittenBlock(const std::string& folder, std::size_t blockSize,
                                             std::string& error) {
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
    constexpr unsigned kTimed = 16;
    const std::vector<char> block(blockSize, 0x55);
    DWORD code = 0;
    auto writeBlock = [&](unsigned i) {
        if (code != 0) return;
        const std::uint64_t at = (i % kLaid) * std::uint64_t{blockSize};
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
    const auto started = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kTimed; ++i) writeBlock(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    CloseHandle(file);
    if (code != 0) {
        error = windowsErrorText(code);
        return std::nullopt;
    }
    return took.count() / kTimed;
}

namespace {

// A SID of this process's token (its user, or the owner it gives what it makes), copied; empty
// when the token cannot be read.
std::vector<unsigned char> tokenSid(TOKEN_INFORMATION_CLASS which) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<unsigned char> data(256);
    DWORD size = 0;
    BOOL read =
        GetTokenInformation(token, which, data.data(), static_cast<DWORD>(data.size()), &size);
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        data.resize(size);
        read = GetTokenInformation(token, which, data.data(), size, &size);
    }
    CloseHandle(token);
    if (!read) return {};
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
    const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(data.data())->Owner;
    if (sid == nullptr || !IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

PSID sidOf(std::vector<unsigned char>& sid) { return sid.empty() ? nullptr : sid.data(); }

// A DACL that lets in the user alone, protected from what the folder would pass on.
struct OwnerOnly {
    SECURITY_DESCRIPTOR descriptor;
    std::vector<unsigned char> user = tokenSid(TokenUser);
    std::vector<unsigned char> acl;

    bool make() {
        if (user.empty()) return false;
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user.size());
        PACL list = reinterpret_cast<PACL>(acl.data());
        return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
               AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sidOf(user)) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
               SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

// errno for what CreateFile said, as _open would set it.
int errnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

}  // namespace

int createNew(const std::string& path, Readers readers) {
    if (readers == Readers::Anyone)
        return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Made with its DACL, so that nobody else can open it even for a moment.
    OwnerOnly security;
    if (!security.make()) {
        errno = EACCES;
        return -1;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &security.descriptor, FALSE};
    // Shared for deletion too, so that a file made in vain can be removed while it is open.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

namespace {

// How a person knows the account `sid`: DOMAIN\name, or the SID's text when it has no name.
std::string accountName(PSID sid) {
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domain[0] != '\0' ? std::string(domain) + "\\" + name : std::string(name);
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an unknown account";
    const std::string shown = text;
    LocalFree(text);
    return shown;
}

}  // namespace

UserFacts currentUser() {
    UserFacts user{"unknown", "unknown"};
    std::vector<unsigned char> sid = tokenSid(TokenUser);
    if (sid.empty()) return user;
    LPSTR text = nullptr;
    if (ConvertSidToStringSidA(sidOf(sid), &text)) {
        user.id = text;
        LocalFree(text);
    }
    const std::string name = accountName(sidOf(sid));
    // accountName falls back to the SID's text, which is the id already.
    if (name != user.id && name != "an unknown account") user.name = name;
    return user;
}

namespace {

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// The accounts that may do anything to a file of the user's anyway: the user, the owner the
// token gives new files (the Administrators, for an elevated administrator), the system, the
// Administrators, and the owner whoever it is (OWNER RIGHTS).
bool trustedAccount(PSID sid, PSID user, PSID tokenOwner) {
    return (user != nullptr && EqualSid(sid, user)) ||
           (tokenOwner != nullptr && EqualSid(sid, tokenOwner)) ||
           isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
           isWellKnown(sid, WinCreatorOwnerRightsSid);
}

// What the security of `handle` lets others do that `forbidden` names: the words, or "".
// `folders`: a folder may also belong to the system or the Administrators.
std::string securityExposure(HANDLE handle, ACCESS_MASK forbidden, bool folders,
                             const char* doing) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return "its security cannot be read (" + errorWords(code) + ")";
    std::vector<unsigned char> user = tokenSid(TokenUser);
    std::vector<unsigned char> tokenOwner = tokenSid(TokenOwner);
    std::string exposure;
    const bool ownOwner =
        owner != nullptr && ((sidOf(user) != nullptr && EqualSid(owner, sidOf(user))) ||
                             (sidOf(tokenOwner) != nullptr && EqualSid(owner, sidOf(tokenOwner))) ||
                             (folders && (isWellKnown(owner, WinLocalSystemSid) ||
                                          isWellKnown(owner, WinBuiltinAdministratorsSid))));
    if (!ownOwner) {
        exposure = "belongs to another user (" +
                   (owner != nullptr ? accountName(owner) : std::string("no owner")) + ")";
    } else if (dacl == nullptr) {
        exposure = std::string("has no DACL, which lets everyone ") + doing + " it";
    } else {
        for (DWORD i = 0; i < dacl->AceCount && exposure.empty(); ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
            // Denials only take away; an entry only for what is made inside is not this one's.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                (header->AceFlags & INHERIT_ONLY_ACE) != 0)
                continue;
            const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            const PSID sid = const_cast<DWORD*>(&ace->SidStart);
            if ((ace->Mask & forbidden) != 0 &&
                !trustedAccount(sid, sidOf(user), sidOf(tokenOwner)) && !EqualSid(sid, owner))
                exposure = "lets " + accountName(sid) + " " + doing + " it";
        }
    }
    LocalFree(descriptor);
    return exposure;
}

}  // namespace

int openOwnFile(const std::string& path, std::string& error) {
    // A link is followed (Wine shows one made from Linux as the file it leads to): what is opened
    // must still be the user's, with a DACL of the user's alone (exposureOf), so a link of
    // another user's can lead only to a key of the user's own.
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

std::string exposureOf(int fd, Kept kept, const std::string& shownName, std::string& fix) {
    fix.clear();
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK)
        return "is not a regular file";
    constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                     DELETE | GENERIC_WRITE | GENERIC_ALL;
    const bool secret = kept == Kept::Secret;
    const std::string exposure =
        securityExposure(file, secret ? kChanges | FILE_READ_DATA | GENERIC_READ : kChanges, false,
                         secret ? "read or change" : "change");
    if (!exposure.empty() && exposure.rfind("belongs to", 0) != 0)
        fix = "icacls " + printablePath(shownName) +
              " /inheritance:r /grant:r %USERNAME%:F, then /remove each other name it lists";
    return exposure;
}

int openForAppending(const std::string& path, std::string& error) {
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_APPEND | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

long writeSome(int fd, const char* data, std::size_t size) {
    return countOwnWrite(size, [&] { return _write(fd, data, static_cast<unsigned>(size)); });
}

long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset) {
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return countOwnWrite(size, [&] { return _write(fd, data, static_cast<unsigned>(size)); });
}

long readSome(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size));
}

int syncFile(int fd) { return _commit(fd); }
int syncData(int fd) { return _commit(fd); }
int cutTo(int fd, unsigned long long size) { return _chsize_s(fd, static_cast<long long>(size)); }
long long endOf(int fd) { return _lseeki64(fd, 0, SEEK_END); }

bool isRegularFile(int fd) {
    struct _stat64 info {};
    return _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
int closeFile(int fd) { return _close(fd); }

bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = "cannot rename " + from + " (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
}

bool writtenInPlace(const std::string& path) {
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // NUL, CON and pipes are no files on a disk: they cannot be renamed over.
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

int openInPlace(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY); }

int standardOutput() { return _fileno(stdout); }

std::optional<FileIdentity> identifyStandardOutput() {
    return identifyOpenFile(static_cast<Handle>(_get_osfhandle(_fileno(stdout))));
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<std::uint64_t> bytesWrittenByProcess() {
    IO_COUNTERS counters{};
    if (GetProcessIoCounters(GetCurrentProcess(), &counters) == 0) return std::nullopt;
    return static_cast<std::uint64_t>(counters.WriteTransferCount);
}

std::size_t terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
    return 0;
}

void readStandardInputAsBytes() {
    _setmode(_fileno(stdin), _O_BINARY);  // a CR before a line end belongs to the name
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string systemErrorText(long code) {
    return windowsErrorText(static_cast<unsigned long>(code));
}

// The codes are Windows' own, and its users know qxshred's words for them as well.
const bool kSystemWordsFirst = false;

const char* const kStopWords = "Ctrl+C or Ctrl+Break";
const char* const kInterruptWord = "Ctrl+C";
const char* const kTerminateWord = "Ctrl+Break";
const char* const kNamesHelp =
    "Names (Windows): a name that the ANSI code page cannot hold exactly, whose part ends in a\n"
    "dot or a space, whose last part is a device name (CON, NUL.txt, COM1...), or that opens a\n"
    "device, a pipe or a folder is refused before anything is written; give such a file as\n"
    "\\\\?\\C:\\folder\\name, which Windows passes on as it is (-r names the files it finds so\n"
    "itself). So is a name of 260 characters or more (MAX_PATH), which the module cannot open,\n"
    "and a file whose name leads to another one (a symbolic link) is not shredded. Lists are\n"
    "UTF-8 or UTF-16.\n\n";

const bool kDecodesUtf16Lists = true;

bool decodeFileList(const std::string& text, char separator, std::vector<std::string>& names,
                    std::string& error) {
    return decodeWindowsFileList(text, separator, names, error);
}

// ---- Folders walked for -r: a folder is held open without the right to be deleted or renamed
// by others, so that the path built below it keeps naming what was walked; a reparse point
// (junction, symbolic link, mounted volume) is never opened through. Entries are opened by the
// \\?\ form of their path, so that "aux.txt" or "dot." in a folder is that file and no device or
// other file. Wine shows a link to a folder only in the find data, and a link to a file nowhere
// but in the final path of what it opens: both are looked at.

namespace {

struct HeldFolder {
    HANDLE handle;
    std::wstring path;   // the \\?\ form, which the entries are opened by
    std::wstring final;  // where the handle leads, which the entries' final paths must be in
};

HeldFolder* held(Handle folder) { return reinterpret_cast<HeldFolder*>(folder); }

std::wstring wideIn(const std::wstring& folder, const std::wstring& name) {
    const bool ended = !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
    return ended ? folder + name : folder + L"\\" + name;
}

// The entry itself, never what a reparse point leads to; INVALID_HANDLE_VALUE on failure.
HANDLE openEntry(const std::wstring& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The attributes its folder lists for the entry `path` (a link's own, also under Wine); 0 when
// it lists none (a drive's root).
DWORD listedAttributes(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    return found.dwFileAttributes;
}

// One look at an entry through `file` opened on it, which its folder lists with the attributes
// `listed`; false with why.
bool lookAt(HANDLE file, DWORD listed, FolderEntry& entry, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        error = errorWords(GetLastError());
        return false;
    }
    const DWORD a = info.dwFileAttributes | (listed & FILE_ATTRIBUTE_REPARSE_POINT);
    entry.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FolderEntry::Link
                 : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FolderEntry::Folder
                 : (a & FILE_ATTRIBUTE_DEVICE) != 0      ? FolderEntry::Special
                                                         : FolderEntry::Regular;
    entry.identity = identityOf(info);
    entry.mount = info.dwVolumeSerialNumber;
    entry.links = info.nNumberOfLinks;
    return true;
}

bool sameEntry(const FolderEntry& seen, const FolderEntry& now) {
    return seen.kind == now.kind && seen.identity.deviceId == now.identity.deviceId &&
           seen.identity.inode == now.identity.inode;
}

// Holds the folder `path` (in the \\?\ form) when it is one, and not a reparse point, neither
// for the handle nor in its folder's list; nullptr with why.
HeldFolder* holdFolder(const std::wstring& path, DWORD flags, FolderEntry& self,
                       std::string& error) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "cannot be opened (" + errorWords(GetLastError()) + ")";
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        error = "cannot be examined (" + errorWords(GetLastError()) + ")";
        CloseHandle(handle);
        return nullptr;
    }
    const DWORD listed = flags != 0 ? listedAttributes(path) : 0;
    const bool link = ((info.dwFileAttributes | listed) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || link) {
        error = link ? "is a junction or symbolic link" : "is no folder";
        CloseHandle(handle);
        return nullptr;
    }
    self.kind = FolderEntry::Folder;
    self.identity = identityOf(info);
    self.mount = info.dwVolumeSerialNumber;
    return new HeldFolder{handle, path, windowsFinalPath(handle)};
}

void letGo(HeldFolder* folder) {
    CloseHandle(folder->handle);
    delete folder;
}

// The folder just held, `now` as it was found, when it is still the entry seen and was reached
// `asNamed` (not through a link); let go, with why, when not.
std::optional<Handle> checkedFolder(HeldFolder* folder, const FolderEntry& seen,
                                    const FolderEntry& now, bool asNamed, std::string& error) {
    if (asNamed && sameEntry(seen, now)) return reinterpret_cast<Handle>(folder);
    letGo(folder);
    error = "is another folder now";
    return std::nullopt;
}

std::string lastName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
        trimmed.pop_back();
    const std::size_t separator = trimmed.find_last_of("\\/:");
    return separator == std::string::npos ? trimmed : trimmed.substr(separator + 1);
}

// The \\?\ form of the folder `path` names; nullopt with why.
std::optional<std::wstring> verbatimFolder(const std::string& path, std::string& error) {
    const std::optional<std::wstring> wide = qxtool::wideFromAnsi(path);
    const std::optional<std::wstring> verbatim = wide ? windowsVerbatimPath(*wide) : std::nullopt;
    if (!verbatim) error = wide ? "cannot be made a full path" : "is no name in the ANSI code page";
    return verbatim;
}

}  // namespace

std::optional<Handle> openNamedFolder(const std::string& path, FolderEntry& self,
                                      std::string& error) {
    const std::optional<std::wstring> verbatim = verbatimFolder(path, error);
    HeldFolder* folder =
        verbatim ? holdFolder(*verbatim, FILE_FLAG_OPEN_REPARSE_POINT, self, error) : nullptr;
    if (folder == nullptr) return std::nullopt;
    self.name = self.shownName = lastName(path);
    return reinterpret_cast<Handle>(folder);
}

std::optional<Handle> openSubfolder(Handle parent, const FolderEntry& entry, std::string& error) {
    const std::optional<std::wstring> name = qxtool::wideFromAnsi(entry.name);
    FolderEntry now;
    HeldFolder* folder = name ? holdFolder(wideIn(held(parent)->path, *name),
                                           FILE_FLAG_OPEN_REPARSE_POINT, now, error)
                              : nullptr;
    if (folder == nullptr) {
        if (!name) error = "is no name in the ANSI code page";
        return std::nullopt;
    }
    // Under Wine a link to a folder is known by where its handle leads.
    const bool asNamed = windowsEntryRefusal(folder->handle, held(parent)->final, *name).empty();
    return checkedFolder(folder, entry, now, asNamed, error);
}

std::optional<Handle> openParentFolder(Handle folder, const FolderEntry& parent,
                                       std::string& error) {
    std::wstring path = held(folder)->path;
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        error = "cannot be opened (its path names no folder above it)";
        return std::nullopt;
    }
    path.resize(separator + 1);
    FolderEntry now;
    HeldFolder* above = holdFolder(path, FILE_FLAG_OPEN_REPARSE_POINT, now, error);
    if (above == nullptr) return std::nullopt;
    return checkedFolder(above, parent, now, true, error);
}

bool isRootFolder(Handle folder) {
    // A drive's root is the folder that is its own volume's path ("\\?\C:\").
    std::vector<wchar_t> final(32768);
    std::vector<wchar_t> volume(32768);
    const DWORD length = GetFinalPathNameByHandleW(held(folder)->handle, final.data(),
                                                   static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= final.size()) return false;
    std::wstring path(final.data(), length);
    if (path.back() != L'\\') path += L'\\';
    if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return false;
    std::wstring root(volume.data());
    if (!root.empty() && root.back() != L'\\') root += L'\\';
    return CompareStringOrdinal(path.c_str(), -1, root.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::optional<Handle> holdAgain(Handle folder, std::string& error) {
    FolderEntry self;
    HeldFolder* again = holdFolder(held(folder)->path, FILE_FLAG_OPEN_REPARSE_POINT, self, error);
    if (again == nullptr) return std::nullopt;
    return reinterpret_cast<Handle>(again);
}

std::size_t longestModuleName() { return std::string::npos; }

std::string nameThrough(Handle, const std::string&) { return std::string(); }

bool readFolder(Handle folder, std::vector<FolderEntry>& entries, std::string& error) {
    const HeldFolder& here = *held(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(wideIn(here.path, L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = errorWords(GetLastError());
        return false;
    }
    entries.clear();
    do {
        const std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..") continue;
        FolderEntry entry;
        const std::optional<std::string> name = qxtool::exactAnsi(wide);
        entry.shownName = name ? *name : qxtool::shownWide(wide);
        if (!name) {
            entry.refusal =
                "its name has no exact form in the ANSI code page the module's "
                "names are in";
            entries.push_back(entry);
            continue;
        }
        entry.name = *name;
        std::string why;
        HANDLE file = openEntry(wideIn(here.path, wide), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (file == INVALID_HANDLE_VALUE) why = errorWords(GetLastError());
        if (file == INVALID_HANDLE_VALUE || !lookAt(file, found.dwFileAttributes, entry, why))
            entry.refusal = "cannot be examined (" + why + ")";
        // A link itself is never followed; anything else must be the entry, not what it leads to.
        else if (entry.kind != FolderEntry::Link)
            entry.refusal = windowsEntryRefusal(file, here.final, wide);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        entries.push_back(entry);
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error = errorWords(code);
        return false;
    }
    return true;
}

namespace {

// Why the entry `name` of `folder`, open as `file`, is not the entry `seen` to remove; "".
std::string notToRemove(HANDLE file, const HeldFolder& folder, const std::wstring& name,
                        const FolderEntry& seen) {
    FolderEntry now;
    std::string error;
    if (!lookAt(file, listedAttributes(wideIn(folder.path, name)), now, error)) return error;
    if (!sameEntry(seen, now)) return "is another file now";
    // Wine opens what a link leads to, even when asked for the link itself.
    if (!windowsEntryRefusal(file, folder.final, name).empty())
        return "it cannot be opened as itself here, only what it leads to";
    return "";
}

}  // namespace

bool removeEntry(Handle folder, const FolderEntry& entry, std::string& error) {
    const std::optional<std::wstring> name = qxtool::wideFromAnsi(entry.name);
    if (!name) {
        error = "is no name in the ANSI code page";
        return false;
    }
    const HeldFolder& here = *held(folder);
    // Removed through the handle it is checked by: the entry itself (a link, not what it leads
    // to), and only while it is the entry seen.
    HANDLE file = openEntry(wideIn(here.path, *name), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (file == INVALID_HANDLE_VALUE) {
        error = errorWords(GetLastError());
        return false;
    }
    error = notToRemove(file, here, *name, entry);
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool removed = error.empty() && SetFileInformationByHandle(file, FileDispositionInfo,
                                                                     &gone, sizeof gone) != 0;
    if (!removed && error.empty()) {
        const DWORD code = GetLastError();
        error = code == ERROR_DIR_NOT_EMPTY ? "still holds something" : errorWords(code);
    }
    CloseHandle(file);
    return removed;
}

void closeFolder(Handle folder) { letGo(held(folder)); }

std::optional<Handle> openFolderHolding(const std::string& path, std::string& error) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
        trimmed.pop_back();
    const std::size_t separator = trimmed.find_last_of("\\/");
    // "C:box" is in the working folder of drive C:, which "C:" names.
    const std::string holder = separator != std::string::npos ? trimmed.substr(0, separator + 1)
                               : trimmed.size() > 2 && trimmed[1] == ':' ? trimmed.substr(0, 2)
                                                                         : std::string(".");
    const std::optional<std::wstring> verbatim = verbatimFolder(holder, error);
    FolderEntry self;
    HeldFolder* folder = verbatim ? holdFolder(*verbatim, 0, self, error) : nullptr;
    if (folder == nullptr) return std::nullopt;
    return reinterpret_cast<Handle>(folder);
}

std::string folderExposure(Handle folder) {
    const HeldFolder* held = reinterpret_cast<const HeldFolder*>(folder);
    // The held handle has no right to read the DACL: the folder is opened again for it, and must
    // be the one held, which cannot be renamed or replaced while it is held.
    HANDLE again = CreateFileW(held->path.c_str(), READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (again == INVALID_HANDLE_VALUE)
        return "cannot be opened to read its security (" + errorWords(GetLastError()) + ")";
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION other;
    std::string exposure;
    if (!GetFileInformationByHandle(held->handle, &one) ||
        !GetFileInformationByHandle(again, &other) ||
        one.dwVolumeSerialNumber != other.dwVolumeSerialNumber ||
        one.nFileIndexHigh != other.nFileIndexHigh || one.nFileIndexLow != other.nFileIndexLow)
        exposure = "changed while it was opened";
    else
        exposure = securityExposure(again,
                                    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL,
                                    true, "add or remove entries in");
    CloseHandle(again);
    return exposure;
}

std::string pathIn(const std::string& path, const std::string& name) {
    const bool ended = !path.empty() && (path.back() == '\\' || path.back() == '/');
    return ended ? path + name : path + "\\" + name;
}

std::string moduleNameOf(const std::string& path) { return windowsExactName(path); }
// ---- The module's test channel (channel.cpp)
// -----------------------------------------------------

namespace {

std::mutex g_channelMutex;
HDESK g_channelDesktop = nullptr;  // null when none is open
HDESK g_userDesktop = nullptr;     // where the thread that opened it was before
DWORD g_openingThread = 0;

// What the module's thread and the test window's do on the desktop: find windows, make one and
// send to it. No switching to it, no reading or writing of the screen, no journal hooks.
constexpr ACCESS_MASK kChannelRights = DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW;

}  // namespace

bool openPrivateChannel(std::string& error) {
    // A name nobody else knows: a process of the same user could otherwise open it and make a
    // window there.
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const std::wstring name = L"qxshred-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(static_cast<unsigned long long>(counter.QuadPart));
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, kChannelRights, nullptr);
    if (desktop == nullptr) {
        error = "a private desktop cannot be made (Windows error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    HDESK before = GetThreadDesktop(GetCurrentThreadId());
    if (!SetThreadDesktop(desktop)) {
        error = "the private desktop cannot be used (Windows error " +
                std::to_string(GetLastError()) + ")";
        CloseDesktop(desktop);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_channelMutex);
    g_channelDesktop = desktop;
    g_userDesktop = before;
    g_openingThread = GetCurrentThreadId();
    return true;
}

bool joinPrivateChannel() {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    return g_channelDesktop == nullptr || SetThreadDesktop(g_channelDesktop);
}

void closePrivateChannel() {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    if (g_channelDesktop == nullptr) return;
    // Closed at once when no thread is on it any more, else by the system as the process ends.
    if (g_userDesktop != nullptr && GetCurrentThreadId() == g_openingThread)
        (void)SetThreadDesktop(g_userDesktop);
    (void)CloseDesktop(g_channelDesktop);
    g_channelDesktop = nullptr;
}

void boundWindowSends(unsigned) {}  // the module's SendMessageA waits as Windows makes it

bool descriptorsAvailable(unsigned, std::string&) { return true; }  // no small limit here

// ---- What stands in the way of a file: the operand check and the refusals before writing

std::optional<SystemLink> systemLinkOn(const std::string&) { return std::nullopt; }

OperandLook lookAtOperand(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return {OperandLook::Missing, ""};
        if (code == ERROR_ACCESS_DENIED) return {OperandLook::NoPermission, ""};
        return {OperandLook::Unknown, errorWords(code)};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {OperandLook::Folder, ""};
    return {OperandLook::File, ""};
}

Obstacle obstacleTo(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return {Obstacle::ReadOnlyFile, ""};
    // Asked for as the module will need it: writing, then deleting. Every sharing is allowed,
    // so that only a program that shares nothing makes this fail for being in use.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return {Obstacle::InUse, ""};
    if (code == ERROR_WRITE_PROTECT) return {Obstacle::ReadOnlyMount, ""};
    if (code != ERROR_ACCESS_DENIED) return {};
    // Which of the two rights is missing.
    file = CreateFileA(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {Obstacle::NoWrite, ""};
    CloseHandle(file);
    return {Obstacle::NoDelete, ""};
}

bool makeWritable(const std::string& path, std::string& error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        error = errorWords(GetLastError());
        return false;
    }
    return true;
}

void letOversizedWritesFail() {}  // Windows has no such signal

std::string windowFailure() { return std::string(); }  // the code says it there

// ---- Worker processes of --jobs

namespace {

// One pipe, the worker's end inheritable, ours not.
bool workerPipe(HANDLE& workerEnd, HANDLE& ourEnd, bool workerReads) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherited, 0)) return false;
    workerEnd = workerReads ? read : write;
    ourEnd = workerReads ? write : read;
    SetHandleInformation(ourEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

std::optional<Worker> startWorker(std::string& error) {
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), 32768);
    if (length == 0 || length >= 32768) {
        error = "this program's own file is not known (Windows error " +
                std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    HANDLE jobsIn = nullptr;
    HANDLE jobsOut = nullptr;
    HANDLE eventsIn = nullptr;
    HANDLE eventsOut = nullptr;
    if (!workerPipe(jobsIn, jobsOut, true)) {
        error = "no pipe (Windows error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    if (!workerPipe(eventsOut, eventsIn, false)) {
        error = "no pipe (Windows error " + std::to_string(GetLastError()) + ")";
        CloseHandle(jobsIn);
        CloseHandle(jobsOut);
        return std::nullopt;
    }
    // Inherited handles keep their values in the worker, which inherits its two ends and the
    // standard handles only: not the receipt, the journal or another worker's ends, whatever a
    // library opened inheritable.
    std::vector<HANDLE> inherited{jobsIn, eventsOut};
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE standard = GetStdHandle(which);
        DWORD flags = 0;
        if (standard != nullptr && standard != INVALID_HANDLE_VALUE &&
            GetHandleInformation(standard, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0 &&
            std::find(inherited.begin(), inherited.end(), standard) == inherited.end())
            inherited.push_back(standard);
    }
    SIZE_T listSize = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listStorage(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        error = "the worker's handles cannot be listed (Windows error " +
                std::to_string(GetLastError()) + ")";
        for (HANDLE handle : {jobsIn, jobsOut, eventsIn, eventsOut}) CloseHandle(handle);
        return std::nullopt;
    }
    const bool listed =
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    std::wstring line = L"\"" + std::wstring(self.data(), length) + L"\" --worker " +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(jobsIn)) + L" " +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(eventsOut));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    const BOOL started = listed && CreateProcessW(self.data(), line.data(), nullptr, nullptr, TRUE,
                                                  EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                                  &startup.StartupInfo, &process);
    const DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(list);
    CloseHandle(jobsIn);
    CloseHandle(eventsOut);
    if (!started) {
        error = "the worker process cannot be started (Windows error " +
                std::to_string(startError) + ")";
        CloseHandle(jobsOut);
        CloseHandle(eventsIn);
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    const int toWorker = _open_osfhandle(reinterpret_cast<std::intptr_t>(jobsOut), _O_BINARY);
    const int fromWorker =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(eventsIn), _O_BINARY | _O_RDONLY);
    return Worker{reinterpret_cast<Handle>(process.hProcess), toWorker, fromWorker};
}

int waitForWorker(Handle process) {
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    DWORD status = 1;
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(handle, &status))
        status = static_cast<DWORD>(-1);
    CloseHandle(handle);
    return static_cast<int>(status);
}

int workerEnd(const std::string& word, bool reading) {
    if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != word.npos)
        return -1;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(word)));
    if (GetFileType(handle) != FILE_TYPE_PIPE) return -1;
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    return _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                           _O_BINARY | (reading ? _O_RDONLY : 0));
}

// ---- Names wiped before deletion (the renames of --remove)

namespace {

std::wstring wideOf(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            length);
    return wide;
}

std::wstring inFolder(const Folder& folder, const std::string& name) {
    std::wstring path = wideOf(folder.path);
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + wideOf(name);
}

}  // namespace

std::string renamablePath(const std::string& path) {
    const bool driveRelative = path.size() > 2 && path[1] == ':' && path[2] != '\\' &&
                               path[2] != '/' && lastSeparator(path) == std::string::npos;
    return driveRelative ? windowsAbsolutePath(path) : path;
}

// Windows renames by path; the folder is only named.
bool openFolder(const std::string& path, Folder& folder, std::string& /*error*/) {
    folder.path = path;
    folder.handle = -1;
    return true;
}

void closeFolder(Folder& folder) { folder.handle = -1; }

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
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

}  // namespace

std::vector<Character> charactersOf(const std::string& text) {
    std::vector<Character> characters;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length =
            IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < text.size() ? 2 : 1;
        wchar_t wide[2] = {};
        const int units =
            MultiByteToWideChar(CP_ACP, 0, text.data() + at, static_cast<int>(length), wide, 2);
        std::size_t columns = units > 0 ? static_cast<std::size_t>(units) : 1;
        if (units == 1 && isWide(wide[0])) columns = 2;
        characters.push_back(Character{text.substr(at, length), columns});
        at += length;
    }
    return characters;
}

const char* const kEllipsis = "...";

namespace {

// The text at `offset` in a storage device descriptor, blank space trimmed; "" when none.
std::string descriptorText(const std::vector<char>& data, DWORD offset) {
    if (offset == 0 || offset >= data.size()) return "";
    std::string text(data.data() + offset, strnlen(data.data() + offset, data.size() - offset));
    const std::size_t begin = text.find_first_not_of(' ');
    const std::size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

}  // namespace

MediaFacts mediaOf(const std::string& path, std::uint64_t) {
    MediaFacts media{"unknown", "unknown", "unknown", "unknown"};
    std::vector<wchar_t> root(32768);
    if (!GetVolumePathNameW(wideOf(path).c_str(), root.data(), static_cast<DWORD>(root.size())))
        return media;
    wchar_t fileSystem[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (GetVolumeInformationW(root.data(), nullptr, 0, &serial, nullptr, nullptr, fileSystem,
                              MAX_PATH + 1)) {
        char text[16];
        (void)std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                            static_cast<unsigned>(serial & 0xFFFF));
        media.device = text;
        std::string name;
        for (const wchar_t* c = fileSystem; *c; ++c)
            name += *c < 0x80 ? static_cast<char>(*c) : '?';
        if (!name.empty()) media.fileSystem = name;
    }
    // The disk's descriptor, through the volume's device ("\\.\C:"); no access is asked for.
    std::wstring volume(root.data());
    if (volume.size() < 2 || volume[1] != L':') return media;
    const std::wstring device = L"\\\\.\\" + volume.substr(0, 2);
    HANDLE handle = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return media;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> data(4096);
    DWORD got = 0;
    const BOOL asked = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                       data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(handle);
    if (!asked || got < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return media;
    data.resize(got);
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(data.data());
    const std::string model = descriptorText(data, descriptor->ProductIdOffset);
    const std::string number = descriptorText(data, descriptor->SerialNumberOffset);
    if (!model.empty()) media.model = printablePath(model);
    if (!number.empty()) media.serial = printablePath(number);
    return media;
}

}  // namespace qxshred::os
