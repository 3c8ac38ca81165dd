// --resume and --journal: the journal of the run, opened before anything is touched, and each
// file of --resume checked before its remaining passes and taken out of the journal after them.
#ifndef QX_TOOLS_QXSHRED_RESUME_H
#define QX_TOOLS_QXSHRED_RESUME_H

#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "file_identity.h"
#include "journal.h"
#include "run.h"
#include "run_record.h"
#include "user_options.h"

namespace qxshred {

// --resume, before the remaining passes of one file of the journal: the file now when it is still
// the same file and the journal was told; nullopt when it is not resumed (said and recorded).
std::optional<FileIdentity> beginResume(Console& console, RunRecorder& recorder,
                                        JournalFile& journal, const JournalEntry& entry,
                                        const Target& target);

// --resume, after the remaining passes of a file succeeded: the folder of its last name (local,
// `lastLocal`) synced, its other names gone, then its entry.
bool endResume(Console& console, JournalFile& journal, const JournalEntry& entry,
               const FileIdentity& shredded, const std::string& lastLocal);

// The name the file of a journal's entry has now: a run that was wiping its name may have ended
// before or after the last rename it recorded.
std::string nameNow(const JournalEntry& entry);

// --journal or --resume: the journal opened, checked and locked, and for --resume the files it
// lists added to `files`. An exit status when the run ends here.
std::optional<int> openJournal(const Options& options, Console& console, JournalFile& journal,
                               std::vector<std::string>& files);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RESUME_H
