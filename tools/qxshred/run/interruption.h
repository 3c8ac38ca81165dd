// What SIGINT and SIGTERM (Ctrl+C) do to a run of qxshred. The module's call for a file cannot be
// cut short, and a file cut off in the middle of a pass is neither intact nor shredded, so the
// first signal only asks the run to stop after the file being shredded. A second one ends the
// process at once, saying which file that leaves partly overwritten.
#ifndef QX_TOOLS_QXSHRED_INTERRUPTION_H
#define QX_TOOLS_QXSHRED_INTERRUPTION_H

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tool_process.h"

namespace qxshred {

class Interruption {
  public:
    // Make it before any other thread (see qxtool::StopSignals). `progressShown`: a progress line
    // may be open on standard error, to be ended before anything is said at once.
    explicit Interruption(bool progressShown);
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // The first stop signal received, if any.
    std::optional<qxtool::StopSignal> requested() const;

    // The file whose shredding runs from now on (as shown to the user), until endFile.
    void beginFile(const std::string& shownPath);
    void endFile();

    // What a second signal does before it ends the process at once (remove what the run made
    // for itself); any thread, before or after signals came.
    void atStopAtOnce(std::function<void()> cleanup);

  private:
    void onSignal(qxtool::StopSignal signal);

    const bool m_progressShown;
    std::atomic<int> m_first{0};  // the first signal's number; 0 before it
    std::mutex m_mutex;
    std::string m_current;  // the file being shredded; "" between files
    std::function<void()> m_cleanup;
    qxtool::StopSignals m_signals;  // last: its thread uses the members above
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_INTERRUPTION_H
