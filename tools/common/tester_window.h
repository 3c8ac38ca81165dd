// The test window of qx.core's autotest channel: it receives the record of every pass the module
// writes, decodes it and, on request, reads the file back to check what the pass wrote.
//
// kivo_tester runs it on its main thread; `qxshred --verify` runs it on a thread of its own
// (start/stop/join). The same source builds on Windows (user32) and on Linux over the stand-in.
//
//     kivo_tester::TesterWindow::Options options;
//     options.verify = true;
//     kivo_tester::TesterWindow window(options, [](const kivo_tester::PassReport& report) {
//         // runs on the window's thread while the module waits in SendMessage
//     });
//     if (!window.start()) { /* window.join().createError says why */ }
//     ... shred ...
//     window.stop();
//     kivo_tester::TesterWindow::Summary summary = window.join();
#ifndef QX_TOOLS_COMMON_TESTER_WINDOW_H
#define QX_TOOLS_COMMON_TESTER_WINDOW_H

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "record_decoder.h"

namespace kivo_tester {

// Where a read-back took the file's bytes from: the disk (opened with FILE_FLAG_NO_BUFFERING), or
// the cache, where the file system refused that flag (ramfs, some network and FUSE ones).
enum class ReadFrom { None, Disk, Cache };

// "disk", "cache", or "" for None: as a receipt writes it.
const char* readFromName(ReadFrom from);

// Opens `path` to read it back, sharing read and write with the module's own handle: without
// buffering when the file system allows it, else through the cache after asking it to drop the
// file's pages. INVALID_HANDLE_VALUE, with GetLastError() saying why, when it cannot be opened.
HANDLE openForReadBack(const std::string& path, ReadFrom& from);

struct Verification {
    enum class State {
        NotRequested,
        Match,       // every byte is the line's (byte k*65536+j == line[j]) and the size is right
        Mismatch,    // mismatchOffset holds the first offset where file and expectation differ
        Unreadable,  // the file could not be read; error says why
        // The path fills the record's field, as a longer one that the module cut does: the file
        // it names did not match (or could not be read), and the file shredded is unknown.
        Unverifiable,
    };
    State state = State::NotRequested;
    std::optional<std::uint64_t> mismatchOffset;
    std::string error;
    ReadFrom readFrom = ReadFrom::None;  // set once the file was opened

    // A pass that cannot be verified is no verified pass either.
    bool failed() const {
        return state == State::Mismatch || state == State::Unreadable ||
               state == State::Unverifiable;
    }
};

// Reads the file through openForReadBack and ReadFile, in whole sectors into an aligned buffer,
// and compares it with the line laid over `expectedSize` bytes. A file shorter or longer
// than expected mismatches at the first byte that is missing or too many.
Verification verifyFile(const std::string& path, const std::uint8_t* line,
                        std::uint64_t expectedSize);

struct PassReport {
    PassRecord record;
    Verification verification;  // NotRequested unless Options::verify
};

// The thread that calls the module, the one sender whose records a window may be told to take:
// the module sends each record from that thread, the message's COPYDATASTRUCT on its stack.
struct SenderThread {
    // The calling thread.
    static SenderThread current();
#ifdef _WIN32
    // Windows does not name a message's sender; a message sent from a thread of this process
    // reaches the window with the sender's own addresses, one from another process with a copy
    // that the system made here. So the sender is known by its stack.
    ULONG_PTR stackLow = 0;
    ULONG_PTR stackHigh = 0;
#else
    // The stand-in gives the process from the connection's peer credentials.
    DWORD processId = 0;
    DWORD threadId = 0;
#endif
};

// Whether the WM_COPYDATA being handled on the calling thread, with `data`, came from `thread`.
bool sentBy(const SenderThread& thread, const COPYDATASTRUCT* data);

// A WM_COPYDATA that is not a record, or not from the sender the window takes: it gets the reply
// FALSE and counts for nothing.
struct RejectedMessage {
    std::uint64_t dwData;
    std::uint32_t cbData;
    bool foreign = false;  // from another thread or process than Options::onlyFrom
};

class TesterWindow {
  public:
    struct Options {
        bool verify = false;      // read every file back while its pass waits
        std::uint64_t count = 0;  // end after this many records; 0: no limit
        unsigned timeoutMs = 0;   // end after this long without a record; 0: no limit
        std::string title = kWindowTitle;
        // Fail with ERROR_ALREADY_EXISTS when a window of the title is open already: Windows
        // lets two windows share a title, and a sender would reach either.
        bool alone = false;
        // Runs on the window's thread before it looks for or creates a window (a host puts the
        // thread on its own desktop there); false fails the start with GetLastError().
        std::function<bool()> beforeCreate;
        // Takes records from this thread only; others are rejected as foreign. Unset: from
        // anyone, as kivo_tester does for whichever host tests with it.
        std::optional<SenderThread> onlyFrom;
    };

    enum class End {
        Running,       // not ended yet
        Count,         // Options::count records arrived
        Timeout,       // Options::timeoutMs passed without a record
        Stopped,       // stop(), or the window was closed (WM_CLOSE)
        CreateFailed,  // the window could not be created; createError holds GetLastError()
    };

    struct Summary {
        End end = End::Running;
        std::uint64_t passes = 0;    // records received and reported
        std::uint64_t matched = 0;   // verified and found right
        std::uint64_t failed = 0;    // verified and found wrong or unreadable
        std::uint64_t rejected = 0;  // WM_COPYDATA that were not records or were foreign
        DWORD createError = 0;

        // What kivo_tester exits with: 1 when any verified pass failed, else 0.
        int exitCode() const { return failed ? 1 : 0; }
    };

    using PassHandler = std::function<void(const PassReport&)>;
    using ReadyHandler = std::function<void()>;
    using RejectHandler = std::function<void(const RejectedMessage&)>;

    // Handlers run on the window's thread; onPass while the sender waits for its reply, so what it
    // does delays the module's next pass. onReady runs once, right after the window is created.
    TesterWindow(Options options, PassHandler onPass, ReadyHandler onReady = {},
                 RejectHandler onReject = {});
    // Stops and joins a thread that start() left running.
    ~TesterWindow();
    TesterWindow(const TesterWindow&) = delete;
    TesterWindow& operator=(const TesterWindow&) = delete;

    // Creates the window on the calling thread and runs its message loop until the window ends;
    // the window is destroyed when it returns. Call once, and not together with start().
    Summary run();

    // Runs run() on a thread of its own. Returns true once the window exists, false when it
    // could not be created (join() then gives the reason).
    bool start();
    // Waits for the thread of start() and returns its summary.
    Summary join();

    // Ends the window soon, from any thread, also before it exists: a record being handled is
    // still answered. Does nothing once the window has ended.
    void stop();

  private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onCopyData(HWND hwnd, const COPYDATASTRUCT* data);
    void end(HWND hwnd, End why);

    Options m_options;
    PassHandler m_onPass;
    ReadyHandler m_onReady;
    RejectHandler m_onReject;

    Summary m_summary;           // the window's thread only, until run() returns
    bool m_loopRunning = false;  // the window's thread only
    // When the idle time began (the window's thread only): a WM_TIMER that comes sooner, sent by
    // another program, does not end the window.
    std::chrono::steady_clock::time_point m_idleSince;
    std::atomic<HWND> m_hwnd{nullptr};
    std::atomic<bool> m_stopRequested{false};

    std::thread m_thread;
    std::mutex m_startMutex;
    std::condition_variable m_startChanged;
    bool m_startDecided = false;
    bool m_started = false;
};

}  // namespace kivo_tester

#endif  // QX_TOOLS_COMMON_TESTER_WINDOW_H
