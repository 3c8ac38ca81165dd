// Makes sure that the module writes and deletes only the file qxshred checked: between the check
// and the module's open, seconds or days later, the name may have come to name another file (a
// symbolic link swapped in by another user, a new file that got a freed inode number).
//
// While a guard is armed for a file:
// - on Linux, the stand-in refuses the calling thread's open and deletion of the module's name for
//   any file but the checked one, and qxshred holds a descriptor (O_PATH) of the file itself, so
//   that its size can be read after the phase even once the file is deleted;
// - on Windows, qxshred holds a handle that shares reading and writing but not deletion, so that
//   the name cannot be renamed, deleted or replaced while the module writes; it lets go before the
//   module deletes the file.
#ifndef QX_TOOLS_QXSHRED_FILE_GUARD_H
#define QX_TOOLS_QXSHRED_FILE_GUARD_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "file_identity.h"

namespace qxshred {

class FileGuard {
  public:
    FileGuard() = default;
    ~FileGuard();
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    // Arms the guard for the module's name `name`, whose file is `local` here, and which must be
    // the file of `expected`. False, with the reason in `error` and nothing armed, when `local`
    // names another file now or cannot be opened. A nullopt `expected` (the file could not be
    // examined when it was checked) lets the module find no file at all under the name.
    bool arm(const std::string& name, const std::string& local,
             const std::optional<FileIdentity>& expected, std::string& error);
    // The file as it is now, read through what the guard holds; nullopt when it holds nothing.
    std::optional<FileIdentity> current() const;
    // After a phase that wrote the file: the guard goes on for the file as the writes left it (on
    // file systems without birth times, the change time is part of the identity).
    void follow(const FileIdentity& now);
    // Lets go of what would stand in the way of the module deleting the file (Windows: the held
    // handle). May be called from another thread while the module works.
    void releaseForDeletion();
    // Disarms the guard and lets go of everything.
    void disarm();

  private:
    mutable std::mutex m_mutex;
    std::string m_name;
    std::optional<FileIdentity> m_expected;
    bool m_armed = false;
    std::intptr_t m_held = -1;  // a descriptor or handle of the file itself; -1 for none
    // Why arm() refuses a name that has come to name another file.
    static const char* const kChanged;
};

// The path of the file that the module's `name` opens here: on Linux, a drive path ("d:\f") in
// the folder that stands for the drive, as the stand-in maps it; every other name unchanged.
// False, with the reason in `error`, for a drive that is not mapped, for a drive path that is
// also the name of another file in the working folder (it names two files), and for "" (no file).
bool localPathOf(const std::string& name, std::string& local, std::string& error);

enum class NameRemoval { Removed, Gone, Other, Failed };

// Removes the name `local` when it still names the file of `identity` (following links) or is a
// link to nothing; leaves it when it names another file. Failed, with the reason in `error`.
NameRemoval removeNameOf(const std::string& local, const FileIdentity& identity,
                         std::string& error);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_GUARD_H
