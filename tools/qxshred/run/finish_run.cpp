#include "finish_run.h"

#include <optional>
#include <string>

#include "exit_status.h"
#include "file_guard.h"
#include "file_shredder.h"
#include "receipt.h"

namespace qxshred {

namespace {

// A file named twice is shredded under its first name; its other names that are left (a hard
// link, the target of a link that was named first, a link to it now dangling) go too.
void removeOtherNames(Console& console, const std::vector<RunFile>& targets,
                      const Preflight& preflight, const std::vector<FileOutcome>& outcomes) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::optional<std::size_t> first = preflight.files[i].sameAs;
        if (!first || outcomes[*first] != FileOutcome::Shredded) continue;
        const std::string shown = printablePath(targets[i].name());
        const std::optional<FileIdentity>& shredded = preflight.files[*first].identity;
        std::string error;
        const NameRemoval removal = removeNameOf(targets[i].local(), *shredded, error);
        if (removal == NameRemoval::Other)
            console.message(shown + ": names another file now; left as it is");
        else if (removal == NameRemoval::Failed)
            console.message(std::string(shown)
                                .append(": the other name of a file shredded, not removed: ")
                                .append(error));
    }
}

// After a stop signal: what became of each file, one line each.
void showOutcomes(Console& console, qxtool::StopSignal signal,
                  const std::vector<std::string>& files, const std::vector<FileOutcome>& outcomes) {
    console.message(std::string("stopped by ") + qxtool::nameOf(signal) + ":");
    static const char* const kWords[] = {"shredded", "failed (see above)", "left untouched"};
    for (std::size_t i = 0; i < files.size(); ++i)
        console.message(std::string(kWords[static_cast<int>(outcomes[i])]) + ": " +
                        printablePath(files[i]));
}

// The end of a run: the files a stop left out go into the receipt, then the summary, what was
// lost, and the exit status.
int sumUp(PreparedRun& run, const std::vector<FileOutcome>& outcomes) {
    Console& console = run.console;
    RunRecorder& recorder = run.recorder;
    const CheckedRun& checkedRun = run.checked;
    const std::vector<RunFile>& targets = checkedRun.targets;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (outcomes[i] == FileOutcome::Untouched && !checkedRun.preflight.files[i].sameAs)
            recorder.skipFile(
                checkedRun.recordOf(i), targets[i].name(),
                run.policy.resuming ? kRemainingPhase.name : phasesOf(run.policy.phase)[0].name,
                checkedRun.preflight.files[i].warnings());
    const RunTally tally = recorder.finish();
    if (console.showsProgress()) console.rawError(summaryLine(tally) + "\n");
    const std::string receiptError = recorder.receiptError();
    if (!receiptError.empty()) {
        std::string missing;
        for (const std::string& file : recorder.notInReceipt())
            missing += (missing.empty() ? "" : ", ") + printablePath(file);
        console.message("--report: the receipt " + printablePath(run.options.receipt) +
                        " is incomplete: " + receiptError + "; no other file was started" +
                        (missing.empty() ? "" : "; not in the receipt: " + missing));
    }

    if (const std::optional<qxtool::StopSignal> signal = run.interruption.requested()) {
        std::vector<std::string> names;
        names.reserve(targets.size());
        for (const RunFile& target : targets) names.push_back(target.name());
        showOutcomes(console, *signal, names, outcomes);
        return qxtool::exitStatusFor(*signal);
    }
    const std::string lost = console.lostOutput();
    if (!lost.empty()) console.message("output was lost (" + lost + ")");
    for (FileOutcome outcome : outcomes)
        if (outcome != FileOutcome::Shredded) return kExitFailed;
    return lost.empty() && receiptError.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int finishRun(PreparedRun& run, const std::vector<FileOutcome>& outcomes) {
    run.console.clearProgress();
    const bool deletes = run.policy.resuming || run.policy.phase != kFirstPhase.name;
    if (deletes)
        removeOtherNames(run.console, run.checked.targets, run.checked.preflight, outcomes);
    // Only once their files are gone; after a stop, what is left stays as it is.
    bool walkedWhole = !run.walk.incomplete();
    if (run.options.recursive && deletes && !run.interruption.requested())
        walkedWhole = run.walk.removeFolders(run.console) && walkedWhole;
    const int status = sumUp(run, outcomes);
    return status == kExitOk && !walkedWhole ? kExitFailed : status;
}

}  // namespace qxshred
