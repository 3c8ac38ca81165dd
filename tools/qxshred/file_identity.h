// What makes a file the same file later: the device and inode it lives on, and its size. The
// journal compares these before it finishes a shredding, and receipts name them.
#ifndef QX_TOOLS_QXSHRED_FILE_IDENTITY_H
#define QX_TOOLS_QXSHRED_FILE_IDENTITY_H

#include <cstdint>
#include <optional>
#include <string>

namespace qxshred {

struct FileIdentity {
    std::string device;           // "major:minor" on Linux, the volume serial number on Windows
    std::uint64_t inode = 0;      // the inode, or the file index on Windows
    std::uint64_t size = 0;       // bytes
    std::int64_t modifiedNs = 0;  // time of the last write, nanoseconds since 1970

    // Same file and same size; the time of the last write does not count.
    bool sameFileAs(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size;
    }
};

// The file that `path` names, following symbolic links as the module does; nullopt with the
// reason in `error` when it cannot be examined.
std::optional<FileIdentity> identifyFile(const std::string& path, std::string* error = nullptr);

// `path` made absolute against the working folder, without resolving symbolic links, so that a
// journal read from another folder names the same file.
std::string absolutePath(const std::string& path);

// The current time in UTC, ISO 8601 to the second: "2026-12-23T23:13:41Z".
std::string utcTimestamp();

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_IDENTITY_H
