// qxshred: shreds files from the command line through qx.core, driving the library exactly as a
// host does (getUniqueInstance, start, shredFile for each file and phase, stop,
// deleteUniqueInstance).
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "certificate.h"
#include "finish_run.h"
#include "interruption.h"
#include "options.h"
#include "prepare_run.h"
#include "qxshred_main.h"
#include "receipt_check.h"
#include "run.h"
#include "signing.h"
#include "tool_command_line.h"
#include "worker.h"

namespace qxshred {
namespace {

// One run, whatever --jobs says: prepared, its files shredded here or by workers, finished.
int shredAll(const Options& options) {
    if (!options.keygen.empty()) return keygenCommand(options.keygen);
    if (options.checkReport) return checkReportsCommand(options.files, options.strict, options.key);
    if (options.certificate)
        return certificateCommand(options.files, options.output, options.strict, options.key,
                                  {options.organisation, options.location, options.performedBy});
    ProgressChoice progress;
    progress.wanted = !options.quiet && !options.dryRun;
    progress.forced = options.progress;
    progress.lineEvery = std::chrono::milliseconds(options.progressMilliseconds);
    Console console(progress);
    Interruption interruption(console.redrawsInPlace());  // before any other thread is made
    RunRecorder recorder(std::string("qxshred ") + QX_VERSION);
    JournalFile journal;
    FolderWalk walk;
    PreparedRun run(options, console, interruption, recorder, journal, walk);
    if (const std::optional<int> status = prepareRun(run)) return *status;
    const std::unique_ptr<Shredder> shredder =
        options.jobs > 1 ? makeWorkerShredder() : makeSerialShredder();
    const Shredding shredding = shredder->shredFiles(run);
    if (shredding.status) return *shredding.status;
    return finishRun(run, shredding.outcomes);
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
