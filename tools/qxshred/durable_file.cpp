#include "durable_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qxshred {

namespace {

#if defined(_WIN32)
int openForWriting(const std::string& path, int flags) {
    return _open(path.c_str(), flags | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
int syncFile(int fd) { return _commit(fd); }
int closeFile(int fd) { return _close(fd); }
// ---- platform: the end of a file, and cutting it back to it ---------------------------------
long long endOf(int fd) { return _lseeki64(fd, 0, SEEK_END); }
bool cutBackTo(int fd, long long end) { return _chsize_s(fd, end) == 0; }
// ---- end of platform ------------------------------------------------------------------------
bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = "cannot rename " + from + " (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
}
constexpr int kCreate = _O_CREAT | _O_EXCL;
constexpr int kAppend = _O_CREAT | _O_APPEND;
#else
int openForWriting(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0600);
}
long writeSome(int fd, const char* data, std::size_t size) {
    return static_cast<long>(::write(fd, data, size));
}
int syncFile(int fd) { return ::fsync(fd); }
int closeFile(int fd) { return ::close(fd); }
// ---- platform: the end of a file, and cutting it back to it ---------------------------------
long long endOf(int fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_END)); }
bool cutBackTo(int fd, long long end) { return ::ftruncate(fd, static_cast<off_t>(end)) == 0; }
// ---- end of platform ------------------------------------------------------------------------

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
bool renameOver(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from + ": " + std::strerror(errno);
        return false;
    }
    syncFolderOf(to);
    return true;
}
constexpr int kCreate = O_CREAT | O_EXCL;
constexpr int kAppend = O_CREAT | O_APPEND;
#endif

// Writes all of `data`, going on after short writes and interruptions.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long written = writeSome(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error) {
    const std::string fresh = path + ".new";
    // A "J.new" left by a crash is only an unfinished copy; mostly there is none.
    (void)std::remove(fresh.c_str());
    const int fd = openForWriting(fresh, kCreate);
    if (fd < 0) {
        error = "cannot create " + fresh + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, content) && syncFile(fd) == 0;
    const int code = errno;
    const bool closed = closeFile(fd) == 0;
    if (!written || !closed) {
        error = "cannot write " + fresh + ": " + std::strerror(written ? errno : code);
        (void)std::remove(fresh.c_str());  // the failure is reported; the copy is only in the way
        return false;
    }
    if (!renameOver(fresh, path, error)) {
        (void)std::remove(fresh.c_str());  // the failure is reported; the copy is only in the way
        return false;
    }
    return true;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path, std::string& error) {
    close();
#if defined(_WIN32)
    m_fd = openForWriting(path, kAppend);
#else
    // A FIFO without a reader must not hold qxshred before it has begun: it is refused then.
    // A final symbolic link is never followed: one planted by another user would send the lines
    // into a file of their choosing.
    m_fd = openForWriting(path, kAppend | O_NONBLOCK | O_NOFOLLOW);
    if (m_fd < 0 && errno == ELOOP) {
        error = "is a symbolic link, which is never written through";
        return false;
    }
    if (m_fd >= 0) fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // Checked on what was opened: a file of another user's, or another name of a file, is
    // nobody's receipt of this run.
    struct stat info;
    if (m_fd >= 0 && fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string refusal;
        if (info.st_uid != geteuid())
            refusal = "belongs to another user (uid " + std::to_string(info.st_uid) +
                      "); only a file of the user's own is appended to";
        else if (info.st_nlink > 1)
            refusal = "has other names (hard links); only a file of its own name is appended to";
        if (!refusal.empty()) {
            error = refusal;
            close();
            return false;
        }
    }
#endif
    if (m_fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool AppendFile::append(const std::string& line, bool sync, std::string& error) {
    if (m_fd < 0) {
        error = "not open";
        return false;
    }
    // A line not written whole is cut off again, so that the file still ends with a whole line
    // (for a file that can be cut back: a pipe or a device cannot).
    const long long end = endOf(m_fd);
    if (!writeAll(m_fd, line)) {
        error = std::strerror(errno);
        if (end >= 0 && endOf(m_fd) > end && !cutBackTo(m_fd, end))
            error += "; a part of the line is left at its end";
        return false;
    }
    if (sync && syncFile(m_fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void AppendFile::close() {
    if (m_fd < 0) return;
    closeFile(m_fd);
    m_fd = -1;
}

}  // namespace qxshred
