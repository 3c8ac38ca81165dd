// The journal's file on Windows: opened, checked and locked, replaced while held, and let go (see
// journal.h for what the journal guarantees).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "durable_file.h"
#include "journal.h"
#include "os.h"

namespace qxshred {

namespace {

// Why "J.lock" could not be made anew: another run holds it, or it is a file of someone's (or
// one that a machine stopped mid-run left), which is never removed.
std::string lockInTheWay(const std::string& lockPath) {
    HANDLE probe = CreateFileA(lockPath.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD code = GetLastError();
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    // A run's lock shares nothing, and one being let go is pending deletion.
    if (probe == INVALID_HANDLE_VALUE &&
        (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED))
        return "is in use by another qxshred run";
    return "cannot be locked: " + lockPath +
           " is there already, and is never removed (a file of someone's, or left by a run the "
           "machine stopped); remove it yourself when no qxshred run uses the journal";
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = os::lastSeparator(path);
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

}  // namespace

// Windows: the folder is held, so that it cannot be renamed or replaced meanwhile, and must let
// nobody else add or remove its entries. One run holds "J.lock", made anew and open sharing
// nothing (removed when the run lets go), so the journal itself stays free to be replaced by its
// compaction. A journal is made with a DACL of the user's alone; an existing one must be a plain
// file (no reparse point) of the user's, with one name, that nobody else may change.
bool JournalFile::openHeld(bool mayBeMissing, std::string& error) {
    std::string why;
    const std::optional<os::Handle> folder = os::openFolderHolding(m_path, why);
    if (!folder) return fail(true, "its folder " + folderOf(m_path) + " " + why, error);
    m_folder = *folder;
    why = os::folderExposure(m_folder);
    if (!why.empty())
        return fail(false, "its folder " + folderOf(m_path) + " " + why + ", who could replace it",
                    error);
    const std::string lockPath = m_path + ".lock";
    HANDLE lock =
        CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return fail(true, lockInTheWay(lockPath), error);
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
        m_fd = os::createNew(m_path);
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
    std::string fix;
    why = os::exposureOf(m_fd, os::Kept::Unchanged, m_path, fix);
    if (!why.empty())
        return fail(false,
                    why + "; only a journal of the user's own that nobody else can change is used",
                    error);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)), &info))
        return fail(true,
                    "cannot be examined (Windows error " + std::to_string(GetLastError()) + ")",
                    error);
    if (info.nNumberOfLinks != 1)
        return fail(false, "has other names (hard links); a journal has only its own", error);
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
    if (m_folder != -1) os::closeFolder(m_folder);
    m_folder = -1;
}

}  // namespace qxshred
