// Linux stand-in for the Windows file and disk functions declared in <windows.h>.
//
// Each function keeps the Windows contract its callers rely on: the same failure indication, the
// Windows error code in the thread's last error, and no partial effect where Windows has none.
// The stand-in's units (this one, qx_window.cpp and qx_fault.cpp) are where the Windows names
// meet POSIX; the module calls the Windows names only.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qx_fail.h"
#include "qx_fault.h"
#include "qx_open_check.h"
#include "qx_posix.h"

namespace qxposix {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// Windows callers never see an interrupted call, so neither do ours.
template <typename Call>
auto retryOnInterrupt(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// What each errno is reported as. The first row of a code is also the errno that code stands
// for (qxposix_errno_of): ENOENT for a missing folder (errorForMissing), EACCES for a denial.
const struct {
    int error;
    DWORD code;
} kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOENT, ERROR_PATH_NOT_FOUND},  // never found first by errno: errorForMissing makes it
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBADF, ERROR_INVALID_HANDLE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EIO, ERROR_IO_DEVICE},
};

DWORD errorFromErrno(int error) {
    for (const auto& row : kErrnoCodes)
        if (row.error == error) return row.code;
    return ERROR_GEN_FAILURE;
}

// Windows tells a missing file (2) from a missing folder on the way to it (3); POSIX says ENOENT
// for both, so look at the folder.
DWORD errorForMissing(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return ERROR_PATH_NOT_FOUND;  // empty
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // in the working folder
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD errorForPath(int error, const std::string& path) {
    return error == ENOENT ? errorForMissing(path) : errorFromErrno(error);
}

// The rest of a drive path as Windows resolves it before any file system sees it: either
// separator, empty and "." segments dropped, ".." taking back one segment but never the drive's
// root. What is left has no ".." for the kernel to climb out of the drive's folder with; a link
// inside the folder is still followed, as a junction is.
std::string resolveWithinDrive(const char* rest) {
    std::vector<std::string> segments;
    const char* p = rest;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '\\' && *end != '/') ++end;
        std::string segment(p, end);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(std::move(segment));
        }
        p = *end != '\0' ? end + 1 : end;
    }
    std::string resolved;
    for (const std::string& segment : segments) resolved += (resolved.empty() ? "" : "/") + segment;
    // "name\" names a folder on Windows as on Linux: keep what the caller meant.
    size_t length = std::strlen(rest);
    if (!resolved.empty() && length > 0 && (rest[length - 1] == '\\' || rest[length - 1] == '/'))
        resolved += '/';
    return resolved;
}

// "X:\rest" and "X:/rest" name a folder given by QX_DRIVE_X (C defaults to the root); any other
// path is a POSIX path already. Read at every call, so that a test can move a drive.
bool mapPath(const char* path, std::string& mapped, DWORD& error) {
    if (path == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    bool drive =
        letter >= 'A' && letter <= 'Z' && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (!drive) {
        mapped = path;
        return true;
    }
    char variable[] = "QX_DRIVE_?";
    variable[sizeof(variable) - 2] = letter;
    const char* root = std::getenv(variable);
    if (root == nullptr || *root == '\0') root = letter == 'C' ? "/" : nullptr;
    if (root == nullptr) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    mapped = root;
    if (mapped.back() != '/') mapped += '/';
    mapped += resolveWithinDrive(path + 3);
    return true;
}

// Handles are table slots, so that a stale or made-up handle is told apart from a live one.
// The value packs slot + 1 and a generation and is a multiple of 4, as on Windows: never null,
// never INVALID_HANDLE_VALUE.
class HandleTable {
  public:
    struct Entry {
        int fd = -1;
        DWORD access = 0;  // GENERIC_READ and/or GENERIC_WRITE
        uintptr_t generation = 0;
        bool direct = false;  // opened without buffering (O_DIRECT)
    };

    HANDLE add(int fd, DWORD access, bool direct) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            if (m_entries.size() >= kSlotMask) return nullptr;
            slot = m_entries.size();
            m_entries.emplace_back();
        }
        Entry& entry = m_entries[slot];
        entry.fd = fd;
        entry.access = access;
        entry.direct = direct;
        entry.generation = (entry.generation + 1) & kGenerationMask;
        uintptr_t value = (entry.generation << kSlotBits) | (slot + 1);
        return reinterpret_cast<HANDLE>(value << 2);
    }

    bool find(HANDLE handle, Entry& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t slot;
        if (!locate(handle, slot)) return false;
        out = m_entries[slot];
        return true;
    }

    // Forgets the handle and gives back its descriptor, which the caller closes.
    bool remove(HANDLE handle, int& fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t slot;
        if (!locate(handle, slot)) return false;
        fd = m_entries[slot].fd;
        m_entries[slot].fd = -1;
        m_free.push_back(slot);
        return true;
    }

  private:
    static constexpr unsigned kSlotBits = 20;
    static constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
    static constexpr uintptr_t kGenerationMask =
        (uintptr_t{1} << (sizeof(uintptr_t) * 8 - kSlotBits - 2)) - 1;

    bool locate(HANDLE handle, size_t& slot) const {
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        if ((value & 3) != 0) return false;
        value >>= 2;
        uintptr_t index = value & kSlotMask;
        if (index == 0 || index > m_entries.size()) return false;
        const Entry& entry = m_entries[index - 1];
        if (entry.fd < 0 || entry.generation != (value >> kSlotBits)) return false;
        slot = index - 1;
        return true;
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::vector<size_t> m_free;
};

HandleTable& handles() {
    static HandleTable table;
    return table;
}

// The descriptor's path as the kernel knows it.
bool descriptorPath(int fd, std::string& path, DWORD& error) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            error = errorFromErrno(errno);
            return false;
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Logical block size of the disk holding the device; a partition has none of its own and uses
// its disk's. File systems without a block device (tmpfs, overlay, btrfs subvolumes) get 512.
DWORD sectorSize(dev_t device) {
    constexpr DWORD kDefault = 512;
    if (major(device) == 0) return kDefault;
    std::string base =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const char* relative : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
        FILE* file = std::fopen((base + relative).c_str(), "re");
        if (file == nullptr) continue;
        unsigned long size = 0;
        int fields = std::fscanf(file, "%lu", &size);
        (void)std::fclose(file);  // read only: nothing to lose
        if (fields == 1 && size > 0 && size <= 0xFFFFFFFFul) return static_cast<DWORD>(size);
    }
    return kDefault;
}

DWORD clampToDword(unsigned long long value) {
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

constexpr DWORD kOpenAccess = GENERIC_READ | GENERIC_WRITE;

// Only what the code base asks for is emulated: opening an existing file to read or write it.
bool openSupported(DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD kFlags =
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING;
    return disposition == OPEN_EXISTING && (access & kOpenAccess) != 0 &&
           (access & ~kOpenAccess) == 0 && (share & ~kShare) == 0 &&
           (flagsAndAttributes & ~kFlags) == 0;
}

// Looks before opening: opening a device or FIFO may block or act on the device.
DWORD probeRegularFile(const std::string& path) {
    int probe = retryOnInterrupt([&] { return open(path.c_str(), O_PATH | O_CLOEXEC); });
    if (probe < 0) return errorForPath(errno, path);
    struct stat st;
    int probed = fstat(probe, &st);
    int probeErrno = errno;
    close(probe);
    if (probed != 0) return errorFromErrno(probeErrno);
    return S_ISREG(st.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The open's flags; O_NONBLOCK so that the open itself never waits, cleared once it is done.
int openFlags(DWORD access, DWORD flagsAndAttributes, bool inherit) {
    bool reading = (access & GENERIC_READ) != 0;
    bool writing = (access & GENERIC_WRITE) != 0;
    int flags = (reading && writing) ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    flags |= O_NONBLOCK | O_NOCTTY | (inherit ? 0 : O_CLOEXEC);
    if (writing && (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0) flags |= O_DSYNC;
    // Reads and writes go to the disk, past the page cache; buffers, sizes and offsets must then
    // be multiples of the sector size, as on Windows.
    if ((flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0) flags |= O_DIRECT;
    return flags;
}

// Sharing between cooperating openers, kept with flock: an opener that does not share write
// access conflicts with every writer, one that writes conflicts with every such opener.
DWORD takeShareLock(int fd, DWORD share, bool writing) {
    int lock = 0;
    if (!(share & FILE_SHARE_WRITE))
        lock = writing ? LOCK_EX : LOCK_SH;
    else if (writing)
        lock = LOCK_SH;
    if (lock == 0 || retryOnInterrupt([&] { return flock(fd, lock | LOCK_NB); }) == 0)
        return ERROR_SUCCESS;
    return errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errorFromErrno(errno);
}

HANDLE closeAndFail(int fd, DWORD error) {
    close(fd);
    return fail(error, INVALID_HANDLE_VALUE);
}

// The entry of a handle opened with `access`; otherwise the error a data call fails with.
DWORD entryWithAccess(HANDLE handle, DWORD access, HandleTable::Entry& entry) {
    if (!handles().find(handle, entry)) return ERROR_INVALID_HANDLE;
    return (entry.access & access) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The file a caller expects the calling thread's next opens and deletions of one path to reach.
struct Expectation {
    bool set = false;
    std::string path;  // as the caller gave it, before any mapping
    QXPOSIX_FILE_IDENTITY identity{};
};

thread_local Expectation t_expected;

const QXPOSIX_FILE_IDENTITY* expectedFor(LPCSTR path) {
    if (!t_expected.set || path == nullptr || t_expected.path != path) return nullptr;
    return &t_expected.identity;
}

long long nanoseconds(const struct statx_timestamp& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

// The identity of what `name` names from `folder`, as statx(2) takes its arguments: the birth
// time where the file system keeps one, else the change time.
int identityAt(int folder, const char* name, int flags, QXPOSIX_FILE_IDENTITY& identity) {
    struct statx info;
    if (statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return errno;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.hasBirth = (info.stx_mask & STATX_BTIME) != 0 ? 1 : 0;
    identity.bornNs = nanoseconds(identity.hasBirth ? info.stx_btime : info.stx_ctime);
    return 0;
}

bool sameIdentity(const QXPOSIX_FILE_IDENTITY& a, const QXPOSIX_FILE_IDENTITY& b) {
    return a.device == b.device && a.inode == b.inode && a.hasBirth == b.hasBirth &&
           a.bornNs == b.bornNs;
}

// An opened descriptor against the expected identity: ERROR_FILE_INVALID for another file.
DWORD checkExpectedIdentity(int fd, const QXPOSIX_FILE_IDENTITY* expected) {
    if (expected == nullptr) return ERROR_SUCCESS;
    QXPOSIX_FILE_IDENTITY opened{};
    if (int error = identityAt(fd, "", AT_EMPTY_PATH, opened)) return errorFromErrno(error);
    return sameIdentity(opened, *expected) ? ERROR_SUCCESS : ERROR_FILE_INVALID;
}

// Deletes `path` only if it still names the expected file. The folder is held while the name is
// examined and removed, so that a folder swapped on the way after the look cannot redirect the
// removal. A link named by the caller is followed for the comparison, as an open follows it,
// and removed itself, as unlink removes it.
DWORD deleteExpected(const std::string& path, const QXPOSIX_FILE_IDENTITY& expected) {
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // "name/" names no file: it can only be a folder, which DeleteFile refuses anyway.
    if (base.empty()) return ERROR_ACCESS_DENIED;
    int folder =
        retryOnInterrupt([&] { return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (folder < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno);
    QXPOSIX_FILE_IDENTITY named{};
    DWORD error = ERROR_SUCCESS;
    if (int statError = identityAt(folder, base.c_str(), 0, named))
        error = errorFromErrno(statError);
    else if (!sameIdentity(named, expected) &&
             (expected.hasBirth || named.hasBirth || named.device != expected.device ||
              named.inode != expected.inode))
        // Without a birth time the identity holds the change time, which the caller's own
        // writes since its open have moved: the device and inode are all that is left to compare.
        error = ERROR_FILE_INVALID;
    else if (retryOnInterrupt([&] { return unlinkat(folder, base.c_str(), 0); }) != 0)
        error = errorFromErrno(errno);
    close(folder);
    return error;
}

}  // namespace

// What was opened without blocking is made blocking, once it is known to be a regular file still:
// the name may have been replaced between the look and the open.
DWORD checkOpenedFile(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)
        return errorFromErrno(errno);
    return ERROR_SUCCESS;
}

}  // namespace qxposix

using namespace qxposix;

extern "C" {

DWORD WINAPI GetLastError(void) { return t_lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

void WINAPI Sleep(DWORD dwMilliseconds) {
    recordSleep(dwMilliseconds);
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec left;
    left.tv_sec = static_cast<time_t>(dwMilliseconds / 1000);
    left.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    // The template matters only to a file being created, as on Windows.
    Fault fault = nextCall(Function::CreateFile);
    if (fault.kind == Fault::Fail) return fail(fault.error, INVALID_HANDLE_VALUE);
    if (!openSupported(dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes))
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!mapPath(lpFileName, path, error)) return fail(error, INVALID_HANDLE_VALUE);
    if ((error = probeRegularFile(path)) != ERROR_SUCCESS) return fail(error, INVALID_HANDLE_VALUE);
    bool inherit = lpSecurityAttributes != nullptr && lpSecurityAttributes->bInheritHandle;
    int flags = openFlags(dwDesiredAccess, dwFlagsAndAttributes, inherit);
    int fd = retryOnInterrupt([&] { return open(path.c_str(), flags); });
    // A file system that cannot bypass its cache (ramfs, some FUSE ones) refuses O_DIRECT at the
    // open; Windows refuses unbuffered access it cannot give with this error.
    if (fd < 0 && errno == EINVAL && (flags & O_DIRECT) != 0)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (fd < 0) return fail(errorForPath(errno, path), INVALID_HANDLE_VALUE);
    if ((error = checkOpenedFile(fd)) != ERROR_SUCCESS) return closeAndFail(fd, error);
    if ((error = checkExpectedIdentity(fd, expectedFor(lpFileName))) != ERROR_SUCCESS)
        return closeAndFail(fd, error);
    bool writing = (dwDesiredAccess & GENERIC_WRITE) != 0;
    if ((error = takeShareLock(fd, dwShareMode, writing)) != ERROR_SUCCESS)
        return closeAndFail(fd, error);
    HANDLE handle = handles().add(fd, dwDesiredAccess & kOpenAccess, (flags & O_DIRECT) != 0);
    if (handle == nullptr) return closeAndFail(fd, ERROR_TOO_MANY_OPEN_FILES);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    Fault fault = nextCall(Function::ReadFile);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (fault.kind == Fault::Fail) return fail(fault.error, FALSE);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    HandleTable::Entry entry;
    if (DWORD error = entryWithAccess(hFile, GENERIC_READ, entry)) return fail(error, FALSE);

    char* bytes = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    // A file read ends early only at the end of the file.
    while (done < nNumberOfBytesToRead) {
        ssize_t n = retryOnInterrupt(
            [&] { return read(entry.fd, bytes + done, nNumberOfBytesToRead - done); });
        if (n < 0) {
            if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
            return fail(errorFromErrno(errno), FALSE);
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
        // A short read without buffering ends at the end of the file; reading on would start at
        // an offset that is no longer sector-aligned.
        if (entry.direct) break;
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    Fault fault = nextCall(Function::WriteFile);
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    if (fault.kind == Fault::Fail) return fail(fault.error, FALSE);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    HandleTable::Entry entry;
    if (DWORD error = entryWithAccess(hFile, GENERIC_WRITE, entry)) return fail(error, FALSE);

    DWORD count = nNumberOfBytesToWrite;
    if (fault.kind == Fault::Value && fault.value < count) count = fault.value;
    const char* bytes = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    // Windows writes a file synchronously in full or fails; POSIX may stop short, so go on.
    while (done < count) {
        ssize_t n = retryOnInterrupt([&] { return write(entry.fd, bytes + done, count - done); });
        if (n <= 0) {
            if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
            return fail(n < 0 ? errorFromErrno(errno) : ERROR_GEN_FAILURE, FALSE);
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    Fault fault = nextCall(Function::SetFilePointer);
    if (fault.kind == Fault::Fail) return fail(fault.error, INVALID_SET_FILE_POINTER);
    HandleTable::Entry entry;
    if (!handles().find(hFile, entry)) return fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);

    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr) {
        uint64_t combined =
            (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
            static_cast<uint32_t>(lDistanceToMove);
        distance = static_cast<int64_t>(combined);
    }
    int64_t base = 0;
    struct stat st;
    switch (dwMoveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = lseek(entry.fd, 0, SEEK_CUR);
            break;
        case FILE_END:
            base = fstat(entry.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
            break;
        default:
            return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (base < 0) return fail(errorFromErrno(errno), INVALID_SET_FILE_POINTER);
    int64_t position;
    if (__builtin_add_overflow(base, distance, &position))
        return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (position < 0) return fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    if (fault.kind == Fault::Value) position = fault.value;
    // Without a high part the caller could not learn a position beyond 32 bits.
    if (lpDistanceToMoveHigh == nullptr && position > 0xFFFFFFFFll)
        return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (lseek(entry.fd, static_cast<off_t>(position), SEEK_SET) < 0)
        return fail(errorFromErrno(errno), INVALID_SET_FILE_POINTER);
    if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    // A position whose low half is 0xFFFFFFFF is told from a failure by the last error.
    t_lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(position);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    Fault fault = nextCall(Function::GetFileSize);
    if (fault.kind == Fault::Fail) return fail(fault.error, INVALID_FILE_SIZE);
    HandleTable::Entry entry;
    if (!handles().find(hFile, entry)) return fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    struct stat st;
    if (fstat(entry.fd, &st) != 0) return fail(errorFromErrno(errno), INVALID_FILE_SIZE);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // As for SetFilePointer: a low half of 0xFFFFFFFF is a size, not a failure.
    t_lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(size);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    Fault fault = nextCall(Function::CloseHandle);
    int fd = -1;
    bool known = handles().remove(hObject, fd);
    // Linux releases the descriptor even when close reports an error (EINTR included), so it is
    // never closed twice.
    int closed = known ? close(fd) : 0;
    int closeErrno = errno;
    if (fault.kind == Fault::Fail) return fail(fault.error, FALSE);
    if (!known) return fail(ERROR_INVALID_HANDLE, FALSE);
    if (closed != 0 && closeErrno != EINTR) return fail(errorFromErrno(closeErrno), FALSE);
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    Fault fault = nextCall(Function::DeleteFile);
    if (fault.kind == Fault::Fail) return fail(fault.error, FALSE);
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!mapPath(lpFileName, path, error)) return fail(error, FALSE);
    if (const QXPOSIX_FILE_IDENTITY* expected = expectedFor(lpFileName)) {
        if ((error = deleteExpected(path, *expected)) != ERROR_SUCCESS) return fail(error, FALSE);
        return TRUE;
    }
    // unlink refuses a directory with EISDIR, which Windows reports as access denied.
    if (retryOnInterrupt([&] { return unlink(path.c_str()); }) != 0)
        return fail(errorForPath(errno, path), FALSE);
    return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) {
    Fault fault = nextCall(Function::GetDiskFreeSpace);
    if (fault.kind == Fault::Fail) return fail(fault.error, FALSE);
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!mapPath(lpRootPathName != nullptr ? lpRootPathName : ".", path, error))
        return fail(error, FALSE);

    struct stat st;
    if (retryOnInterrupt([&] { return stat(path.c_str(), &st); }) != 0)
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno), FALSE);
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY, FALSE);
    struct statvfs vfs;
    if (retryOnInterrupt([&] { return statvfs(path.c_str(), &vfs); }) != 0)
        return fail(errorFromErrno(errno), FALSE);

    DWORD bytesPerSector = sectorSize(st.st_dev);
    unsigned long long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // A cluster is a whole number of sectors, at least one.
    unsigned long long cluster = unit / bytesPerSector * bytesPerSector;
    if (cluster == 0) cluster = bytesPerSector;
    if (lpSectorsPerCluster != nullptr)
        *lpSectorsPerCluster = clampToDword(cluster / bytesPerSector);
    if (lpNumberOfFreeClusters != nullptr)
        *lpNumberOfFreeClusters =
            clampToDword(static_cast<unsigned long long>(vfs.f_bavail) * unit / cluster);
    if (lpTotalNumberOfClusters != nullptr)
        *lpTotalNumberOfClusters =
            clampToDword(static_cast<unsigned long long>(vfs.f_blocks) * unit / cluster);
    if (lpBytesPerSector != nullptr)
        *lpBytesPerSector = fault.kind == Fault::Value ? fault.value : bytesPerSector;
    return TRUE;
}

DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) {
    Fault fault = nextCall(Function::GetFinalPathNameByHandle);
    if (fault.kind == Fault::Fail) return fail(fault.error, 0);
    // Every volume form gives the kernel's path: Linux has no other name for the volume.
    DWORD volume = dwFlags & 0x7u;
    if ((dwFlags & ~(0x7u | FILE_NAME_OPENED)) != 0 ||
        (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_GUID && volume != VOLUME_NAME_NT &&
         volume != VOLUME_NAME_NONE))
        return fail(ERROR_INVALID_PARAMETER, 0);
    HandleTable::Entry entry;
    if (!handles().find(hFile, entry)) return fail(ERROR_INVALID_HANDLE, 0);
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!descriptorPath(entry.fd, path, error)) return fail(error, 0);

    if (fault.kind == Fault::Value) {
        if (lpszFilePath != nullptr && fault.value < cchFilePath) {
            size_t kept = fault.value < path.size() ? fault.value : path.size();
            std::memcpy(lpszFilePath, path.data(), kept);
            lpszFilePath[kept] = '\0';
        }
        return fault.value;
    }
    if (path.size() >= 0xFFFFFFFFu) return fail(ERROR_FILENAME_EXCED_RANGE, 0);
    DWORD length = static_cast<DWORD>(path.size());
    // Too small a buffer is answered with the size needed, terminating zero included.
    if (lpszFilePath == nullptr || cchFilePath <= length) return length + 1;
    std::memcpy(lpszFilePath, path.data(), length);
    lpszFilePath[length] = '\0';
    return length;
}

BOOL qxposix_identify(const char* path, QXPOSIX_FILE_IDENTITY* identity) {
    if (identity == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string mapped;
    DWORD error = ERROR_SUCCESS;
    if (!mapPath(path, mapped, error)) return fail(error, FALSE);
    QXPOSIX_FILE_IDENTITY found{};
    if (int statError = identityAt(AT_FDCWD, mapped.c_str(), 0, found))
        return fail(errorForPath(statError, mapped), FALSE);
    *identity = found;
    return TRUE;
}

BOOL qxposix_expect_identity(const char* path, const QXPOSIX_FILE_IDENTITY* identity) {
    if (path == nullptr || identity == nullptr) {
        t_expected = Expectation();
        return TRUE;
    }
    t_expected.set = true;
    t_expected.path = path;
    t_expected.identity = *identity;
    return TRUE;
}

DWORD qxposix_map_path(const char* path, char* buffer, DWORD capacity) {
    std::string mapped;
    DWORD error = ERROR_SUCCESS;
    if (!mapPath(path, mapped, error)) return fail(error, DWORD{0});
    if (mapped.size() >= 0xFFFFFFFFu) return fail(ERROR_FILENAME_EXCED_RANGE, DWORD{0});
    DWORD length = static_cast<DWORD>(mapped.size());
    if (buffer == nullptr || capacity <= length) return length + 1;
    std::memcpy(buffer, mapped.data(), length);
    buffer[length] = '\0';
    return length;
}

int qxposix_errno_of(DWORD error) {
    for (const auto& row : kErrnoCodes)
        if (row.code == error) return row.error;
    return 0;
}

BOOL qxposix_drop_cache(HANDLE file) {
    HandleTable::Entry entry;
    if (!handles().find(file, entry)) return fail(ERROR_INVALID_HANDLE, FALSE);
    // posix_fadvise returns its error rather than setting errno.
    if (int error = posix_fadvise(entry.fd, 0, 0, POSIX_FADV_DONTNEED))
        return fail(errorFromErrno(error), FALSE);
    return TRUE;
}

}  // extern "C"
