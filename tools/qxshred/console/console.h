// Everything qxshred shows: result lines on standard output, messages on standard error and, when
// standard error is a terminal, one progress line there that is redrawn in place (with --progress
// elsewhere, that line written whole now and then, for a log).
#ifndef QX_TOOLS_QXSHRED_CONSOLE_H
#define QX_TOOLS_QXSHRED_CONSOLE_H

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

#include "printable_text.h"

namespace qxshred {

// What the module has written so far, as the system counts this process's writes; nullopt when
// the system does not say.
using WriteCounter = std::function<std::optional<std::uint64_t>()>;

// The bytes of a file's phase under way that the write counter shows before they are told.
struct UntoldWrites {
    std::uint64_t since = 0;      // the counter when bytes were last told, or the phase began
    std::uint64_t left = 0;       // bytes of the phase not yet told
    std::uint64_t toldEvery = 0;  // bytes written at most before the next telling (a pass)
};

// What the counter gained since `writes.since`, never more than `toldEvery` nor than the phase
// has left; 0 for a counter below `since`.
std::uint64_t untoldBytes(const UntoldWrites& writes, std::uint64_t counter);

// How the progress line is shown.
struct ProgressChoice {
    bool wanted = false;  // not -q, not --dry-run
    bool forced = false;  // --progress: shown even when standard error is no terminal
    // Between two lines written whole (standard error no terminal).
    std::chrono::milliseconds lineEvery = std::chrono::seconds(5);
    WriteCounter counter;  // the system's counter, less qxshred's own writes, when empty
};

// Thread-safe. Every line written clears the progress line first, so that nothing is drawn over
// it; the progress comes back at the next refresh.
class Console {
  public:
    // The progress line is shown only when `progressWanted` and standard error is a terminal.
    explicit Console(bool progressWanted);
    explicit Console(ProgressChoice choice);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool showsProgress() const { return m_progressEnabled; }
    // Whether the progress line is redrawn in place (standard error is a terminal).
    bool redrawsInPlace() const { return m_progressEnabled && m_inPlace; }

    // From now on every result line (`result` true) and text for standard error goes to
    // `forward` instead: a worker process of --jobs hands them to the main process.
    using Forward = std::function<void(bool result, const std::string& text)>;
    void forwardTo(Forward forward) { m_forward = std::move(forward); }

    // "" while every line reached its stream; else which stream lost output first, and why
    // ("standard output: No space left on device"). A lost line never stops the work.
    std::string lostOutput();

    // One line on standard output; the newline is added.
    void result(const std::string& line);
    // One line on standard error, after "qxshred: "; the newline is added.
    void message(const std::string& line);
    // Text that already ends with its newline, written as it is to standard error.
    void rawError(const std::string& text);

    // Shows "[index/count] path: state" and the run's figures (see setRunBytes) or, without them,
    // the time since `since`, kept running until the next call or clearProgress. Does nothing
    // when the progress line is not shown.
    void setProgress(std::size_t index, std::size_t count, const std::string& path,
                     const std::string& state, std::chrono::steady_clock::time_point since);
    void clearProgress();
    // The bytes the whole run writes: the progress line shows how much of them is written, the
    // rate and the time left. 0 shows none of it.
    void setRunBytes(std::uint64_t total);
    // Bytes of passes written since (a pass ended, or a phase when its passes are not seen).
    void addWritten(std::uint64_t bytes);

    // A file's phase begins that writes `phaseBytes`, told (addWritten) at least every
    // `toldEvery` bytes. Meanwhile the line adds what the write counter has gained since the last
    // telling, as UntoldWrites bounds it: the exact figure replaces it when told.
    void beginWrites(std::uint64_t phaseBytes, std::uint64_t toldEvery);
    // The phase has ended: bytes the counter showed beyond those told (a pass that failed) stay
    // counted.
    void endWrites();
    // In a worker of --jobs: `report` gets the bytes of the phase under way not yet told, a few
    // times a second while they change, and last when the phase ends. Set before any phase.
    void reportUntoldTo(std::function<void(std::uint64_t)> report) { m_report = std::move(report); }
    // In the main process: worker `worker` has written `bytes` of its phase beyond those told.
    void setWorkerUntold(std::size_t worker, std::uint64_t bytes);
    // Its file has ended: those bytes stay counted.
    void keepWorkerUntold(std::size_t worker);
    // The bytes of the run that the line shows as written now: those told, and those the write
    // counters show meanwhile; never fewer than shown before.
    std::uint64_t shownWritten();

  private:
    void startRefreshingLocked();
    void refreshLoop();
    std::uint64_t untoldLocked();
    std::uint64_t shownWrittenLocked();
    void reportLocked();
    void drawLocked();
    void eraseLocked();
    // Writes to standard error and flushes; remembers a failure.
    void writeErrorLocked(const std::string& text);
    void noteLossLocked(const char* stream, int error);
    // " | 1.2 GB/4.5 GB 27% 45.0 MB/s 1:13 left", or "" without a total.
    std::string runFiguresLocked();

    const bool m_inPlace;  // standard error is a terminal
    const bool m_progressEnabled;
    const std::chrono::milliseconds m_lineEvery;
    const WriteCounter m_counter;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_active = false;          // a progress state is set
    std::size_t m_drawnLength = 0;  // characters of the progress line now on screen
    std::size_t m_index = 0;
    std::size_t m_count = 0;
    std::string m_path;
    std::string m_state;
    std::chrono::steady_clock::time_point m_since;
    std::thread m_refresher;  // started with the first progress state
    std::string m_lost;       // see lostOutput()
    Forward m_forward;        // set before any other thread uses the console
    std::uint64_t m_runTotal = 0;
    std::uint64_t m_runWritten = 0;
    std::chrono::steady_clock::time_point m_runStarted;
    std::uint64_t m_consoleBytes = 0;  // written to standard output and error here
    UntoldWrites m_untold;             // of this process's phase under way
    std::vector<std::uint64_t> m_workersUntold;
    std::uint64_t m_shownWritten = 0;
    std::function<void(std::uint64_t)> m_report;
    std::uint64_t m_reported = 0;  // last given to m_report
    std::string m_lastLine;        // written whole, when not in place
    std::optional<std::chrono::steady_clock::time_point> m_lastLineAt;
};

// As formatSeconds: "4.2 s" below a minute, then "m:ss", then "h:mm:ss".
std::string formatElapsed(std::chrono::steady_clock::duration elapsed);

// The run's figures of the progress line, " | WRITTEN/TOTAL P% RATE/s T left", after `seconds`
// of writing; "" when the total is not known, and no rate before a byte is written.
std::string runFigures(std::uint64_t written, std::uint64_t total, double seconds);

// The progress line "COUNTER PATH TAIL RUN" fitted into `width` terminal columns: the middle of
// a long path gives way to an ellipsis (never cutting a character), down to a few columns; then
// `run` (the run's figures) is left out. A line that does not fit even so is cut at the end.
std::string fitProgressLine(const std::string& counter, const std::string& path,
                            const std::string& tail, std::size_t width,
                            const std::string& run = "");

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_CONSOLE_H
