// The journal and the names of 0s belong to the run, not to whoever shreds a file: the shredding
// of a file asks for them (RunOwner), and the main process alone decides (RunDesk), for the one
// file under way in this process or for each worker's.
#ifndef QX_TOOLS_QXSHRED_RUN_OWNER_H
#define QX_TOOLS_QXSHRED_RUN_OWNER_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "file_identity.h"
#include "journal.h"
#include "name_wipe.h"

namespace qxshred {

// What the shredding of one file asks of the run, answered before it goes on.
class RunOwner {
  public:
    virtual ~RunOwner() = default;
    // --journal: the entry of a file whose first phase is done. False with why, which names the
    // journal.
    virtual bool recordFirstPhase(const JournalEntry& entry, std::string& error) = 0;
    // Before the file is renamed from `from` to `to` (the module's names; `toLocal` here).
    virtual RenameAnswer beforeRename(const std::string& from, const std::string& to,
                                      const std::string& toLocal, std::string& error) = 0;
    // See WaitForName.
    virtual bool waitForName(const std::string& local) = 0;
};

// The main process's side, a slot for each file under way: one for a run of one file at a time,
// one a worker with --jobs.
class RunDesk {
  public:
    // `journal` is open with --journal and --resume.
    RunDesk(JournalFile& journal, std::size_t slots) : m_journal(journal), m_slots(slots) {}

    // The file of `slot` from now on: its names, the identity it was checked with, and the entry
    // of --resume that tells its renames (null otherwise).
    void beginFile(std::size_t slot, const std::string& name, const std::string& local,
                   const std::optional<FileIdentity>& identity, const JournalEntry* resumed);
    bool recordFirstPhase(const JournalEntry& entry, std::string& error);
    RenameAnswer beforeRename(std::size_t slot, const std::string& from, const std::string& to,
                              const std::string& toLocal, std::string& error);
    enum class Wait { Retry, Later };
    // Later: answered by endFile or a rename of another slot, which lists `slot` then.
    Wait waitForName(std::size_t slot, const std::string& local);
    // The slots whose wait for a name ended (Retry) since the last call.
    std::vector<std::size_t> takeWaitsOver();
    // The file of `slot` ended: its names are let go.
    void endFile(std::size_t slot);
    // Where the file of `slot` is now: among the names it had, the one that is still this file
    // (the last one told when none is).
    WipedName whereIs(std::size_t slot) const;

  private:
    struct Slot {
        WipedName given;
        std::optional<FileIdentity> identity;
        const JournalEntry* resumed = nullptr;
        WipedName from, to;     // the last rename told, made or not
        std::string waitingIn;  // the folder (absolute) whose names it waits for, or ""
    };
    void letGo(std::size_t slot, const std::string& name);
    void endWaitsIn(const std::string& folder);

    JournalFile& m_journal;
    std::vector<Slot> m_slots;
    NameBook m_names;
    std::vector<std::size_t> m_waitsOver;
};

// A RunOwner in the main process: the desk's slot `slot`.
class DeskOwner : public RunOwner {
  public:
    DeskOwner(RunDesk& desk, std::size_t slot) : m_desk(desk), m_slot(slot) {}
    bool recordFirstPhase(const JournalEntry& entry, std::string& error) override {
        return m_desk.recordFirstPhase(entry, error);
    }
    RenameAnswer beforeRename(const std::string& from, const std::string& to,
                              const std::string& toLocal, std::string& error) override {
        return m_desk.beforeRename(m_slot, from, to, toLocal, error);
    }
    // One file at a time: no other holds a name to wait for.
    bool waitForName(const std::string& local) override {
        return m_desk.waitForName(m_slot, local) == RunDesk::Wait::Retry;
    }

  private:
    RunDesk& m_desk;
    std::size_t m_slot;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RUN_OWNER_H
