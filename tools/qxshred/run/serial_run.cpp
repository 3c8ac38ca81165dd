// The files of a run shredded one after the other, by the module of this process.
#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "file_job.h"
#include "file_shredder.h"
#include "module_session.h"
#include "prepare_run.h"
#include "run.h"

namespace qxshred {

namespace {

// The files in the order they are named, but that resumed files already under a name of 0s go
// first, the shortest name first: one file at a time cannot wait for another to let go of a name,
// and a file under a name of 0s can only take shorter ones, which those before it have freed. The
// journal may say a file was renamed when it is still under its own name (the name it was to
// take was on the disk), so where it is now decides, not the rename told.
std::vector<std::size_t> orderOfWork(const PreparedRun& run) {
    const std::size_t count = run.checked.targets.size();
    std::vector<std::size_t> rank(count, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < count && i < run.entries.size(); ++i) {
        const std::string& name = run.checked.targets[i].name;
        if (name != run.entries[i].path && !run.checked.preflight.files[i].sameAs)
            rank[i] = name.size() - (name.find_last_of("/\\") + 1);  // a drive path too
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&rank](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    return order;
}

class SerialShredder : public Shredder {
  public:
    Shredding shredFiles(PreparedRun& run) override {
        ModuleSession session(run.policy, run.console, run.recorder);
        if (const std::optional<int> status = session.begin(&run.interruption))
            return Shredding{{}, status};
        RunDesk desk(run.journal, 1);
        DeskOwner owner(desk, 0);
        run.console.setRunBytes(bytesOfRun(run.policy, run.entries, run.checked));
        const std::size_t count = run.checked.targets.size();
        Shredding shredding{std::vector<FileOutcome>(count, FileOutcome::Untouched), {}};
        std::vector<FileOutcome>& outcomes = shredding.outcomes;
        const std::vector<std::size_t> order = orderOfWork(run);
        // A receipt that lost a line lets the file under way finish and starts no other.
        for (std::size_t k = 0;
             k < count && !run.interruption.requested() && run.recorder.receiptError().empty();
             ++k) {
            const std::size_t i = order[k];
            if (const std::optional<std::size_t> first = run.checked.preflight.files[i].sameAs) {
                outcomes[i] = outcomes[*first];
                continue;
            }
            const std::optional<FileJob> job = beginJob(run, desk, 0, i);
            if (!job) {
                outcomes[i] = FileOutcome::Failed;
                continue;
            }
            run.interruption.beginFile(printablePath(job->target.name));
            const bool shredded = shredOne(session.fileRun(job->policy, owner, &run.interruption),
                                           k + 1, count, job->target, job->checked);
            run.interruption.endFile();
            outcomes[i] = endJob(run, desk, 0, *job, shredded);
        }
        return shredding;
    }
};

}  // namespace

std::unique_ptr<Shredder> makeSerialShredder() { return std::make_unique<SerialShredder>(); }

}  // namespace qxshred
