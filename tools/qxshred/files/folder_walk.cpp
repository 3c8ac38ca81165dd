#include "folder_walk.h"

#include <algorithm>

namespace qxshred {

namespace {

// A folder on another mount, or another device, is left as it is (--one-file-system).
bool sameMount(const os::FolderEntry& a, const os::FolderEntry& b) {
    return a.identity.deviceId == b.identity.deviceId && a.mount == b.mount;
}

}  // namespace

std::vector<std::string> FolderWalk::expand(Console& console, const std::vector<std::string>& names,
                                            bool dryRun) {
    std::vector<std::string> files;
    for (const std::string& name : names) {
        Folder named;
        std::string error;
        const std::optional<os::Handle> handle = os::openNamedFolder(name, named.entry, error);
        if (!handle) {  // not a folder itself: shredded as named
            files.push_back(name);
            m_files.push_back(Walked{os::FolderEntry{}, false});
            continue;
        }
        if (named.entry.name == "." || named.entry.name == ".." || named.entry.name == "/") {
            os::closeFolder(*handle);
            console.message(printablePath(name) +
                            ": a folder named as '.', '..' or '/' is not shredded with -r");
            m_incomplete = true;
            continue;
        }
        named.path = name;
        const std::size_t first = m_files.size();
        walk(console, *handle, named, dryRun);
        os::closeFolder(*handle);
        for (std::size_t i = first; i < m_files.size(); ++i) files.push_back(m_files[i].entry.name);
        m_named.push_back(named);
    }
    return files;
}

void FolderWalk::walk(Console& console, os::Handle handle, Folder& folder, bool dryRun) {
    std::vector<os::FolderEntry> entries;
    std::string error;
    if (!os::readFolder(handle, entries, error)) {
        console.message(printablePath(folder.path) + ": the folder cannot be read (" + error +
                        "); it is kept");
        m_incomplete = true;
        return;
    }
    // In the order of their names, so that runs and their receipts read alike.
    std::sort(entries.begin(), entries.end(),
              [](const os::FolderEntry& a, const os::FolderEntry& b) {
                  return a.shownName < b.shownName;
              });
    for (os::FolderEntry& entry : entries) {
        const std::string path = os::pathIn(folder.path, entry.shownName);
        if (!entry.refusal.empty()) {
            console.message(printablePath(path) + ": " + entry.refusal + "; left as it is");
            m_incomplete = true;
            continue;
        }
        switch (entry.kind) {
            case os::FolderEntry::Link:
                if (dryRun)
                    console.result(printablePath(path) +
                                   ": a symbolic link: removed, not followed");
                folder.links.push_back(entry);
                break;
            case os::FolderEntry::Folder: {
                if (!sameMount(entry, folder.entry)) {
                    console.message(printablePath(path) +
                                    ": another file system is mounted here; not crossed");
                    m_incomplete = true;
                    break;
                }
                Folder below;
                below.entry = entry;
                below.path = path;
                const std::optional<os::Handle> opened = os::openSubfolder(handle, entry, error);
                if (!opened) {
                    console.message(printablePath(path) + ": the folder " + error + "; not walked");
                    m_incomplete = true;
                    break;
                }
                walk(console, *opened, below, dryRun);
                os::closeFolder(*opened);
                folder.folders.push_back(below);
                break;
            }
            default: {  // a regular file, or a special one, which the check refuses
                os::FolderEntry file = entry;
                file.name = path;  // the run's name for it
                m_files.push_back(Walked{file, true});
            }
        }
    }
}

void FolderWalk::holdTo(Preflight& preflight) const {
    for (std::size_t i = 0; i < m_files.size() && i < preflight.files.size(); ++i) {
        if (!m_files[i].fromFolder) continue;
        const os::FolderEntry& seen = m_files[i].entry;
        CheckedFile& checked = preflight.files[i];
        if (seen.kind != os::FolderEntry::Regular) {
            checked.refusal = "is not a regular file (a FIFO, device or socket): refused";
            continue;
        }
        if (checked.identity && !checked.identity->sameFileAs(seen.identity))
            checked.refusal = "names another file than the one its folder held when it was read";
        else if (checked.identity)
            checked.identity = seen.identity;
    }
}

bool FolderWalk::removeBelow(Console& console, os::Handle handle, const Folder& folder) const {
    bool whole = true;
    std::string error;
    for (const os::FolderEntry& link : folder.links)
        if (!os::removeEntry(handle, link, error)) {
            console.message(printablePath(os::pathIn(folder.path, link.shownName)) +
                            ": the link is not removed: " + error);
            whole = false;
        }
    for (const Folder& below : folder.folders) {
        const std::optional<os::Handle> opened = os::openSubfolder(handle, below.entry, error);
        if (!opened) {
            console.message(printablePath(below.path) + ": the folder " + error + "; it is kept");
            whole = false;
            continue;
        }
        const bool emptied = removeBelow(console, *opened, below);
        os::closeFolder(*opened);
        // Deepest first: a folder kept below is named already, and keeps this one too.
        if (!os::removeEntry(handle, below.entry, error)) {
            if (emptied)
                console.message(printablePath(below.path) + ": the folder is kept: " + error);
            whole = false;
        }
    }
    return whole;
}

bool FolderWalk::removeFolders(Console& console) const {
    bool whole = true;
    for (const Folder& named : m_named) {
        std::string error;
        os::FolderEntry now;
        const std::optional<os::Handle> handle = os::openNamedFolder(named.path, now, error);
        if (!handle || now.identity.inode != named.entry.identity.inode ||
            now.identity.deviceId != named.entry.identity.deviceId) {
            if (handle) os::closeFolder(*handle);
            console.message(printablePath(named.path) + ": the folder " +
                            (handle ? std::string("is another folder now") : error) +
                            "; it is kept");
            whole = false;
            continue;
        }
        const bool emptied = removeBelow(console, *handle, named);
        os::closeFolder(*handle);
        const std::optional<os::Handle> holder = os::openFolderHolding(named.path, error);
        if (!holder || !os::removeEntry(*holder, named.entry, error)) {
            if (emptied)
                console.message(printablePath(named.path) + ": the folder is kept: " + error);
            whole = false;
        }
        if (holder) os::closeFolder(*holder);
    }
    return whole;
}

}  // namespace qxshred
