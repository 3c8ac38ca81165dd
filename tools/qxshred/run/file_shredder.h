// The shredding of one file, phase by phase, as a host drives the module: the same in a run of
// one file at a time and in each worker process of --jobs, which differ only in the RunOwner
// that keeps the journal and the names.
#ifndef QX_TOOLS_QXSHRED_FILE_SHREDDER_H
#define QX_TOOLS_QXSHRED_FILE_SHREDDER_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "file_guard.h"
#include "interruption.h"
#include "kivo_main.h"
#include "pass_verifier.h"
#include "preflight.h"
#include "run.h"
#include "run_owner.h"
#include "run_policy.h"
#include "run_record.h"
#include "trace_sink.h"

namespace qxshred {

struct Phase {
    QXPassIndex index;
    const char* name;
};

extern const Phase kFirstPhase;
extern const Phase kRemainingPhase;

// The phases of --phase: "first", "remaining" or "both".
std::vector<Phase> phasesOf(const std::string& phase);
// Passes that a phase writes when it succeeds: the first of the plan, or all the others.
unsigned passesOfPhase(unsigned passes, QXPassIndex phase);

// What the module's records tell of the phase under way; the window's thread tells it while the
// main thread waits in the module.
class PhaseWatch {
  public:
    // A phase of `passes` passes begins; with `release`, the guard lets go of the file as the
    // last pass's record arrives, before the module deletes it.
    void begin(FileGuard* guard, unsigned passes, bool release);
    void pass(std::uint64_t size);
    // The largest size a pass of the phase covered, by the records; nullopt without one.
    std::optional<std::uint64_t> end();

  private:
    std::mutex m_mutex;
    FileGuard* m_guard = nullptr;
    unsigned m_passes = 0;
    unsigned m_seen = 0;
    std::optional<std::uint64_t> m_covered;
};

// Everything the shredding of a file works with.
struct FileRun {
    RunPolicy policy;  // for this file: a resumed one has its entry's passes and phase
    Console& console;
    TraceSink& traceSink;
    PassVerifier* verifier;  // null when the module's records are not watched
    PhaseWatch& watch;
    kivo_main& module;
    RunRecorder& recorder;
    RunOwner& owner;
    Interruption* interruption;  // null in a worker: the main process tells the signals
};

// Shows what the module reported since the last call, naming what it was doing.
std::vector<ModuleReport> showModuleReports(Console& console, TraceSink& traceSink,
                                            const std::string& where);

// Every phase of one file (the `index`th of `count`), in order, for the file of `checked`
// alone; false when one of them failed or the file was refused.
bool shredOne(const FileRun& run, std::size_t index, std::size_t count, const Target& target,
              const CheckedFile& checked);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_SHREDDER_H
