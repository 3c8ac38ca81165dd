// One file of a run as it is handed out to be shredded, whoever shreds it, and what the main
// process does with it after.
#ifndef QX_TOOLS_QXSHRED_FILE_JOB_H
#define QX_TOOLS_QXSHRED_FILE_JOB_H

#include <cstddef>
#include <optional>
#include <vector>

#include "preflight.h"
#include "run.h"
#include "run_owner.h"
#include "run_policy.h"

namespace qxshred {

struct FileJob {
    std::size_t index = 0;  // in the run's targets
    Target target;
    CheckedFile checked;  // --resume: with the file as it is now
    RunPolicy policy;     // --resume: the entry's pass count, the remaining phase
    const JournalEntry* resumed = nullptr;
};

// The indexes of the run's targets in the order they are handed out: as named, but that resumed
// files already under a name of 0s go first, the shortest name first, so that no file waits for,
// or fails for want of, a name that a file after it is under. One file at a time cannot wait.
std::vector<std::size_t> orderOfWork(const PreparedRun& run);

// The job of the `index`th file, told to `desk` as the file of `slot`; nullopt when it is not
// shredded (--resume: not the file whose first phase was done, said and recorded).
std::optional<FileJob> beginJob(PreparedRun& run, RunDesk& desk, std::size_t slot,
                                std::size_t index);

// After the shredding of the job ended (`shredded`): --resume takes the file out of the journal.
// The names `slot` held are let go. What became of the file.
FileOutcome endJob(PreparedRun& run, RunDesk& desk, std::size_t slot, const FileJob& job,
                   bool shredded);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_JOB_H
