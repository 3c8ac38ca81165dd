// The assurance check of --dry-run and of every real run: before anything is written, what
// shredding a file costs and every reason why overwriting it in place may not reach its old data
// (other names of the file, the file system, shared or inline extents, the kind of device,
// holes).
//
// The checks read the file's metadata, the file system's type, its extent map, /proc and /sys;
// none of them writes to the file. Only the speed probe writes, to a file of its own in the
// file's folder that is unlinked as soon as it exists.
#ifndef QX_TOOLS_QXSHRED_ASSURANCE_H
#define QX_TOOLS_QXSHRED_ASSURANCE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_identity.h"

namespace qxshred {

// Where the system's own tables are read; tests point them at trees of their own.
struct SystemRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
};

struct Assessment {
    std::string error;  // why the file cannot be shredded at all; empty when it can
    // Why the file must not even be given to the module (it is no file on a disk, or it changed
    // while it was checked); empty when it may. Set only together with `error`.
    std::string refusal;
    std::optional<FileIdentity> identity;  // the file checked; nullopt when it cannot be examined
    std::uint64_t size = 0;                // bytes
    std::uint64_t allocated = 0;           // bytes of disk the file holds
    std::string device;                    // "major:minor" of its file system, "" when unknown
    std::string folder;                    // where the file the path names really is
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // what could not be checked, and why
    // Only the file's own mode (or read-only attribute) keeps it from being written: `error`
    // says so, and -f may lift it.
    bool readOnlyFile = false;
    std::uint64_t links = 1;  // the file's names (hard links)
    // The path of the name itself with its folders resolved, when the name is one of the file's
    // hard links (not a symbolic link to it); "" otherwise.
    std::string ownName;
};

// The warning for a file of `links` names (more than one), of which only one is removed.
std::string hardLinkWarning(std::uint64_t links);

// Checks the file that `path` names.
Assessment assessFile(const std::string& path, const SystemRoots& roots = SystemRoots());

// The name of a file system of this statfs f_type that holds no files on a disk (proc, sysfs and
// the like), or "" for any other.
std::string pseudoFileSystem(std::uint64_t fileSystemType);

// The warning for a file system of this statfs f_type, or "" when it has none.
std::string fileSystemConcern(std::uint64_t fileSystemType);

// The warnings for a file whose extents carry these FIEMAP_EXTENT_* flags, one per kind.
std::vector<std::string> extentConcerns(const std::vector<std::uint32_t>& extentFlags);

// The warnings for the block device MAJ:MIN, following a partition to its disk, a device-mapper
// device to the devices under it and a loop device to its backing file's device.
std::vector<std::string> deviceConcerns(unsigned major, unsigned minor, const SystemRoots& roots);

// The block device that a file system without one of its own (btrfs, overlay) was mounted from,
// by its mount table entry: the entry of the device number MAJ:MIN, else the one whose mount
// point holds `realPath` (a btrfs subvolume has a number of its own); nullopt when none names a
// block device.
std::optional<std::pair<unsigned, unsigned>> mountSourceDevice(unsigned major, unsigned minor,
                                                               const std::string& realPath,
                                                               const SystemRoots& roots);

struct WriteSpeed {
    std::optional<double> secondsPerBlock;  // one 65,536-byte block written through to the disk
    std::string error;                      // why it could not be measured
};

// Writes a few blocks through to the disk in `folder`, the way the module writes, and times
// them. The probe file is unlinked as soon as it is created, so that nothing is left behind,
// even when qxshred is killed.
WriteSpeed probeWriteSpeed(const std::string& folder);

// Bytes that `passes` passes write over a file of `size` bytes.
std::uint64_t bytesToWrite(std::uint64_t size, unsigned passes);
// The time those passes take at `secondsPerBlock`: the module writes each pass in blocks of at
// most 65,536 bytes.
double estimateSeconds(std::uint64_t size, unsigned passes, double secondsPerBlock);

// Probes each folder once per run.
class SpeedCache {
  public:
    const WriteSpeed& speedIn(const std::string& folder);

  private:
    std::map<std::string, WriteSpeed> m_speeds;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_ASSURANCE_H
