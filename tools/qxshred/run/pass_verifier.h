// --verify and --report: the test window of kivo_tester on a thread of its own. Created before the
// module's start(), it makes the module send it the record of every pass it writes; with
// --verify, each pass of the file being shredded is then read back, while the module waits, and
// compared with the line it wrote; with --report, each record goes to the receipt.
#ifndef QX_TOOLS_QXSHRED_PASS_VERIFIER_H
#define QX_TOOLS_QXSHRED_PASS_VERIFIER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.h"

namespace kivo_tester {
class TesterWindow;
struct PassReport;
struct PassRecord;
}  // namespace kivo_tester

namespace qxshred {

// Where the shredding stands, as the progress line shows it.
struct ProgressPlace {
    std::size_t index = 0;
    std::size_t count = 0;
    std::string path;
    std::string phase;  // "first phase" or "remaining phase"
    std::chrono::steady_clock::time_point since;
    std::string shown;  // the name shown, when it is not `path` (the file was renamed)
    // The passes of the file, counted over both phases: this phase's first and their number.
    unsigned firstPass = 1;
    unsigned filePasses = 0;  // 0: passes are counted within the phase
};

struct PhaseCheck {
    unsigned expected = 0;              // passes the phase writes when it succeeds
    unsigned received = 0;              // passes of this file that were taken
    std::vector<std::string> problems;  // one line for each pass that did not match
    // One line for each record that the phase's plan does not expect (another file's, a pass
    // beyond the plan or out of its order, one from another sender than the module): none of
    // them is counted or reported, and each fails the phase, read back or not.
    std::vector<std::string> unexpected;

    // Right when every pass read back matched and, for a phase that succeeded, every pass came.
    bool passed(bool phaseSucceeded) const {
        return problems.empty() && unexpected.empty() && (!phaseSucceeded || received == expected);
    }
};

// One pass of the file being shredded, as the module sent it: `verified` is nullopt when the
// pass was not read back, `readFrom` then "" and else "disk" or "cache" (where the read-back
// took the bytes from), and `seconds` the time since the phase began or the previous pass.
using PassListener =
    std::function<void(const kivo_tester::PassRecord& record, std::optional<bool> verified,
                       const std::string& readFrom, double seconds)>;

class PassVerifier {
  public:
    // Reads every pass back when `readBack`; tells `listener` (when set) of every pass, on the
    // window's thread while the module waits.
    PassVerifier(Console& console, bool readBack, PassListener listener = {});
    // Ends the window if stop() was not called.
    ~PassVerifier();
    PassVerifier(const PassVerifier&) = delete;
    PassVerifier& operator=(const PassVerifier&) = delete;

    // Creates the window on its thread. False, with the reason in `error`, when it cannot be
    // made, for instance because another window of that title is open. `setUp` runs on the
    // window's thread before it makes the window. Call it on the thread that calls the module:
    // the window takes records from that thread only.
    bool start(std::string& error, std::function<bool()> setUp = {});
    // After a start() that failed: whether another window of the title was in the way, rather
    // than no window could be made.
    bool titleTaken() const { return m_titleTaken; }
    // The phase about to be shredded with `passCount` passes, which writes the plan's
    // `positions`, in that order.
    void beginPhase(const ProgressPlace& place, unsigned passCount,
                    const std::vector<unsigned>& positions);
    // What arrived for the phase since beginPhase.
    PhaseCheck endPhase();
    void stop();

  private:
    void onPass(const kivo_tester::PassReport& report);
    // Why the phase's plan does not expect `record`, or "" when it is the pass that comes next.
    std::string unexpectedLocked(const kivo_tester::PassRecord& record) const;
    // "pass <pass of the file>/<its passes><doing>" on the progress line.
    void showPassLocked(unsigned pass, const char* doing);

    Console& m_console;
    const bool m_readBack;
    const PassListener m_listener;
    std::chrono::steady_clock::time_point m_passStarted;
    std::unique_ptr<kivo_tester::TesterWindow> m_window;
    bool m_titleTaken = false;
    std::mutex m_mutex;  // the window's thread reports while the main thread waits in the module
    bool m_inPhase = false;
    ProgressPlace m_place;
    unsigned m_passCount = 0;
    std::vector<unsigned> m_positions;
    PhaseCheck m_check;
    std::vector<std::string> m_betweenPhases;  // refused since the last phase ended
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_PASS_VERIFIER_H
