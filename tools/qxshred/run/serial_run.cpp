// The files of a run shredded one after the other, by the module of this process.
#include <vector>

#include "file_job.h"
#include "file_shredder.h"
#include "module_session.h"
#include "prepare_run.h"
#include "run.h"

namespace qxshred {

namespace {

class SerialShredder : public Shredder {
  public:
    Shredding shredFiles(PreparedRun& run) override {
        ModuleSession session(run.policy, run.console, run.recorder);
        // A status here ends the run with no outcomes at all, before the desk exists or a file is
        // begun.
        if (const std::optional<int> status = session.begin(&run.interruption))
            return Shredding{{}, status};
        RunDesk desk(run.journal, 1);
        DeskOwner owner(desk, 0);
        run.console.setRunBytes(bytesOfRun(run.policy, run.entries, run.checked));
        const std::size_t count = run.checked.targets.size();
        // Files the loop never reaches, after an interruption or a lost receipt line, keep
        // Untouched.
        Shredding shredding{std::vector<FileOutcome>(count, FileOutcome::Untouched), {}};
        std::vector<FileOutcome>& outcomes = shredding.outcomes;
        const std::vector<std::size_t> order = orderOfWork(run);
        // A receipt that lost a line lets the file under way finish and starts no other.
        for (std::size_t k = 0;
             k < count && !run.interruption.requested() && run.recorder.receiptError().empty();
             ++k) {
            // k counts the work in its order, i is the place in the target list: with order {2, 0,
            // 1}, the first file worked on is number 1 of 3, and its outcome goes to outcomes[2].
            const std::size_t i = order[k];
            // A second name of a file already listed is not shredded again. Its outcome is copied,
            // so the first one has to come earlier in the order, or Untouched would be copied.
            if (const std::optional<std::size_t> first = run.checked.preflight.files[i].sameAs) {
                outcomes[i] = outcomes[*first];
                continue;
            }
            // Without a job the file counts as failed, and neither endJob nor the interruption
            // hears of it.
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
