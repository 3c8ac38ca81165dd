// What the tests that run qxshred as a child share: the environment it runs in, and a test window
// of the test's own that holds the module at a pass record of its choosing.
#ifndef QX_TESTS_TOOLS_QXSHRED_CHILD_H
#define QX_TESTS_TOOLS_QXSHRED_CHILD_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "child_process.h"
#include "tester_window.h"

namespace qxtest {

// The sector size the stand-in reports for every disk, so that runs do not depend on the machine.
constexpr char kQxshredSectorPlan[] = "GetDiskFreeSpace:1:0:512";

// No trace and no log file of the test's own, the sector plan, and `windowFolder` as the place
// where windows are looked for (one with no window keeps the module's autotest off); `more`
// after them, so that it can change any.
inline EnvList qxshredEnvironment(const std::string& windowFolder, const EnvList& more = {}) {
    EnvList env = {{"ZOR_TRACE_LEVEL", std::nullopt},
                   {"ZOR_LOG_FILE", std::nullopt},
                   {"QX_FAULTS", std::string(kQxshredSectorPlan)},
                   {"QX_WINDOW_DIR", windowFolder}};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Long enough for a child under the sanitizers or Wine on a busy machine.
constexpr int kHoldPatienceMs = 30000;

// A test window that receives the module's records (qxshred --test-window finds it) and holds
// the module at the first record `holdAt` picks: the module waits for the window's answer until
// release(), or until the patience runs out.
class PassHold {
  public:
    using Pick = std::function<bool(const kivo_tester::PassRecord&)>;

    explicit PassHold(Pick holdAt)
        : m_holdAt(std::move(holdAt)),
          m_window(kivo_tester::TesterWindow::Options{},
                   [this](const kivo_tester::PassReport& report) { onRecord(report); }) {}
    // The window's own destructor, which runs first, waits for its thread.
    ~PassHold() {
        release();
        m_window.stop();
    }
    PassHold(const PassHold&) = delete;
    PassHold& operator=(const PassHold&) = delete;

    bool start() { return m_window.start(); }
    // Whether the module came to the record picked within the patience.
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kHoldPatienceMs),
                                  [this] { return m_held; });
    }
    bool held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    void onRecord(const kivo_tester::PassReport& report) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held || !m_holdAt(report.record)) return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(kHoldPatienceMs),
                           [this] { return m_released; });
    }

    Pick m_holdAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    kivo_tester::TesterWindow m_window;
};

}  // namespace qxtest

#endif  // QX_TESTS_TOOLS_QXSHRED_CHILD_H
