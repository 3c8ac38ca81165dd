#include "file_job.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "file_shredder.h"
#include "resume.h"

namespace qxshred {

// A file under a name of 0s can only take shorter ones, which those before it have freed. The
// journal may say a file was renamed when it is still under its own name (the name it was to
// take was on the disk), so where it is now decides, not the rename told.
std::vector<std::size_t> orderOfWork(const PreparedRun& run) {
    const std::size_t count = run.checked.targets.size();
    std::vector<std::size_t> rank(count, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < count && i < run.entries.size(); ++i) {
        const std::string& name = run.checked.targets[i].name();
        if (name != run.entries[i].path && !run.checked.preflight.files[i].sameAs)
            rank[i] = name.size() - (name.find_last_of("/\\") + 1);  // a drive path too
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&rank](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    return order;
}

std::optional<FileJob> beginJob(PreparedRun& run, RunDesk& desk, std::size_t slot,
                                std::size_t index) {
    FileJob job;
    job.index = index;
    job.target = run.checked.targets[index].target(run.checked.recordOf(index));
    job.checked = run.checked.preflight.files[index];
    job.policy = run.policy;
    if (run.policy.resuming) {
        const JournalEntry& entry = run.entries[index];
        const std::optional<FileIdentity> now =
            beginResume(run.console, run.recorder, run.journal, entry, job.target);
        if (!now) return std::nullopt;
        if (job.target.name != entry.path) job.target.given = entry.path;
        // Nothing but the file whose first phase was done is written.
        job.checked.identity = now;
        // The entry's own pass count: the first phase may have been run with another.
        job.policy.passes = entry.passCount;
        // Recorded before its first phase and never after: that phase may be cut short, so the
        // file is shredded whole, as it was asked to be.
        job.policy.phase = entry.firstBegun ? "both" : kRemainingPhase.name;
        job.resumed = &entry;
    }
    desk.beginFile(slot, job.target.name, job.target.local, job.checked.identity, job.resumed);
    return job;
}

FileOutcome endJob(PreparedRun& run, RunDesk& desk, std::size_t slot, const FileJob& job,
                   bool shredded) {
    const WipedName last = desk.whereIs(slot);
    desk.endFile(slot);
    if (shredded && job.resumed != nullptr)
        shredded =
            endResume(run.console, run.journal, *job.resumed, *job.checked.identity, last.local);
    return shredded ? FileOutcome::Shredded : FileOutcome::Failed;
}

}  // namespace qxshred
