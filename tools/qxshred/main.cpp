// qxshred: shreds files from the command line through qx.core, driving the library exactly as a
// host does (getUniqueInstance, start, shredFile for each file and phase, stop,
// deleteUniqueInstance).
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "error_text.h"
#include "interruption.h"
#include "kivo_main.h"
#include "options.h"
#include "pass_verifier.h"
#include "report_router.h"
#include "tool_process.h"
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

// Everything one run works with.
struct Run {
    const Options& options;
    Console& console;
    ReportRouter& router;
    PassVerifier* verifier;  // null without --verify
    kivo_main& module;
};

// Shows what the module reported since the last call, naming what it was doing.
void showReports(Console& console, ReportRouter& router, const std::string& where) {
    for (const Report& report : router.takeReports())
        console.message(where + ": " + describeReport(report.code, report.text));
}

// Passes that a phase writes when it succeeds: the first of the plan, or all the others.
unsigned passesOfPhase(unsigned passes, QXPassIndex phase) {
    return phase == QXPASS_FIRST ? 1 : passes - 1;
}

struct PhaseOutcome {
    kivo_result result;
    bool verified;  // also true without --verify

    bool succeeded() const { return result == KIVO_RESULT_OK && verified; }
    std::string failure() const {
        return result == KIVO_RESULT_OK ? std::string("failed verification")
                                        : std::string("failed (") + resultText(result) + ")";
    }
};

// One phase of one file, with its result line and what the module reported about it.
PhaseOutcome shredPhase(const Run& run, const Phase& phase, const ProgressPlace& place,
                        const std::string& shownPath) {
    const std::string where = shownPath + ", " + place.phase;
    run.console.setProgress(place.index, place.count, place.path, place.phase, place.since);
    if (run.verifier != nullptr)
        run.verifier->beginPhase(place, passesOfPhase(run.options.passes, phase.index));

    const kivo_result result =
        run.module.shredFile(place.path.c_str(), run.options.passes, phase.index);

    const bool succeeded = result == KIVO_RESULT_OK;
    PhaseCheck check;
    if (run.verifier != nullptr) check = run.verifier->endPhase();
    const bool verified = run.verifier == nullptr || check.passed(succeeded);
    if (!run.options.quiet) {
        std::string line = shownPath + "\t" + phase.name + "\t" +
                           std::to_string(run.options.passes) + "\t" + resultText(result);
        if (run.verifier != nullptr) line += verified ? "\tverified" : "\tverify-failed";
        run.console.result(line);
    }
    showReports(run.console, run.router, where);
    const std::string problemPrefix = where + ": ";
    for (const std::string& problem : check.problems) run.console.message(problemPrefix + problem);
    if (run.verifier != nullptr && succeeded && check.received != check.expected)
        run.console.message(where + ": " + std::to_string(check.received) + " of " +
                            std::to_string(check.expected) + " passes were read back");
    if (!succeeded) {
        const std::string hint = driveHint(place.path);
        if (!hint.empty()) run.console.message(shownPath + ": " + hint);
    }
    return PhaseOutcome{result, verified};
}

// Every phase of one file, in order; false when one of them failed.
bool shredOne(const Run& run, std::size_t index, std::size_t count, const std::string& path) {
    const std::vector<Phase> phases = phasesOf(run.options.phase);
    const std::string shownPath = printablePath(path);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const std::string phaseName = std::string(phases[i].name) + " phase";
        const PhaseOutcome outcome = shredPhase(
            run, phases[i], ProgressPlace{index, count, path, phaseName, started}, shownPath);
        if (outcome.succeeded()) continue;
        std::string failure = shownPath;
        failure.append(": ").append(phaseName).append(" ").append(outcome.failure());
        if (i + 1 < phases.size()) failure += "; its remaining phase is skipped";
        run.console.message(failure);
        return false;
    }
    return true;
}

enum class FileOutcome { Shredded, Failed, Untouched };

// After a stop signal: what became of each file, one line each.
void showOutcomes(Console& console, qxtool::StopSignal signal,
                  const std::vector<std::string>& files, const std::vector<FileOutcome>& outcomes) {
    console.message(std::string("stopped by ") + qxtool::nameOf(signal) + ":");
    static const char* const kWords[] = {"shredded", "failed (see above)", "left untouched"};
    for (std::size_t i = 0; i < files.size(); ++i)
        console.message(std::string(kWords[static_cast<int>(outcomes[i])]) + ": " +
                        printablePath(files[i]));
}

int shredAll(const Options& options) {
    Console console(!options.quiet);
    Interruption interruption(console.showsProgress());  // before any other thread is made
    ReportRouter router(console);
    if (options.trace) zor_set_trace_level(kModuleTraceLevel);
    router.install();

    // The window must exist before start(), which looks for it once.
    std::unique_ptr<PassVerifier> verifier;
    if (options.verify) {
        verifier = std::make_unique<PassVerifier>(console);
        std::string error;
        if (!verifier->start(error)) {
            console.message("--verify: " + error + "; no file was touched");
            return kExitFailed;
        }
    }
    kivo_main& module = kivo_main::getUniqueInstance();
    showReports(console, router, "module start-up");
    module.start();
    showReports(console, router, "module start");

    const Run run{options, console, router, verifier.get(), module};
    std::vector<FileOutcome> outcomes(options.files.size(), FileOutcome::Untouched);
    for (std::size_t i = 0; i < options.files.size() && !interruption.requested(); ++i) {
        interruption.beginFile(printablePath(options.files[i]));
        const bool shredded = shredOne(run, i + 1, options.files.size(), options.files[i]);
        interruption.endFile();
        outcomes[i] = shredded ? FileOutcome::Shredded : FileOutcome::Failed;
    }
    console.clearProgress();

    module.stop();
    kivo_main::deleteUniqueInstance();
    showReports(console, router, "module shut-down");
    if (verifier != nullptr) verifier->stop();
    router.uninstall();

    if (const std::optional<qxtool::StopSignal> signal = interruption.requested()) {
        showOutcomes(console, *signal, options.files, outcomes);
        return qxtool::exitStatusFor(*signal);
    }
    const std::string lost = console.lostOutput();
    if (!lost.empty()) console.message("output was lost (" + lost + ")");
    for (FileOutcome outcome : outcomes)
        if (outcome != FileOutcome::Shredded) return kExitFailed;
    return lost.empty() ? kExitOk : kExitFailed;
}

}  // namespace
}  // namespace qxshred

int main(int argc, char** argv) {
    // Before anything can open a file, which would otherwise become standard output or error.
    if (!qxtool::openNullOnClosedStandardDescriptors()) return qxshred::kExitFailed;
    qxtool::ignoreBrokenPipe();
    try {
        qxshred::Options options;
        int exitStatus = qxshred::kExitOk;
        if (!qxshred::parseOptions(argc, argv, options, exitStatus)) return exitStatus;
        return qxshred::shredAll(options);
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "qxshred: %s\n", error.what());  // the status says it too
        return qxshred::kExitFailed;
    }
}
