#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zor_system.h"

namespace zor_system {

namespace {

int openForAppend(const char* path, int extra) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | extra, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A final symbolic link is followed only when it is the running user's or root's: one planted by
// another user would send every line into a file of their choosing. The link is looked at again
// after the open, so that one swapped in meanwhile is not followed either.
int openThroughOwnLink(const char* path, const char** refusal) {
    struct stat before {};
    if (::lstat(path, &before) != 0 || !S_ISLNK(before.st_mode)) return -1;
    if (before.st_uid != ::geteuid() && before.st_uid != 0) {
        *refusal = "a symbolic link of another user's, which is not followed";
        return -1;
    }
    const int fd = openForAppend(path, 0);
    if (fd < 0) return -1;
    struct stat after {};
    struct stat target {};
    struct stat opened {};
    if (::lstat(path, &after) == 0 && after.st_ino == before.st_ino &&
        after.st_dev == before.st_dev && after.st_uid == before.st_uid &&
        ::stat(path, &target) == 0 && ::fstat(fd, &opened) == 0 && target.st_ino == opened.st_ino &&
        target.st_dev == opened.st_dev)
        return fd;
    ::close(fd);
    *refusal = "a symbolic link that changed while it was opened";
    return -1;
}

// Whoever owns the log reads every path written into it: a file that another user made (waiting
// for a root job to name it) is not appended to, whichever name led to it.
bool ownedByUserOrRoot(int fd) {
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 && (opened.st_uid == ::geteuid() || opened.st_uid == 0);
}

}  // namespace

std::FILE* openLog(const char* path, const char** refusal) {
    int fd = openForAppend(path, O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        const int error = errno;
        fd = openThroughOwnLink(path, refusal);
        if (fd < 0 && *refusal == nullptr) errno = error;
    }
    if (fd < 0) return nullptr;
    if (!ownedByUserOrRoot(fd)) {
        ::close(fd);
        *refusal = "a file of another user's, which is not appended to";
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool exitWaitsForTheLock() { return true; }

void onFork(void (*before)(), void (*inParent)(), void (*inChild)()) {
    pthread_atfork(before, inParent, inChild);
}

void utcOf(std::time_t t, std::tm& utc) { gmtime_r(&t, &utc); }

}  // namespace zor_system
