#include "folder_walk.h"

#include <algorithm>
#include <utility>

namespace qxshred {

namespace {

// A folder on another mount, or another device, is left as it is (--one-file-system).
bool sameMount(const os::FolderEntry& a, const os::FolderEntry& b) {
    return a.identity.deviceId == b.identity.deviceId && a.mount == b.mount;
}

// Descriptors left to the run itself (its window, journal, receipt and workers) when folders are
// held for the names of files too deep for a path.
constexpr unsigned kSpareDescriptors = 256;

}  // namespace

// One folder of the walk held at a time: moved to another through the folders between them, up
// through ".." and down by name, each checked to be the folder the walk saw; where the way up
// is lost, from the folder named again. A tree of any depth costs one handle.
class FolderWalk::Cursor {
  public:
    explicit Cursor(const std::vector<Folder>& folders) : m_folders(folders) {}
    ~Cursor() { letGo(); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Holds `folder`, whose handle the caller opened and gives up.
    void hold(std::size_t folder, os::Handle handle) {
        letGo();
        m_at = folder;
        m_handle = handle;
    }
    os::Handle handle() const { return m_handle; }

    // Holds `to`; false, holding nothing, with the folder on the way that could not be opened in
    // `failed` and why in `error`.
    bool moveTo(std::size_t to, std::size_t& failed, std::string& error) {
        if (m_at == to) return true;
        std::size_t common = m_at == kNone ? kNone : lowestAboveBoth(m_at, to);
        if (common != kNone)
            while (m_at != common)
                if (!up(error)) {
                    common = kNone;
                    break;
                }
        if (common == kNone) {
            common = to;
            while (m_folders[common].parent != kNone) common = m_folders[common].parent;
            if (!reopenNamed(common, error)) {
                failed = common;
                return false;
            }
        }
        std::vector<std::size_t> way;
        for (std::size_t below = to; below != common; below = m_folders[below].parent)
            way.push_back(below);
        for (auto next = way.rbegin(); next != way.rend(); ++next) {
            const std::optional<os::Handle> opened =
                os::openSubfolder(m_handle, m_folders[*next].entry, error);
            if (!opened) {
                letGo();
                failed = *next;
                return false;
            }
            hold(*next, *opened);
        }
        return true;
    }

    void letGo() {
        if (m_at != kNone) os::closeFolder(m_handle);
        m_at = kNone;
        m_handle = -1;
    }

  private:
    // The lowest folder that holds both `a` and `b` (or is one of them); kNone when they lie
    // under different folders named.
    std::size_t lowestAboveBoth(std::size_t a, std::size_t b) const {
        while (m_folders[a].depth > m_folders[b].depth) a = m_folders[a].parent;
        while (m_folders[b].depth > m_folders[a].depth) b = m_folders[b].parent;
        while (a != b && a != kNone) {
            a = m_folders[a].parent;
            b = m_folders[b].parent;
        }
        return a;
    }

    bool up(std::string& error) {
        const std::size_t parent = m_folders[m_at].parent;
        const std::optional<os::Handle> opened =
            os::openParentFolder(m_handle, m_folders[parent].entry, error);
        if (!opened) {
            letGo();
            return false;
        }
        hold(parent, *opened);
        return true;
    }

    bool reopenNamed(std::size_t named, std::string& error) {
        letGo();
        const Folder& folder = m_folders[named];
        os::FolderEntry now;
        const std::optional<os::Handle> opened = os::openNamedFolder(folder.named, now, error);
        if (!opened) return false;
        if (now.identity.inode != folder.entry.identity.inode ||
            now.identity.deviceId != folder.entry.identity.deviceId) {
            os::closeFolder(*opened);
            error = "is another folder now";
            return false;
        }
        hold(named, *opened);
        return true;
    }

    const std::vector<Folder>& m_folders;
    std::size_t m_at = kNone;
    os::Handle m_handle = -1;
};

FolderWalk::~FolderWalk() {
    for (const auto& held : m_held) os::closeFolder(held.second);
}

std::vector<std::string> FolderWalk::expand(Console& console, const std::vector<std::string>& names,
                                            bool dryRun) {
    std::vector<std::string> files;
    for (const std::string& name : names) {
        Folder named;
        std::string error;
        const std::optional<os::Handle> handle = os::openNamedFolder(name, named.entry, error);
        if (!handle && os::lookAtOperand(name).kind == os::OperandLook::Folder) {
            // A folder all the same: a link to one, or one this user may not open.
            const std::optional<os::FileFacts> facts = os::examineFile(name);
            console.message(printablePath(name) + ": " +
                            (facts && facts->symbolicLink
                                 ? std::string("is a symbolic link to a folder, which -r does "
                                               "not follow")
                                 : "the folder " + error) +
                            "; not walked");
            m_incomplete = true;
            continue;
        }
        if (!handle) {  // not a folder itself: shredded as named
            files.push_back(name);
            m_files.push_back(Walked{});
            continue;
        }
        // "/" has no last name; "//", "/tmp/.." and the like are found by what they open.
        if (named.entry.name == "." || named.entry.name == ".." || os::isRootFolder(*handle)) {
            os::closeFolder(*handle);
            console.message(printablePath(name) +
                            ": a folder named as '.', '..' or the root is not shredded with -r");
            m_incomplete = true;
            continue;
        }
        named.named = name;
        named.pathLength = name.size();
        m_folders.push_back(named);
        walk(console, *handle, m_folders.size() - 1, dryRun, files);
    }
    // Both lists are kept through the run's check: not with room for as many again.
    files.shrink_to_fit();
    m_files.shrink_to_fit();
    return files;
}

void FolderWalk::walk(Console& console, os::Handle handle, std::size_t named, bool dryRun,
                      std::vector<std::string>& files) {
    // Depth first without recursion, so that no depth of folders can exhaust the stack.
    std::vector<Listed> listed;
    Cursor cursor(m_folders);
    cursor.hold(named, handle);
    list(console, cursor, named, listed);
    while (!listed.empty()) {
        Listed& top = listed.back();
        if (top.next == top.entries.size()) {
            listed.pop_back();
            continue;
        }
        const std::size_t folder = top.folder;
        const os::FolderEntry entry = top.entries[top.next++];
        if (!entry.refusal.empty()) {
            console.message(printablePath(os::pathIn(pathOf(folder), entry.shownName)) + ": " +
                            entry.refusal + "; left as it is");
            m_incomplete = true;
            continue;
        }
        switch (entry.kind) {
            case os::FolderEntry::Link:
                if (dryRun)
                    console.result(printablePath(os::pathIn(pathOf(folder), entry.shownName)) +
                                   ": a symbolic link: removed, not followed");
                m_folders[folder].links.push_back(entry);
                break;
            case os::FolderEntry::Folder:
                if (!enter(console, cursor, folder, entry, listed)) listed.pop_back();
                break;
            default:  // a regular file, or a special one, which the check refuses
                take(console, cursor, folder, entry, files);
        }
    }
}

void FolderWalk::list(Console& console, Cursor& cursor, std::size_t folder,
                      std::vector<Listed>& listed) {
    Listed read{folder, {}, 0};
    std::string error;
    if (!os::readFolder(cursor.handle(), read.entries, error)) {
        console.message(printablePath(pathOf(folder)) + ": the folder cannot be read (" + error +
                        "); it is kept");
        m_incomplete = true;
        return;
    }
    // In the order of their names, so that runs and their receipts read alike.
    std::sort(read.entries.begin(), read.entries.end(),
              [](const os::FolderEntry& a, const os::FolderEntry& b) {
                  return a.shownName < b.shownName;
              });
    listed.push_back(std::move(read));
}

bool FolderWalk::enter(Console& console, Cursor& cursor, std::size_t folder,
                       const os::FolderEntry& entry, std::vector<Listed>& listed) {
    const auto path = [&] { return os::pathIn(pathOf(folder), entry.shownName); };
    if (!sameMount(entry, m_folders[folder].entry)) {
        console.message(printablePath(path()) +
                        ": another file system is mounted here; not crossed");
        m_incomplete = true;
        return true;
    }
    std::string error;
    std::size_t failed = kNone;
    if (!cursor.moveTo(folder, failed, error)) {
        console.message(printablePath(pathOf(failed)) + ": the folder " + error + "; the rest of " +
                        printablePath(pathOf(folder)) + " is not walked");
        m_incomplete = true;
        return false;
    }
    swapPoint(Moment::OpeningFolder, path());
    const std::optional<os::Handle> opened = os::openSubfolder(cursor.handle(), entry, error);
    if (!opened) {
        console.message(printablePath(path()) + ": the folder " + error + "; not walked");
        m_incomplete = true;
        return true;
    }
    Folder below;
    below.entry = entry;
    below.parent = folder;
    below.depth = m_folders[folder].depth + 1;
    below.pathLength = lengthIn(folder, entry.shownName);
    m_folders.push_back(below);
    cursor.hold(m_folders.size() - 1, *opened);
    list(console, cursor, m_folders.size() - 1, listed);
    return true;
}

void FolderWalk::take(Console& console, Cursor& cursor, std::size_t folder,
                      const os::FolderEntry& entry, std::vector<std::string>& files) {
    std::string error;
    std::string name = runName(console, cursor, folder, entry, error);
    // The name the module gets, as a name given would be looked at.
    if (!name.empty() && entry.kind == os::FolderEntry::Regular)
        error = os::windowsNameRefusal(name);
    if (name.empty() || !error.empty()) {
        console.message(printablePath(os::pathIn(pathOf(folder), entry.shownName)) + ": " + error +
                        "; left as it is");
        m_incomplete = true;
        return;
    }
    files.push_back(std::move(name));
    const FileIdentity& identity = entry.identity;
    // Most walks stay on one device, some cross a few.
    std::size_t device = m_devices.size();
    while (device > 0 && m_devices[device - 1] != identity.device) --device;
    if (device == 0) {
        m_devices.push_back(identity.device);
        device = m_devices.size();
    }
    m_files.push_back(Walked{identity.deviceId, identity.inode, identity.size, identity.modifiedNs,
                             identity.bornNs, static_cast<std::uint32_t>(device - 1),
                             identity.bornIsBirth, entry.kind == os::FolderEntry::Regular, true});
    swapPoint(Moment::CheckingFile, os::pathIn(pathOf(folder), entry.shownName));
}

std::string FolderWalk::runName(Console& console, Cursor& cursor, std::size_t folder,
                                const os::FolderEntry& entry, std::string& error) {
    const std::size_t length = lengthIn(folder, entry.shownName);
    if (length <= os::longestModuleName())
        return os::moduleNameOf(os::pathIn(pathOf(folder), entry.shownName));
    const std::string tooLong = "its path is longer (" + std::to_string(length) +
                                " bytes) than a name the module can be given (" +
                                std::to_string(os::longestModuleName()) + ")";
    auto held = m_held.find(folder);
    if (held == m_held.end()) {
        // Held for the rest of the walk's life: the module reaches the file through it.
        std::string why;
        std::size_t failed = kNone;
        std::optional<os::Handle> again;
        if (!os::descriptorsAvailable(kSpareDescriptors, why))
            why = "no more folders can be held open: " + why;
        else if (!cursor.moveTo(folder, failed, why))
            why = "the folder " + why;
        else
            again = os::holdAgain(cursor.handle(), why);
        if (again && os::nameThrough(*again, "").empty()) {
            os::closeFolder(*again);
            again.reset();
            why = "this system has no other name for it";
        }
        if (!again) {
            error = tooLong + ", and " + why;
            return "";
        }
        held = m_held.emplace(folder, *again).first;
        console.message(printablePath(pathOf(folder)) +
                        ": the paths of the files in it are longer than a name the module can be "
                        "given (" +
                        std::to_string(os::longestModuleName()) + " bytes); they are named " +
                        printablePath(os::nameThrough(*again, "")) + "... in this run");
    }
    return os::nameThrough(held->second, entry.name);
}

std::string FolderWalk::pathOf(std::size_t folder) const {
    std::vector<std::size_t> chain;
    for (std::size_t at = folder; at != kNone; at = m_folders[at].parent) chain.push_back(at);
    std::string path = m_folders[chain.back()].named;
    if (chain.size() == 1) return path;
    // Each name appended in place: a deep path copied at every level would cost its square.
    static const std::string separator = os::pathIn("", "");
    path = os::pathIn(path, m_folders[chain[chain.size() - 2]].entry.shownName);
    path.reserve(m_folders[folder].pathLength);
    for (auto below = chain.rbegin() + 2; below != chain.rend(); ++below)
        path.append(separator).append(m_folders[*below].entry.shownName);
    return path;
}

std::size_t FolderWalk::lengthIn(std::size_t folder, const std::string& name) const {
    // Only a folder named can end in a separator, which os::pathIn does not double.
    const Folder& in = m_folders[folder];
    const std::string last =
        in.named.empty() ? std::string("x") : in.named.substr(in.named.size() - 1);
    return in.pathLength - last.size() + os::pathIn(last, name).size();
}

void FolderWalk::holdTo(Preflight& preflight) {
    for (std::size_t i = 0; i < m_files.size() && i < preflight.files.size(); ++i) {
        if (!m_files[i].fromFolder) continue;
        const FileIdentity seen = identityOf(m_files[i]);
        CheckedFile& checked = preflight.files[i];
        if (!m_files[i].regular) {
            checked.setRefusal("is not a regular file (a FIFO, device or socket): refused");
            continue;
        }
        if (checked.identity && !checked.identity->sameFileAs(seen))
            checked.setRefusal("names another file than the one its folder held when it was read");
        else if (checked.identity)
            checked.identity = seen;
    }
    m_files = std::vector<Walked>();
}

FileIdentity FolderWalk::identityOf(const Walked& seen) const {
    FileIdentity identity;
    identity.device = m_devices[seen.device];
    identity.deviceId = seen.deviceId;
    identity.inode = seen.inode;
    identity.size = seen.size;
    identity.modifiedNs = seen.modifiedNs;
    identity.bornNs = seen.bornNs;
    identity.bornIsBirth = seen.bornIsBirth;
    return identity;
}

bool FolderWalk::removeFolders(Console& console) const {
    // Deepest first: each folder comes after every folder above it, so backwards each comes
    // after every folder below it. A folder kept below is named already, and keeps this one too.
    Cursor cursor(m_folders);
    std::vector<char> keptBelow(m_folders.size(), 0);
    std::vector<char> unreachable(m_folders.size(), 0);  // named already as not reached
    const auto reach = [&](std::size_t folder) {
        std::size_t failed = kNone;
        std::string error;
        if (cursor.moveTo(folder, failed, error)) return true;
        if (!unreachable[failed])
            console.message(printablePath(pathOf(failed)) + ": the folder " + error +
                            "; it is kept");
        unreachable[failed] = 1;
        return false;
    };
    bool whole = true;
    for (std::size_t i = m_folders.size(); i-- > 0;) {
        const Folder& folder = m_folders[i];
        const bool reached = reach(i);
        bool emptied = reached && !keptBelow[i];
        std::string error;
        for (std::size_t k = 0; reached && k < folder.links.size(); ++k) {
            swapPoint(Moment::Removing, os::pathIn(pathOf(i), folder.links[k].shownName));
            if (!os::removeEntry(cursor.handle(), folder.links[k], error)) {
                console.message(printablePath(os::pathIn(pathOf(i), folder.links[k].shownName)) +
                                ": the link is not removed: " + error);
                emptied = false;
            }
        }
        bool removed = false;
        if (emptied && folder.parent == kNone) {
            cursor.letGo();  // a folder held on Windows cannot be removed
            const std::optional<os::Handle> holder = os::openFolderHolding(folder.named, error);
            swapPoint(Moment::Removing, folder.named);
            removed = holder && os::removeEntry(*holder, folder.entry, error);
            if (holder) os::closeFolder(*holder);
            if (!removed)
                console.message(printablePath(folder.named) + ": the folder is kept: " + error);
        } else if (emptied && reach(folder.parent)) {
            swapPoint(Moment::Removing, pathOf(i));
            removed = os::removeEntry(cursor.handle(), folder.entry, error);
            if (!removed)
                console.message(printablePath(pathOf(i)) + ": the folder is kept: " + error);
        }
        if (removed) continue;
        whole = false;
        if (folder.parent != kNone) keptBelow[folder.parent] = 1;
    }
    return whole;
}

}  // namespace qxshred
