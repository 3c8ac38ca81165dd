/*
 * Writes whole files and log lines through descriptors, with every byte going through one loop
 * that reports failure in errno. An output is built in a copy beside its name, synced, closed and
 * renamed over it, or written directly when it is standard output or written in place. OutputFile
 * expects open, then any number of writes, then commit, which is where a failed write is first
 * reported. AppendFile keeps one descriptor open between lines instead.
 */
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
        // After a short write the rest follows: of 10 bytes at offset 100, if 4 are written, the
        // next call gets 6 bytes at offset 104.
        const char* from = data.data() + done;
        const std::size_t left = data.size() - done;
        const long written =
            offset ? os::writeAt(fd, from, left, *offset + done) : os::writeSome(fd, from, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of nothing sets no errno, and trying again could loop forever, so a reason
            // is supplied here.
            if (written == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error) {
    // Checked before open(), which would accept such a path and write it directly.
    if (os::writtenInPlace(path)) {
        error =
            "is no regular file of its own (a device, a pipe, or a link into /dev or /proc), "
            "which is never replaced";
        return false;
    }
    OutputFile output;
    if (!output.open(path, error)) return false;
    output.write(content);
    return output.commit(error);
}

bool writeOutputFile(const std::string& path, const std::string& content, std::string& error) {
    OutputFile output;
    if (!output.open(path, error)) return false;
    output.write(content);
    return output.commit(error);
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    abandon();
    m_path = path;
    m_failure = 0;
    if (path != "-" && !os::writtenInPlace(path)) {
        m_fresh = path + ".new";
        // A "P.new" left by a crash is only an unfinished copy; mostly there is none.
        (void)std::remove(m_fresh.c_str());
        m_fd = os::createNew(m_fresh);
        m_own = true;
        if (m_fd < 0) {
            error = "cannot create " + m_fresh + ": " + std::strerror(errno);
            // Forgotten, so that abandon() does not later remove a file this object did not
            // create.
            m_fresh.clear();
            return false;
        }
        return true;
    }
    (void)std::fflush(stdout);  // what the console wrote before comes first
    m_own = path != "-";
    m_fd = m_own ? os::openInPlace(path) : os::standardOutput();
    if (m_fd < 0) {
        error = std::string("cannot be opened for writing: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::write(const std::string& data) {
    // Data after a failed write is dropped, so no later piece lands behind a gap and the first
    // errno is kept.
    if (m_fd < 0 || m_failure != 0) return;
    if (!writeWhole(m_fd, data)) m_failure = errno != 0 ? errno : EIO;
}

bool OutputFile::commit(std::string& error) {
    if (m_fd < 0) {
        error = "not open";
        return false;
    }
    if (!m_fresh.empty()) {
        // Synced before the rename, or a crash could leave the name on a file whose data never
        // reached the disk.
        if (m_failure == 0 && syncFile(m_fd) != 0) m_failure = errno;
        const int fd = m_fd;
        // Cleared before closing, so that abandon() cannot close the same number twice.
        m_fd = -1;
        const bool closed = closeFile(fd) == 0;
        if (m_failure == 0 && !closed) m_failure = errno;
        if (m_failure != 0) {
            error = "cannot write " + m_fresh + ": " + std::strerror(m_failure);
            abandon();
            return false;
        }
        const bool renamed = renameOver(m_fresh, m_path, error);
        if (!renamed) abandon();
        m_fresh.clear();
        return renamed;
    }
    const int fd = m_fd;
    m_fd = -1;
    // Standard output stays open for the rest of the process; a failed close counts only when no
    // write failed earlier.
    if (m_own && closeFile(fd) != 0 && m_failure == 0) m_failure = errno;
    if (m_failure == 0) return true;
    error = std::string("cannot be written: ") + std::strerror(m_failure);
    return false;
}

void OutputFile::abandon() {
    if (m_fd >= 0 && m_own) closeFile(m_fd);
    m_fd = -1;
    // The failure is reported; the copy is only in the way.
    if (!m_fresh.empty()) (void)std::remove(m_fresh.c_str());
    m_fresh.clear();
}

bool overwriteAndRemove(int fd, const std::string& path, std::string& error) {
    const long long size = os::endOf(fd);
    const bool overwritten =
        size >= 0 && writeWhole(fd, std::string(static_cast<std::size_t>(size), '\0'), 0ULL) &&
        syncFile(fd) == 0;
    if (!overwritten) error = std::string("cannot be overwritten: ") + std::strerror(errno);
    // Tried even when overwriting failed; that earlier error is then the one kept.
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
        // If the file ended at 120 and 12 bytes of the line got in, its end is now 132 and it is
        // cut back to 120. A negative end means there is no length to return to.
        if (end >= 0 && os::endOf(m_fd) > end &&
            os::cutTo(m_fd, static_cast<unsigned long long>(end)) != 0)
            error += "; a part of the line is left at its end";
        return false;
    }
    // When only the sync fails, the whole line stays in the file although the result is false.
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
