// What makes a file the same file later: the device and inode it lives on and when it came to be,
// so that a file that takes a freed inode number is told apart. qxshred takes it once, when it
// checks a file; nothing is written to a file that does not have it, the journal compares it
// before it finishes a shredding, and receipts name it.
#ifndef QX_TOOLS_QXSHRED_FILE_IDENTITY_H
#define QX_TOOLS_QXSHRED_FILE_IDENTITY_H

#include <cstdint>
#include <optional>
#include <string>

namespace qxshred {

struct FileIdentity {
    std::string device;           // "major:minor" on Linux, the volume serial number on Windows
    std::uint64_t deviceId = 0;   // the same as a number: st_dev, or the volume serial number
    std::uint64_t inode = 0;      // the inode, or the file index on Windows
    std::uint64_t size = 0;       // bytes
    std::int64_t modifiedNs = 0;  // time of the last write, nanoseconds since 1970
    // When the file was made (its birth time, where the file system keeps one; the creation time
    // on Windows), else the time of its last change of status, which every write moves on.
    std::int64_t bornNs = 0;
    bool bornIsBirth = false;  // bornNs is a birth or creation time

    // The same file: device, inode and birth (or change) time; size and contents may differ.
    bool sameFileAs(const FileIdentity& other) const {
        return deviceId == other.deviceId && device == other.device && inode == other.inode &&
               bornIsBirth == other.bornIsBirth && bornNs == other.bornNs;
    }
    // The same file, and not written to since: also the same size and time of the last write.
    bool unchangedSince(const FileIdentity& other) const {
        return sameFileAs(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_IDENTITY_H
