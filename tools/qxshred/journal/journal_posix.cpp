// The journal's file on Linux and the stand-in's other POSIX systems: opened, checked and locked,
// replaced while held, and let go (see journal.h for what the journal guarantees).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "journal.h"
#include "os.h"

namespace qxshred {

namespace {

bool sameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::string octal(mode_t mode) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

namespace {

// Why a journal or its folder is not used; no words when it may be. `unusable`: the journal
// cannot be used at all, rather than being one that is refused.
struct Refusal {
    bool unusable = false;
    std::string why;
};

// A folder that another user may change could have the journal replaced in it.
Refusal folderRefusal(int dir, const std::string& folder) {
    struct stat info;
    if (fstat(dir, &info) != 0) return {true, std::strerror(errno)};
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return {false, "its folder " + folder + " belongs to another user (uid " +
                           std::to_string(info.st_uid) + "), who could replace it"};
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return {false, "its folder " + folder + " may be changed by other users (mode " +
                           octal(info.st_mode) + "), who could replace it"};
    return {};
}

// Why the journal could not be opened (errno `code`, other than a missing journal).
Refusal openRefusal(int code) {
    if (code == ELOOP) return {false, "is a symbolic link, which a journal is never read through"};
    if (code == EISDIR) return {false, "is not a regular file, which a journal always is"};
    return {true, std::string("cannot be opened for writing: ") + std::strerror(code)};
}

// Only a plain file of the user's own, which nobody else can change and which has no other name,
// is a journal.
Refusal journalRefusal(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return {false, "is not a regular file, which a journal always is"};
    if (info.st_uid != geteuid())
        return {false, "belongs to another user (uid " + std::to_string(info.st_uid) +
                           "); only a journal of the user's own is used"};
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {false, "may be written by other users (mode " + octal(info.st_mode) +
                           "); only a journal nobody else can change is used"};
    if (info.st_nlink != 1)
        return {false, "has other names (hard links); a journal has only its own"};
    return {};
}

}  // namespace

// Linux: the folder is opened and checked first and the journal opened relative to it, without
// following a link; the checks are made on the descriptors, so that nothing can be swapped in
// between a check and its use. The lock is flock on the journal's own descriptor; a compaction
// locks "J.new" before renaming it over J, and a run that locked a file no longer named J (one
// just replaced) lets it go and opens J again.
bool JournalFile::openHeld(bool mayBeMissing, std::string& error) {
    const std::string folder = os::splitPath(m_path).folder;
    m_hold = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dir = static_cast<int>(m_hold);
    if (dir < 0)
        return fail(true, "its folder " + folder + " cannot be opened: " + std::strerror(errno),
                    error);
    const Refusal folderWhy = folderRefusal(dir, folder);
    if (!folderWhy.why.empty()) return fail(folderWhy.unusable, folderWhy.why, error);

    for (int attempt = 0; attempt < 3; ++attempt) {
        // Not blocking, so that a FIFO there cannot hold the run; it is refused below.
        m_fd = ::openat(dir, m_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0 && errno == ENOENT) {
            if (!mayBeMissing) return fail(false, "no such journal", error);
            m_fd = ::openat(dir, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
            if (m_fd < 0 && errno == EEXIST) continue;  // another run made it just now
            if (m_fd < 0)
                return fail(true, std::string("cannot be created: ") + std::strerror(errno), error);
            m_created = true;
        } else if (m_fd < 0) {
            const Refusal why = openRefusal(errno);
            return fail(why.unusable, why.why, error);
        }
        struct stat info;
        if (fstat(m_fd, &info) != 0) return fail(true, std::strerror(errno), error);
        const Refusal why = journalRefusal(info);
        if (!why.why.empty()) return fail(why.unusable, why.why, error);
        const int flags = fcntl(m_fd, F_GETFL);
        if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return fail(true, std::strerror(errno), error);
        if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_created = false;  // another run has it already: it is that run's now
            if (errno == EWOULDBLOCK) return fail(true, "is in use by another qxshred run", error);
            return fail(true, std::string("cannot be locked: ") + std::strerror(errno), error);
        }
        struct stat named;
        if (fstatat(dir, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(named, info))
            return true;
        // Replaced by a compaction of a run that has just let go: the new file is the journal.
        ::close(m_fd);
        m_fd = -1;
        m_created = false;
    }
    return fail(true, "kept being replaced while it was opened", error);
}

bool JournalFile::replaceHeld(const std::string& text, std::string& error) {
    const int dir = static_cast<int>(m_hold);
    const std::string fresh = m_name + ".new";
    // Only the holder of the lock writes "J.new": one found here is left by a crash.
    if (::unlinkat(dir, fresh.c_str(), 0) != 0 && errno != ENOENT) {
        error = "cannot remove " + m_path + ".new: " + std::strerror(errno);
        return false;
    }
    const int fd =
        ::openat(dir, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + m_path + ".new: " + std::strerror(errno);
        return false;
    }
    // Locked before it takes the name, so that the journal is never unlocked under its name.
    const bool written = flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAllAt(fd, text, 0) &&
                         ::fsync(fd) == 0 &&
                         ::renameat(dir, fresh.c_str(), dir, m_name.c_str()) == 0;
    if (!written) {
        error = "cannot write " + m_path + ".new: " + std::strerror(errno);
        (void)::unlinkat(dir, fresh.c_str(), 0);  // only in the way; the failure is told
        ::close(fd);
        return false;
    }
    // The rename lasts only once the folder is on disk.
    if (::fsync(dir) != 0) {
        error = std::string("cannot sync the journal's folder: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = fd;
        m_broken = true;
        return false;
    }
    ::close(m_fd);
    m_fd = fd;
    return true;
}

void JournalFile::close() {
    if (m_fd >= 0 && m_created && !m_recorded) {
        // Made by this run for nothing: removed, when the name is still the file made.
        struct stat mine;
        struct stat named;
        if (fstat(m_fd, &mine) == 0 &&
            fstatat(static_cast<int>(m_hold), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(mine, named))
            (void)::unlinkat(static_cast<int>(m_hold), m_name.c_str(), 0);
    }
    m_created = false;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_hold >= 0) ::close(static_cast<int>(m_hold));
    m_hold = -1;
}

}  // namespace qxshred
