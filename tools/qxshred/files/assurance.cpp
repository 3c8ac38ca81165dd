#include "assurance.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "os.h"

namespace qxshred {

namespace {

constexpr std::uint64_t kBlockSize = 65536;  // the module's largest write

// The extent flags of Linux's FIEMAP that tell of a concern (linux/fiemap.h).
constexpr std::uint32_t kExtentEncoded = 0x00000008;
constexpr std::uint32_t kExtentDataInline = 0x00000200;
constexpr std::uint32_t kExtentDataTail = 0x00000400;
constexpr std::uint32_t kExtentUnwritten = 0x00000800;
constexpr std::uint32_t kExtentShared = 0x00002000;

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string hardLinkWarning(std::uint64_t links) {
    return "has " + plural(links - 1, "other hard link", "other hard links") +
           ": the file stays under those names, overwritten, after this one is deleted";
}

std::uint64_t bytesToWrite(std::uint64_t size, unsigned passes) { return size * passes; }

double estimateSeconds(std::uint64_t size, unsigned passes, double secondsPerBlock) {
    const std::uint64_t blocks = (size + kBlockSize - 1) / kBlockSize;
    return static_cast<double>(blocks) * passes * secondsPerBlock;
}

std::string pseudoFileSystem(std::uint64_t type) {
    static const struct {
        std::uint64_t type;
        const char* name;
    } kPseudo[] = {
        {0x9FA0, "proc"},           {0x62656572, "sysfs"},       {0x64626720, "debugfs"},
        {0x73636673, "securityfs"}, {0x27E0EB, "cgroup"},        {0x63677270, "cgroup2"},
        {0x1CD1, "devpts"},         {0x74726163, "tracefs"},     {0x6165676C, "pstore"},
        {0xCAFE4A11, "bpf"},        {0x62656570, "configfs"},    {0xDE5E81E4, "efivarfs"},
        {0xF97CFF8C, "selinuxfs"},  {0x42494E4D, "binfmt_misc"}, {0x65735543, "fusectl"},
        {0x19800202, "mqueue"},     {0x6E736673, "nsfs"},        {0x43415D53, "smackfs"},
    };
    for (const auto& pseudo : kPseudo)
        if (pseudo.type == type) return pseudo.name;
    return "";
}

std::string fileSystemConcern(std::uint64_t type) {
    static const struct {
        std::uint64_t type;
        const char* warning;
    } kConcerns[] = {
        {0x9123683E,
         "btrfs, which copies on write: an overwrite goes to new blocks, and the old "
         "ones (and any snapshot) keep the data"},
        {0x2FC12FC1,
         "zfs, which copies on write: an overwrite goes to new blocks, and the old "
         "ones (and any snapshot) keep the data"},
        {0xCA451A4E,
         "bcachefs, which copies on write: an overwrite goes to new blocks, and the "
         "old ones keep the data"},
        {0xF2F52010,
         "f2fs, which is log-structured: an overwrite goes to new blocks, and the old "
         "ones keep the data until they are cleaned"},
        {0x3434,
         "nilfs2, which is log-structured: every overwrite is a new block, and "
         "checkpoints keep the old data"},
        {0x794C7630,
         "overlayfs: the first write copies the file up, and the lower layer keeps "
         "the old data"},
        {0x6969,
         "nfs, a network file system: the server decides where the data goes, and its "
         "caches and snapshots may keep it"},
        {0xFF534D42,
         "cifs, a network file system: the server decides where the data goes, and "
         "its caches and snapshots may keep it"},
        {0xFE534D42,
         "smb, a network file system: the server decides where the data goes, and "
         "its caches and snapshots may keep it"},
        {0x517B, "smb, a network file system: the server decides where the data goes"},
        {0x65735546, "fuse: the program behind the file system decides where the data goes"},
        {0x01021994,
         "tmpfs, which keeps files in memory, and memory may have been swapped out "
         "to disk"},
        {0x858458F6, "ramfs, which keeps files in memory"},
    };
    for (const auto& concern : kConcerns)
        if (concern.type == type) return concern.warning;
    return "";
}

std::vector<std::string> extentConcerns(const std::vector<std::uint32_t>& flags) {
    static const struct {
        std::uint32_t flag;
        const char* warning;
    } kConcerns[] = {
        {kExtentShared,
         "shares blocks with another file or a snapshot (a reflink): "
         "the other copy keeps the data"},
        {kExtentDataInline,
         "keeps its data inline with the file system's metadata: an "
         "overwrite may move it and leave the old copy"},
        {kExtentDataTail,
         "shares a block with other files' tails: an overwrite may move "
         "its data and leave the old copy"},
        {kExtentUnwritten,
         "has unwritten (preallocated) extents: what they held before "
         "is not the file's to overwrite"},
        {kExtentEncoded,
         "is stored encoded (compressed): overwriting writes new blocks "
         "and the old ones keep the data"},
    };
    std::vector<std::string> warnings;
    for (const auto& concern : kConcerns) {
        const bool found = std::any_of(flags.begin(), flags.end(),
                                       [&](std::uint32_t f) { return (f & concern.flag) != 0; });
        if (found) warnings.push_back(concern.warning);
    }
    return warnings;
}

namespace {

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

using os::exists;
using os::realPath;

std::optional<std::pair<unsigned, unsigned>> parseDevice(const std::string& text) {
    unsigned major = 0;
    unsigned minor = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &end) != 2) return std::nullopt;
    return std::make_pair(major, minor);
}

void addDeviceConcerns(unsigned major, unsigned minor, const SystemRoots& roots, int depth,
                       std::vector<std::string>& warnings) {
    if (depth > 8) return;  // no real stack of devices is this deep
    const std::string device =
        realPath(roots.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
    if (device.empty()) return;
    const std::string name = os::splitPath(device).name;
    if (exists(device + "/dm")) {
        const std::string dmName = readFirstLine(device + "/dm/name");
        warnings.push_back("lies on the device-mapper device " + name +
                           (dmName.empty() ? "" : " (" + dmName + ")") +
                           ": snapshots, thin provisioning or a moved volume may keep old copies "
                           "of its blocks");
        std::vector<std::string> slaves = os::folderEntries(device + "/slaves");
        std::sort(slaves.begin(), slaves.end());
        const auto numbersOf = [&](const std::string& slave) {
            return readFirstLine(device + "/slaves/" + slave + "/dev");
        };
        for (const std::string& slave : slaves)
            if (auto under = parseDevice(numbersOf(slave)))
                addDeviceConcerns(under->first, under->second, roots, depth + 1, warnings);
        return;
    }
    if (exists(device + "/loop")) {
        const std::string backing = readFirstLine(device + "/loop/backing_file");
        warnings.push_back("lies on the loop device " + name +
                           (backing.empty() ? "" : " backed by " + backing) +
                           ": the data is in that file, on whatever keeps it");
        const auto under = backing.empty() ? std::nullopt : os::deviceOf(backing);
        if (under) addDeviceConcerns(under->first, under->second, roots, depth + 1, warnings);
        return;
    }
    // A partition has no queue of its own: its disk's tells.
    const std::string disk = exists(device + "/partition") ? os::splitPath(device).folder : device;
    if (readFirstLine(disk + "/queue/rotational") == "0")
        warnings.push_back("lies on " + os::splitPath(disk).name +
                           ", which is not a rotating disk (solid state, memory or virtual): "
                           "wear levelling and spare blocks can keep old copies of the data");
}

}  // namespace

std::vector<std::string> deviceConcerns(unsigned major, unsigned minor, const SystemRoots& roots) {
    std::vector<std::string> warnings;
    addDeviceConcerns(major, minor, roots, 0, warnings);
    return warnings;
}

namespace {

// The mount table writes a space in a mount point as \040, and so on.
std::string unescapeMountField(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

bool holds(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::optional<std::pair<unsigned, unsigned>> mountSourceDevice(unsigned major, unsigned minor,
                                                               const std::string& realPath,
                                                               const SystemRoots& roots) {
    // Fields: id parent major:minor root mount-point options [optional...] - type source ...
    std::ifstream table(roots.proc + "/self/mountinfo");
    const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
    std::string source;       // of the entry of the device number
    std::string holder;       // of the deepest mount point holding the path
    std::size_t deepest = 0;  // length of that mount point
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type, from;
        tail >> type >> from;
        if (device == wanted && source.empty()) source = from;
        mountPoint = unescapeMountField(mountPoint);
        if (!realPath.empty() && holds(mountPoint, realPath) && mountPoint.size() >= deepest) {
            deepest = mountPoint.size();
            holder = from;
        }
    }
    for (const std::string& candidate : {source, unescapeMountField(holder)}) {
        if (candidate.rfind("/dev/", 0) == 0)
            if (auto numbers = os::blockDeviceNumbers(candidate)) return numbers;
        if (!source.empty()) break;  // the device's own entry decides
    }
    return std::nullopt;
}

namespace {

// What the operand is, in the words of someone who typed it; "" for a file to look at further.
std::string operandWords(const std::string& path) {
    const os::OperandLook look = os::lookAtOperand(path);
    switch (look.kind) {
        case os::OperandLook::File:
            return "";
        case os::OperandLook::Folder:
            return "is a directory (use -r to shred the files in it)";
        case os::OperandLook::Missing:
            return "no such file";
        case os::OperandLook::LinkToNothing:
            return "is a symbolic link to nothing";
        case os::OperandLook::NoPermission:
            return "permission denied";
        case os::OperandLook::OtherKind:
            return "is not a regular file";
        case os::OperandLook::Unknown:
            break;
    }
    return "cannot be examined (" + look.detail + ")";
}

// Why this user could not finish shredding the file, found before anything is written.
void addObstacle(const std::string& path, Assessment& result) {
    const os::Obstacle obstacle = os::obstacleTo(path);
    switch (obstacle.kind) {
        case os::Obstacle::None:
            return;
        case os::Obstacle::ReadOnlyFile:
            result.error = "is read-only (-f makes it writable)";
            result.readOnlyFile = true;
            break;
        case os::Obstacle::NoWrite:
            result.error =
                "permission denied (it cannot be written by this user" +
                (obstacle.detail.empty() ? std::string() : ", nor deleted: " + obstacle.detail) +
                ")";
            break;
        case os::Obstacle::NoDelete:
            result.error = "permission denied (" +
                           (obstacle.detail.empty() ? std::string("this user may not delete it")
                                                    : obstacle.detail) +
                           ", so it could be overwritten but not deleted)";
            break;
        case os::Obstacle::Immutable:
            result.error = "is immutable (chattr +i): it can be neither written nor deleted";
            break;
        case os::Obstacle::AppendOnly:
            result.error = "is append-only (chattr +a): it can be neither overwritten nor deleted";
            break;
        case os::Obstacle::ReadOnlyMount:
            result.error = "read-only file system";
            break;
        case os::Obstacle::InUse:
            result.error = "in use by another program";
            break;
    }
    result.refusal = result.error;
}

// Why a name reached through a link in or into /dev or /proc is not shredded: there a name stands
// for a device or an open descriptor (/dev/stdin), not for a file of its own, and the module would
// remove the system's link as "the link". "" when no such link is on the way.
std::string systemLinkWords(const std::string& path) {
    const std::optional<os::SystemLink> link = os::systemLinkOn(path);
    if (!link) return "";
    const std::string which = link->link == path ? std::string("is a symbolic link")
                                                 : "leads through the symbolic link " + link->link;
    const std::string why = link->tree == "/proc"
                                ? "where a name stands for an open descriptor or the system's "
                                  "own data, not for a file"
                                : "whose names are the system's";
    return which + " (to " + link->text + ") that lies in or leads into " + link->tree + ", " +
           why + ": refused, and the link stays (name the file itself)";
}

Assessment examineAndAssess(const std::string& path, const SystemRoots& roots);

}  // namespace

Assessment assessFile(const std::string& path, const SystemRoots& roots) {
    Assessment result;
    result.error = result.refusal = operandWords(path);
    if (result.error.empty()) result.error = result.refusal = systemLinkWords(path);
    if (!result.error.empty()) return result;
    result = examineAndAssess(path, roots);
    if (result.error.empty()) addObstacle(path, result);
    return result;
}

namespace {

// Why a file could not be examined, in the words of the step that failed.
std::string unexaminedWords(const os::Unexamined& why) {
    switch (why.step) {
        case os::Unexamined::Missing:
            break;
        case os::Unexamined::LinkToNothing:
            return "is a symbolic link to nothing (" + why.reason + ")";
        case os::Unexamined::NotOpened:
            return "cannot be opened (" + why.reason + ")";
        case os::Unexamined::NotRead:
            return "cannot be examined (" + why.reason + ")";
    }
    return why.reason;
}

// What the file's own facts tell: its size and room on disk, its names, its holes.
void assessFacts(const os::FileFacts& facts, const std::string& target, Assessment& result) {
    result.size = facts.identity.size;
    result.allocated = facts.allocated;
    if (facts.symbolicLink)
        result.warnings.push_back("is a symbolic link: the file it points to (" +
                                  (target.empty() ? std::string("?") : target) +
                                  ") is overwritten, and the link is removed");
    result.links = facts.links;
    if (!facts.symbolicLink) result.ownName = target;
    if (facts.links > 1) result.warnings.push_back(hardLinkWarning(facts.links));
    if (facts.markedSparse)
        result.warnings.push_back(
            "is sparse: its holes are written as well, and the disk must have room for them");
    else if (result.allocated < result.size)
        result.warnings.push_back("is sparse (" + std::to_string(result.allocated) + " of " +
                                  std::to_string(result.size) +
                                  " bytes on disk): its holes are written as well, and the disk "
                                  "must have room for them");
}

// What the storage under the file tells (Linux): its file system, its extents, its device.
void assessStorage(const std::string& path, const std::string& target, const os::FileFacts& facts,
                   const std::optional<std::uint64_t>& fileSystemType,
                   const std::string& fileSystemError, const SystemRoots& roots,
                   Assessment& result) {
    if (fileSystemType) {
        const std::string concern = fileSystemConcern(*fileSystemType);
        if (!concern.empty()) result.warnings.push_back("lies on " + concern);
    } else {
        result.notes.push_back("file system not checked: " + fileSystemError);
    }

    std::string extentError;
    if (auto flags = os::extentFlags(path, extentError)) {
        for (const std::string& warning : extentConcerns(*flags))
            result.warnings.push_back(warning);
    } else {
        result.notes.push_back("extents not checked: " + extentError);
    }

    unsigned major = facts.deviceMajor;
    unsigned minor = facts.deviceMinor;
    // btrfs and overlayfs give their files a device number of their own; the mount table names
    // the device underneath.
    if (!exists(roots.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)))
        if (auto source = mountSourceDevice(major, minor, target, roots)) {
            major = source->first;
            minor = source->second;
        }
    for (const std::string& warning : deviceConcerns(major, minor, roots))
        result.warnings.push_back(warning);
}

Assessment examineAndAssess(const std::string& path, const SystemRoots& roots) {
    Assessment result;
    // One look: the checks below describe this file, and nothing is written to another.
    os::Unexamined why;
    const std::optional<os::FileFacts> facts = os::examineFile(path, &why);
    if (!facts) {
        result.error = unexaminedWords(why);
        return result;
    }
    result.identity = facts->identity;
    if (!facts->regular) {
        result.error = "is not a regular file";
        return result;
    }
    const bool storage = os::looksAtStorage();
    std::string fileSystemError;
    std::optional<std::uint64_t> known;
    if (storage) known = os::fileSystemType(path, fileSystemError);
    const std::string pseudo = pseudoFileSystem(known ? *known : 0);
    if (!pseudo.empty()) {
        result.error = result.refusal = "lies on " + pseudo +
                                        ", which holds the system's own data, not a file on a "
                                        "disk: refused";
        return result;
    }
    const std::string target = os::realPath(path);
    if (storage)
        result.device =
            std::to_string(facts->deviceMajor) + ":" + std::to_string(facts->deviceMinor);
    result.folder = os::probeFolderOf(path, target);
    assessFacts(*facts, target, result);
    if (!storage) {
        result.notes.push_back(
            "the file system, its extents and the device: not checked on this "
            "platform");
        return result;
    }
    assessStorage(path, target, *facts, known, fileSystemError, roots, result);
    return result;
}

}  // namespace

WriteSpeed probeWriteSpeed(const std::string& folder) {
    WriteSpeed speed;
    speed.secondsPerBlock = os::secondsPerWrittenBlock(folder, kBlockSize, speed.error);
    return speed;
}

const WriteSpeed& SpeedCache::speedIn(const std::string& folder) {
    auto found = m_speeds.find(folder);
    if (found == m_speeds.end()) found = m_speeds.emplace(folder, probeWriteSpeed(folder)).first;
    return found->second;
}

}  // namespace qxshred
