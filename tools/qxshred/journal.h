// The two-phase journal: the files whose first phase is done and whose remaining passes are still
// owed, so that a host can finish them after a restart (`--phase first --journal J`, later
// `--resume J`).
//
// The journal is one JSON document, replaced as a whole on every change: it is written to
// "J.new", synced, and renamed over J, so that a crash or a power loss at any moment leaves
// either the old journal or the new one, never a mixture.
#ifndef QX_TOOLS_QXSHRED_JOURNAL_H
#define QX_TOOLS_QXSHRED_JOURNAL_H

#include <optional>
#include <string>
#include <vector>

#include "file_identity.h"

namespace qxshred {

struct JournalEntry {
    std::string path;       // as the host named it
    FileIdentity identity;  // the file right after its first phase
    unsigned passCount = 0;
    std::string time;  // when the first phase ended, UTC ISO 8601
};

enum class JournalLoad { Loaded, Missing, Invalid };

// Reads the journal at `path`. Missing when there is no such file (`entries` left empty);
// Invalid, with the reason in `error`, when it cannot be read or is not a journal.
JournalLoad loadJournal(const std::string& path, std::vector<JournalEntry>& entries,
                        std::string& error);

// Replaces the journal at `path` with `entries`, atomically. False, with the reason in `error`,
// when it cannot; the old journal is then left as it was.
bool saveJournal(const std::string& path, const std::vector<JournalEntry>& entries,
                 std::string& error);

// The journal of one run: every change is saved at once.
class JournalFile {
  public:
    // Reads the journal at `path`; a missing one is an empty journal when `mayBeMissing`.
    bool open(const std::string& path, bool mayBeMissing, std::string& error);
    const std::vector<JournalEntry>& entries() const { return m_entries; }
    const std::string& path() const { return m_path; }
    // Adds or replaces the entry of `entry.path`, then saves.
    bool record(const JournalEntry& entry, std::string& error);
    // Removes the entry of `path`, then saves.
    bool remove(const std::string& path, std::string& error);

  private:
    std::string m_path;
    std::vector<JournalEntry> m_entries;
};

// Adds `entry`, replacing an entry of the same path.
void putEntry(std::vector<JournalEntry>& entries, const JournalEntry& entry);

enum class ResumeCheck { Same, Gone, Replaced };

// Whether the file an entry names is still the file its first phase overwrote. `now` is what
// the path names today (nullopt: nothing).
ResumeCheck checkForResume(const JournalEntry& entry, const std::optional<FileIdentity>& now);

// Why a file is not resumed, for the user: "no longer exists" or "is another file now ...".
std::string resumeRefusal(ResumeCheck check, const JournalEntry& entry,
                          const std::optional<FileIdentity>& now);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_JOURNAL_H
