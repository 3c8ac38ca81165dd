// qxshred: shreds files from the command line through qx.core, driving the library exactly as a
// host does (getUniqueInstance, start, shredFile for each file and phase, stop,
// deleteUniqueInstance).
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "file_list.h"
#include "journal.h"
#include "kivo_main.h"
#include "pass_verifier.h"
#include "preflight.h"
#include "receipt.h"
#include "report_router.h"
#include "run_record.h"
#include "tester_window.h"
#include "zor.h"

namespace qxshred {
namespace {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitWarned = 3 };

constexpr unsigned kMinPasses = 1;
constexpr unsigned kMaxPasses = 35;
// The level at which the module makes its trace lines.
constexpr int kModuleTraceLevel = 3;

struct Phase {
    QXPassIndex index;
    const char* name;
};

const Phase kFirstPhase{QXPASS_FIRST, "first"};
const Phase kRemainingPhase{QXPASS_REMAINING, "remaining"};

struct Options {
    unsigned passes = kMaxPasses;
    std::string phase = "both";
    bool trace = false;
    bool quiet = false;
    bool verify = false;
    std::vector<std::string> files;
    std::string report;        // --report: the receipt
    bool checkReport = false;  // the FILEs are receipts to check
    bool dryRun = false;
    bool strict = false;
    std::string journal;  // --journal, with --phase first
    std::string resume;   // --resume: the journal to finish
    std::vector<std::string> filesFrom;
    std::vector<std::string> files0From;
};

std::vector<Phase> phasesOf(const std::string& phase) {
    if (phase == "first") return {kFirstPhase};
    if (phase == "remaining") return {kRemainingPhase};
    return {kFirstPhase, kRemainingPhase};
}

// Only plain decimal digits: the module keeps just the low 8 bits of a count, so "291" must not
// slip through as 35, nor "+5", " 5" or "5x" as 5.
std::string checkPassCount(const std::string& text) {
    const std::string refusal =
        "'" + text + "' is not a pass count: give a whole number from 1 to 35";
    if (text.empty() || text.size() > 3) return refusal;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return refusal;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= kMinPasses && value <= kMaxPasses ? std::string() : refusal;
}

std::string checkPhase(const std::string& text) {
    if (text == "first" || text == "remaining" || text == "both") return std::string();
    return "'" + text + "' is not a phase: give first, remaining or both";
}

const char kFooter[] =
    "Phases: 'first' writes the first pass of the plan and keeps the file; 'remaining' writes\n"
    "the other passes and deletes the file; 'both' does the two, one after the other.\n"
    "\n"
    "Output: one line per file and phase on standard output,\n"
    "  FILE<tab>PHASE<tab>PASSES<tab>RESULT\n"
    "with --verify followed by <tab>verified or <tab>verify-failed; each error on standard\n"
    "error, with the text the module reported. When the first phase of a file fails (or fails\n"
    "verification), its remaining phase is skipped; the other files are still shredded.\n"
    "\n"
    "Before anything is written, each file is checked for reasons why overwriting it in place\n"
    "may not reach its old data (other hard links, a symbolic link, copy-on-write, "
    "log-structured,\n"
    "overlay, network or memory file systems, shared or inline extents, solid-state, mapped or\n"
    "loop devices, holes); each is a warning on standard error. --dry-run shows them with each\n"
    "file's size, the bytes to write and an estimate of the time, and touches nothing.\n"
    "\n"
    "Receipts (--report): JSON Lines, one per pass, per file and phase, and a closing summary;\n"
    "--check-report RECEIPT... reads receipts back (the first phase's and the resume's together).\n"
    "Journal: '--phase first --journal J FILE...' records each file whose first phase is done;\n"
    "'--resume J' later writes the remaining passes of every file in J that is still the same\n"
    "file (same device, inode and size), and skips any other.\n"
    "\n"
    "Exit status: 0 when every phase of every file succeeded, 1 when any failed, 2 for a\n"
    "usage error (nothing is touched then), 3 when --dry-run raised a warning or --strict "
    "refused.\n"
    "--check-report: 0 when every file named was shredded with every pass, else 1.\n"
    "\n"
    "Environment: ZOR_TRACE_LEVEL sets the trace level when --trace is not given (the module\n"
    "traces at level 3); ZOR_LOG_FILE names the file that trace lines and reports are\n"
    "appended to (standard error when unset).";

// Why the options given do not go together, or "".
std::string checkCombination(const CLI::App& app, const Options& options) {
    auto given = [&](const char* name) { return app.count(name) > 0; };
    if (options.checkReport) {
        for (const char* name : {"--passes", "--phase", "--trace", "--verify", "--report",
                                 "--dry-run", "--strict", "--journal", "--resume"})
            if (given(name)) return std::string("--check-report does not go with ") + name;
        return "";
    }
    if (!options.resume.empty()) {
        for (const char* name :
             {"--passes", "--phase", "--journal", "--dry-run", "--files-from", "--files0-from"})
            if (given(name)) return std::string("--resume does not go with ") + name;
        if (!options.files.empty()) return "--resume takes the files from its journal, not FILE";
    }
    if (!options.journal.empty() && options.phase != "first")
        return "--journal goes with --phase first (finish the files with --resume)";
    if (options.dryRun && (!options.report.empty() || !options.journal.empty()))
        return "--dry-run writes no receipt and no journal";
    return "";
}

// False when qxshred ends at once with `exitStatus`: help, version or a usage error.
bool parseOptions(int argc, char** argv, Options& options, int& exitStatus) {
    CLI::App app{
        "Shreds each FILE in place with qx.core: it is overwritten pass after pass, "
        "then deleted.",
        "qxshred"};
    app.set_version_flag("--version", std::string("qxshred ") + QX_VERSION);
    app.footer(kFooter);
    app.add_option("-n,--passes", options.passes, "Number of passes, 1 to 35 (default 35)")
        ->type_name("N")
        ->check(CLI::Validator(checkPassCount, "", "pass count"));
    app.add_option("--phase", options.phase, "first, remaining or both (default both)")
        ->type_name("PHASE")
        ->check(CLI::Validator(checkPhase, "", "phase"));
    app.add_flag("--trace", options.trace, "Trace the module at level 3");
    app.add_flag("--verify", options.verify,
                 "Read every pass back through a test window and compare it with what the "
                 "pass wrote");
    app.add_flag("-q,--quiet", options.quiet, "No result lines and no progress; errors only");
    app.add_option("--report", options.report, "Append an erasure receipt to FILE (JSON Lines)")
        ->type_name("FILE");
    app.add_flag("--check-report", options.checkReport,
                 "Check the receipts given as FILE instead of shredding");
    app.add_flag("--dry-run", options.dryRun,
                 "Show what shredding would write and every warning; touch nothing");
    app.add_flag("--strict", options.strict, "Refuse to shred anything when there is a warning");
    app.add_option("--journal", options.journal,
                   "With --phase first: record each file in journal J for --resume")
        ->type_name("J");
    app.add_option("--resume", options.resume,
                   "Write the remaining passes of the files in journal J")
        ->type_name("J");
    app.add_option("--files-from", options.filesFrom,
                   "Also shred the files listed in LIST, one a line ('-': standard input)")
        ->type_name("LIST");
    app.add_option(
           "--files0-from", options.files0From,
           "Also shred the files listed in LIST, each ended by a NUL byte ('-': standard input)")
        ->type_name("LIST");
    app.add_option("FILE", options.files, "Files to shred")->type_name("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            exitStatus = app.exit(error);  // help or version, on standard output
            return false;
        }
        std::fprintf(stderr, "qxshred: %s\nRun 'qxshred --help' for the options.\n", error.what());
        exitStatus = kExitUsage;
        return false;
    }
    std::string refusal = checkCombination(app, options);
    for (const std::string& list : options.filesFrom)
        if (refusal.empty() && !readFileList(list, '\n', options.files, refusal))
            refusal = list + ": " + refusal;
    for (const std::string& list : options.files0From)
        if (refusal.empty() && !readFileList(list, '\0', options.files, refusal))
            refusal = list + ": " + refusal;
    if (refusal.empty() && options.files.empty() && options.resume.empty())
        refusal = "no FILE given";
    if (!refusal.empty()) {
        std::fprintf(stderr, "qxshred: %s\nRun 'qxshred --help' for the options.\n",
                     refusal.c_str());
        exitStatus = kExitUsage;
        return false;
    }
    return true;
}

const char* resultText(kivo_result result) {
    const char* text = kivo_toString::enumToString(result);
    return text != nullptr ? text : "unknown result";
}

// Shows what the module reported since the last call, naming what it was doing.
std::vector<ModuleReport> showReports(Console& console, ReportRouter& router,
                                      const std::string& where) {
    std::vector<ModuleReport> shown;
    for (const Report& report : router.takeReports()) {
        console.message(where + ": " + report.text + " (report " + std::to_string(report.code) +
                        ")");
        shown.push_back(ModuleReport{report.code, report.text});
    }
    return shown;
}

// Passes that a phase writes when it succeeds: the first of the plan, or all the others.
unsigned passesOfPhase(unsigned passes, QXPassIndex phase) {
    return phase == QXPASS_FIRST ? 1 : passes - 1;
}

// Everything one run works with beside the module.
struct Run {
    const Options& options;
    Console& console;
    ReportRouter& router;
    PassVerifier* verifier;  // null without --verify and --report
    RunRecorder& recorder;
    const Preflight& preflight;
    JournalFile* journal;  // null without --journal
};

// Records a file whose first phase is done in the journal of --journal.
bool journalFirstPhase(const Run& run, const std::string& path, unsigned passes) {
    std::string error;
    const std::optional<FileIdentity> identity = identifyFile(path, &error);
    JournalEntry entry{absolutePath(path), identity.value_or(FileIdentity{}), passes,
                       utcTimestamp()};
    if (identity && run.journal->record(entry, error)) return true;
    run.console.message(printablePath(path) + ": not recorded in the journal " +
                        printablePath(run.journal->path()) + ": " + error);
    return false;
}

// The given phases of one file, in order; false when one of them failed.
bool shredOne(kivo_main& module, const Run& run, const std::vector<Phase>& phases, unsigned passes,
              std::size_t index, std::size_t count, const std::string& path) {
    const std::string shownPath = printablePath(path);
    const auto started = std::chrono::steady_clock::now();
    const auto warned = run.preflight.warnings.find(path);
    const std::vector<std::string> warnings =
        warned != run.preflight.warnings.end() ? warned->second : std::vector<std::string>();
    run.recorder.beginFile(path);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Phase& phase = phases[i];
        const std::string phaseName = std::string(phase.name) + " phase";
        const std::string where = shownPath + ", " + phaseName;
        run.console.setProgress(index, count, path, phaseName, started);
        run.recorder.beginPhase(phase.name);
        if (run.verifier != nullptr)
            run.verifier->beginPhase(ProgressPlace{index, count, path, phaseName, started},
                                     passesOfPhase(passes, phase.index));

        const kivo_result result = module.shredFile(path.c_str(), passes, phase.index);

        const bool succeeded = result == KIVO_RESULT_OK;
        PhaseCheck check;
        if (run.verifier != nullptr) check = run.verifier->endPhase();
        const bool verified = !run.options.verify || check.passed(succeeded);
        if (!run.options.quiet) {
            std::string line = shownPath + "\t" + phase.name + "\t" + std::to_string(passes) +
                               "\t" + resultText(result);
            if (run.options.verify) line += verified ? "\tverified" : "\tverify-failed";
            run.console.result(line);
        }
        const std::vector<ModuleReport> reports = showReports(run.console, run.router, where);
        for (const std::string& problem : check.problems)
            run.console.message(where + ": " + problem);
        if (run.options.verify && succeeded && check.received != check.expected)
            run.console.message(where + ": " + std::to_string(check.received) + " of " +
                                std::to_string(check.expected) + " passes were read back");
        run.recorder.endPhase(succeeded, resultText(result), reports, warnings,
                              passesOfPhase(passes, phase.index));

        if (!succeeded || !verified) {
            std::string failure = shownPath + ": " + phaseName +
                                  (succeeded ? std::string(" failed verification")
                                             : std::string(" failed (") + resultText(result) + ")");
            if (i + 1 < phases.size()) failure += "; its remaining phase is skipped";
            run.console.message(failure);
            return false;
        }
        if (phase.index == QXPASS_FIRST && run.journal != nullptr &&
            !journalFirstPhase(run, path, passes))
            return false;
    }
    return true;
}

// --resume: the remaining passes of every file in the journal that is still the same file.
bool resumeAll(kivo_main& module, const Run& run, JournalFile& journal) {
    const std::vector<JournalEntry> entries = journal.entries();
    bool allShredded = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry& entry = entries[i];
        const std::optional<FileIdentity> now = identifyFile(entry.path);
        const ResumeCheck check = checkForResume(entry, now);
        std::string error;
        if (check == ResumeCheck::Same) {
            if (shredOne(module, run, {kRemainingPhase}, entry.passCount, i + 1, entries.size(),
                         entry.path)) {
                if (journal.remove(entry.path, error)) continue;
                run.console.message(printablePath(entry.path) +
                                    ": shredded, but still in the journal: " + error);
            }
            allShredded = false;
            continue;
        }
        allShredded = false;
        std::string message =
            printablePath(entry.path) + ": not resumed: it " + resumeRefusal(check, entry, now);
        // Nothing is left under that name to finish; a file that took the name stays listed
        // until the user decides about it.
        if (check == ResumeCheck::Gone)
            message += journal.remove(entry.path, error) ? "; removed from the journal"
                                                         : "; still in the journal: " + error;
        run.console.message(message);
        run.recorder.skipFile(entry.path, kRemainingPhase.name, {});
    }
    return allShredded;
}

// --check-report: every receipt read back as one account.
int checkReports(const std::vector<std::string>& paths) {
    std::vector<std::vector<std::string>> receipts;
    for (const std::string& path : paths) {
        std::string text;
        std::string error;
        if (!readWholeFile(path, text, error)) {
            std::fprintf(stderr, "qxshred: %s: %s\n", printablePath(path).c_str(), error.c_str());
            return kExitFailed;
        }
        receipts.push_back(receiptLines(text));
    }
    const ReceiptCheck check = checkReceipts(receipts);
    Console console(false);
    for (const std::string& line : check.shredded) console.result(line);
    for (const std::string& problem : check.problems) console.message(problem);
    if (check.shredded.empty() && check.problems.empty())
        console.message("the receipt names no file");
    console.result(check.passed() ? "every file was shredded with every pass"
                                  : "not every file was shredded with every pass");
    return check.passed() ? kExitOk : kExitFailed;
}

int run(const Options& options) {
    if (options.checkReport) return checkReports(options.files);
    Console console(!options.quiet && !options.dryRun);

    JournalFile journal;
    const std::string journalPath = !options.resume.empty() ? options.resume : options.journal;
    std::vector<std::string> files = options.files;
    std::string error;
    if (!journalPath.empty()) {
        if (!journal.open(journalPath, options.resume.empty(), error)) {
            console.message(printablePath(journalPath) + ": " + error + "; no file was touched");
            return kExitFailed;
        }
        for (const JournalEntry& entry : journal.entries())
            if (!options.resume.empty()) files.push_back(entry.path);
    }

    unsigned passesToWrite = 0;
    for (const Phase& phase : phasesOf(options.resume.empty() ? options.phase : "remaining"))
        passesToWrite += passesOfPhase(options.passes, phase.index);
    const Preflight preflight = checkBeforeShredding(console, files, passesToWrite, options.dryRun);
    if (options.dryRun)
        return preflight.unusable > 0 ? kExitFailed : preflight.warned > 0 ? kExitWarned : kExitOk;
    if (options.strict && preflight.warned > 0) {
        console.message("--strict: " + std::to_string(preflight.warned) +
                        (preflight.warned == 1 ? " file has" : " files have") +
                        " warnings; no file was touched");
        return kExitWarned;
    }

    RunRecorder recorder(std::string("qxshred ") + QX_VERSION);
    if (!options.report.empty() && !recorder.openReceipt(options.report, error)) {
        console.message("--report: " + printablePath(options.report) + ": " + error +
                        "; no file was touched");
        return kExitFailed;
    }
    ReportRouter router(console);
    if (options.trace) zor_set_trace_level(kModuleTraceLevel);
    router.install();

    // The window must exist before start(), which looks for it once.
    std::unique_ptr<PassVerifier> verifier;
    if (options.verify || !options.report.empty()) {
        recorder.watchPasses();
        verifier = std::make_unique<PassVerifier>(
            console, options.verify,
            [&recorder](const kivo_tester::PassRecord& record, std::optional<bool> verified,
                        double seconds) {
                recorder.pass(PassSeen{record.passCount, record.passIndex,
                                       kivo_tester::patternHead(record.patternLine),
                                       record.fileSize, verified, seconds});
            });
        if (!verifier->start(error)) {
            console.message(std::string(options.verify ? "--verify: " : "--report: ") + error +
                            "; no file was touched");
            return kExitFailed;
        }
    }
    kivo_main& module = kivo_main::getUniqueInstance();
    showReports(console, router, "module start-up");
    module.start();
    showReports(console, router, "module start");

    const Run run{options,
                  console,
                  router,
                  verifier.get(),
                  recorder,
                  preflight,
                  options.journal.empty() ? nullptr : &journal};
    bool allShredded = true;
    if (!options.resume.empty()) {
        allShredded = resumeAll(module, run, journal);
    } else {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!shredOne(module, run, phasesOf(options.phase), options.passes, i + 1, files.size(),
                          files[i]))
                allShredded = false;
    }
    console.clearProgress();

    module.stop();
    kivo_main::deleteUniqueInstance();
    showReports(console, router, "module shut-down");
    if (verifier != nullptr) verifier->stop();
    router.uninstall();

    const RunTally tally = recorder.finish();
    if (console.showsProgress()) console.rawError(summaryLine(tally) + "\n");
    if (!recorder.receiptError().empty()) {
        console.message("--report: the receipt " + printablePath(options.report) +
                        " is incomplete: " + recorder.receiptError());
        return kExitFailed;
    }
    return allShredded ? kExitOk : kExitFailed;
}

}  // namespace
}  // namespace qxshred

int main(int argc, char** argv) {
    try {
        qxshred::Options options;
        int exitStatus = qxshred::kExitOk;
        if (!qxshred::parseOptions(argc, argv, options, exitStatus)) return exitStatus;
        return qxshred::run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qxshred: %s\n", error.what());
        return qxshred::kExitFailed;
    }
}
