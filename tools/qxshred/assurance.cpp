#include "assurance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>

#include <vector>

#include "windows_names.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#endif

namespace qxshred {

namespace {

// The estimate counts blocks of this size and the speed probe is told to time writes of it. Both
// must use the same value, or the seconds per block would be multiplied by a count of some other
// unit.
constexpr std::uint64_t kBlockSize = 65536;  // the module's largest write

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The multiplication is done in 64 bits, so 35 passes over 1 GiB give 37580963840 and not a value
// cut to 32 bits. An empty file gives 0.
std::uint64_t bytesToWrite(std::uint64_t size, unsigned passes) { return size * passes; }

// A started block costs as much as a full one, because the probe's time is for a whole block. At
// 0.01 seconds per block, 3 passes over 65537 bytes take 2 * 3 * 0.01 = 0.06 seconds. An empty
// file has no blocks and gives 0.
double estimateSeconds(std::uint64_t size, unsigned passes, double secondsPerBlock) {
    const std::uint64_t blocks = (size + kBlockSize - 1) / kBlockSize;
    return static_cast<double>(blocks) * passes * secondsPerBlock;
}

// Returns the name of a kernel-backed file system, or "" when the number is not in the table. The
// caller refuses the file on a name and goes on with "". It passes 0 for a type it could not find
// out, and 0 has no entry.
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

#if defined(_WIN32)

std::vector<std::string> extentConcerns(const std::vector<std::uint32_t>&) { return {}; }
std::vector<std::string> deviceConcerns(unsigned, unsigned, const SystemRoots&) { return {}; }
std::optional<std::pair<unsigned, unsigned>> mountSourceDevice(unsigned, unsigned,
                                                               const SystemRoots&) {
    return std::nullopt;
}

Assessment assessFile(const std::string& path, const SystemRoots&) {
    Assessment result;
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.error = "cannot be opened (Windows error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL known = GetFileInformationByHandle(file, &info);
    result.identity = identifyOpenFile(reinterpret_cast<std::intptr_t>(file));
    CloseHandle(file);
    if (!known) {
        result.error = "cannot be examined (Windows error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    result.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    result.allocated = result.size;
    result.folder = path.substr(0, path.find_last_of("\\/") + 1);
    if (info.nNumberOfLinks > 1)
        result.warnings.push_back(
            "has " + plural(info.nNumberOfLinks - 1, "other hard link", "other hard links") +
            ": the file stays under those names, overwritten, after this one is deleted");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)
        result.warnings.push_back(
            "is sparse: its holes are written as well, and the disk must have room for them");
    result.notes.push_back(
        "the file system, its extents and the device: not checked on this "
        "platform");
    return result;
}

WriteSpeed probeWriteSpeed(const std::string& folder) {
    WriteSpeed speed;
    static unsigned serial = 0;
    // `folder` ends with its separator, or is "" for the current folder.
    const std::string name = folder + ".qxshred-probe-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++serial);
    // Written through, as the module writes; gone when closed, however qxshred ends.
    HANDLE file = CreateFileA(
        name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        speed.error = windowsErrorText(GetLastError());
        return speed;
    }
    // Blocks are laid down once, then overwritten in place and timed, as a pass overwrites.
    constexpr unsigned kLaid = 16;
    constexpr unsigned kTimed = 16;
    const std::vector<char> block(kBlockSize, 0x55);
    DWORD code = 0;
    auto writeBlock = [&](unsigned i) {
        if (code != 0) return;
        const std::uint64_t at = (i % kLaid) * kBlockSize;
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
        speed.error = windowsErrorText(code);
        return speed;
    }
    speed.secondsPerBlock = took.count() / kTimed;
    return speed;
}

#else

std::vector<std::string> extentConcerns(const std::vector<std::uint32_t>& flags) {
    static const struct {
        std::uint32_t flag;
        const char* warning;
    } kConcerns[] = {
        {FIEMAP_EXTENT_SHARED,
         "shares blocks with another file or a snapshot (a reflink): "
         "the other copy keeps the data"},
        {FIEMAP_EXTENT_DATA_INLINE,
         "keeps its data inline with the file system's metadata: an "
         "overwrite may move it and leave the old copy"},
        {FIEMAP_EXTENT_DATA_TAIL,
         "shares a block with other files' tails: an overwrite may move "
         "its data and leave the old copy"},
        {FIEMAP_EXTENT_UNWRITTEN,
         "has unwritten (preallocated) extents: what they held before "
         "is not the file's to overwrite"},
        {FIEMAP_EXTENT_ENCODED,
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

// Gives "" for a file that cannot be opened as well as for an empty one, so callers treat an
// absent attribute like an empty one. The line end is dropped, which lets the text be compared
// directly with "0" or handed to parseDevice.
std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
// The root needs its own case: for "/sda" the slash is at 0 and the cut would leave an empty text
// instead of "/".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The trailing %c is there to catch leftovers: "8:1" fills two values and is taken, "8:1x" fills
// three and "8" just one, and both are turned down. A line end would count as a leftover too, so
// the text must come without it.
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
    const std::string name = baseName(device);
    if (exists(device + "/dm")) {
        const std::string dmName = readFirstLine(device + "/dm/name");
        warnings.push_back("lies on the device-mapper device " + name +
                           (dmName.empty() ? "" : " (" + dmName + ")") +
                           ": snapshots, thin provisioning or a moved volume may keep old copies "
                           "of its blocks");
        std::vector<std::string> slaves;
        if (DIR* folder = opendir((device + "/slaves").c_str())) {
            while (const dirent* entry = readdir(folder))
                if (entry->d_name[0] != '.') slaves.push_back(entry->d_name);
            closedir(folder);
        }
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
        struct stat info;
        if (!backing.empty() && stat(backing.c_str(), &info) == 0)
            addDeviceConcerns(::major(info.st_dev), ::minor(info.st_dev), roots, depth + 1,
                              warnings);
        return;
    }
    // A partition has no queue of its own: its disk's tells.
    const std::string disk = exists(device + "/partition") ? folderOf(device) : device;
    if (readFirstLine(disk + "/queue/rotational") == "0")
        warnings.push_back("lies on " + baseName(disk) +
                           ", which is not a rotating disk (solid state, memory or virtual): "
                           "wear levelling and spare blocks can keep old copies of the data");
}

// Every extent's flags; nullopt, with the reason in `error`, when the map cannot be read.
std::optional<std::vector<std::uint32_t>> readExtentFlags(int fd, std::string& error) {
    constexpr unsigned kBatch = 64;
    std::vector<char> buffer(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
    std::vector<std::uint32_t> flags;
    std::uint64_t start = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        fiemap* map = reinterpret_cast<fiemap*>(buffer.data());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (map->fm_mapped_extents == 0) return flags;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            flags.push_back(extent.fe_flags);
            last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
            start = extent.fe_logical + extent.fe_length;
        }
        if (last || map->fm_mapped_extents < kBatch) return flags;
    }
}

}  // namespace

// The result is also empty when the number has no entry under the sys root, so it does not by
// itself mean that the device was examined.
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
        // Three more characters must follow the backslash. In "/mnt/my\040disk" the digits "040"
        // are octal for 32, a space; i then skips them and the loop steps past the last one. A
        // backslash without three octal digits after it is copied as it stands.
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

// Compares whole path parts, not just characters: "/home" holds "/home" and "/home/a", but not
// "/home2", where the next character is no slash. The root is handled first because it already
// ends in the slash that the last test looks for.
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
        struct stat info;
        if (candidate.rfind("/dev/", 0) == 0 && stat(candidate.c_str(), &info) == 0 &&
            S_ISBLK(info.st_mode))
            return std::make_pair(::major(info.st_rdev), ::minor(info.st_rdev));
        if (!source.empty()) break;  // the device's own entry decides
    }
    return std::nullopt;
}

Assessment assessFile(const std::string& path, const SystemRoots& roots) {
    Assessment result;
    // Taken first: the checks below describe this file, and nothing is written to another.
    result.identity = identifyFile(path);
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        result.error = std::string("is a symbolic link to nothing (") + std::strerror(errno) + ")";
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = "is not a regular file";
        return result;
    }
    if (!result.identity || result.identity->deviceId != info.st_dev ||
        result.identity->inode != info.st_ino) {
        result.error = result.refusal = "changed while it was checked";
        return result;
    }
    struct statfs fileSystem;
    const bool fileSystemKnown = statfs(path.c_str(), &fileSystem) == 0;
    const std::uint64_t fileSystemType =
        fileSystemKnown ? static_cast<std::uint64_t>(fileSystem.f_type) & 0xFFFFFFFFu : 0;
    const std::string pseudo = pseudoFileSystem(fileSystemType);
    if (!pseudo.empty()) {
        result.error = result.refusal = "lies on " + pseudo +
                                        ", which holds the system's own data, not a file on a "
                                        "disk: refused";
        return result;
    }
    const std::string target = realPath(path);
    result.size = static_cast<std::uint64_t>(info.st_size);
    result.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
    result.device =
        std::to_string(::major(info.st_dev)) + ":" + std::to_string(::minor(info.st_dev));
    result.folder = target.empty() ? folderOf(path) : folderOf(target);

    if (S_ISLNK(link.st_mode))
        result.warnings.push_back("is a symbolic link: the file it points to (" +
                                  (target.empty() ? std::string("?") : target) +
                                  ") is overwritten, and the link is removed");
    if (info.st_nlink > 1)
        result.warnings.push_back(
            "has " + plural(info.st_nlink - 1, "other hard link", "other hard links") +
            ": the file stays under those names, overwritten, after this one is deleted");
    if (result.allocated < result.size)
        result.warnings.push_back("is sparse (" + std::to_string(result.allocated) + " of " +
                                  std::to_string(result.size) +
                                  " bytes on disk): its holes are written as well, and the disk "
                                  "must have room for them");

    if (fileSystemKnown) {
        const std::string concern = fileSystemConcern(fileSystemType);
        if (!concern.empty()) result.warnings.push_back("lies on " + concern);
    } else {
        result.notes.push_back(std::string("file system not checked: ") + std::strerror(errno));
    }

    // O_NONBLOCK: the path was a regular file a moment ago, but it may have been swapped for a
    // FIFO since.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        std::string error;
        if (auto flags = readExtentFlags(fd, error)) {
            for (const std::string& warning : extentConcerns(*flags))
                result.warnings.push_back(warning);
        } else {
            result.notes.push_back("extents not checked: " + error);
        }
        close(fd);
    } else {
        result.notes.push_back(std::string("extents not checked: ") + std::strerror(errno));
    }

    unsigned major = ::major(info.st_dev);
    unsigned minor = ::minor(info.st_dev);
    // btrfs and overlayfs give their files a device number of their own; the mount table names
    // the device underneath.
    if (!exists(roots.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)))
        if (auto source = mountSourceDevice(major, minor, target, roots)) {
            major = source->first;
            minor = source->second;
        }
    for (const std::string& warning : deviceConcerns(major, minor, roots))
        result.warnings.push_back(warning);
    return result;
}

WriteSpeed probeWriteSpeed(const std::string& folder) {
    WriteSpeed speed;
    static unsigned serial = 0;
    const std::string name =
        folder + "/.qxshred-probe-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    // Written through, as the module writes.
    const int fd =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DSYNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        speed.error = std::strerror(errno);
        return speed;
    }
    unlink(name.c_str());
    // Blocks are laid down once, then overwritten in place and timed, as a pass overwrites.
    constexpr unsigned kLaid = 16;
    constexpr unsigned kTimed = 16;
    const std::vector<char> block(kBlockSize, 0x55);
    bool written = true;
    auto writeBlock = [&](unsigned i) {
        const off_t at = static_cast<off_t>((i % kLaid) * kBlockSize);
        written = written &&
                  pwrite(fd, block.data(), block.size(), at) == static_cast<ssize_t>(block.size());
    };
    for (unsigned i = 0; i < kLaid; ++i) writeBlock(i);
    const auto started = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kTimed && written; ++i) writeBlock(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const int code = errno;
    close(fd);
    if (!written) {
        speed.error = std::strerror(code);
        return speed;
    }
    speed.secondsPerBlock = took.count() / kTimed;
    return speed;
}

#endif

// Probes a folder on the first request and answers later ones from the stored result, a failed
// probe included, so a failure is not tried again. The key is the text as given: two spellings of
// one folder are probed separately. The reference points into the cache and must not outlive it.
const WriteSpeed& SpeedCache::speedIn(const std::string& folder) {
    auto found = m_speeds.find(folder);
    if (found == m_speeds.end()) found = m_speeds.emplace(folder, probeWriteSpeed(folder)).first;
    return found->second;
}

}  // namespace qxshred
