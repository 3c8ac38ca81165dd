// One run of qxshred, whatever --jobs says: prepared (options, journal, walk, checks, key,
// receipt), its files shredded by a Shredder (in this process, or by worker processes), then
// finished (other names, folders, summary, exit status) by finishRun.
#ifndef QX_TOOLS_QXSHRED_RUN_H
#define QX_TOOLS_QXSHRED_RUN_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "folder_walk.h"
#include "interruption.h"
#include "journal.h"
#include "preflight.h"
#include "run_policy.h"
#include "run_record.h"
#include "user_options.h"

namespace qxshred {

// One file of the run.
struct Target {
    std::string name;      // what the module is given: as named, or as the journal holds it
    std::string local;     // the file here (a drive path mapped); "" when it cannot be
    std::string unmapped;  // why `local` is ""
    std::vector<std::string> otherNames;  // later names of the run for the same file
    std::string given;  // --resume: the name the journal holds, when the file is found by another
};

enum class FileOutcome { Shredded, Failed, Untouched };

// The files of a run as they were checked before anything is written.
struct CheckedRun {
    std::vector<Target> targets;
    Preflight preflight;
};

// Everything a run's shredding works with, made before any file is touched.
struct PreparedRun {
    // The run of `options`; prepareRun fills what its files are.
    PreparedRun(const Options& runOptions, Console& runConsole, Interruption& runInterruption,
                RunRecorder& runRecorder, JournalFile& runJournal, FolderWalk& runWalk)
        : options(runOptions),
          policy(policyOf(runOptions)),
          console(runConsole),
          interruption(runInterruption),
          recorder(runRecorder),
          journal(runJournal),
          walk(runWalk) {
        policy.progress = runConsole.showsProgress();
    }

    const Options& options;
    RunPolicy policy;
    Console& console;
    Interruption& interruption;
    RunRecorder& recorder;
    JournalFile& journal;               // open with --journal and --resume
    std::vector<JournalEntry> entries;  // --resume: as the targets list them
    CheckedRun checked;
    FolderWalk& walk;
};

// What became of each file of the run, or the exit status of a run that ended before any file
// was touched.
struct Shredding {
    std::vector<FileOutcome> outcomes;
    std::optional<int> status;
};

// How the files of a prepared run are shredded; the run is the same either way.
class Shredder {
  public:
    virtual ~Shredder() = default;
    virtual Shredding shredFiles(PreparedRun& run) = 0;
};

// One file after the other in this process; or by `--jobs` worker processes at once.
std::unique_ptr<Shredder> makeSerialShredder();
std::unique_ptr<Shredder> makeWorkerShredder();

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RUN_H
