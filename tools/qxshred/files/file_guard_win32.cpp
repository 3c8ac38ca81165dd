// The file guard on Windows (see file_guard.h): a handle held on the file that shares reading and
// writing but not deletion, refused when it reaches another file than the one of its name.
#include <windows.h>

#include "file_guard.h"
#include "os.h"
#include "windows_names.h"

namespace qxshred {

bool FileGuard::arm(const std::string& name, const std::string& local,
                    const std::optional<FileIdentity>& expected, std::string& error) {
    disarm();
    // Reading only, sharing reading and writing with the module's own open but not deletion, so
    // that the name stays the file's while the module writes.
    HANDLE handle = CreateFileA(local.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Nothing is there to hold: the module finds nothing either and says so itself.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_name = name;
            m_expected = expected;
            m_armed = true;
            return true;
        }
        error = "cannot be held while it is shredded (Windows error " + std::to_string(code) + ")";
        return false;
    }
    const std::optional<FileIdentity> now =
        os::identifyOpenFile(reinterpret_cast<std::intptr_t>(handle));
    if (!expected || !now || !now->sameFileAs(*expected)) {
        CloseHandle(handle);
        error = kChanged;
        return false;
    }
    // The file of another name (the identity it was checked with was taken through the link
    // too): Wine shows a symbolic link to a file as that file in every other way.
    const std::string elsewhere = windowsLeadsElsewhere(handle, local);
    if (!elsewhere.empty()) {
        CloseHandle(handle);
        error = elsewhere;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_name = name;
    m_expected = expected;
    m_held = reinterpret_cast<std::intptr_t>(handle);
    m_armed = true;
    return true;
}

std::optional<FileIdentity> FileGuard::current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held == -1) return std::nullopt;
    return os::identifyOpenFile(m_held);
}

void FileGuard::follow(const FileIdentity& now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expected = now;
}

void FileGuard::releaseForDeletion() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_held));
    m_held = -1;
}

void FileGuard::disarm() {
    releaseForDeletion();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = false;
    m_expected.reset();
}

bool localPathOf(const std::string& name, std::string& local, std::string& /*error*/) {
    local = name;  // drives are the system's
    return true;
}

NameRemoval removeNameOf(const std::string& local, const FileIdentity& identity,
                         std::string& error) {
    if (GetFileAttributesA(local.c_str()) == INVALID_FILE_ATTRIBUTES) return NameRemoval::Gone;
    const std::optional<FileIdentity> now = os::identifyFile(local);
    if (now && !now->sameFileAs(identity)) return NameRemoval::Other;
    if (DeleteFileA(local.c_str())) return NameRemoval::Removed;
    error = "Windows error " + std::to_string(GetLastError());
    return NameRemoval::Failed;
}

}  // namespace qxshred
