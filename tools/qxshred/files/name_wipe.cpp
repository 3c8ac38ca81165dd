#include "name_wipe.h"

#include <optional>

#include "os.h"

namespace qxshred {

std::vector<std::string> wipeNames(const std::string& base) {
    std::vector<std::string> names;
    for (std::size_t length = base.size(); length > 0; --length) {
        std::string name(length, '0');
        if (name != base) names.push_back(name);
    }
    return names;
}

std::string renamedName(const std::string& name, const std::string& oldBase,
                        const std::string& base) {
    if (oldBase.empty() || name.size() < oldBase.size() ||
        name.compare(name.size() - oldBase.size(), oldBase.size(), oldBase) != 0)
        return "";
    const std::size_t folderPart = name.size() - oldBase.size();
    // The module's name may be a drive path, whose separators are backslashes on every system.
    if (folderPart > 0 && name[folderPart - 1] != '/' && name[folderPart - 1] != '\\') return "";
    return name.substr(0, folderPart) + base;
}

bool wipeName(const std::string& name, const std::string& local, bool sync,
              const BeforeRename& before, WipedName& wiped, std::string& error) {
    wiped = WipedName{name, local};
    const std::optional<os::FileFacts> facts = os::examineFile(local);
    if (!facts || facts->symbolicLink) return true;
    // A name without a folder part to rename it in ("C:f.txt") is renamed by its full path.
    const std::string file = os::renamablePath(local);
    std::string current = file != local && name == local ? file : name;
    const std::size_t separator = os::lastSeparator(file);
    const std::string folderPath = separator == std::string::npos ? std::string(".")
                                   : separator == 0               ? file.substr(0, 1)
                                                                  : file.substr(0, separator);
    const std::string folderPrefix =
        separator == std::string::npos ? std::string() : file.substr(0, separator + 1);
    std::string base = separator == std::string::npos ? file : file.substr(separator + 1);
    if (renamedName(current, base, base).empty()) return true;  // a name this cannot follow

    os::Folder folder;
    if (!os::openFolder(folderPath, folder, error)) {
        error.insert(0, "its folder cannot be opened to rename it: ");
        return false;
    }
    bool done = true;
    for (const std::string& next : wipeNames(base)) {
        if (os::exists(folderPrefix + next)) continue;  // another file's name: the next one
        const std::string nextName = renamedName(current, base, next);
        if (!before(current, nextName, error)) {
            done = false;
            break;
        }
        const os::Renamed renamed = os::renameInFolder(folder, base, next, error);
        if (renamed == os::Renamed::Exists) continue;  // taken since
        if (renamed == os::Renamed::Failed) {
            error.insert(0, "cannot be renamed to " + next + ": ");
            done = false;
            break;
        }
        wiped = WipedName{nextName, folderPrefix + next};
        current = nextName;
        base = next;
        if (sync && !os::syncFolder(folder, error)) {
            error.insert(0, "its folder cannot be synced after a rename: ");
            done = false;
            break;
        }
    }
    os::closeFolder(folder);
    return done;
}

}  // namespace qxshred
