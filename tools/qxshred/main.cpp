// qxshred: shreds files from the command line through qx.core, driving the library exactly as a
// host does (getUniqueInstance, start, shredFile for each file and phase, stop,
// deleteUniqueInstance).
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "kivo_main.h"
#include "pass_verifier.h"
#include "report_router.h"
#include "zor.h"

namespace qxshred {
namespace {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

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
    "Exit status: 0 when every phase of every file succeeded, 1 when any failed, 2 for a\n"
    "usage error (nothing is touched then).\n"
    "\n"
    "Environment: ZOR_TRACE_LEVEL sets the trace level when --trace is not given (the module\n"
    "traces at level 3); ZOR_LOG_FILE names the file that trace lines and reports are\n"
    "appended to (standard error when unset).";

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
    if (options.files.empty()) {
        std::fprintf(stderr, "qxshred: no FILE given\nRun 'qxshred --help' for the options.\n");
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
void showReports(Console& console, ReportRouter& router, const std::string& where) {
    for (const Report& report : router.takeReports())
        console.message(where + ": " + report.text + " (report " + std::to_string(report.code) +
                        ")");
}

// Passes that a phase writes when it succeeds: the first of the plan, or all the others.
unsigned passesOfPhase(unsigned passes, QXPassIndex phase) {
    return phase == QXPASS_FIRST ? 1 : passes - 1;
}

// Every phase of one file, in order; false when one of them failed.
// `verifier` is null without --verify.
bool shredOne(kivo_main& module, const Options& options, Console& console, ReportRouter& router,
              PassVerifier* verifier, std::size_t index, std::size_t count,
              const std::string& path) {
    const std::vector<Phase> phases = phasesOf(options.phase);
    const std::string shownPath = printablePath(path);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Phase& phase = phases[i];
        const std::string phaseName = std::string(phase.name) + " phase";
        const std::string where = shownPath + ", " + phaseName;
        console.setProgress(index, count, path, phaseName, started);
        if (verifier != nullptr)
            verifier->beginPhase(ProgressPlace{index, count, path, phaseName, started},
                                 passesOfPhase(options.passes, phase.index));

        const kivo_result result = module.shredFile(path.c_str(), options.passes, phase.index);

        const bool succeeded = result == KIVO_RESULT_OK;
        PhaseCheck check;
        if (verifier != nullptr) check = verifier->endPhase();
        const bool verified = verifier == nullptr || check.passed(succeeded);
        if (!options.quiet) {
            std::string line = shownPath + "\t" + phase.name + "\t" +
                               std::to_string(options.passes) + "\t" + resultText(result);
            if (verifier != nullptr) line += verified ? "\tverified" : "\tverify-failed";
            console.result(line);
        }
        showReports(console, router, where);
        for (const std::string& problem : check.problems) console.message(where + ": " + problem);
        if (verifier != nullptr && succeeded && check.received != check.expected)
            console.message(where + ": " + std::to_string(check.received) + " of " +
                            std::to_string(check.expected) + " passes were read back");

        if (!succeeded || !verified) {
            std::string failure = shownPath + ": " + phaseName +
                                  (succeeded ? std::string(" failed verification")
                                             : std::string(" failed (") + resultText(result) + ")");
            if (i + 1 < phases.size()) failure += "; its remaining phase is skipped";
            console.message(failure);
            return false;
        }
    }
    return true;
}

int run(const Options& options) {
    Console console(!options.quiet);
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

    bool allShredded = true;
    for (std::size_t i = 0; i < options.files.size(); ++i)
        if (!shredOne(module, options, console, router, verifier.get(), i + 1, options.files.size(),
                      options.files[i]))
            allShredded = false;
    console.clearProgress();

    module.stop();
    kivo_main::deleteUniqueInstance();
    showReports(console, router, "module shut-down");
    if (verifier != nullptr) verifier->stop();
    router.uninstall();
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
