#include "file_shredder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "error_text.h"
#include "os.h"
#include "pass_plan.h"

namespace qxshred {

const Phase kFirstPhase{QXPASS_FIRST, "first"};
const Phase kRemainingPhase{QXPASS_REMAINING, "remaining"};

std::vector<Phase> phasesOf(const std::string& phase) {
    if (phase == "first") return {kFirstPhase};
    if (phase == "remaining") return {kRemainingPhase};
    return {kFirstPhase, kRemainingPhase};
}

unsigned passesOfPhase(unsigned passes, QXPassIndex phase) {
    return phase == QXPASS_FIRST ? 1 : passes - 1;
}

void PhaseWatch::begin(FileGuard* guard, unsigned passes, bool release) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_guard = release ? guard : nullptr;
    m_passes = passes;
    m_seen = 0;
    m_covered.reset();
}

void PhaseWatch::pass(std::uint64_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_seen;
    m_covered = std::max(m_covered.value_or(0), size);
    if (m_guard != nullptr && m_seen == m_passes) m_guard->releaseForDeletion();
}

std::optional<std::uint64_t> PhaseWatch::end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_guard = nullptr;
    return m_covered;
}

static const char* resultText(kivo_result result) {
    const char* text = kivo_toString::enumToString(result);
    return text != nullptr ? text : "unknown result";
}

// Shows what the module reported since the last call, naming what it was doing.
std::vector<ModuleReport> showModuleReports(Console& console, TraceSink& traceSink,
                                            const std::string& where) {
    std::vector<ModuleReport> shown = traceSink.takeModuleReports();
    for (const ModuleReport& report : shown)
        console.message(where + ": " + describeModuleReport(report.code, report.text));
    const std::string loss = traceSink.logLoss();
    if (!loss.empty()) console.message(loss);
    return shown;
}

namespace {

struct PhaseOutcome {
    kivo_result result;
    bool verified;                      // also true without --verify
    std::string problem;                // what went wrong although the module succeeded, or ""
    std::vector<ModuleReport> reports;  // what the module reported meanwhile
    std::string left;  // for the failure line: where the file is, when not under its name

    bool succeeded() const { return result == KIVO_RESULT_OK && verified && problem.empty(); }
    std::string failure() const {
        if (result != KIVO_RESULT_OK) return std::string("failed (") + resultText(result) + ")";
        return problem.empty() ? std::string("failed verification") : "failed: " + problem;
    }
};

// The word of a phase whose file grew while it ran, in its result line and the receipt.
constexpr const char* kGrew = "grew";
// The word of a phase whose test window got a record its plan does not expect, in the receipt.
constexpr const char* kUnexpectedRecord = "unexpected record";

// Data written to a file while its phase ran lies beyond the passes: it keeps what it holds.
std::string growthProblem(std::uint64_t covered, const std::optional<FileIdentity>& after) {
    if (!after || after->size <= covered) return "";
    return "it grew while it was shredded: bytes " + std::to_string(covered) + " to " +
           std::to_string(after->size) + " were not overwritten";
}

// The result line of a phase, what the module reported meanwhile and what the read-back found;
// the module's reports, which a phase that failed shows in its one failure line instead.
std::vector<ModuleReport> tellPhaseEnd(const FileRun& run, const std::string& shownPath,
                                       const ProgressPlace& place, const Phase& phase,
                                       kivo_result result, const std::string& problem, bool failing,
                                       const PhaseCheck& check) {
    const std::string where = shownPath + ", " + place.phase;
    const bool succeeded = result == KIVO_RESULT_OK;
    if (!run.policy.quiet) {
        std::string line = shownPath + "\t" + phase.name + "\t" +
                           std::to_string(run.policy.passes) + "\t" + resultText(result);
        // A phase that failed was not read back whole: it gets a verdict only when a pass that
        // was read back did not match.
        if (run.policy.verify && (succeeded || !check.problems.empty()))
            line += check.passed(succeeded) ? "\tverified" : "\tverify-failed";
        if (!problem.empty()) line += std::string("\t") + kGrew;
        run.console.result(line);
    }
    std::vector<ModuleReport> reports = failing
                                            ? run.traceSink.takeModuleReports()
                                            : showModuleReports(run.console, run.traceSink, where);
    if (failing) {
        const std::string loss = run.traceSink.logLoss();
        if (!loss.empty()) run.console.message(loss);
    }
    for (const std::string& problem : check.problems)
        run.console.message(std::string(where).append(": ").append(problem));
    // The first is the failure line's.
    for (std::size_t i = 1; i < check.unexpected.size(); ++i)
        run.console.message(where + ": the test window refused " + check.unexpected[i]);
    if (run.policy.verify && succeeded && check.received != check.expected)
        run.console.message(where + ": " + std::to_string(check.received) + " of " +
                            std::to_string(check.expected) + " passes were read back");
    return reports;
}

// The file of shredOne: as given, and where it is now.
struct FileAtHand {
    const Target& target;
    FileGuard& guard;
    WipedName now;
};

// After its name was wiped the file failed to go on: it takes back its name, so that the user
// finds it where it was. What the failure line says of where it is then.
std::string putNameBack(const FileRun& run, FileAtHand& file) {
    if (file.now.name == file.target.name) return "";
    const BeforeRename tell = [&run](const std::string& from, const std::string& to,
                                     const std::string& toLocal, std::string& error) {
        return run.owner.beforeRename(from, to, toLocal, error);
    };
    file.guard.releaseForDeletion();  // what it holds may stand in the way of a rename (Windows)
    std::string error;
    if (!restoreName(file.now, file.target.name, file.target.local, run.policy.remove == "wipesync",
                     tell, error))
        return "; it is left as " + printablePath(file.now.name) +
               ": its name cannot be put back: " + error;
    file.now = WipedName{file.target.name, file.target.local};
    run.recorder.renamed(file.target.name, file.target.local);
    return "";
}

// Where a file whose phase did not succeed is: deleted by the module all the same, back under
// its name, or left under a name of 0s (said).
std::string afterFailure(const FileRun& run, FileAtHand& file, kivo_result result,
                         const std::optional<FileIdentity>& before) {
    const std::optional<FileIdentity> there = identifyFile(file.now.local);
    const bool kept =
        there && before && there->deviceId == before->deviceId && there->inode == before->inode;
    if (!kept) return result == KIVO_RESULT_OK ? "; it is deleted all the same" : "";
    return putNameBack(run, file);
}

// One phase of one file, with its result line and what the module reported about it.
PhaseOutcome shredPhase(const FileRun& run, const Phase& phase, const ProgressPlace& place,
                        FileAtHand& file, const std::vector<std::string>& warnings) {
    FileGuard& guard = file.guard;
    run.console.setProgress(place.index, place.count,
                            place.shown.empty() ? place.path : place.shown, place.phase,
                            place.since);
    run.recorder.beginPhase(phase.name);
    const unsigned planned = passesOfPhase(run.policy.passes, phase.index);
    if (run.verifier != nullptr) {
        const std::vector<unsigned> plan = planPositions(run.policy.passes);
        std::vector<unsigned> positions;
        if (!plan.empty() && phase.index == QXPASS_FIRST) positions.push_back(plan.front());
        if (!plan.empty() && phase.index == QXPASS_REMAINING)
            positions.assign(plan.begin() + 1, plan.end());
        run.verifier->beginPhase(place, run.policy.passes, positions);
    }
    // The module deletes the file at the end of its remaining phase: whatever the guard holds that
    // would stand in the way goes with the last pass's record or, without records to come, now.
    const bool deletes = phase.index == QXPASS_REMAINING;
    run.watch.begin(&guard, planned, deletes);
    if (deletes && (run.verifier == nullptr || planned == 0)) guard.releaseForDeletion();
    const std::optional<FileIdentity> before = guard.current();
    // The module writes the phase in one call: meanwhile the line follows the write counter, up
    // to each pass whose record tells it or, without records, to the phase's end.
    const std::uint64_t phaseBytes = before ? before->size * planned : 0;
    run.console.beginWrites(phaseBytes,
                            before && run.verifier != nullptr ? before->size : phaseBytes);

    const kivo_result result =
        run.module.shredFile(place.path.c_str(), run.policy.passes, phase.index);

    const bool succeeded = result == KIVO_RESULT_OK;
    // Without the window's records, the passes are counted when their phase is done.
    if (run.verifier == nullptr && succeeded && before) run.console.addWritten(phaseBytes);
    run.console.endWrites();
    const std::optional<std::uint64_t> recorded = run.watch.end();
    std::string problem;
    if (succeeded && (recorded || before))
        problem = growthProblem(recorded ? *recorded : before->size, guard.current());
    PhaseCheck check;
    if (run.verifier != nullptr) check = run.verifier->endPhase();
    const bool verified = !run.policy.verify || check.passed(succeeded);
    // A record the plan does not expect fails the phase, read back or not: it is not the module's.
    const std::string refused =
        check.unexpected.empty() ? "" : "the test window refused " + check.unexpected.front();
    const bool failing = !succeeded || !verified || !problem.empty() || !refused.empty();
    const std::string left = failing ? afterFailure(run, file, result, before) : "";
    const std::vector<ModuleReport> reports = tellPhaseEnd(
        run, printablePath(file.target.name), place, phase, result, problem, failing, check);
    // The module's OK is not the phase's when bytes it never saw were left: the receipt says so.
    const char* resultWord = !problem.empty()   ? kGrew
                             : !refused.empty() ? kUnexpectedRecord
                                                : resultText(result);
    run.recorder.endPhase(succeeded && problem.empty() && refused.empty(), resultWord, reports,
                          warnings, planned, problem.empty() ? refused : problem);
    return PhaseOutcome{result, verified, problem.empty() ? refused : problem, reports, left};
}

// The one line of a phase that failed: what happened in the user's words first; with -v the
// module's result, error code and report too.
std::string failureLine(const std::string& shownPath, const std::string& phaseName,
                        const PhaseOutcome& outcome, bool verbose) {
    std::string line = shownPath + ": ";
    if (!outcome.reports.empty()) {
        const ModuleReport& first = outcome.reports.front();
        line += verbose ? describeModuleReport(first.code, first.text)
                        : reportWords(first.code, first.text);
        line += "; ";
    }
    const bool plain = !verbose && !outcome.reports.empty() && outcome.result != KIVO_RESULT_OK;
    line += phaseName + " " + (plain ? std::string("failed") : outcome.failure());
    if (verbose)
        for (std::size_t i = 1; i < outcome.reports.size(); ++i)
            line +=
                "; then " + describeModuleReport(outcome.reports[i].code, outcome.reports[i].text);
    return line;
}

// Records a file in the journal of --journal: before its first phase (`begun`), as it was
// checked, so that a run killed during its first pass leaves it known; after it, as the module's
// writes left it, read through the guard.
bool journalFirstPhase(const FileRun& run, const Target& target,
                       const std::optional<FileIdentity>& identity, bool begun) {
    std::string error;
    JournalEntry entry;
    entry.path = absolutePath(target.name);
    entry.identity = identity.value_or(FileIdentity{});
    entry.passCount = run.policy.passes;
    entry.time = utcTimestamp();
    entry.firstBegun = begun;
    if (target.local != target.name) entry.file = absolutePath(target.local);
    for (const std::string& name : target.otherNames)
        entry.otherNames.push_back(absolutePath(name));
    if (identity && run.owner.recordFirstPhase(entry, error)) return true;
    run.console.message(printablePath(target.name) + ": not recorded in the journal" +
                        (identity ? " " + error : std::string(": it cannot be examined")) +
                        (begun ? "; its first phase is not started" : ""));
    return false;
}

// Before the remaining phase: the file renamed to wipe its name, the guard following it, and
// where it is in `file.now`. False when it cannot go on (said, and the file takes back its name
// when it can).
bool wipeNameOf(const FileRun& run, FileAtHand& file) {
    const Target& target = file.target;
    const std::optional<FileIdentity> identity = file.guard.current();
    const BeforeRename tell = [&run](const std::string& from, const std::string& to,
                                     const std::string& toLocal, std::string& error) {
        return run.owner.beforeRename(from, to, toLocal, error);
    };
    const WaitForName wait = [&run](const std::string& local) {
        return run.owner.waitForName(local);
    };
    // What the guard holds may stand in the way of a rename (Windows); it is armed again below.
    file.guard.releaseForDeletion();
    std::string error;
    const bool renamed = wipeName(target.name, target.local, run.policy.remove == "wipesync", tell,
                                  wait, file.now, error);
    if (file.now.name != target.name) {
        run.recorder.renamed(file.now.name, file.now.local);
        if (run.interruption != nullptr)
            run.interruption->beginFile(printablePath(target.name) + ", now named " +
                                        printablePath(file.now.name) + ",");
    }
    std::string guardError;
    const bool armed = file.guard.arm(file.now.name, file.now.local, identity, guardError);
    if (renamed && armed) return true;
    std::string message = printablePath(target.name) + ": ";
    message += renamed ? guardError : error;
    message += putNameBack(run, file);
    run.console.message(message + "; its remaining phase is not started");
    run.recorder.refuseFile(target.given.empty() ? target.name : target.given, kRemainingPhase.name,
                            message, {});
    return false;
}

}  // namespace

bool shredOne(const FileRun& run, std::size_t index, std::size_t count, const Target& target,
              const CheckedFile& checked) {
    const std::vector<Phase> phases = phasesOf(run.policy.phase);
    const std::string& path = target.name;
    const std::string shownPath = printablePath(path);
    std::string refusal = target.local.empty() ? target.unmapped : checked.refusal;
    FileGuard guard;
    if (refusal.empty()) (void)guard.arm(path, target.local, checked.identity, refusal);
    if (!refusal.empty()) {
        // The check's own words are the whole line: "f: no such file".
        const bool checks = refusal == checked.refusal;
        run.console.message(shownPath + ": " + refusal + (checks ? "" : "; not shredded"));
        run.recorder.refuseFile(path, phases[0].name, refusal, checked.warnings);
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    run.recorder.beginFile(target.given.empty() ? path : target.given, target.local);
    FileAtHand file{target, guard, WipedName{path, target.local}};
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const std::string phaseName = std::string(phases[i].name) + " phase";
        if (phases[i].index == QXPASS_REMAINING && run.policy.remove != "unlink" &&
            !wipeNameOf(run, file))
            return false;
        if (phases[i].index == QXPASS_FIRST && run.policy.journal &&
            !journalFirstPhase(run, target, guard.current(), true)) {
            run.recorder.refuseFile(target.given.empty() ? path : target.given, phases[i].name,
                                    "not recorded in the journal", checked.warnings);
            return false;
        }
        const std::string moduleName = file.now.name;
        const PhaseOutcome outcome =
            shredPhase(run, phases[i],
                       ProgressPlace{index, count, moduleName, phaseName, started,
                                     moduleName != path ? path : std::string(),
                                     phases[i].index == QXPASS_FIRST ? 1U : 2U, run.policy.passes},
                       file, checked.warnings);
        if (outcome.succeeded()) {
            if (phases[i].index != QXPASS_FIRST) continue;
            // The writes moved the change time, which stands for the birth time where the file
            // system keeps none.
            const std::optional<FileIdentity> now = guard.current();
            if (now) guard.follow(*now);
            if (run.policy.journal && !journalFirstPhase(run, target, now, false)) return false;
            continue;
        }
        std::string failure = failureLine(shownPath, phaseName, outcome, run.policy.verbose);
        if (i + 1 < phases.size()) failure += "; its remaining phase is skipped";
        run.console.message(failure + outcome.left);
        return false;
    }
    return true;
}

}  // namespace qxshred
