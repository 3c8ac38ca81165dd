// What both command-line programs (kivo_tester and qxshred) do about the process they run in:
// standard descriptors that are closed at start, a reader that goes away, and the stop signals.
#ifndef QX_TOOLS_COMMON_TOOL_PROCESS_H
#define QX_TOOLS_COMMON_TOOL_PROCESS_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace qxtool {

// Opens the null device on each of standard input, output and error that is closed, so that no
// file opened later becomes one of them (and gets our messages written into it). Call first in
// main. False when it cannot: the program must then end without opening anything.
bool openNullOnClosedStandardDescriptors();

// A write to a pipe whose reader has gone then fails (EPIPE) instead of ending the process in
// the middle of its work. Nothing to do on Windows.
void ignoreBrokenPipe();

// The two ways of being asked to stop. The values are the POSIX signal numbers, which give the
// exit status 128 + number.
enum class StopSignal { Interrupt = 2, Terminate = 15 };

inline int exitStatusFor(StopSignal signal) { return 128 + static_cast<int>(signal); }
// "SIGINT" or "SIGTERM"; on Windows "Ctrl+C" or "Ctrl+Break (or the console's closing)".
const char* nameOf(StopSignal signal);

// Writes `text` to standard error with one system call and no lock, so that it can be said from
// any thread right before _exit.
void writeToStandardError(const std::string& text);

// Takes SIGINT and SIGTERM on a thread of its own and calls `onStop` there for each one, outside
// any signal handler, so that the handler may take locks. On Windows, Ctrl+C counts as SIGINT and
// Ctrl+Break, closing the console, log-off and shut-down as SIGTERM.
//
// On POSIX systems it must be made before any other thread of the process: the signals are
// blocked in the thread that makes it, and every thread made later inherits that.
class StopSignals {
  public:
    using Handler = std::function<void(StopSignal)>;
    explicit StopSignals(Handler onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    Handler m_onStop;
#if !defined(_WIN32)
    sigset_t m_signals;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
#endif
};

}  // namespace qxtool

#endif  // QX_TOOLS_COMMON_TOOL_PROCESS_H
