// The file guard on Linux (see file_guard.h): the stand-in told which file the module may open
// under the name, and a descriptor (O_PATH) held on the file itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console.h"
#include "file_guard.h"
#include "os.h"
#include "qx_posix.h"

namespace qxshred {

namespace {

QXPOSIX_FILE_IDENTITY standInIdentity(const std::optional<FileIdentity>& identity) {
    QXPOSIX_FILE_IDENTITY expected{};
    if (!identity) {
        // No file has device 0 and inode 0 with a birth time of 0: the module may open nothing.
        expected.hasBirth = 1;
        return expected;
    }
    expected.device = identity->deviceId;
    expected.inode = identity->inode;
    expected.bornNs = identity->bornNs;
    expected.hasBirth = identity->bornIsBirth ? 1 : 0;
    return expected;
}

// Whether the drive path `name` also names a file of that very name in the working folder (or
// below it, for "d:/x"), another one than `local`, where the stand-in maps it: the user may mean
// either, so neither is taken. Says which in `error`.
bool namesTwoFiles(const std::string& name, const std::string& local, std::string& error) {
    struct stat literal;
    struct stat mapped;
    if (lstat(name.c_str(), &literal) != 0 || lstat(local.c_str(), &mapped) != 0) return false;
    if (literal.st_dev == mapped.st_dev && literal.st_ino == mapped.st_ino) return false;
    const char letter = static_cast<char>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
    error = std::string("names two files: ") + printablePath(local) + " (drive " + letter +
            ":) and " + printablePath("./" + name) +
            " in the working folder; give the one meant as that";
    return true;
}

}  // namespace

bool FileGuard::arm(const std::string& name, const std::string& local,
                    const std::optional<FileIdentity>& expected, std::string& error) {
    disarm();
    int fd = -1;
    if (expected) {
        // O_PATH opens nothing of the file's data: no FIFO can hold it, no device acts on it.
        fd = ::open(local.c_str(), O_PATH | O_CLOEXEC);
        const std::optional<FileIdentity> now =
            fd >= 0 ? os::identifyOpenFile(fd) : std::optional<FileIdentity>();
        if (!now || !now->sameFileAs(*expected)) {
            if (fd >= 0) ::close(fd);
            error = now || errno != ENOENT ? kChanged : "no longer exists";
            return false;
        }
    }
    const QXPOSIX_FILE_IDENTITY identity = standInIdentity(expected);
    if (!qxposix_expect_identity(name.c_str(), &identity)) {
        if (fd >= 0) ::close(fd);
        error = "cannot be guarded while it is shredded";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_name = name;
    m_expected = expected;
    m_held = fd;
    m_armed = true;
    return true;
}

std::optional<FileIdentity> FileGuard::current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held < 0) return std::nullopt;
    return os::identifyOpenFile(m_held);
}

void FileGuard::follow(const FileIdentity& now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_armed) return;
    m_expected = now;
    const QXPOSIX_FILE_IDENTITY identity = standInIdentity(m_expected);
    (void)qxposix_expect_identity(m_name.c_str(), &identity);  // a valid name and identity
}

void FileGuard::releaseForDeletion() {}  // a descriptor does not stand in the way of unlink

void FileGuard::disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_armed) (void)qxposix_expect_identity(nullptr, nullptr);  // clearing cannot fail
    m_armed = false;
    m_expected.reset();
    if (m_held >= 0) ::close(static_cast<int>(m_held));
    m_held = -1;
}

bool localPathOf(const std::string& name, std::string& local, std::string& error) {
    // Nothing has the empty name; it is no drive either.
    if (name.empty()) {
        error = "no such file";
        return false;
    }
    std::vector<char> buffer(4096);
    for (;;) {
        const DWORD length =
            qxposix_map_path(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            const char letter = static_cast<char>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
            error = std::string("drive ") + letter + ": is not mapped here: set QX_DRIVE_" +
                    letter + " to the folder that stands for it";
            return false;
        }
        if (length < buffer.size()) {
            const std::string mapped(buffer.data(), length);
            if (mapped != name && namesTwoFiles(name, mapped, error)) return false;
            local = mapped;
            return true;
        }
        buffer.resize(length);
    }
}

NameRemoval removeNameOf(const std::string& local, const FileIdentity& identity,
                         std::string& error) {
    // A link of /dev or /proc (/dev/stdin) is the system's, whatever file it leads to now.
    if (const std::optional<os::SystemLink> link = os::systemLinkOn(local)) {
        error = "the symbolic link " + link->link + " lies in or leads into " + link->tree +
                " and is never removed";
        return NameRemoval::Failed;
    }
    // The name is looked at and removed in one folder held open, so that a folder swapped on the
    // way after the look cannot turn the removal to a file elsewhere.
    const std::size_t slash = local.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : local.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? local : local.substr(slash + 1);
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT ? NameRemoval::Gone : NameRemoval::Failed;
    struct stat name;
    NameRemoval removal = NameRemoval::Removed;
    if (fstatat(dir, base.c_str(), &name, AT_SYMLINK_NOFOLLOW) != 0) {
        removal = errno == ENOENT ? NameRemoval::Gone : NameRemoval::Failed;
    } else {
        struct stat target;
        if (fstatat(dir, base.c_str(), &target, 0) == 0 &&
            (target.st_dev != identity.deviceId || target.st_ino != identity.inode))
            removal = NameRemoval::Other;
        else if (unlinkat(dir, base.c_str(), 0) != 0)
            removal = NameRemoval::Failed;
    }
    if (removal == NameRemoval::Failed) error = std::strerror(errno);
    ::close(dir);
    return removal;
}

}  // namespace qxshred
