// qxshred: shreds files from the command line through qx.core, driving the library exactly as a
// host does (getUniqueInstance, start, shredFile for each file and phase, stop,
// deleteUniqueInstance).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificate.h"
#include "channel.h"
#include "console.h"
#include "error_text.h"
#include "file_guard.h"
#include "file_list.h"
#include "folder_walk.h"
#include "interruption.h"
#include "journal.h"
#include "json_text.h"
#include "kivo_main.h"
#include "name_wipe.h"
#include "options.h"
#include "os.h"
#include "pass_verifier.h"
#include "preflight.h"
#include "qxshred_main.h"
#include "receipt.h"
#include "receipt_check.h"
#include "record_decoder.h"
#include "run_record.h"
#include "text_format.h"
#include "tool_arguments.h"
#include "tool_command_line.h"
#include "tool_process.h"
#include "trace_sink.h"
#include "worker_link.h"
#include "zor.h"

namespace qxshred {
namespace {

// The level at which the module makes its trace lines.
constexpr int kModuleTraceLevel = 3;

struct Phase {
    QXPassIndex index;
    const char* name;
};

const Phase kFirstPhase{QXPASS_FIRST, "first"};
const Phase kRemainingPhase{QXPASS_REMAINING, "remaining"};

std::vector<Phase> phasesOf(const std::string& phase) {
    if (phase == "first") return {kFirstPhase};
    if (phase == "remaining") return {kRemainingPhase};
    return {kFirstPhase, kRemainingPhase};
}

const char* resultText(kivo_result result) {
    const char* text = kivo_toString::enumToString(result);
    return text != nullptr ? text : "unknown result";
}

// One file of the run.
struct Target {
    std::string name;      // what the module is given: as named, or as the journal holds it
    std::string local;     // the file here (a drive path mapped); "" when it cannot be
    std::string unmapped;  // why `local` is ""
    std::vector<std::string> otherNames;  // later names of the run for the same file
    std::string given;  // --resume: the name the journal holds, when the file is found by another
};

// What the module's records tell of the phase under way; the window's thread tells it while the
// main thread waits in the module.
class PhaseWatch {
  public:
    // A phase of `passes` passes begins; with `release`, the guard lets go of the file as the
    // last pass's record arrives, before the module deletes it.
    void begin(FileGuard* guard, unsigned passes, bool release) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_guard = release ? guard : nullptr;
        m_passes = passes;
        m_seen = 0;
        m_covered.reset();
    }
    void pass(std::uint64_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_seen;
        m_covered = std::max(m_covered.value_or(0), size);
        if (m_guard != nullptr && m_seen == m_passes) m_guard->releaseForDeletion();
    }
    // The largest size a pass of the phase covered, by the records; nullopt without one.
    std::optional<std::uint64_t> end() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_guard = nullptr;
        return m_covered;
    }

  private:
    std::mutex m_mutex;
    FileGuard* m_guard = nullptr;
    unsigned m_passes = 0;
    unsigned m_seen = 0;
    std::optional<std::uint64_t> m_covered;
};

// In a worker of --jobs: the journal the main process keeps, reached through it.
struct RemoteJournal {
    std::string path;
    std::function<bool(const JournalEntry& entry, std::string& error)> record;
};

// Everything one run works with.
struct Run {
    const Options& options;
    Console& console;
    TraceSink& traceSink;
    PassVerifier* verifier;  // null without --verify and --report
    PhaseWatch& watch;
    kivo_main& module;
    RunRecorder& recorder;
    JournalFile* journal;                          // null without --journal
    const RemoteJournal* remoteJournal = nullptr;  // in a worker with --journal
    // --resume: the journal whose entry `resumed` names the file under way, told of each rename.
    JournalFile* renames = nullptr;
    const JournalEntry* resumed = nullptr;
    Interruption* interruption = nullptr;
};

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

// Passes that a phase writes when it succeeds: the first of the plan, or all the others.
unsigned passesOfPhase(unsigned passes, QXPassIndex phase) {
    return phase == QXPASS_FIRST ? 1 : passes - 1;
}

struct PhaseOutcome {
    kivo_result result;
    bool verified;                      // also true without --verify
    std::string problem;                // what went wrong although the module succeeded, or ""
    std::vector<ModuleReport> reports;  // what the module reported meanwhile

    bool succeeded() const { return result == KIVO_RESULT_OK && verified && problem.empty(); }
    std::string failure() const {
        if (result != KIVO_RESULT_OK) return std::string("failed (") + resultText(result) + ")";
        return problem.empty() ? std::string("failed verification") : "failed: " + problem;
    }
};

// Data written to a file while its phase ran lies beyond the passes: it keeps what it holds.
std::string growthProblem(std::uint64_t covered, const std::optional<FileIdentity>& after) {
    if (!after || after->size <= covered) return "";
    return "it grew while it was shredded: bytes " + std::to_string(covered) + " to " +
           std::to_string(after->size) + " were not overwritten";
}

// One phase of one file, with its result line and what the module reported about it.
PhaseOutcome shredPhase(const Run& run, const Phase& phase, const ProgressPlace& place,
                        const std::string& shownPath, FileGuard& guard,
                        const std::vector<std::string>& warnings) {
    const std::string where = shownPath + ", " + place.phase;
    run.console.setProgress(place.index, place.count,
                            place.shown.empty() ? place.path : place.shown, place.phase,
                            place.since);
    run.recorder.beginPhase(phase.name);
    const unsigned planned = passesOfPhase(run.options.passes, phase.index);
    if (run.verifier != nullptr) run.verifier->beginPhase(place, planned);
    // The module deletes the file at the end of its remaining phase: whatever the guard holds that
    // would stand in the way goes with the last pass's record or, without records to come, now.
    const bool deletes = phase.index == QXPASS_REMAINING;
    run.watch.begin(&guard, planned, deletes);
    if (deletes && (run.verifier == nullptr || planned == 0)) guard.releaseForDeletion();
    const std::optional<FileIdentity> before = guard.current();

    const kivo_result result =
        run.module.shredFile(place.path.c_str(), run.options.passes, phase.index);

    const bool succeeded = result == KIVO_RESULT_OK;
    // Without the window's records, the passes are counted when their phase is done.
    if (run.verifier == nullptr && succeeded && before)
        run.console.addWritten(before->size * planned);
    const std::optional<std::uint64_t> recorded = run.watch.end();
    std::string problem;
    if (succeeded && (recorded || before))
        problem = growthProblem(recorded ? *recorded : before->size, guard.current());
    PhaseCheck check;
    if (run.verifier != nullptr) check = run.verifier->endPhase();
    const bool verified = !run.options.verify || check.passed(succeeded);
    if (!run.options.quiet) {
        std::string line = shownPath + "\t" + phase.name + "\t" +
                           std::to_string(run.options.passes) + "\t" + resultText(result);
        // A phase that failed was not read back whole: it gets a verdict only when a pass that
        // was read back did not match.
        if (run.options.verify && (succeeded || !check.problems.empty()))
            line += verified ? "\tverified" : "\tverify-failed";
        run.console.result(line);
    }
    // A phase that failed says so in one line with them (see failureLine).
    const bool failing = !succeeded || !verified || !problem.empty();
    const std::vector<ModuleReport> reports =
        failing ? run.traceSink.takeModuleReports()
                : showModuleReports(run.console, run.traceSink, where);
    if (failing) {
        const std::string loss = run.traceSink.logLoss();
        if (!loss.empty()) run.console.message(loss);
    }
    run.recorder.endPhase(succeeded && problem.empty(), resultText(result), reports, warnings,
                          planned);
    const std::string problemPrefix = where + ": ";
    for (const std::string& problem : check.problems) run.console.message(problemPrefix + problem);
    if (run.options.verify && succeeded && check.received != check.expected)
        run.console.message(where + ": " + std::to_string(check.received) + " of " +
                            std::to_string(check.expected) + " passes were read back");
    return PhaseOutcome{result, verified, problem, reports};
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

// Records a file whose first phase is done in the journal of --journal: as the module's writes
// left it, read through the guard.
bool journalFirstPhase(const Run& run, const Target& target,
                       const std::optional<FileIdentity>& identity) {
    const std::string& path = target.name;
    std::string error = "it cannot be examined";
    JournalEntry entry;
    entry.path = absolutePath(target.name);
    entry.identity = identity.value_or(FileIdentity{});
    entry.passCount = run.options.passes;
    entry.time = utcTimestamp();
    if (target.local != target.name) entry.file = absolutePath(target.local);
    for (const std::string& name : target.otherNames)
        entry.otherNames.push_back(absolutePath(name));
    if (identity && (run.journal != nullptr ? run.journal->record(entry, error)
                                            : run.remoteJournal->record(entry, error)))
        return true;
    const std::string& journalPath =
        run.journal != nullptr ? run.journal->path() : run.remoteJournal->path;
    run.console.message(printablePath(path) + ": not recorded in the journal " +
                        printablePath(journalPath) + ": " + error);
    return false;
}

// Before the remaining phase: the file renamed to wipe its name, the guard following it, and the
// module's name for it in `name`. False when it cannot go on (said, and the file is left under
// the name it has then).
bool wipeNameOf(const Run& run, const Target& target, FileGuard& guard, std::string& name) {
    const std::optional<FileIdentity> identity = guard.current();
    const BeforeRename tell = [&run](const std::string& from, const std::string& to,
                                     std::string& error) {
        return run.renames == nullptr || run.resumed == nullptr ||
               run.renames->rename(run.resumed->path, absolutePath(from), absolutePath(to), error);
    };
    // What the guard holds may stand in the way of a rename (Windows); it is armed again below.
    guard.releaseForDeletion();
    WipedName wiped;
    std::string error;
    const bool renamed =
        wipeName(target.name, target.local, run.options.remove == "wipesync", tell, wiped, error);
    if (wiped.name != target.name) {
        run.recorder.renamed(wiped.name, wiped.local);
        if (run.interruption != nullptr)
            run.interruption->beginFile(printablePath(target.name) + ", now named " +
                                        printablePath(wiped.name) + ",");
    }
    std::string guardError;
    const bool armed = guard.arm(wiped.name, wiped.local, identity, guardError);
    if (renamed && armed) {
        name = wiped.name;
        return true;
    }
    std::string message = printablePath(target.name) + ": ";
    message += renamed ? guardError : error;
    if (wiped.name != target.name) message += "; it is now " + printablePath(wiped.name);
    run.console.message(message + "; its remaining phase is not started");
    run.recorder.refuseFile(target.given.empty() ? target.name : target.given, kRemainingPhase.name,
                            message, {});
    return false;
}

// Every phase of one file, in order, for the file of `checked` alone; false when one of them
// failed or the file was refused.
bool shredOne(const Run& run, std::size_t index, std::size_t count, const Target& target,
              const CheckedFile& checked) {
    const std::vector<Phase> phases = phasesOf(run.options.phase);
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
    std::string moduleName = path;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const std::string phaseName = std::string(phases[i].name) + " phase";
        if (phases[i].index == QXPASS_REMAINING && run.options.remove != "unlink" &&
            !wipeNameOf(run, target, guard, moduleName))
            return false;
        const PhaseOutcome outcome =
            shredPhase(run, phases[i],
                       ProgressPlace{index, count, moduleName, phaseName, started,
                                     moduleName != path ? path : std::string(),
                                     phases[i].index == QXPASS_FIRST ? 1U : 2U, run.options.passes},
                       shownPath, guard, checked.warnings);
        if (outcome.succeeded()) {
            if (phases[i].index != QXPASS_FIRST) continue;
            // The writes moved the change time, which stands for the birth time where the file
            // system keeps none.
            const std::optional<FileIdentity> now = guard.current();
            if (now) guard.follow(*now);
            const bool journaled = run.journal != nullptr || run.remoteJournal != nullptr;
            if (journaled && !journalFirstPhase(run, target, now)) return false;
            continue;
        }
        std::string failure = failureLine(shownPath, phaseName, outcome, run.options.verbose);
        if (i + 1 < phases.size()) failure += "; its remaining phase is skipped";
        if (moduleName != path) failure += "; it is left as " + printablePath(moduleName);
        run.console.message(failure);
        return false;
    }
    return true;
}

// --resume, before the remaining passes of one file of the journal: the file now when it is still
// the same file and the journal was told; nullopt when it is not resumed (said and recorded).
std::optional<FileIdentity> beginResume(Console& console, RunRecorder& recorder,
                                        JournalFile& journal, const JournalEntry& entry,
                                        const Target& target) {
    std::optional<FileIdentity> now =
        target.local.empty() ? std::nullopt : identifyFile(target.local);
    const ResumeCheck check = checkForResume(entry, now);
    Target found = target;
    if (found.name != entry.path) found.given = entry.path;
    std::string error;
    if (check != ResumeCheck::Same) {
        std::string message =
            printablePath(entry.path) + ": not resumed: it " + resumeRefusal(check, entry, now);
        // Nothing is left under that name to finish; a file that took the name stays listed
        // until the user decides about it.
        if (check == ResumeCheck::Gone)
            message += journal.remove(entry.path, error) ? "; removed from the journal"
                                                         : "; still in the journal: " + error;
        console.message(message);
        recorder.skipFile(entry.path, kRemainingPhase.name, {});
        return std::nullopt;
    }
    // Told to the journal first: the passes move the time of the last write that it compares.
    if (!journal.beginRemaining(entry.path, error)) {
        console.message(printablePath(entry.path) + ": not resumed: the journal " +
                        printablePath(journal.path()) + " cannot be written: " + error);
        recorder.skipFile(entry.path, kRemainingPhase.name, {});
        return std::nullopt;
    }
    return now;
}

// --resume, after the remaining passes of a file succeeded: its other names go, then its entry.
bool endResume(Console& console, JournalFile& journal, const JournalEntry& entry,
               const FileIdentity& shredded) {
    std::string error;
    for (const std::string& name : entry.otherNames) {
        std::string local;
        if (localPathOf(name, local, error) &&
            removeNameOf(local, shredded, error) == NameRemoval::Other)
            console.message(printablePath(name) + ": names another file now; left as it is");
    }
    if (journal.remove(entry.path, error)) return true;
    console.message(printablePath(entry.path) + ": shredded, but still in the journal " +
                    printablePath(journal.path()) + ": " + error);
    return false;
}

// --resume: the remaining passes of one file of the journal, when it is still the same file.
bool resumeOne(const Run& run, JournalFile& journal, const JournalEntry& entry,
               const Target& target, const CheckedFile& checked, std::size_t index,
               std::size_t count) {
    const std::optional<FileIdentity> now =
        beginResume(run.console, run.recorder, journal, entry, target);
    if (!now) return false;
    // The entry's own pass count: the first phase may have been run with another.
    Options options = run.options;
    options.passes = entry.passCount;
    options.phase = kRemainingPhase.name;
    const Run entryRun{options,   run.console, run.traceSink, run.verifier,
                       run.watch, run.module,  run.recorder,  nullptr,
                       nullptr,   &journal,    &entry,        run.interruption};
    Target found = target;
    if (found.name != entry.path) found.given = entry.path;
    // Nothing but the file whose first phase was done is written.
    CheckedFile resumed = checked;
    resumed.identity = now;
    if (!shredOne(entryRun, index, count, found, resumed)) return false;
    return endResume(run.console, journal, entry, *now);
}

// The receipt or journal when it is also one of the files, which would be shredded while it is
// being written; "" when none is.
std::string ownFileAmong(const std::vector<std::string>& files,
                         const std::vector<std::string>& ownFiles) {
    for (const std::string& own : ownFiles) {
        const std::optional<FileIdentity> ownIdentity =
            own.empty() ? std::nullopt : identifyFile(own);
        if (!ownIdentity) continue;
        for (const std::string& file : files) {
            const std::optional<FileIdentity> identity = identifyFile(file);
            if (identity && identity->device == ownIdentity->device &&
                identity->inode == ownIdentity->inode)
                return file;
        }
    }
    return "";
}

enum class FileOutcome { Shredded, Failed, Untouched };

// A file named twice is shredded under its first name; its other names that are left (a hard
// link, the target of a link that was named first, a link to it now dangling) go too.
void removeOtherNames(Console& console, const std::vector<Target>& targets,
                      const Preflight& preflight, const std::vector<FileOutcome>& outcomes) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::optional<std::size_t> first = preflight.files[i].sameAs;
        if (!first || outcomes[*first] != FileOutcome::Shredded) continue;
        const std::string shown = printablePath(targets[i].name);
        const std::optional<FileIdentity>& shredded = preflight.files[*first].identity;
        std::string error;
        const NameRemoval removal = removeNameOf(targets[i].local, *shredded, error);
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

// The name the file of a journal's entry has now: a run that was wiping its name may have ended
// before or after the last rename it recorded.
std::string nameNow(const JournalEntry& entry) {
    if (entry.renamedTo.empty()) return entry.path;
    for (const std::string* name : {&entry.renamedTo, &entry.renamedFrom}) {
        std::string local;
        std::string error;
        if (!localPathOf(*name, local, error)) continue;
        const std::optional<FileIdentity> now = identifyFile(local);
        if (now && now->sameFileAs(entry.identity)) return *name;
    }
    return entry.renamedTo;
}

// --journal or --resume: the journal opened, checked and locked, and for --resume the files it
// lists added to `files`. An exit status when the run ends here.
std::optional<int> openJournal(const Options& options, Console& console, JournalFile& journal,
                               std::vector<std::string>& files) {
    const bool resuming = !options.resume.empty();
    const std::string& journalPath = resuming ? options.resume : options.journal;
    if (journalPath.empty()) return std::nullopt;
    std::string error;
    if (!journal.open(journalPath, !resuming, error)) {
        console.message(printablePath(journalPath) + ": " + error + "; no file was touched");
        return journal.unusable() ? kExitUsage : kExitFailed;
    }
    if (!options.receipt.empty() && sameFileNamed(options.receipt, journalPath)) {
        console.message("--report " + printablePath(options.receipt) +
                        " is the journal of this run; no file was touched");
        return kExitUsage;
    }
    if (resuming)
        for (const JournalEntry& entry : journal.entries()) files.push_back(nameNow(entry));
    return std::nullopt;
}

// The files of a run as they were checked before anything is written.
struct CheckedRun {
    std::vector<Target> targets;
    Preflight preflight;
};

// Maps the names, keeps the receipt and the journal out of the files and runs the assurance
// check. An exit status when the run ends here (a clash, --dry-run, --strict).
std::optional<int> checkRun(const Options& options, Console& console,
                            const std::string& journalPath, const std::vector<std::string>& files,
                            const FolderWalk& walk, CheckedRun& run) {
    // Drive paths name the files the stand-in maps them to, and every check looks at those.
    std::vector<std::string> locals;
    std::vector<std::string> unmapped;
    for (const std::string& file : files) {
        Target target;
        target.name = file;
        (void)localPathOf(file, target.local, target.unmapped);
        locals.push_back(target.local);
        unmapped.push_back(target.unmapped);
        run.targets.push_back(target);
    }
    const std::string clash = ownFileAmong(locals, {options.receipt, journalPath});
    if (!clash.empty()) {
        console.message(printablePath(clash) +
                        ": is the receipt or the journal of this run; no file was touched");
        return kExitUsage;
    }

    // Shown by --dry-run only, which does not go with --resume.
    unsigned passesToWrite = 0;
    for (const Phase& phase : phasesOf(options.phase))
        passesToWrite += passesOfPhase(options.passes, phase.index);
    run.preflight = checkBeforeShredding(console, locals, files, unmapped, passesToWrite,
                                         options.dryRun, options.force);
    walk.holdTo(run.preflight);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (const std::optional<std::size_t> first = run.preflight.files[i].sameAs)
            run.targets[*first].otherNames.push_back(files[i]);
    if (options.dryRun) {
        // What the walk refused or could not take fails the run, and so its rehearsal.
        if (run.preflight.unusable > 0 || walk.incomplete()) return kExitFailed;
        return run.preflight.warned > 0 ? kExitWarned : kExitOk;
    }
    if (options.strict && run.preflight.warned > 0) {
        const std::size_t warned = run.preflight.warned;
        console.message("--strict: " + std::to_string(warned) +
                        (warned == 1 ? " file has" : " files have") +
                        " warnings; no file was touched");
        return kExitWarned;
    }
    return std::nullopt;
}

// --verify and --report: qxshred's own test window, which must exist before the module's start()
// looks for it. A receipt takes its passes from the records the module sends it.
std::optional<int> startWindow(const Options& options, Console& console, RunRecorder& recorder,
                               PhaseWatch& watch, std::unique_ptr<PassVerifier>& verifier,
                               const TestChannel& channel) {
    // Its records also give the progress line each pass. The window is the run's own (its private
    // channel), so every run starts it, but for a run whose records go to the user's own window.
    if (!options.verify && options.receipt.empty() && options.testWindow) return std::nullopt;
    recorder.watchPasses();
    verifier = std::make_unique<PassVerifier>(
        console, options.verify,
        [&console, &recorder, &watch](const kivo_tester::PassRecord& record,
                                      std::optional<bool> verified, const std::string& readFrom,
                                      double seconds) {
            console.addWritten(record.fileSize);
            recorder.pass(PassSeen{record.passCount, record.passIndex,
                                   kivo_tester::patternHead(record.patternLine), record.fileSize,
                                   verified, seconds, readFrom});
            watch.pass(record.fileSize);
        });
    std::string error;
    if (verifier->start(error, channel.windowThreadSetUp())) return std::nullopt;
    console.message(std::string(options.verify ? "--verify: " : "--report: ") + error +
                    "; no file was touched");
    return kExitFailed;
}

// The bytes the passes of the run write, file by file as checked (a file named twice once).
std::uint64_t bytesOfRun(const Options& options, const std::vector<JournalEntry>& entries,
                         const CheckedRun& checked) {
    unsigned passes = 0;
    for (const Phase& phase : phasesOf(options.phase))
        passes += passesOfPhase(options.passes, phase.index);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < checked.preflight.files.size(); ++i) {
        const CheckedFile& file = checked.preflight.files[i];
        if (file.sameAs || !file.identity) continue;
        const unsigned filePasses =
            options.resume.empty() ? passes : passesOfPhase(entries[i].passCount, QXPASS_REMAINING);
        total += file.identity->size * filePasses;
    }
    return total;
}

// Every file of the run, one after the other, until a stop signal: what became of each.
std::vector<FileOutcome> runFiles(const Run& run, JournalFile& journal,
                                  const std::vector<JournalEntry>& entries,
                                  const CheckedRun& checkedRun, Interruption& interruption) {
    const bool resuming = !run.options.resume.empty();
    const std::vector<Target>& targets = checkedRun.targets;
    const std::size_t count = targets.size();
    std::vector<FileOutcome> outcomes(count, FileOutcome::Untouched);
    // A receipt that lost a line lets the file under way finish and starts no other.
    for (std::size_t i = 0;
         i < count && !interruption.requested() && run.recorder.receiptError().empty(); ++i) {
        const CheckedFile& checked = checkedRun.preflight.files[i];
        if (checked.sameAs) {
            outcomes[i] = outcomes[*checked.sameAs];
            continue;
        }
        interruption.beginFile(printablePath(targets[i].name));
        const bool shredded =
            resuming ? resumeOne(run, journal, entries[i], targets[i], checked, i + 1, count)
                     : shredOne(run, i + 1, count, targets[i], checked);
        interruption.endFile();
        outcomes[i] = shredded ? FileOutcome::Shredded : FileOutcome::Failed;
    }
    return outcomes;
}

// ---- --jobs N: the files shredded by N worker processes at once, each a host with a module of
// its own. The main process checks, feeds the workers one file at a time and alone writes the
// console, the receipt and the journal, from what they send.

constexpr const char* kWorkerOption = "--worker";  // qxshred --worker IN OUT, by os::startWorker

// What a worker that ended before telling the end of its file leaves of that file, in its
// `phase`: failed, cut short.
void lostWorker(Console& console, RunRecorder& recorder, const Target& target,
                const std::string& phase, int status) {
    console.message(printablePath(target.name) + ": " + phase +
                    " phase failed: the worker process shredding it ended (exit status " +
                    std::to_string(status) + "); it may be partly overwritten");
    FileEvent event;
    event.path = absolutePath(target.name);
    if (target.local != target.name) event.file = absolutePath(target.local);
    event.phase = phase;
    event.result = "cut short";
    event.state = identifyFile(target.local) ? "kept" : "deleted";
    recorder.writeForwarded(toJson(event), true, event.path);
    TallyPart part;
    part.files.push_back(event.path);
    part.failed = part.files;
    recorder.mergeTally(part);
}

std::vector<FileOutcome> runFilesInParallel(const Options& options, Console& console,
                                            RunRecorder& recorder, JournalFile& journal,
                                            const std::vector<JournalEntry>& entries,
                                            const CheckedRun& checkedRun,
                                            Interruption& interruption) {
    const bool resuming = !options.resume.empty();
    const std::vector<Target>& targets = checkedRun.targets;
    const std::vector<CheckedFile>& files = checkedRun.preflight.files;
    const std::size_t count = targets.size();
    std::vector<FileOutcome> outcomes(count, FileOutcome::Untouched);
    std::vector<std::optional<FileIdentity>> resumed(count);
    std::size_t toShred = 0;
    for (const CheckedFile& checked : files)
        if (!checked.sameAs) ++toShred;
    WorkerSetup setup;
    setup.verify = options.verify;
    setup.window = options.verify || !options.receipt.empty();
    setup.trace = options.trace;
    setup.quiet = options.quiet;
    setup.journal = options.journal;
    WorkerPool pool;
    std::string error;
    const std::size_t workers =
        std::min<std::size_t>(options.jobs, std::max<std::size_t>(toShred, 1));
    if (!pool.start(workers, setup, error)) {
        console.message("--jobs: " + error + "; no file was touched");
        return outcomes;
    }

    std::vector<std::optional<std::size_t>> current(pool.size());  // each worker's file
    std::vector<std::string> phase(pool.size());                   // and the phase it is in
    // The pass lines of each worker's phase under way: a receipt holds a phase's passes right
    // before its file line, so the lines of different files interleave only phase by phase.
    struct Line {
        nlohmann::ordered_json event;
        bool sync;
        std::string path;
    };
    std::vector<std::vector<Line>> passes(pool.size());
    auto writePasses = [&](std::size_t worker) {
        for (const Line& line : passes[worker])
            recorder.writeForwarded(line.event, line.sync, line.path);
        passes[worker].clear();
    };
    auto showBusy = [&] {
        std::string names;
        for (const std::optional<std::size_t>& file : current)
            if (file) names += (names.empty() ? "" : ", ") + printablePath(targets[*file].name);
        if (names.empty())
            interruption.endFile();
        else
            interruption.beginFile(names);
    };
    std::size_t nextFile = 0;
    // The worker's next file, or the end of its input when there is none or the run stops.
    auto feed = [&](std::size_t worker) {
        current[worker].reset();
        while (pool.takesJobs(worker) && nextFile < count && !interruption.requested() &&
               recorder.receiptError().empty()) {
            const std::size_t i = nextFile++;
            if (files[i].sameAs) continue;
            WorkerJob job;
            job.name = targets[i].name;
            job.local = targets[i].local;
            job.unmapped = targets[i].unmapped;
            job.otherNames = targets[i].otherNames;
            job.identity = files[i].identity;
            job.refusal = files[i].refusal;
            job.warnings = files[i].warnings;
            job.passes = options.passes;
            job.phase = options.phase;
            job.index = i + 1;
            job.count = count;
            if (resuming) {
                resumed[i] = beginResume(console, recorder, journal, entries[i], targets[i]);
                if (!resumed[i]) {
                    outcomes[i] = FileOutcome::Failed;
                    continue;
                }
                job.identity = resumed[i];
                job.passes = entries[i].passCount;
                job.phase = kRemainingPhase.name;
            }
            // A worker that cannot take it has ended: its end fails the file.
            current[worker] = i;
            phase[worker] = job.phase == "both" ? kFirstPhase.name : job.phase;
            (void)pool.send(worker, {{"job", toJson(job)}});
            console.setProgress(i + 1, count, targets[i].name, "shredding",
                                std::chrono::steady_clock::now());
            showBusy();
            return;
        }
        showBusy();
        pool.finish(worker);
    };
    // What a worker sent; false for a line it should not have sent.
    auto take = [&](std::size_t worker, const nlohmann::json& line) {
        if (line.contains("out")) {
            console.result(takeBytes(line.at("out")));
        } else if (line.contains("err")) {
            console.rawError(takeBytes(line.at("err")));
        } else if (line.contains("receipt")) {
            Line receipt{nlohmann::ordered_json::parse(line.at("receipt").get<std::string>()),
                         line.at("sync").get<bool>(), takeBytes(line.at("path"))};
            if (receipt.event.value("event", "") == "pass") {
                passes[worker].push_back(std::move(receipt));
                return true;
            }
            writePasses(worker);
            if (receipt.event.value("event", "") == "file" &&
                receipt.event.value("phase", "") == "first")
                phase[worker] = kRemainingPhase.name;
            recorder.writeForwarded(receipt.event, receipt.sync, receipt.path);
        } else if (line.contains("journal") && current[worker] && !options.journal.empty()) {
            std::string why;
            const bool recorded = journal.record(entryFromJson(line.at("journal")), why);
            (void)pool.send(worker, {{"journal", {{"ok", recorded}, {"error", putBytes(why)}}}});
        } else if (line.contains("done") && current[worker]) {
            const std::size_t i = *current[worker];
            recorder.mergeTally(tallyFromJson(line.at("tally")));
            bool shredded = line.at("done").get<bool>();
            if (shredded && resuming)
                shredded = endResume(console, journal, entries[i], *resumed[i]);
            outcomes[i] = shredded ? FileOutcome::Shredded : FileOutcome::Failed;
            feed(worker);
        } else {
            return false;
        }
        return true;
    };

    for (std::size_t worker = 0; worker < pool.size(); ++worker) feed(worker);
    for (std::size_t running = pool.size(); running > 0;) {
        const WorkerPool::Event event = pool.next();
        const std::size_t worker = event.worker;
        if (event.line) {
            bool taken = false;
            try {
                taken = take(worker, *event.line);
            } catch (const std::exception&) {
                taken = false;
            }
            // Nothing more is given to a worker that says what it should not: it ends.
            if (!taken) pool.finish(worker);
            continue;
        }
        --running;
        if (current[worker]) {
            const std::size_t i = *current[worker];
            outcomes[i] = FileOutcome::Failed;
            writePasses(worker);
            lostWorker(console, recorder, targets[i], phase[worker], event.status);
            current[worker].reset();
            showBusy();
        } else if (event.status != kExitOk) {
            console.message("--jobs: a worker process ended with exit status " +
                            std::to_string(event.status));
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        if (files[i].sameAs) outcomes[i] = outcomes[*files[i].sameAs];
    return outcomes;
}

// A worker's run: the setup, then each file it is given until the end of its input, shredded as
// shredOne does; what it shows and records goes to the main process.
int workerMain(const std::string& inWord, const std::string& outWord) {
    // The first stop signal is the main process's: it feeds no other file, and this worker
    // finishes the one it has. A second one ends it at once.
    std::atomic<int> stops{0};
    const qxtool::StopSignals signals([&stops](qxtool::StopSignal signal) {
        if (stops.fetch_add(1) > 0) std::_Exit(qxtool::exitStatusFor(signal));
    });
    const int in = os::workerEnd(inWord, true);
    const int out = os::workerEnd(outWord, false);
    if (in < 0 || out < 0)
        return qxtool::reportUsageError(
            "qxshred", std::string(kWorkerOption) + " is qxshred's own, for --jobs");
    LineReader jobs(in);
    std::mutex sending;
    // With the main process gone nothing would be shown or recorded: the worker ends at once.
    auto send = [&sending, out](const nlohmann::json& value) {
        std::lock_guard<std::mutex> lock(sending);
        if (!sendLine(out, value)) std::_Exit(kExitFailed);
    };
    const std::optional<nlohmann::json> first = jobs.next();
    if (!first || !first->contains("setup")) return kExitFailed;
    const WorkerSetup setup = setupFromJson(first->at("setup"));
    Options options;
    options.verify = setup.verify;
    options.quiet = setup.quiet;
    options.trace = setup.trace;
    options.journal = setup.journal;
    if (setup.window && !options.verify) options.receipt = "-";  // the window only asks if any
    Console console(false);
    console.forwardTo([&send](bool result, const std::string& text) {
        send({{result ? "out" : "err", putBytes(text)}});
    });
    RunRecorder recorder(std::string("qxshred ") + QX_VERSION);
    recorder.forwardTo(
        [&send](const nlohmann::ordered_json& event, bool sync, const std::string& path) {
            std::string text = jsonLine(event);
            text.pop_back();
            send({{"receipt", text}, {"sync", sync}, {"path", putBytes(path)}});
        });
    TraceSink traceSink(console);
    if (options.trace) zor_set_trace_level(kModuleTraceLevel);
    traceSink.install();
    // Every worker its own place for its window, which its module alone finds.
    TestChannel channel;
    std::string error;
    if (!channel.open(false, error)) {
        console.message("a worker's test channel: " + error);
        return kExitFailed;
    }
    std::unique_ptr<PassVerifier> verifier;
    PhaseWatch watch;
    if (const std::optional<int> status =
            startWindow(options, console, recorder, watch, verifier, channel))
        return *status;
    const RemoteJournal remote{setup.journal, [&](const JournalEntry& entry, std::string& error) {
                                   send({{"journal", toJson(entry)}});
                                   const std::optional<nlohmann::json> reply = jobs.next();
                                   if (!reply || !reply->contains("journal")) {
                                       error = "the main process did not answer";
                                       return false;
                                   }
                                   const nlohmann::json& answer = reply->at("journal");
                                   if (answer.at("ok").get<bool>()) return true;
                                   error = takeBytes(answer.at("error"));
                                   return false;
                               }};

    kivo_main& module = kivo_main::getUniqueInstance();
    showModuleReports(console, traceSink, "module start-up");
    module.start();
    showModuleReports(console, traceSink, "module start");
    for (;;) {
        const std::optional<nlohmann::json> line = jobs.next();
        if (!line || !line->contains("job")) break;
        const WorkerJob job = jobFromJson(line->at("job"));
        const Target target{job.name, job.local, job.unmapped, job.otherNames, ""};
        CheckedFile checked;
        checked.identity = job.identity;
        checked.refusal = job.refusal;
        checked.warnings = job.warnings;
        Options fileOptions = options;
        fileOptions.passes = job.passes;
        fileOptions.phase = job.phase;
        const Run run{fileOptions,    console, traceSink,
                      verifier.get(), watch,   module,
                      recorder,       nullptr, setup.journal.empty() ? nullptr : &remote};
        const bool shredded = shredOne(run, job.index, job.count, target, checked);
        send({{"done", shredded}, {"tally", toJson(recorder.takeTally())}});
    }
    module.stop();
    kivo_main::deleteUniqueInstance();
    showModuleReports(console, traceSink, "module shut-down");
    if (verifier != nullptr) verifier->stop();
    traceSink.uninstall();
    return kExitOk;
}

// The end of a run: the files a stop left out go into the receipt, then the summary, what was
// lost, and the exit status.
int sumUp(const Options& options, Console& console, RunRecorder& recorder,
          const CheckedRun& checkedRun, const std::vector<FileOutcome>& outcomes,
          const Interruption& interruption) {
    const bool resuming = !options.resume.empty();
    const std::vector<Target>& targets = checkedRun.targets;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (outcomes[i] == FileOutcome::Untouched && !checkedRun.preflight.files[i].sameAs)
            recorder.skipFile(targets[i].name,
                              resuming ? kRemainingPhase.name : phasesOf(options.phase)[0].name,
                              checkedRun.preflight.files[i].warnings);
    const RunTally tally = recorder.finish();
    if (console.showsProgress()) console.rawError(summaryLine(tally) + "\n");
    const std::string receiptError = recorder.receiptError();
    if (!receiptError.empty()) {
        std::string missing;
        for (const std::string& file : recorder.notInReceipt())
            missing += (missing.empty() ? "" : ", ") + printablePath(file);
        console.message("--report: the receipt " + printablePath(options.receipt) +
                        " is incomplete: " + receiptError + "; no other file was started" +
                        (missing.empty() ? "" : "; not in the receipt: " + missing));
    }

    if (const std::optional<qxtool::StopSignal> signal = interruption.requested()) {
        std::vector<std::string> names;
        names.reserve(targets.size());
        for (const Target& target : targets) names.push_back(target.name);
        showOutcomes(console, *signal, names, outcomes);
        return qxtool::exitStatusFor(*signal);
    }
    const std::string lost = console.lostOutput();
    if (!lost.empty()) console.message("output was lost (" + lost + ")");
    for (FileOutcome outcome : outcomes)
        if (outcome != FileOutcome::Shredded) return kExitFailed;
    return lost.empty() && receiptError.empty() ? kExitOk : kExitFailed;
}

// -r, once the files are gone: the links and emptied folders removed; false when anything of the
// walk stays. After a stop, what is left stays as it is.
bool finishWalk(const Options& options, Console& console, const FolderWalk& walk,
                const Interruption& interruption) {
    bool walkedWhole = !walk.incomplete();
    if (options.recursive && options.phase != kFirstPhase.name && !interruption.requested())
        walkedWhole = walk.removeFolders(console) && walkedWhole;
    return walkedWhole;
}

int shredAll(const Options& options) {
    if (!options.keygen.empty()) return keygenCommand(options.keygen);
    if (options.checkReport) return checkReportsCommand(options.files, options.strict, options.key);
    if (options.certificate)
        return certificateCommand(options.files, options.output, options.strict);
    Console console(!options.quiet && !options.dryRun);
    Interruption interruption(console.showsProgress());  // before any other thread is made
    std::string error;
    // Found out before anything is written, rather than as a file left half done.
    if (!options.dryRun && !descriptorsSuffice(options, error)) {
        console.message("too few file descriptors: " + error + "; no file was touched");
        return kExitFailed;
    }

    JournalFile journal;
    std::vector<std::string> files = options.files;
    if (const std::optional<int> status = openJournal(options, console, journal, files))
        return *status;
    const std::vector<JournalEntry> entries = journal.entries();  // as `files` lists them
    const std::string journalPath = options.resume.empty() ? options.journal : options.resume;
    FolderWalk walk;
    if (options.recursive) files = walk.expand(console, files, options.dryRun);
    CheckedRun checked;
    if (const std::optional<int> status =
            checkRun(options, console, journalPath, files, walk, checked))
        return *status;

    // The signing key is read before anything is written, the journal included.
    std::optional<PrivateKey> signingKey;
    if (!options.signKey.empty()) {
        signingKey = loadPrivateKey(options.signKey, error);
        if (!signingKey) {
            console.message("--sign-key: " + printablePath(options.signKey) + ": " + error +
                            "; no file was touched");
            return kExitUsage;
        }
    }
    // Written once before any file is touched: a journal that cannot be is found out now.
    if (!journalPath.empty() && !journal.prepare(error)) {
        console.message(printablePath(journalPath) + ": cannot be written: " + error +
                        "; no file was touched");
        return kExitUsage;
    }
    RunRecorder recorder(std::string("qxshred ") + QX_VERSION);
    if (signingKey) recorder.signWith(*signingKey);
    if (!options.receipt.empty() && !recorder.openReceipt(options.receipt, error)) {
        console.message("--report: " + printablePath(options.receipt) + ": " + error +
                        "; no file was touched");
        return kExitFailed;
    }
    if (options.jobs > 1) {
        const std::vector<FileOutcome> outcomes =
            runFilesInParallel(options, console, recorder, journal, entries, checked, interruption);
        console.clearProgress();
        if (!options.resume.empty() || options.phase != kFirstPhase.name)
            removeOtherNames(console, checked.targets, checked.preflight, outcomes);
        const bool walkedWhole = finishWalk(options, console, walk, interruption);
        const int status = sumUp(options, console, recorder, checked, outcomes, interruption);
        return status == kExitOk && !walkedWhole ? kExitFailed : status;
    }
    TraceSink traceSink(console);
    if (options.trace) zor_set_trace_level(kModuleTraceLevel);
    traceSink.install();
    TestChannel channel;  // before any window is looked for, and gone before the run ends
    if (!channel.open(options.testWindow, error)) {
        console.message(error + "; no file was touched");
        return kExitFailed;
    }
    interruption.atStopAtOnce(closeTestChannels);
    std::unique_ptr<PassVerifier> verifier;
    PhaseWatch watch;
    if (const std::optional<int> status =
            startWindow(options, console, recorder, watch, verifier, channel))
        return *status;

    kivo_main& module = kivo_main::getUniqueInstance();
    showModuleReports(console, traceSink, "module start-up");
    module.start();
    showModuleReports(console, traceSink, "module start");
    const Run run{options, console, traceSink, verifier.get(),
                  watch,   module,  recorder,  options.journal.empty() ? nullptr : &journal,
                  nullptr, nullptr, nullptr,   &interruption};
    console.setRunBytes(bytesOfRun(options, entries, checked));
    const std::vector<FileOutcome> outcomes =
        runFiles(run, journal, entries, checked, interruption);
    console.clearProgress();
    if (!options.resume.empty() || options.phase != kFirstPhase.name)
        removeOtherNames(console, checked.targets, checked.preflight, outcomes);
    const bool walkedWhole = finishWalk(options, console, walk, interruption);
    module.stop();
    kivo_main::deleteUniqueInstance();
    showModuleReports(console, traceSink, "module shut-down");
    if (verifier != nullptr) verifier->stop();
    channel.close();
    traceSink.uninstall();

    const int status = sumUp(options, console, recorder, checked, outcomes, interruption);
    return status == kExitOk && !walkedWhole ? kExitFailed : status;
}

}  // namespace
}  // namespace qxshred

int qxshredMain(int argc, char** argv) {
    try {
        if (argc >= 2 && std::string(argv[1]) == qxshred::kWorkerOption) {
            if (argc == 4) return qxshred::workerMain(argv[2], argv[3]);
            return qxtool::reportUsageError(
                "qxshred", std::string(qxshred::kWorkerOption) + " is qxshred's own, for --jobs");
        }
        qxshred::Options options;
        int exitStatus = qxshred::kExitOk;
        if (!qxshred::parseOptions(argc, argv, options, exitStatus)) return exitStatus;
        return qxshred::shredAll(options);
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "qxshred: %s\n", error.what());  // the status says it too
        return qxshred::kExitFailed;
    }
}
