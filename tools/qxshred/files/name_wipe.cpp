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

namespace {

// A file here as its folder (to open), the folder's part of the path, and its own name.
struct LocalName {
    std::string folder;
    std::string prefix;
    std::string base;
};

LocalName splitName(const std::string& local) {
    const std::size_t separator = os::lastSeparator(local);
    if (separator == std::string::npos) return LocalName{".", "", local};
    return LocalName{separator == 0 ? local.substr(0, 1) : local.substr(0, separator),
                     local.substr(0, separator + 1), local.substr(separator + 1)};
}

// One go through the names of the wipe, in `folder`; `taken` when the run held one of them for
// another file. False with why when a rename fails or is refused.
struct WipeWalk {
    os::Folder& folder;
    const std::string& folderPrefix;
    bool sync;
    const BeforeRename& before;
    WipedName& wiped;
    std::string& base;
    bool renamed = false;
    bool taken = false;

    bool through(const std::vector<std::string>& names, std::string& error) {
        for (const std::string& next : names) {
            // Asked first: a name of 0s on the disk may be another file of the run's, which
            // lets go of it when that file is gone.
            const std::string nextName = renamedName(wiped.name, base, next);
            const RenameAnswer answer = before(wiped.name, nextName, folderPrefix + next, error);
            if (answer == RenameAnswer::Taken) {
                taken = true;
                continue;
            }
            if (answer == RenameAnswer::Refused) return false;
            if (os::exists(folderPrefix + next)) continue;  // another file's name: the next one
            const os::Renamed result = os::renameInFolder(folder, base, next, error);
            if (result == os::Renamed::Exists) continue;  // taken since
            if (result == os::Renamed::Failed) {
                error.insert(0, "cannot be renamed to " + next + ": ");
                return false;
            }
            wiped = WipedName{nextName, folderPrefix + next};
            base = next;
            renamed = true;
            if (sync && !os::syncFolder(folder, error)) {
                error.insert(0, "its folder cannot be synced after a rename: ");
                return false;
            }
        }
        return true;
    }
};

}  // namespace

bool wipeName(const std::string& name, const std::string& local, bool sync,
              const BeforeRename& before, const WaitForName& waitForName, WipedName& wiped,
              std::string& error) {
    wiped = WipedName{name, local};
    const std::optional<os::FileFacts> facts = os::examineFile(local);
    if (!facts || facts->symbolicLink) return true;
    // A name without a folder part to rename it in ("C:f.txt") is renamed by its full path.
    const std::string file = os::renamablePath(local);
    const std::string current = file != local && name == local ? file : name;
    const LocalName here = splitName(file);
    const std::string& folderPath = here.folder;
    const std::string& folderPrefix = here.prefix;
    std::string base = here.base;
    if (renamedName(current, base, base).empty()) return true;  // a name this cannot follow
    const std::vector<std::string> names = wipeNames(base);
    if (names.empty()) return true;  // its name is one 0 already

    os::Folder folder;
    if (!os::openFolder(folderPath, folder, error)) {
        error.insert(0, "its folder cannot be opened to rename it: ");
        return false;
    }
    wiped.name = current;
    WipeWalk walk{folder, folderPrefix, sync, before, wiped, base};
    bool done = walk.through(names, error);
    // Another run's file in this folder may be passing down through the same names, one step
    // ahead of each look: the names are looked at again before the file is said to have none.
    for (int look = 0; done && !walk.renamed && !walk.taken && look < 3; ++look)
        done = walk.through(names, error);
    // Names the run holds for other files free up as those files go.
    while (done && !walk.renamed && walk.taken && waitForName(folderPrefix + names.back())) {
        walk.taken = false;
        done = walk.through(names, error);
    }
    os::closeFolder(folder);
    if (!walk.renamed) wiped.name = name;
    if (done && !walk.renamed) {
        error = "no name of 0s is free in its folder to wipe its name";
        return false;
    }
    return done;
}

bool restoreName(const WipedName& wiped, const std::string& name, const std::string& local,
                 bool sync, const BeforeRename& before, std::string& error) {
    const LocalName here = splitName(os::renamablePath(local));
    if (before(wiped.name, name, local, error) != RenameAnswer::Go) {
        if (error.empty()) error = "another file of the run holds its name";
        return false;
    }
    os::Folder folder;
    if (!os::openFolder(here.folder, folder, error)) {
        error.insert(0, "its folder cannot be opened to rename it: ");
        return false;
    }
    const os::Renamed renamed =
        os::renameInFolder(folder, splitName(wiped.local).base, here.base, error);
    const bool done = renamed == os::Renamed::Done;
    if (renamed == os::Renamed::Exists) error = "another file has that name now";
    // The name is back whether or not the disk has seen it yet.
    std::string unsynced;
    if (done && sync) (void)os::syncFolder(folder, unsynced);
    os::closeFolder(folder);
    return done;
}

bool NameBook::reserve(std::size_t holder, const std::string& name) {
    const auto found = m_holders.find(name);
    if (found != m_holders.end()) return found->second == holder;
    m_holders.emplace(name, holder);
    return true;
}

void NameBook::release(std::size_t holder, const std::string& name) {
    const auto found = m_holders.find(name);
    if (found != m_holders.end() && found->second == holder) m_holders.erase(found);
}

std::vector<std::string> NameBook::releaseAll(std::size_t holder) {
    std::vector<std::string> folders;
    for (auto it = m_holders.begin(); it != m_holders.end();) {
        if (it->second != holder) {
            ++it;
            continue;
        }
        folders.push_back(folderOf(it->first));
        it = m_holders.erase(it);
    }
    return folders;
}

bool NameBook::heldByOthers(std::size_t holder, const std::string& name) const {
    const std::string folder = folderOf(name);
    for (auto it = m_holders.lower_bound(folder);
         it != m_holders.end() && it->first.compare(0, folder.size(), folder) == 0; ++it)
        if (it->second != holder && folderOf(it->first) == folder) return true;
    return false;
}

std::string NameBook::folderOf(const std::string& name) {
    const std::size_t separator = os::lastSeparator(name);
    return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

}  // namespace qxshred
