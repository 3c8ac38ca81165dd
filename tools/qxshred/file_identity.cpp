#include "file_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>

#include "windows_names.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#endif

namespace qxshred {

#if defined(_WIN32)

std::optional<FileIdentity> identifyOpenFile(std::intptr_t descriptor) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(descriptor), &info))
        return std::nullopt;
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

std::optional<FileIdentity> identifyFile(const std::string& path, std::string* error) {
    // No access asked beyond the attributes, so that a file the module holds can still be seen.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = "Windows error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    std::optional<FileIdentity> identity = identifyOpenFile(reinterpret_cast<std::intptr_t>(file));
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!identity && error != nullptr) *error = "Windows error " + std::to_string(code);
    return identity;
}

#else

namespace {

std::int64_t nanoseconds(const struct statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity identityOf(const struct statx& info) {
    FileIdentity identity;
    identity.device = std::to_string(info.stx_dev_major) + ":" + std::to_string(info.stx_dev_minor);
    identity.deviceId = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.size = info.stx_size;
    identity.modifiedNs = nanoseconds(info.stx_mtime);
    identity.bornIsBirth = (info.stx_mask & STATX_BTIME) != 0;
    identity.bornNs = nanoseconds(identity.bornIsBirth ? info.stx_btime : info.stx_ctime);
    return identity;
}

constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

std::optional<FileIdentity> identifyOpenFile(std::intptr_t descriptor) {
    struct statx info;
    if (statx(static_cast<int>(descriptor), "", AT_EMPTY_PATH, kWanted, &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

std::optional<FileIdentity> identifyFile(const std::string& path, std::string* error) {
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), 0, kWanted, &info) != 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return std::nullopt;
    }
    return identityOf(info);
}

#endif

#if defined(_WIN32)
std::string absolutePath(const std::string& path) { return windowsAbsolutePath(path); }
#else
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const bool drivePath =
        path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (drivePath) return path;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return path;
    const std::string base(folder);
    return base + (base.size() > 1 ? "/" : "") + path;
}
#endif

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);  // 20 characters fit
    return text;
}

}  // namespace qxshred
