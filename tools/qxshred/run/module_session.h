// The module as a host holds it for a run of files, in this process or in a worker: the trace
// sink, the run's own place for its test window and the window (which must exist before the
// module's start() looks for it), then getUniqueInstance and start; stop and
// deleteUniqueInstance at the end.
#ifndef QX_TOOLS_QXSHRED_MODULE_SESSION_H
#define QX_TOOLS_QXSHRED_MODULE_SESSION_H

#include <memory>
#include <optional>

#include "channel.h"
#include "console.h"
#include "file_shredder.h"
#include "pass_verifier.h"
#include "run_policy.h"
#include "run_record.h"
#include "trace_sink.h"

namespace qxshred {

class ModuleSession {
  public:
    ModuleSession(const RunPolicy& policy, Console& console, RunRecorder& recorder)
        : m_policy(policy), m_console(console), m_recorder(recorder), m_traceSink(console) {}
    ~ModuleSession() { end(); }
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // Everything up to the module's start(); an exit status when the run cannot go on (said,
    // "no file was touched"). A second stop signal to `interruption` removes the window's place.
    std::optional<int> begin(Interruption* interruption);
    // Stops the module and lets go of the rest; once.
    void end();

    // What a file's shredding works with; valid between begin and end.
    FileRun fileRun(const RunPolicy& policy, RunOwner& owner, Interruption* interruption);

  private:
    std::optional<int> startWindow();

    const RunPolicy& m_policy;
    Console& m_console;
    RunRecorder& m_recorder;
    TraceSink m_traceSink;
    TestChannel m_channel;
    PhaseWatch m_watch;
    std::unique_ptr<PassVerifier> m_verifier;
    kivo_main* m_module = nullptr;
    bool m_installed = false;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_MODULE_SESSION_H
