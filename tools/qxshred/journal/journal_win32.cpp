// The journal's file on Windows: opened, checked and locked, replaced while held, and let go (see
// journal.h for what the journal guarantees).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "durable_file.h"
#include "journal.h"

namespace qxshred {

// Windows: one run holds "J.lock" open sharing nothing (removed when the run lets go), so the
// journal itself stays free to be replaced by its compaction. Files there have no owner to
// compare; a journal that is a reparse point (a link) or no plain file is refused.
bool JournalFile::openHeld(bool mayBeMissing, std::string& error) {
    const std::string lockPath = m_path + ".lock";
    HANDLE lock =
        CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return fail(true, "is in use by another qxshred run", error);
        return fail(
            true, "cannot be locked (" + lockPath + ": Windows error " + std::to_string(code) + ")",
            error);
    }
    m_hold = reinterpret_cast<std::intptr_t>(lock);
    const DWORD attributes = GetFileAttributesA(m_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!mayBeMissing) return fail(false, "no such journal", error);
        m_fd =
            _open(m_path.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        if (m_fd < 0)
            return fail(true, std::string("cannot be created: ") + std::strerror(errno), error);
        m_created = true;
        return true;
    }
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return fail(false, "is not a regular file, which a journal always is", error);
    m_fd = _open(m_path.c_str(), _O_RDWR | _O_BINARY);
    if (m_fd < 0)
        return fail(true, std::string("cannot be opened for writing: ") + std::strerror(errno),
                    error);
    return true;
}

bool JournalFile::replaceHeld(const std::string& text, std::string& error) {
    // A file open here cannot be renamed over; the lock file keeps other runs out meanwhile.
    if (m_fd >= 0) _close(m_fd);
    const bool replaced = replaceFileDurably(m_path, text, error);
    m_fd = _open(m_path.c_str(), _O_RDWR | _O_BINARY);
    if (m_fd < 0) {
        m_broken = true;
        error = std::string("cannot open the journal again: ") + std::strerror(errno);
        return false;
    }
    if (!replaced) return false;
    return true;
}

void JournalFile::close() {
    if (m_fd >= 0) _close(m_fd);
    m_fd = -1;
    if (m_created && !m_recorded) (void)DeleteFileA(m_path.c_str());
    m_created = false;
    if (m_hold != -1) CloseHandle(reinterpret_cast<HANDLE>(m_hold));
    m_hold = -1;
}

}  // namespace qxshred
