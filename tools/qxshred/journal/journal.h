// The two-phase journal: the files whose first phase is done and whose remaining passes are still
// owed, so that a host can finish them after a restart (`--phase first --journal J`, later
// `--resume J`).
//
// The journal is JSON Lines: a first line {"qxshredJournal":2}, then one record per change,
// {"add":{entry}} or {"remove":{"path":...}}, each appended with one write and synced, so that a
// change costs one small write. Reading replays the records; a last line without its newline is
// a record cut by a crash and is ignored. When dead records outnumber live entries, and once when
// a run opens it, the journal is rewritten as one record per entry through "J.new", synced and
// renamed over J, so that a crash at any moment leaves either the old file or the new one.
//
// A journal tells qxshred which files to destroy, so only the user's own is trusted: it is made
// for the user alone; an existing one must be a plain file, not a link, and where the system
// records owners, the user's own, which nobody else can write or replace. One run holds it at a
// time, and a journal a run made but recorded nothing in is gone when the run lets go of it.
#ifndef QX_TOOLS_QXSHRED_JOURNAL_H
#define QX_TOOLS_QXSHRED_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_identity.h"

namespace qxshred {

struct JournalEntry {
    std::string path;       // as the host named it
    FileIdentity identity;  // the file right after its first phase
    unsigned passCount = 0;
    std::string time;  // when the first phase ended, UTC ISO 8601
    // False for an entry of an older journal, which lacks the birth and modification times that
    // tell the file apart from a later one: such an entry is never resumed.
    bool verifiable = true;
    // Its remaining passes were begun by a --resume that did not end: they moved the time of the
    // last write, which is then not compared (the birth time still is).
    bool remainingBegun = false;
    // Recorded before its first phase began, not yet after it: `identity` is the file before its
    // first pass, which may be partly written. Resumed, it is shredded whole.
    bool firstBegun = false;
    std::string file;                     // the file here, when it is not `path` (a drive path)
    std::vector<std::string> otherNames;  // other names of the file in its first phase's run
    // Its name is being wiped (see name_wipe.h): the last rename recorded, from one name to the
    // other, made or not when the run ended. "" for none; `path` stays the name as given.
    std::string renamedFrom;
    std::string renamedTo;
};

// The entries of a journal in the order they were first added, found by path without a scan: a
// run looks one up for each file it shreds, and a scan each time would cost the square of the
// files. An entry removed leaves a hole until holes outnumber the entries.
class JournalEntries {
  public:
    const JournalEntry* find(const std::string& path) const;
    // Adds `entry`, or replaces the entry of the same path where it stands.
    void put(const JournalEntry& entry);
    // Removes the entry of `path`; false when there is none.
    bool erase(const std::string& path);
    std::size_t size() const { return m_live; }
    std::vector<JournalEntry> list() const;
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const std::optional<JournalEntry>& slot : m_slots)
            if (slot) visit(*slot);
    }

  private:
    std::size_t slotOf(const std::string& path) const;
    void squeeze();

    // nullopt: a hole. Grown in blocks, so that a journal of many files is never held twice
    // while it grows.
    std::deque<std::optional<JournalEntry>> m_slots;
    // The slots by the hash of their path, so that the index holds no copy of the names.
    std::unordered_multimap<std::size_t, std::size_t> m_index;
    std::size_t m_live = 0;
};

enum class JournalLoad { Loaded, Missing, Invalid };

// Reads the journal at `path` (any version). Missing when there is no such file (`entries` left
// empty); Invalid, with the reason in `error`, when it cannot be read or is not a journal.
JournalLoad loadJournal(const std::string& path, std::vector<JournalEntry>& entries,
                        std::string& error);

// Replaces the journal at `path` with one holding `entries`, atomically. False, with the reason
// in `error`, when it cannot; the old journal is then left as it was.
bool saveJournal(const std::string& path, const std::vector<JournalEntry>& entries,
                 std::string& error);

// The journal of one run, held for the run: every change is appended and synced at once.
class JournalFile {
  public:
    JournalFile() = default;
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Opens, checks, locks and reads the journal at `path`, creating it (empty) when it is
    // missing and `mayBeMissing`. False, with the reason in `error`; then unusable() tells a
    // journal that cannot be made or held (a usage error) from one that is refused.
    bool open(const std::string& path, bool mayBeMissing, std::string& error);
    // Writes the journal once, as it stands, before the first file is touched: a journal that
    // cannot be written is found out before anything else is.
    bool prepare(std::string& error);
    bool unusable() const { return m_unusable; }

    // In the order they were first recorded.
    std::vector<JournalEntry> entries() const { return m_entries.list(); }
    std::size_t entryCount() const { return m_entries.size(); }
    const std::string& path() const { return m_path; }
    // Adds or replaces the entry of `entry.path` (also one whose first phase is only begun).
    bool record(const JournalEntry& entry, std::string& error);
    // Marks the entry of `path` as having its remaining passes begun, before they are.
    bool beginRemaining(const std::string& path, std::string& error);
    // Records that the file of the entry of `path` is about to be renamed from `from` to `to`,
    // before it is, so that a crash leaves it findable under one of the two.
    bool rename(const std::string& path, const std::string& from, const std::string& to,
                std::string& error);
    // Removes the entry of `path`.
    bool remove(const std::string& path, std::string& error);
    // Records in the file, the first line aside: live entries plus dead records.
    std::size_t recordCount() const { return m_records; }

  private:
    bool append(const std::string& line, std::string& error);
    bool compact(std::string& error);
    void compactIfWorth();
    void close();
    bool fail(bool unusable, const std::string& why, std::string& error);
    static bool writeAllAt(int fd, const std::string& data, unsigned long long offset);
    // The system's part, one unit for each system: opens, checks and locks the file at m_path
    // (m_fd, m_hold, m_created); replaces its content with `text` while holding it; lets go.
    bool openHeld(bool mayBeMissing, std::string& error);
    bool replaceHeld(const std::string& text, std::string& error);

    std::string m_path;
    std::string m_name;  // the last component of m_path
    JournalEntries m_entries;
    std::size_t m_records = 0;
    unsigned long long m_size = 0;  // bytes of whole records in the file
    bool m_unusable = false;
    bool m_created = false;   // by this run
    bool m_recorded = false;  // this run recorded an entry
    bool m_broken = false;    // a failed write could not be undone: nothing more is appended
    int m_fd = -1;
    std::intptr_t m_hold = -1;    // what else the run holds open to keep the journal its own
    std::intptr_t m_folder = -1;  // Windows: its folder, held so that it stays the one checked
};

// Gone: nothing has the name. Replaced: another file has it. Changed: the same inode, but made
// anew or written since the first phase. Unverifiable: an older journal's entry.
enum class ResumeCheck { Same, Gone, Replaced, Changed, Unverifiable };

// Whether the file an entry names is still the file its first phase overwrote, unchanged since.
// `now` is what the path names today (nullopt: nothing).
ResumeCheck checkForResume(const JournalEntry& entry, const std::optional<FileIdentity>& now);

// Why a file is not resumed, for the user: "no longer exists", "changed since its first phase
// (...)" and so on.
std::string resumeRefusal(ResumeCheck check, const JournalEntry& entry,
                          const std::optional<FileIdentity>& now);

// Whether the two names are one file: the same name once made absolute, or the same file.
bool sameFileNamed(const std::string& one, const std::string& other);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_JOURNAL_H
