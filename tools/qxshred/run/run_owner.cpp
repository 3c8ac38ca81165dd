#include "run_owner.h"

#include "console.h"
#include "os.h"

namespace qxshred {

void RunDesk::beginFile(std::size_t slot, const std::string& name, const std::string& local,
                        const std::optional<FileIdentity>& identity, const JournalEntry* resumed) {
    Slot& file = m_slots[slot];
    file = Slot{};
    file.given = WipedName{name, local};
    file.identity = identity;
    file.resumed = resumed;
    // Left under a name of 0s by a run that ended: held as the names it takes are, so that a file
    // that wants it waits until this one is gone rather than skip it as a stranger's.
    if (resumed != nullptr && name != resumed->path && !local.empty())
        (void)m_names.reserve(slot, absolutePath(local));
}

bool RunDesk::recordFirstPhase(const JournalEntry& entry, std::string& error) {
    std::string why;
    if (m_journal.record(entry, why)) return true;
    error = printablePath(m_journal.path()) + ": " + why;
    return false;
}

RenameAnswer RunDesk::beforeRename(std::size_t slot, const std::string& from, const std::string& to,
                                   const std::string& toLocal, std::string& error) {
    Slot& file = m_slots[slot];
    const std::string wanted = absolutePath(toLocal);
    if (!m_names.reserve(slot, wanted)) return RenameAnswer::Taken;
    // Told to the journal first, so that a crash leaves the file findable under one of the two.
    if (file.resumed != nullptr &&
        !m_journal.rename(file.resumed->path, absolutePath(from), absolutePath(to), error)) {
        m_names.release(slot, wanted);
        return RenameAnswer::Refused;
    }
    // A name told before may have been skipped (another file had it): the file is at `from`.
    const WipedName left = from == file.to.name     ? file.to
                           : from == file.from.name ? file.from
                                                    : file.given;
    if (!file.to.name.empty() && file.to.name != left.name)
        letGo(slot, absolutePath(file.to.local));
    file.from = left;
    file.to = WipedName{to, toLocal};
    // The file leaves it: if it stays after all (the rename fails), the disk keeps another from it.
    letGo(slot, absolutePath(left.local));
    return RenameAnswer::Go;
}

RunDesk::Wait RunDesk::waitForName(std::size_t slot, const std::string& local) {
    const std::string name = absolutePath(local);
    // It renamed nothing: what it holds are names it skipped, other files' on the disk. Held
    // while it waits, two files could each wait for the other's.
    for (const std::string& folder : m_names.releaseAll(slot)) endWaitsIn(folder);
    // Let go of since the rename was answered Taken: a try again finds it free.
    if (!m_names.heldByOthers(slot, name)) return Wait::Retry;
    m_slots[slot].waitingIn = NameBook::folderOf(name);
    return Wait::Later;
}

std::vector<std::size_t> RunDesk::takeWaitsOver() {
    std::vector<std::size_t> over;
    over.swap(m_waitsOver);
    return over;
}

void RunDesk::endFile(std::size_t slot) {
    for (const std::string& folder : m_names.releaseAll(slot)) endWaitsIn(folder);
    m_slots[slot].waitingIn.clear();
}

void RunDesk::letGo(std::size_t slot, const std::string& name) {
    m_names.release(slot, name);
    endWaitsIn(NameBook::folderOf(name));
}

void RunDesk::endWaitsIn(const std::string& folder) {
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].waitingIn != folder) continue;
        m_slots[i].waitingIn.clear();
        m_waitsOver.push_back(i);
    }
}

WipedName RunDesk::whereIs(std::size_t slot) const {
    const Slot& file = m_slots[slot];
    if (file.to.name.empty()) return file.given;
    for (const WipedName* name : {&file.to, &file.from}) {
        const std::optional<FileIdentity> now = identifyFile(name->local);
        if (now && file.identity && now->deviceId == file.identity->deviceId &&
            now->inode == file.identity->inode)
            return *name;
    }
    return file.to;
}

}  // namespace qxshred
