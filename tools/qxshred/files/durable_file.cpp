#include "durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os.h"

namespace qxshred {

namespace {

using os::closeFile;
using os::renameOver;
using os::syncFile;

}  // namespace

bool writeWhole(int fd, const std::string& data, std::optional<unsigned long long> offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        const char* from = data.data() + done;
        const std::size_t left = data.size() - done;
        const long written =
            offset ? os::writeAt(fd, from, left, *offset + done) : os::writeSome(fd, from, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error) {
    if (os::writtenInPlace(path)) {
        error =
            "is no regular file of its own (a device, a pipe, or a link into /dev or /proc), "
            "which is never replaced";
        return false;
    }
    const std::string fresh = path + ".new";
    // A "J.new" left by a crash is only an unfinished copy; mostly there is none.
    (void)std::remove(fresh.c_str());
    const int fd = os::createNew(fresh);
    if (fd < 0) {
        error = "cannot create " + fresh + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeWhole(fd, content) && syncFile(fd) == 0;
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

bool writeOutputFile(const std::string& path, const std::string& content, std::string& error) {
    if (path != "-" && !os::writtenInPlace(path)) return replaceFileDurably(path, content, error);
    (void)std::fflush(stdout);  // what the console wrote before comes first
    const bool own = path != "-";
    const int fd = own ? os::openInPlace(path) : os::standardOutput();
    if (fd < 0) {
        error = std::string("cannot be opened for writing: ") + std::strerror(errno);
        return false;
    }
    bool written = writeWhole(fd, content);
    int code = written ? 0 : errno;
    if (own && closeFile(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) error = std::string("cannot be written: ") + std::strerror(code);
    return written;
}

bool overwriteAndRemove(int fd, const std::string& path, std::string& error) {
    const long long size = os::endOf(fd);
    const bool overwritten =
        size >= 0 && writeWhole(fd, std::string(static_cast<std::size_t>(size), '\0'), 0ULL) &&
        syncFile(fd) == 0;
    if (!overwritten) error = std::string("cannot be overwritten: ") + std::strerror(errno);
    const bool removed = std::remove(path.c_str()) == 0;
    if (!removed && overwritten) error = std::string("cannot be removed: ") + std::strerror(errno);
    closeFile(fd);
    return overwritten && removed;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path, std::string& error) {
    close();
    // Refused with its reason when it is no file of this run's to append to.
    m_fd = os::openForAppending(path, error);
    return m_fd >= 0;
}

bool AppendFile::append(const std::string& line, bool sync, std::string& error) {
    if (m_fd < 0) {
        error = "not open";
        return false;
    }
    // A line not written whole is cut off again, so that the file still ends with a whole line
    // (for a file that can be cut back: a pipe or a device cannot).
    const long long end = os::endOf(m_fd);
    if (!writeWhole(m_fd, line)) {
        error = std::strerror(errno);
        if (end >= 0 && os::endOf(m_fd) > end &&
            os::cutTo(m_fd, static_cast<unsigned long long>(end)) != 0)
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
