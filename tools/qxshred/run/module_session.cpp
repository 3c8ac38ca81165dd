#include "module_session.h"

#include <string>

#include "exit_status.h"
#include "record_decoder.h"
#include "user_options.h"
#include "zor.h"

namespace qxshred {

namespace {

// The level at which the module makes its trace lines.
constexpr int kModuleTraceLevel = 3;

}  // namespace

std::optional<int> ModuleSession::begin(Interruption* interruption) {
    if (m_policy.trace) zor_set_trace_level(kModuleTraceLevel);
    m_traceSink.install();
    m_installed = true;
    std::string error;
    // Before any window is looked for, and gone before the run ends.
    if (!m_channel.open(m_policy.testWindow, error)) {
        m_console.message(error + "; no file was touched");
        return kExitFailed;
    }
    if (interruption != nullptr) interruption->atStopAtOnce(closeTestChannels);
    if (const std::optional<int> status = startWindow()) return status;
    m_module = &kivo_main::getUniqueInstance();
    showModuleReports(m_console, m_traceSink, "module start-up");
    m_module->start();
    showModuleReports(m_console, m_traceSink, "module start");
    return std::nullopt;
}

void ModuleSession::end() {
    if (m_module != nullptr) {
        m_module->stop();
        kivo_main::deleteUniqueInstance();
        m_module = nullptr;
        showModuleReports(m_console, m_traceSink, "module shut-down");
    }
    if (m_verifier != nullptr) m_verifier->stop();
    m_verifier.reset();
    m_channel.close();
    if (m_installed) m_traceSink.uninstall();
    m_installed = false;
}

FileRun ModuleSession::fileRun(const RunPolicy& policy, RunOwner& owner,
                               Interruption* interruption) {
    return FileRun{policy,    m_console,  m_traceSink, m_verifier.get(), m_watch,
                   *m_module, m_recorder, owner,       interruption};
}

// --verify and --report: qxshred's own test window. A receipt takes its passes from the records
// the module sends it.
std::optional<int> ModuleSession::startWindow() {
    // Its records also give the progress line each pass. The window is the run's own (its private
    // channel), so every run starts it, but for a run whose records go to the user's own window.
    const bool needed = m_policy.verify || m_policy.receipt;
    if (!needed && m_policy.testWindow) return std::nullopt;
    Console& console = m_console;
    RunRecorder& recorder = m_recorder;
    PhaseWatch& watch = m_watch;
    m_verifier = std::make_unique<PassVerifier>(
        console, m_policy.verify,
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
    if (m_verifier->start(error, m_channel.windowThreadSetUp())) {
        m_recorder.watchPasses();
        return std::nullopt;
    }
    // Where no window can be made at all (a Wine without a display), a run that needs no records
    // goes on without them: its passes are counted when their phase ends. Another window of the
    // title in the way is another matter: the module would send it every file's records.
    const bool titleTaken = m_verifier->titleTaken();
    m_verifier.reset();
    if (!needed && !titleTaken) return std::nullopt;
    const char* option = m_policy.verify ? "--verify: " : m_policy.receipt ? "--report: " : "";
    m_console.message(option + error + "; no file was touched");
    return kExitFailed;
}

}  // namespace qxshred
