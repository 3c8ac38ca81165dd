// qxshred's system seam on Linux (see os.h): the only unit of qxshred, beside the POSIX halves of
// the file guard and the journal, that includes POSIX headers.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "file_list.h"
#include "os.h"
#include "windows_names.h"

namespace qxshred {

// Gives an empty string for whatever name it is handed, so on this system no name is turned down
// by this check.
std::string windowsNameRefusal(const std::string&) { return std::string(); }

namespace os {

namespace {

// The fraction is counted forward from the second even for times before 1970: -1 s with 500000000
// ns gives -500000000. A signed 64-bit count reaches about 292 years to either side of 1970.
std::int64_t nanoseconds(const struct statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Turns one statx answer, taken with kWanted, into the identity that the rest of the unit
// compares. The device is kept twice: as text such as "8:1" (major 8, minor 1) and packed into one
// number by makedev.
FileIdentity identityOf(const struct statx& info) {
    FileIdentity identity;
    identity.device = std::to_string(info.stx_dev_major) + ":" + std::to_string(info.stx_dev_minor);
    identity.deviceId = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.size = info.stx_size;
    identity.modifiedNs = nanoseconds(info.stx_mtime);
    // The mask tells whether the file system really gave a birth time. Without one the change time
    // stands in for it, and that moves with a chmod or a rename, so bornIsBirth must be read along
    // with bornNs.
    identity.bornIsBirth = (info.stx_mask & STATX_BTIME) != 0;
    identity.bornNs = nanoseconds(identity.bornIsBirth ? info.stx_btime : info.stx_ctime);
    return identity;
}

// The birth time is not among the basic statistics and has to be asked for by itself. Each statx
// whose answer goes to identityOf asks for at least this set.
constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

// Looks twice: first at the name itself, then through any link to what it leads to. A first look
// that fails is reported as Missing and a second one as LinkToNothing. Only symbolicLink comes
// from the first look; the other facts describe the target.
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
    // stx_blocks counts units of 512 bytes whatever the block size of the file system: 8 of them
    // are 4096 bytes. A file with holes can therefore hold less than its size.
    facts.allocated = info.stx_blocks * 512;
    facts.deviceMajor = info.stx_dev_major;
    facts.deviceMinor = info.stx_dev_minor;
    return facts;
}

std::optional<FileIdentity> identifyOpenFile(Handle file) {
    struct statx info;
    // The empty path with AT_EMPTY_PATH makes statx look at the descriptor itself, so the answer
    // stays right when the file's name has since been moved or removed.
    if (statx(static_cast<int>(file), "", AT_EMPTY_PATH, kWanted, &info) != 0) return std::nullopt;
    return identityOf(info);
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    // A path such as "C:\x" or "c:/x" counts as absolute here too and is returned as it is, not
    // put below the working folder. A drive letter without a separator after it, as in "C:x", does
    // not count.
    const bool drivePath =
        path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (drivePath) return path;
    char folder[PATH_MAX];
    // When the working folder cannot be told, the path comes back still relative; callers get no
    // other sign of it.
    if (getcwd(folder, sizeof folder) == nullptr) return path;
    const std::string base(folder);
    // The root folder already ends in a slash: "/" and "a" give "/a", while "/home" and "a" give
    // "/home/a".
    return base + (base.size() > 1 ? "/" : "") + path;
}

std::tm utcParts(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    return parts;
}

std::size_t lastSeparator(const std::string& path) { return path.rfind('/'); }

bool looksAtStorage() { return true; }

std::optional<std::uint64_t> fileSystemType(const std::string& path, std::string& error) {
    struct statfs fileSystem;
    if (statfs(path.c_str(), &fileSystem) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // f_type is a signed type whose width depends on the machine. Where it has 32 bits, a number
    // such as 0x9123683E would be widened with its sign to 0xFFFFFFFF9123683E; the mask keeps the
    // low 32 bits, so one comparison works everywhere.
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
    // realpath needs every part of the path to exist, so a missing file or a link to nothing gives
    // "", which probeFolderOf takes as a sign to use the path as given.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool exists(const std::string& path) {
    struct stat info;
    // stat follows links, so a symbolic link whose target is gone counts as nothing there.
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
    // st_dev is the device the file is stored on; blockDeviceNumbers reads st_rdev instead, the
    // device that a device node stands for. For a node in /dev the two differ.
    return std::make_pair(::major(info.st_dev), ::minor(info.st_dev));
}

std::optional<std::pair<unsigned, unsigned>> blockDeviceNumbers(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
    return std::make_pair(::major(info.st_rdev), ::minor(info.st_rdev));
}

// The real path is preferred because a link may lie on another disk than the file it leads to, and
// the speed wanted is that of the file's disk. "/a/b" gives "/a", "/a" gives "/" and "a" gives
// ".".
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
    auto writeBlock = [&](unsigned i) {
        const off_t at = static_cast<off_t>((i % kLaid) * blockSize);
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
        error = std::strerror(code);
        return std::nullopt;
    }
    return took.count() / kTimed;
}

int createNew(const std::string& path) {
    // O_EXCL makes this fail with EEXIST when anything has the name, a symbolic link to nothing
    // included. The file is for its owner alone, mode 0600 less what the umask takes away.
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}

int openForAppending(const std::string& path, std::string& error) {
    // A FIFO without a reader must not hold qxshred before it has begun: it is refused then.
    // A final symbolic link is never followed: one planted by another user would send the lines
    // into a file of their choosing.
    int fd = ::open(path.c_str(),
                    O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes the open of a final link fail with ELOOP, whose usual words speak of too
    // many links; the message given here says what is really in the way.
    if (fd < 0 && errno == ELOOP) {
        error = "is a symbolic link, which is never written through";
        return -1;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // The flag was needed for the open alone. Left on, a later write to a pipe that is full for
    // the moment would fail with EAGAIN instead of waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Checked on what was opened: a file of another user's, or another name of a file, is
    // nobody's receipt of this run.
    struct stat info;
    // Only regular files are held to the two rules below; a terminal, a device or a pipe with a
    // reader passes as it is. fstat asks about the open descriptor, so a name swapped after the
    // open does not change the answer.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string refusal;
        // The effective user is compared, since that is who owns the files this process creates; a
        // file newly made by the open above has that owner and one link.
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

// A short count is returned as it is and an interrupted call is not repeated, so a caller that
// needs all its bytes written has to go on from the count returned.
long writeSome(int fd, const char* data, std::size_t size) {
    return static_cast<long>(::write(fd, data, size));
}

// The write is made at `offset` and leaves the descriptor's own position where it was. On a
// descriptor opened with O_APPEND, Linux appends whatever the offset says.
long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset) {
    return static_cast<long>(::pwrite(fd, data, size, static_cast<off_t>(offset)));
}

long readSome(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(::read(fd, buffer, size));
}

int syncFile(int fd) { return ::fsync(fd); }
// Unlike fsync, fdatasync may leave out metadata not needed to read the data back, such as the
// modification time; a changed file size is still written.
int syncData(int fd) { return ::fdatasync(fd); }
int cutTo(int fd, unsigned long long size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
// Finds the size by moving the descriptor's position to the end, so a caller that wants to read
// from the start must seek or use offsets afterwards. A pipe cannot be sought in and gives -1.
long long endOf(int fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_END)); }
int closeFile(int fd) { return ::close(fd); }

namespace {

// The rename is durable only once the folder that holds both names is on disk.
void syncFolderOf(const std::string& path) {
    // A path without a slash lies in the working folder, ".", and one whose only slash comes first
    // lies in the root, which must not become the empty string: "/a" gives "/", "/a/b" gives "/a".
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

// rename replaces an existing `to` in one step, so a reader finds either the old file or the new
// one. Only the folder of `to` is synced, which covers both names when they lie in the same
// folder.
bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from + ": " + std::strerror(errno);
        return false;
    }
    syncFolderOf(to);
    return true;
}

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

std::size_t terminalColumns() {
    struct winsize size {};
    // A terminal may answer with a width of 0 when it was never told its size; that is reported as
    // not known, the same as no terminal.
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

void readStandardInputAsBytes() {}  // it always is

std::string hostName() {
    char name[256] = {};
    // One byte less than the buffer is offered and the buffer starts as zeros, so the name is
    // terminated even when the system cuts it short.
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::string systemErrorText(long) { return std::string(); }

const char* const kStopWords = "Ctrl+C (SIGINT) or SIGTERM";
const char* const kInterruptWord = "SIGINT";
const char* const kTerminateWord = "SIGTERM";
const char* const kNamesHelp = "";

bool decodeFileList(const std::string& text, char separator, std::vector<std::string>& names,
                    std::string&) {
    names = splitFileList(text, separator);
    return true;
}

// ---- Names wiped before deletion (the renames of --remove)

bool openFolder(const std::string& path, Folder& folder, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // `folder` is filled only on success, and what it held before is not closed: the caller closes
    // it first with closeFolder.
    folder.path = path;
    folder.handle = fd;
    return true;
}

void closeFolder(Folder& folder) {
    if (folder.handle >= 0) ::close(static_cast<int>(folder.handle));
    // The -1 makes a second call harmless: the number may by then belong to another open file,
    // which must not be closed.
    folder.handle = -1;
}

Renamed renameInFolder(const Folder& folder, const std::string& from, const std::string& to,
                       std::string& error) {
    const int fd = static_cast<int>(folder.handle);
    // The kernel checks for `to` and renames in one step. Both names are taken relative to the
    // open folder, so moving or replacing the folder's path has no effect on where the rename
    // happens.
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return Renamed::Done;
    if (errno == EEXIST) return Renamed::Exists;
    // A file system without the flag: the name is looked at first, which leaves a short race
    // that only another program making that very name in that instant could lose.
    if (errno == EINVAL || errno == ENOSYS) {
        struct stat there {};
        // Links are not followed, so even a link to nothing counts as a name in use; a plain
        // renameat would replace it.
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
    // uselocale changes the locale of the calling thread alone and returns the one before, which
    // is put back after the loop. Without the UTF-8 locale nothing is switched, and each byte
    // becomes a character of one column.
    const locale_t previous = utf8 != static_cast<locale_t>(0) ? uselocale(utf8) : nullptr;
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < text.size()) {
        wchar_t wide = 0;
        std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        int columns = 1;
        // The two large values mean bytes that are no character and a character cut off by the end
        // of the text; 0 is a NUL byte. Each case moves on by one byte, which keeps the loop
        // going, and clears the state, which is not usable after an error.
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
            length == 0 || utf8 == static_cast<locale_t>(0)) {
            length = 1;
            state = std::mbstate_t{};
        } else {
            // Bytes and columns are counted apart: an accented Latin letter takes 2 bytes and 1
            // column, a common Chinese character 3 bytes and 2 columns.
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
