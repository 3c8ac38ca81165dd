// qxshred's system seam on Linux (see os.h): the only unit of qxshred, beside the POSIX halves of
// the file guard and the journal, that includes POSIX headers.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <locale.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <sstream>

#include "list_text.h"
#include "os.h"
#include "own_writes.h"
#include "printable_text.h"
#include "qx_posix.h"

namespace qxshred {

namespace os {

std::string windowsNameRefusal(const std::string&) { return std::string(); }
std::string windowsFolderNameRefusal(const std::string&) { return std::string(); }
std::string windowsOutputNameRefusal(const std::string&) { return std::string(); }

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

std::optional<FileFacts> examineFile(const std::string& path, Unexamined* why) {
    struct statx link;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &link) != 0) {
        if (why != nullptr) *why = {Unexamined::Missing, std::strerror(errno)};
        return std::nullopt;
    }
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), 0, kWanted, &info) != 0) {
        if (why != nullptr) *why = {Unexamined::LinkToNothing, std::strerror(errno)};
        return std::nullopt;
    }
    FileFacts facts;
    facts.identity = identityOf(info);
    facts.symbolicLink = S_ISLNK(link.stx_mode);
    facts.regular = S_ISREG(info.stx_mode);
    facts.links = info.stx_nlink;
    facts.allocated = info.stx_blocks * 512;
    facts.deviceMajor = info.stx_dev_major;
    facts.deviceMinor = info.stx_dev_minor;
    return facts;
}

std::optional<FileIdentity> identifyOpenFile(Handle file) {
    struct statx info;
    if (statx(static_cast<int>(file), "", AT_EMPTY_PATH, kWanted, &info) != 0) return std::nullopt;
    return identityOf(info);
}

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

std::size_t lastSeparator(const std::string& path) { return path.rfind('/'); }

bool looksAtStorage() { return true; }

std::optional<std::uint64_t> fileSystemType(const std::string& path, std::string& error) {
    struct statfs fileSystem;
    if (statfs(path.c_str(), &fileSystem) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(fileSystem.f_type) & 0xFFFFFFFFu;
}

std::optional<std::vector<std::uint32_t>> extentFlags(const std::string& path, std::string& error) {
    // O_NONBLOCK: the path was a regular file a moment ago, but it may have been swapped for a
    // FIFO since.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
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
        // Written back first: data still waiting for its blocks (delayed allocation) would be
        // shown as unwritten extents, which it is not.
        map->fm_flags = FIEMAP_FLAG_SYNC;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            error = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            flags.push_back(extent.fe_flags);
            last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
            start = extent.fe_logical + extent.fe_length;
        }
        if (last || map->fm_mapped_extents < kBatch) break;
    }
    close(fd);
    return flags;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

namespace {

// Where the name `path` is: its folder with every link resolved, then its last name as it is;
// `path` itself when the folder cannot be resolved.
std::string placeOfName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string real = realPath(folder);
    if (real.empty()) return path;
    return real + (real == "/" ? "" : "/") + base;
}

// "/proc" or "/dev" when the resolved `place` lies in that tree, else "".
std::string systemTreeOf(const std::string& place) {
    for (const char* tree : {"/proc", "/dev"}) {
        const std::size_t length = std::strlen(tree);
        if (place.compare(0, length, tree) == 0 && (place.size() == length || place[length] == '/'))
            return tree;
    }
    return "";
}

// One symbolic link on the way to what a path names.
struct LinkHop {
    std::string name;   // as it was reached
    std::string place;  // where it is (placeOfName)
    std::string text;   // what it says
    std::string to;     // where that is
};

// The symbolic links from `path` on, its last name first, as far as they go (at most 40, as the
// kernel follows them).
std::vector<LinkHop> linksOnTheWay(const std::string& path) {
    std::vector<LinkHop> hops;
    std::string name = path;
    for (int i = 0; i < 40; ++i) {
        struct stat info;
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        char text[PATH_MAX];
        const ssize_t length = readlink(name.c_str(), text, sizeof text);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof text)) break;
        LinkHop hop;
        hop.name = name;
        hop.place = placeOfName(name);
        hop.text.assign(text, static_cast<std::size_t>(length));
        const std::size_t slash = hop.place.rfind('/');
        const std::string next =
            hop.text[0] == '/'
                ? hop.text
                : hop.place.substr(0, slash == std::string::npos ? 0 : slash + 1) + hop.text;
        hop.to = placeOfName(next);
        hops.push_back(hop);
        name = next;
    }
    return hops;
}

// N when `place` is /proc/<this process>/fd/N (or a thread's /proc/<pid>/task/<tid>/fd/N).
std::optional<int> ownDescriptorAt(const std::string& place) {
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    if (place.compare(0, own.size(), own) != 0) return std::nullopt;
    std::string rest = place.substr(own.size());
    if (rest.compare(0, 5, "task/") == 0) {
        const std::size_t slash = rest.find('/', 5);
        if (slash == std::string::npos) return std::nullopt;
        rest = rest.substr(slash + 1);
    }
    if (rest.compare(0, 3, "fd/") != 0) return std::nullopt;
    const std::string digits = rest.substr(3);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(digits);
}

}  // namespace

std::optional<SystemLink> systemLinkOn(const std::string& path) {
    for (const LinkHop& hop : linksOnTheWay(path)) {
        const std::string in = systemTreeOf(hop.place);
        const std::string into = systemTreeOf(hop.to);
        if (in.empty() && into.empty()) continue;
        // /proc names the more telling reason: /dev/stdin is there for a descriptor.
        return SystemLink{hop.name, hop.text, in == "/proc" || into == "/proc" ? "/proc" : "/dev"};
    }
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(folder);
    }
    return names;
}

std::optional<std::pair<unsigned, unsigned>> deviceOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::make_pair(::major(info.st_dev), ::minor(info.st_dev));
}

std::optional<std::pair<unsigned, unsigned>> blockDeviceNumbers(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
    return std::make_pair(::major(info.st_rdev), ::minor(info.st_rdev));
}

std::string probeFolderOf(const std::string& path, const std::string& real) {
    const std::string& of = real.empty() ? path : real;
    const std::size_t slash = of.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : of.substr(0, slash);
}

std::optional<double> secondsPerWrittenBlock(const std::string& folder, std::size_t blockSize,
                                             std::string& error) {
    static unsigned serial = 0;
    const std::string name =
        folder + "/.qxshred-probe-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    // Written through, as the module writes.
    const int fd =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DSYNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    unlink(name.c_str());
    // Blocks are laid down once, then overwritten in place and timed, as a pass overwrites.
    constexpr unsigned kLaid = 16;
    constexpr unsigned kTimed = 16;
    const std::vector<char> block(blockSize, 0x55);
    bool written = true;
    int code = 0;  // read where the write failed: later calls may change errno
    auto writeBlock = [&](unsigned i) {
        if (!written) return;
        const off_t at = static_cast<off_t>((i % kLaid) * blockSize);
        const ssize_t done = pwrite(fd, block.data(), block.size(), at);
        if (done == static_cast<ssize_t>(block.size())) return;
        written = false;
        code = done < 0 ? errno : ENOSPC;  // a short write: the disk has no room for the rest
    };
    for (unsigned i = 0; i < kLaid; ++i) writeBlock(i);
    const auto started = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kTimed && written; ++i) writeBlock(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    close(fd);
    if (!written) {
        error = std::strerror(code);
        return std::nullopt;
    }
    return took.count() / kTimed;
}

int createNew(const std::string& path, Readers readers) {
    const mode_t mode = readers == Readers::Anyone ? 0644 : 0600;
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
}

namespace {

std::string octalMode(mode_t mode) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

int openOwnFile(const std::string& path, std::string& error) {
    // Not blocking, so that a FIFO there cannot hold the run; exposureOf refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP) {
        if (fd < 0) error = std::strerror(errno);
        return fd;
    }
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        error = "changed while it was opened";
        return -1;
    }
    if (link.st_uid != geteuid() && link.st_uid != 0) {
        error = "is a symbolic link of another user's (uid " + std::to_string(link.st_uid) +
                "), which is not followed";
        return -1;
    }
    fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // The same link, still leading to what was opened: none swapped in meanwhile.
    struct stat after;
    struct stat target;
    struct stat opened;
    if (lstat(path.c_str(), &after) == 0 && sameFile(after, link) && after.st_uid == link.st_uid &&
        stat(path.c_str(), &target) == 0 && fstat(fd, &opened) == 0 && sameFile(target, opened))
        return fd;
    ::close(fd);
    error = "is a symbolic link that changed while it was opened";
    return -1;
}

std::string exposureOf(int fd, Kept kept, const std::string& shownName, std::string& fix) {
    fix.clear();
    struct stat info;
    if (fstat(fd, &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (info.st_uid != geteuid())
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    const mode_t others =
        kept == Kept::Secret ? (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) : (S_IWGRP | S_IWOTH);
    if ((info.st_mode & others) == 0) return "";
    fix =
        "chmod " + std::string(kept == Kept::Secret ? "600 " : "go-w ") + printablePath(shownName);
    return std::string(kept == Kept::Secret ? "may be read or written" : "may be written") +
           " by other users (mode " + octalMode(info.st_mode) + ")";
}

std::string folderExposure(Handle folder) {
    struct stat info;
    if (fstat(static_cast<int>(folder), &info) != 0) return std::strerror(errno);
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    // In a sticky folder only an entry's owner removes or renames it.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "may be changed by other users (mode " + octalMode(info.st_mode) + ")";
    return "";
}

int openForAppending(const std::string& path, std::string& error) {
    // A FIFO without a reader must not hold qxshred before it has begun: it is refused then.
    // A final symbolic link is never followed: one planted by another user would send the lines
    // into a file of their choosing.
    int fd = ::open(path.c_str(),
                    O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
        error = "is a symbolic link, which is never written through";
        return -1;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Checked on what was opened: a file of another user's, or another name of a file, is
    // nobody's receipt of this run.
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string refusal;
        if (info.st_uid != geteuid())
            refusal = "belongs to another user (uid " + std::to_string(info.st_uid) +
                      "); only a file of the user's own is appended to";
        else if (info.st_nlink > 1)
            refusal = "has other names (hard links); only a file of its own name is appended to";
        if (!refusal.empty()) {
            error = refusal;
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

long writeSome(int fd, const char* data, std::size_t size) {
    return countOwnWrite(size, [&] { return static_cast<long>(::write(fd, data, size)); });
}

long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset) {
    return countOwnWrite(size, [&] {
        return static_cast<long>(::pwrite(fd, data, size, static_cast<off_t>(offset)));
    });
}

long readSome(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(::read(fd, buffer, size));
}

int syncFile(int fd) { return ::fsync(fd); }
int syncData(int fd) { return ::fdatasync(fd); }
int cutTo(int fd, unsigned long long size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
long long endOf(int fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_END)); }

bool isRegularFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
int closeFile(int fd) { return ::close(fd); }

namespace {

// The rename is durable only once the folder that holds both names is on disk.
void syncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from + ": " + std::strerror(errno);
        return false;
    }
    syncFolderOf(to);
    return true;
}

bool writtenInPlace(const std::string& path) {
    if (systemLinkOn(path)) return true;
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

int openInPlace(const std::string& path) {
    for (const LinkHop& hop : linksOnTheWay(path))
        for (const std::string* place : {&hop.place, &hop.to})
            if (const std::optional<int> own = ownDescriptorAt(*place))
                return fcntl(*own, F_DUPFD_CLOEXEC, 0);
    // O_TRUNC leaves devices and pipes as they are.
    return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
}

int standardOutput() { return STDOUT_FILENO; }

std::optional<FileIdentity> identifyStandardOutput() { return identifyOpenFile(STDOUT_FILENO); }

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

std::optional<std::uint64_t> bytesWrittenByProcess() {
    // Read with one call: the kernel makes the text anew for each read from its start.
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    const char* field = std::strstr(text, "\nwchar: ");
    if (field == nullptr) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(field + 8, &end, 10);
    if (end == field + 8 || errno != 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::size_t terminalColumns() {
    struct winsize size {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

void readStandardInputAsBytes() {}  // it always is

std::string hostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

namespace {

// The first line of a small file of /sys, without blank space at its ends; "" when unread.
std::string sysText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return "";
    const std::size_t begin = text.find_first_not_of(" \t\r");
    const std::size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

}  // namespace

MediaFacts mediaOf(const std::string&, std::uint64_t deviceId) {
    MediaFacts media{"unknown", "unknown", "unknown", "unknown"};
    const std::string number = std::to_string(major(static_cast<dev_t>(deviceId))) + ":" +
                               std::to_string(minor(static_cast<dev_t>(deviceId)));
    // mountinfo: "id parent major:minor root point options [optional...] - type source ...".
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device;
        fields >> id >> parent >> device;
        const std::size_t dash = line.find(" - ");
        if (device != number || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        rest >> type >> source;
        if (!type.empty()) media.fileSystem = type;
        if (!source.empty()) media.device = source;
        break;
    }
    // A partition's disk is the folder above it; a device-mapper volume on one disk is that
    // disk's (on several, no one model is the truth).
    char resolved[PATH_MAX];
    if (!realpath(("/sys/dev/block/" + number).c_str(), resolved)) return media;
    std::string block = resolved;
    for (int depth = 0; depth < 8; ++depth) {
        struct stat info {};
        if (stat((block + "/partition").c_str(), &info) == 0) {
            block = block.substr(0, block.rfind('/'));
            continue;
        }
        std::vector<std::string> below;
        if (DIR* slaves = opendir((block + "/slaves").c_str())) {
            while (const dirent* entry = readdir(slaves))
                if (entry->d_name[0] != '.') below.push_back(entry->d_name);
            closedir(slaves);
        }
        if (below.size() != 1) {
            if (below.size() > 1) return media;
            break;
        }
        if (!realpath(("/sys/class/block/" + below[0]).c_str(), resolved)) return media;
        block = resolved;
    }
    const std::string model = sysText(block + "/device/model");
    std::string serial = sysText(block + "/device/serial");
    if (serial.empty()) serial = sysText(block + "/serial");  // virtio
    if (!model.empty()) media.model = printablePath(model);
    if (!serial.empty()) media.serial = printablePath(serial);
    return media;
}

UserFacts currentUser() {
    const uid_t uid = geteuid();
    UserFacts user{"unknown", std::to_string(uid)};
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        user.name = found->pw_name;
    return user;
}

std::string systemErrorText(long code) {
    const int error =
        code < 0 || code > 0xFFFFFFFF ? 0 : qxposix_errno_of(static_cast<DWORD>(code));
    if (error == 0) return std::string();
    return std::string(std::strerror(error)) + " (Windows error " + std::to_string(code) + ")";
}

const bool kSystemWordsFirst = true;

const char* const kStopWords = "Ctrl+C (SIGINT) or SIGTERM";
const char* const kInterruptWord = "SIGINT";
const char* const kTerminateWord = "SIGTERM";
const char* const kNamesHelp = "";

const bool kDecodesUtf16Lists = false;

bool decodeFileList(const std::string& text, char separator, std::vector<std::string>& names,
                    std::string&) {
    names = splitFileList(text, separator);
    return true;
}

// ---- Folders walked for -r

namespace {

FolderEntry::Kind kindOf(unsigned mode) {
    if (S_ISREG(mode)) return FolderEntry::Regular;
    if (S_ISDIR(mode)) return FolderEntry::Folder;
    if (S_ISLNK(mode)) return FolderEntry::Link;
    return FolderEntry::Special;
}

// One look at `name` in `folder` (AT_FDCWD: a path), the entry itself; false with why.
bool lookAt(int folder, const std::string& name, int flags, FolderEntry& entry,
            std::string& error) {
    struct statx info;
    if (statx(folder, name.c_str(), flags | AT_SYMLINK_NOFOLLOW, kWanted | STATX_MNT_ID, &info) !=
        0) {
        error = std::strerror(errno);
        return false;
    }
    entry.kind = kindOf(info.stx_mode);
    entry.identity = identityOf(info);
    entry.mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    entry.links = info.stx_nlink;
    return true;
}

// The same folder entry: device, inode and mount; a folder's change time moves as it empties.
bool sameEntry(const FolderEntry& seen, const FolderEntry& now) {
    return seen.kind == now.kind && seen.identity.deviceId == now.identity.deviceId &&
           seen.identity.inode == now.identity.inode && seen.mount == now.mount;
}

std::string cannotOpen(int code) {
    return "cannot be opened (" + std::string(std::strerror(code)) + ")";
}

// The folder just opened as `fd`, when it is still the entry seen; closed, with why, when not.
std::optional<Handle> checkedFolder(int fd, const FolderEntry& seen, std::string& error) {
    FolderEntry now;
    if (!lookAt(fd, "", AT_EMPTY_PATH, now, error)) {
        error = "cannot be examined (" + error + ")";
        close(fd);
        return std::nullopt;
    }
    if (!sameEntry(seen, now)) {
        close(fd);
        error = "is another folder now";
        return std::nullopt;
    }
    return fd;
}

std::string lastName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::optional<Handle> openNamedFolder(const std::string& path, FolderEntry& self,
                                      std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? "is a symbolic link" : cannotOpen(errno);
        return std::nullopt;
    }
    if (!lookAt(fd, "", AT_EMPTY_PATH, self, error)) {
        error = "cannot be examined (" + error + ")";
        close(fd);
        return std::nullopt;
    }
    self.name = self.shownName = lastName(path);
    return fd;
}

std::optional<Handle> openSubfolder(Handle parent, const FolderEntry& entry, std::string& error) {
    const int fd = openat(static_cast<int>(parent), entry.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR ? "is no folder now" : cannotOpen(errno);
        return std::nullopt;
    }
    return checkedFolder(fd, entry, error);
}

std::optional<Handle> openParentFolder(Handle folder, const FolderEntry& parent,
                                       std::string& error) {
    const int fd = openat(static_cast<int>(folder), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = cannotOpen(errno);
        return std::nullopt;
    }
    return checkedFolder(fd, parent, error);
}

bool isRootFolder(Handle folder) {
    FolderEntry root;
    FolderEntry self;
    std::string error;
    return lookAt(AT_FDCWD, "/", 0, root, error) &&
           lookAt(static_cast<int>(folder), "", AT_EMPTY_PATH, self, error) &&
           root.identity.deviceId == self.identity.deviceId &&
           root.identity.inode == self.identity.inode;
}

std::optional<Handle> holdAgain(Handle folder, std::string& error) {
    const int fd = fcntl(static_cast<int>(folder), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return fd;
}

// open() refuses a name of PATH_MAX bytes or more, its zero included.
std::size_t longestModuleName() { return PATH_MAX - 1; }

std::string nameThrough(Handle folder, const std::string& name) {
    // The process's number, not "self": a worker process resolves the name too.
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(folder) + "/" + name;
}

bool readFolder(Handle folder, std::vector<FolderEntry>& entries, std::string& error) {
    // fdopendir takes the descriptor over: it reads a copy, from the start.
    const int copy = openat(static_cast<int>(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = copy < 0 ? nullptr : fdopendir(copy);
    if (stream == nullptr) {
        error = std::strerror(errno);
        if (copy >= 0) close(copy);
        return false;
    }
    entries.clear();
    errno = 0;
    while (const dirent* found = readdir(stream)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = entry.shownName = name;
        std::string why;
        // Gone since it was listed: nothing of it to shred.
        if (lookAt(static_cast<int>(folder), name, 0, entry, why)) entries.push_back(entry);
        errno = 0;
    }
    const int code = errno;
    closedir(stream);
    if (code != 0) error = std::strerror(code);
    return code == 0;
}

bool removeEntry(Handle folder, const FolderEntry& entry, std::string& error) {
    FolderEntry now;
    if (!lookAt(static_cast<int>(folder), entry.name, 0, now, error)) return false;
    if (!sameEntry(entry, now)) {
        error = "is another file now";
        return false;
    }
    const int flags = entry.kind == FolderEntry::Folder ? AT_REMOVEDIR : 0;
    if (unlinkat(static_cast<int>(folder), entry.name.c_str(), flags) == 0) return true;
    error = errno == ENOTEMPTY || errno == EEXIST ? "still holds something" : std::strerror(errno);
    return false;
}

void closeFolder(Handle folder) { (void)close(static_cast<int>(folder)); }

std::optional<Handle> openFolderHolding(const std::string& path, std::string& error) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string holder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : trimmed.substr(0, slash);
    const int fd = open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return fd;
}

std::string pathIn(const std::string& path, const std::string& name) {
    return !path.empty() && path.back() == '/' ? path + name : path + "/" + name;
}

std::string moduleNameOf(const std::string& path) { return path; }

// ---- The module's test channel (channel.cpp)
// -----------------------------------------------------

namespace {

std::mutex g_channelMutex;
std::string g_channelFolder;  // "" when none is open

constexpr const char* kChannelPrefix = "qxshred-";

// Why `folder` is no place for a channel ("" when it is one): another user's runtime folder, or a
// folder that others may change, could show or swap what a run makes there. A temporary folder is
// everybody's, as it may be when it is sticky: mkdtemp makes a folder there that only we can
// enter, and the sticky bit keeps others from renaming it.
std::string channelBaseDistrust(const char* folder, bool runtime) {
    struct stat st {};
    if (stat(folder, &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    const bool shared = !runtime && (st.st_mode & S_ISVTX) != 0;
    if (shared) return "";
    if (st.st_uid != geteuid() && (runtime || st.st_uid != 0)) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may change it";
    return "";
}

// The pid in the name of a channel folder (qxshred-<pid>-XXXXXX), or 0 when it is no such name.
pid_t channelOwner(const char* name) {
    const std::size_t prefix = std::strlen(kChannelPrefix);
    if (std::strncmp(name, kChannelPrefix, prefix) != 0) return 0;
    const char* digits = name + prefix;
    const char* dash = std::strchr(digits, '-');
    if (dash == nullptr || dash == digits || dash - digits > 9 || std::strlen(dash + 1) != 6)
        return 0;
    pid_t pid = 0;
    for (const char* c = digits; c != dash; ++c) {
        if (*c < '0' || *c > '9') return 0;
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

// Removes the window sockets of an open channel folder; false, leaving what it holds, when it
// holds anything else (then it is not only what a run put there).
bool emptyChannelFolder(int folder) {
    DIR* listing = fdopendir(dup(folder));
    if (listing == nullptr) return false;
    std::vector<std::string> sockets;
    bool onlySockets = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(st.st_mode)) {
            onlySockets = false;
            break;
        }
        sockets.push_back(entry->d_name);
    }
    closedir(listing);
    if (!onlySockets) return false;
    for (const std::string& name : sockets) (void)unlinkat(folder, name.c_str(), 0);
    return true;
}

// Removes the channel folders in `base` that runs of this user left when they were killed: of a
// process that is gone, the user's own real folder (0700, no link), holding window sockets only.
void removeStaleChannels(const std::string& base) {
    const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return;
    std::vector<std::string> stale;
    if (DIR* listing = fdopendir(dup(baseFd))) {
        while (const dirent* entry = readdir(listing)) {
            const pid_t pid = channelOwner(entry->d_name);
            if (pid <= 0 || pid == getpid()) continue;
            if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
            stale.push_back(entry->d_name);
        }
        closedir(listing);
    }
    for (const std::string& name : stale) {
        const int folder =
            openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        struct stat st {};
        if (fstat(folder, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700 &&
            emptyChannelFolder(folder))
            (void)unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
        close(folder);
    }
    close(baseFd);
}

}  // namespace

bool openPrivateChannel(std::string& error) {
    // A window's socket is the folder's path, '/', 22 characters of its title and ".sock", which
    // a socket address must hold.
    constexpr std::size_t kLongestFolder = sizeof(sockaddr_un{}.sun_path) - 1 - 28;
    std::string folder;
    std::string base;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", ""}) {
        const char* value = *variable != '\0' ? getenv(variable) : "/tmp";
        if (value == nullptr || *value == '\0') continue;
        // One that is not the user's own is passed over as if it were not set.
        const std::string distrust =
            channelBaseDistrust(value, std::strcmp(variable, "XDG_RUNTIME_DIR") == 0);
        if (!distrust.empty()) {
            error =
                "a private window folder cannot be made in " + std::string(value) + ": " + distrust;
            continue;
        }
        // The pid tells a later run whether the folder's run is gone (removeStaleChannels).
        std::string candidate =
            std::string(value) + "/" + kChannelPrefix + std::to_string(getpid()) + "-XXXXXX";
        if (candidate.size() > kLongestFolder) {
            error =
                "a private window folder in " + std::string(value) + " would have too long a name";
            continue;
        }
        // mkdtemp makes it 0700, so that no other user can reach or even see a window in it.
        if (mkdtemp(candidate.data()) != nullptr) {
            folder = candidate;
            base = value;
            break;
        }
        error = "a private window folder cannot be made in " + std::string(value) + ": " +
                strerror(errno);
    }
    if (folder.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(g_channelMutex);
        g_channelFolder = folder;
    }
    removeStaleChannels(base);
    // The stand-in reads it at every FindWindowA and CreateWindowExA.
    if (setenv("QX_WINDOW_DIR", folder.c_str(), 1) != 0) {
        error = std::string("QX_WINDOW_DIR cannot be set: ") + strerror(errno);
        closePrivateChannel();
        return false;
    }
    return true;
}

bool joinPrivateChannel() { return true; }  // the folder is the process's

void closePrivateChannel() {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    if (g_channelFolder.empty()) return;
    // Only window sockets are made in it; one of a window still open goes too.
    if (DIR* folder = opendir(g_channelFolder.c_str())) {
        while (const dirent* entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                (void)unlinkat(dirfd(folder), entry->d_name, 0);
        closedir(folder);
    }
    (void)rmdir(g_channelFolder.c_str());
    g_channelFolder.clear();
}

void boundWindowSends(unsigned milliseconds) { qxposix_set_send_timeout(milliseconds); }

bool descriptorsAvailable(unsigned count, std::string& error) {
    std::vector<int> taken;
    while (taken.size() < count) {
        const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    const int reason = errno;
    for (int fd : taken) close(fd);
    if (taken.size() == count) return true;
    rlimit limit{};
    (void)getrlimit(RLIMIT_NOFILE, &limit);
    error = "it needs " + std::to_string(count) + " more open at once, and only " +
            std::to_string(taken.size()) + " can be (" + strerror(reason) +
            "; the limit, ulimit -n, is " +
            (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited")
                                             : std::to_string(limit.rlim_cur)) +
            ")";
    return false;
}

// ---- What stands in the way of a file: the operand check and the refusals before writing

namespace {

std::string folderOfName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
    return splitPath(path.substr(0, end)).folder;
}

// Why this user may not delete the name `path` from its folder; "" when it may. The name is
// removed from the folder it is in: a symbolic link's, not its target's.
std::string whyNotDeletable(const std::string& path, uid_t user) {
    const std::string folder = folderOfName(path);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "its folder " + folder + " cannot be written";
    struct stat name;
    struct stat holder;
    if (user != 0 && lstat(path.c_str(), &name) == 0 && stat(folder.c_str(), &holder) == 0 &&
        (holder.st_mode & S_ISVTX) != 0 && name.st_uid != user && holder.st_uid != user)
        return "its folder " + folder +
               " is sticky, and neither the file nor the folder is the user's";
    return "";
}

}  // namespace

OperandLook lookAtOperand(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        const int code = errno;
        struct stat link;
        if (code == ENOENT && lstat(path.c_str(), &link) == 0)
            return {OperandLook::LinkToNothing, ""};
        if (code == ENOENT || code == ENOTDIR) return {OperandLook::Missing, ""};
        if (code == EACCES) return {OperandLook::NoPermission, ""};
        return {OperandLook::Unknown, std::strerror(code)};
    }
    if (S_ISDIR(info.st_mode)) return {OperandLook::Folder, ""};
    if (!S_ISREG(info.st_mode)) return {OperandLook::OtherKind, ""};
    return {OperandLook::File, ""};
}

Obstacle obstacleTo(const std::string& path) {
    struct statvfs mount;
    if (statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0)
        return {Obstacle::ReadOnlyMount, ""};
    // O_NONBLOCK: the path was a regular file a moment ago, but it may be a FIFO now.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        int flags = 0;
        const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        close(fd);
        if (known && (flags & FS_IMMUTABLE_FL) != 0) return {Obstacle::Immutable, ""};
        if (known && (flags & FS_APPEND_FL) != 0) return {Obstacle::AppendOnly, ""};
    }
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return {};
    const uid_t user = geteuid();
    const std::string noDelete = whyNotDeletable(path, user);
    Obstacle::Kind writing = Obstacle::None;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == EROFS) return {Obstacle::ReadOnlyMount, ""};
        writing = file.st_uid == user && (file.st_mode & S_IWUSR) == 0 ? Obstacle::ReadOnlyFile
                                                                       : Obstacle::NoWrite;
    }
    // A file this user may not write is said to be so first: that is what stops the user, even
    // where its folder would stop the deletion too.
    if (writing == Obstacle::NoWrite) return {Obstacle::NoWrite, noDelete};
    // Then the folder: -f cannot help there, and must not change the file's mode in vain.
    if (!noDelete.empty()) return {Obstacle::NoDelete, noDelete};
    return {writing, ""};
}

bool makeWritable(const std::string& path, std::string& error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 ||
        chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void letOversizedWritesFail() { (void)std::signal(SIGXFSZ, SIG_IGN); }

std::string windowFailure() {
    const std::size_t length = qxposix_window_failure(nullptr, 0);
    if (length == 0) return std::string();
    std::string text(length + 1, '\0');
    (void)qxposix_window_failure(&text[0], text.size());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// ---- Worker processes of --jobs

std::optional<Worker> startWorker(std::string& error) {
    int jobs[2] = {-1, -1};
    int events[2] = {-1, -1};
    if (pipe2(jobs, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        for (int fd : {jobs[0], jobs[1]})
            if (fd >= 0) close(fd);
        return std::nullopt;
    }
    // The worker gets its two ends as descriptors 3 and 4 and nothing else beside the standard
    // three: not the receipt, the journal or what our own parent let us inherit. They go by two
    // places above both first, so that neither is overwritten before it is moved; only the
    // worker's copies lose close-on-exec, so a worker started later inherits none of them.
    const int above = std::max({jobs[0], events[1], 4}) + 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, jobs[0], above);
    posix_spawn_file_actions_adddup2(&actions, events[1], above + 1);
    posix_spawn_file_actions_adddup2(&actions, above, 3);
    posix_spawn_file_actions_adddup2(&actions, above + 1, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    std::string in = "3";
    std::string out = "4";
    std::string name = "qxshred";
    std::string option = "--worker";
    char* const argv[] = {name.data(), option.data(), in.data(), out.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(jobs[0]);
    close(events[1]);
    if (failed != 0) {
        error = std::string("the worker process cannot be started: ") + std::strerror(failed);
        close(jobs[1]);
        close(events[0]);
        return std::nullopt;
    }
    return Worker{pid, jobs[1], events[0]};
}

int waitForWorker(Handle process) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(process), &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int workerEnd(const std::string& word, bool reading) {
    if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != word.npos)
        return -1;
    const int fd = std::atoi(word.c_str());
    const int flags = fcntl(fd, F_GETFL);
    if (fd <= STDERR_FILENO || flags < 0) return -1;
    const int access = flags & O_ACCMODE;
    if (access != (reading ? O_RDONLY : O_WRONLY)) return -1;
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// ---- Names wiped before deletion (the renames of --remove)

std::string renamablePath(const std::string& path) { return path; }

bool openFolder(const std::string& path, Folder& folder, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    folder.path = path;
    folder.handle = fd;
    return true;
}

void closeFolder(Folder& folder) {
    if (folder.handle >= 0) ::close(static_cast<int>(folder.handle));
    folder.handle = -1;
}

Renamed renameInFolder(const Folder& folder, const std::string& from, const std::string& to,
                       std::string& error) {
    const int fd = static_cast<int>(folder.handle);
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return Renamed::Done;
    if (errno == EEXIST) return Renamed::Exists;
    // A file system without the flag: the name is looked at first, which leaves a short race
    // that only another program making that very name in that instant could lose.
    if (errno == EINVAL || errno == ENOSYS) {
        struct stat there {};
        if (::fstatat(fd, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return Renamed::Exists;
        if (::renameat(fd, from.c_str(), fd, to.c_str()) == 0) return Renamed::Done;
    }
    error = std::strerror(errno);
    return Renamed::Failed;
}

bool syncFolder(const Folder& folder, std::string& error) {
    if (::fsync(static_cast<int>(folder.handle)) == 0) return true;
    // A file system that cannot sync a folder (some network and FUSE ones) keeps its renames as
    // it keeps them: that is no reason to leave the file unshredded.
    if (errno == EINVAL || errno == ENOTSUP || errno == EBADF) return true;
    error = std::strerror(errno);
    return false;
}

// ---- Progress a person can follow: text measured in the terminal's columns

std::vector<Character> charactersOf(const std::string& text) {
    // Names are UTF-8 here whatever the locale the process runs in, which is left as it is.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::vector<Character> characters;
    const locale_t previous = utf8 != static_cast<locale_t>(0) ? uselocale(utf8) : nullptr;
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < text.size()) {
        wchar_t wide = 0;
        std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        int columns = 1;
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
            length == 0 || utf8 == static_cast<locale_t>(0)) {
            length = 1;
            state = std::mbstate_t{};
        } else {
            columns = ::wcwidth(wide);
            if (columns < 0) columns = 1;  // a control character, shown escaped anyway
        }
        characters.push_back(Character{text.substr(at, length), static_cast<std::size_t>(columns)});
        at += length;
    }
    if (previous != nullptr) uselocale(previous);
    return characters;
}

const char* const kEllipsis = "\u2026";

}  // namespace os
}  // namespace qxshred
