#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os.h"
#include "text_format.h"

namespace qxshred {

namespace {

constexpr std::size_t kDefaultColumns = 80;
constexpr auto kRefreshPeriod = std::chrono::milliseconds(200);

bool stderrIsTerminal() { return os::stderrIsTerminal(); }

// What the process wrote less qxshred's own receipts, journal and pipes: the module's writes.
std::optional<std::uint64_t> moduleWrites() {
    const std::optional<std::uint64_t> all = os::bytesWrittenByProcess();
    if (!all) return std::nullopt;
    const std::uint64_t own = os::ownBytesWritten();
    return *all > own ? *all - own : 0;
}

std::uint64_t fewerBy(std::uint64_t value, std::uint64_t less) {
    return value > less ? value - less : 0;
}

std::size_t terminalColumns() {
    const std::size_t columns = os::terminalColumns();
    return columns > 0 ? columns : kDefaultColumns;
}

// Columns taken by text as the terminal shows it.
std::size_t columnsOf(const std::string& text) {
    std::size_t columns = 0;
    for (const os::Character& character : os::charactersOf(text)) columns += character.columns;
    return columns;
}

// The longest start of `characters` within `columns` columns.
std::string headOf(const std::vector<os::Character>& characters, std::size_t columns) {
    std::string head;
    for (const os::Character& character : characters) {
        if (character.columns > columns) break;
        columns -= character.columns;
        head += character.bytes;
    }
    return head;
}

// The longest end of `characters` within `columns` columns.
std::string tailOf(const std::vector<os::Character>& characters, std::size_t columns) {
    std::size_t begin = characters.size();
    while (begin > 0 && characters[begin - 1].columns <= columns) {
        --begin;
        columns -= characters[begin].columns;
    }
    std::string tail;
    for (std::size_t i = begin; i < characters.size(); ++i) tail += characters[i].bytes;
    return tail;
}

// `path` in at most `columns` columns, its middle given way to an ellipsis; "" when fewer than
// `minimum` columns of it would be left.
std::string middleCut(const std::string& path, std::size_t columns, std::size_t minimum) {
    const std::string ellipsis = os::kEllipsis;
    const std::size_t ellipsisColumns = columnsOf(ellipsis);
    if (columns < ellipsisColumns + minimum) return "";
    const std::vector<os::Character> characters = os::charactersOf(path);
    const std::size_t room = columns - ellipsisColumns;
    // The end of a name tells files apart more often than its start: it gets the odd column.
    const std::string head = headOf(characters, room / 2);
    const std::string tail = tailOf(characters, room - columnsOf(head));
    return head + ellipsis + tail;
}

}  // namespace

std::string formatElapsed(std::chrono::steady_clock::duration elapsed) {
    using namespace std::chrono;
    const long long tenths = duration_cast<milliseconds>(elapsed).count() / 100;
    return formatSeconds(static_cast<double>(tenths) / 10);
}

std::string fitProgressLine(const std::string& counter, const std::string& path,
                            const std::string& tail, std::size_t width, const std::string& run) {
    // Below this much room for the path, an ellipsis would leave too little to recognise it.
    constexpr std::size_t kMinimumPathColumns = 8;
    const std::string head = counter + " ";
    // The middle of the path gives way first, then the run's figures.
    for (const std::string& extra : {run, std::string()}) {
        const std::string after = tail + extra;
        const std::size_t fixed = columnsOf(head) + columnsOf(after);
        if (fixed + columnsOf(path) <= width) return std::string(head).append(path).append(after);
        if (fixed >= width) continue;
        const std::string cut = middleCut(path, width - fixed, kMinimumPathColumns);
        if (!cut.empty()) return std::string(head).append(cut).append(after);
    }
    return headOf(os::charactersOf(head + path + tail), width);
}

namespace {
ProgressChoice wantedOnly(bool wanted) {
    ProgressChoice choice;
    choice.wanted = wanted;
    return choice;
}
}  // namespace

Console::Console(bool progressWanted) : Console(wantedOnly(progressWanted)) {}

Console::Console(ProgressChoice choice)
    : m_inPlace(stderrIsTerminal()),
      m_progressEnabled(choice.wanted && (m_inPlace || choice.forced)),
      m_lineEvery(choice.lineEvery),
      m_counter(choice.counter ? std::move(choice.counter) : WriteCounter(moduleWrites)) {}

Console::~Console() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        eraseLocked();
    }
    m_wake.notify_all();
    if (m_refresher.joinable()) m_refresher.join();
}

std::string Console::lostOutput() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

void Console::noteLossLocked(const char* stream, int error) {
    if (m_lost.empty()) m_lost = std::string(stream) + ": " + std::strerror(error);
}

void Console::result(const std::string& line) {
    if (m_forward) return m_forward(true, line);
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseLocked();
    errno = 0;
    m_consoleBytes += line.size() + 1;
    bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    written = std::fputc('\n', stdout) != EOF && written;
    // Flushed at once, so that a terminal shared with standard error shows the lines in order.
    written = std::fflush(stdout) == 0 && written;
    if (!written) {
        noteLossLocked("standard output", errno != 0 ? errno : EIO);
        std::clearerr(stdout);
    }
}

void Console::message(const std::string& line) { rawError("qxshred: " + line + "\n"); }

void Console::rawError(const std::string& text) {
    if (m_forward) return m_forward(false, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseLocked();
    writeErrorLocked(text);
}

void Console::writeErrorLocked(const std::string& text) {
    errno = 0;
    // Counted before it is written, as qxshred's other writes are (os::ownBytesWritten).
    m_consoleBytes += text.size();
    bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
    written = std::fflush(stderr) == 0 && written;
    if (!written) {
        noteLossLocked("standard error", errno != 0 ? errno : EIO);
        std::clearerr(stderr);
    }
}

void Console::setProgress(std::size_t index, std::size_t count, const std::string& path,
                          const std::string& state, std::chrono::steady_clock::time_point since) {
    if (!m_progressEnabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = true;
    m_index = index;
    m_count = count;
    m_path = printablePath(path);
    m_state = state;
    m_since = since;
    drawLocked();
    startRefreshingLocked();
}

void Console::startRefreshingLocked() {
    if (!m_refresher.joinable()) m_refresher = std::thread(&Console::refreshLoop, this);
}

void Console::clearProgress() {
    if (!m_progressEnabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = false;
    eraseLocked();
}

void Console::refreshLoop() {
    const auto period =
        m_inPlace || m_report ? kRefreshPeriod : std::min(kRefreshPeriod, m_lineEvery);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, period);
        if (m_stopping) break;
        if (m_report) reportLocked();
        if (m_active) drawLocked();
    }
}

void Console::setRunBytes(std::uint64_t total) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runTotal = total;
    m_runWritten = 0;
    m_shownWritten = 0;
    m_runStarted = std::chrono::steady_clock::now();
}

void Console::addWritten(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runWritten += bytes;
    if (m_untold.left == 0) return;
    // What the counter shows from now on is the next telling's.
    m_untold.left = fewerBy(m_untold.left, bytes);
    const std::optional<std::uint64_t> counter = m_counter();
    m_untold.since = counter ? fewerBy(*counter, m_consoleBytes) : 0;
    if (!counter) m_untold.left = 0;
}

void Console::beginWrites(std::uint64_t phaseBytes, std::uint64_t toldEvery) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<std::uint64_t> counter = m_counter();
    m_untold = UntoldWrites{};
    m_reported = 0;
    // Without the system's counter the bytes move only when told, as they always did.
    if (!counter || phaseBytes == 0) return;
    m_untold = UntoldWrites{fewerBy(*counter, m_consoleBytes), phaseBytes, toldEvery};
    if (m_report) startRefreshingLocked();
}

void Console::endWrites() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t untold = untoldLocked();
    m_runWritten += untold;
    m_untold = UntoldWrites{};
    // The main process keeps what it was told last: that is what the phase left untold.
    if (m_report && untold != m_reported) m_report(untold);
    m_reported = 0;
}

void Console::setWorkerUntold(std::size_t worker, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_workersUntold.size() <= worker) m_workersUntold.resize(worker + 1, 0);
    m_workersUntold[worker] = bytes;
}

void Console::keepWorkerUntold(std::size_t worker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_workersUntold.size() <= worker) return;
    m_runWritten += m_workersUntold[worker];
    m_workersUntold[worker] = 0;
}

std::uint64_t Console::untoldLocked() {
    if (m_untold.left == 0) return 0;
    const std::optional<std::uint64_t> counter = m_counter();
    return counter ? untoldBytes(m_untold, fewerBy(*counter, m_consoleBytes)) : 0;
}

std::uint64_t Console::shownWritten() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return shownWrittenLocked();
}

std::uint64_t Console::shownWrittenLocked() {
    std::uint64_t written = m_runWritten + untoldLocked();
    for (std::uint64_t untold : m_workersUntold) written += untold;
    // A worker's figure told just before its pass's exact one would show a moment too little.
    m_shownWritten = std::max(m_shownWritten, written);
    return m_shownWritten;
}

void Console::reportLocked() {
    // Sent under the lock: a figure taken before a telling reaches the main process before the
    // pass line that tells it, which the main process lets replace it.
    const std::uint64_t untold = untoldLocked();
    if (m_untold.left == 0 || untold == m_reported) return;
    m_report(untold);
    m_reported = untold;
}

std::string Console::runFiguresLocked() {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - m_runStarted;
    return runFigures(shownWrittenLocked(), m_runTotal, took.count());
}

void Console::drawLocked() {
    const std::string counter = "[" + std::to_string(m_index) + "/" + std::to_string(m_count) + "]";
    // The run's figures, when known, say more than the time the file has taken.
    std::string figures = runFiguresLocked();
    const auto now = std::chrono::steady_clock::now();
    if (figures.empty()) figures = ", " + formatElapsed(now - m_since);
    if (!m_inPlace) {
        // A log gets whole lines, the path uncut, and one at most every m_lineEvery.
        const std::string line = counter + " " + m_path + ": " + m_state + figures;
        if (line == m_lastLine || (m_lastLineAt && now - *m_lastLineAt < m_lineEvery)) return;
        writeErrorLocked(line + "\n");
        m_lastLine = line;
        m_lastLineAt = now;
        return;
    }
    // The last column stays free: writing into it makes some terminals wrap at once.
    const std::size_t width = terminalColumns() - 1;
    const std::string line = fitProgressLine(counter, m_path, ": " + m_state, width, figures);
    const std::size_t length = columnsOf(line);
    // Spaces over what a longer earlier line left; no terminal control sequences are needed.
    std::string text = "\r" + line;
    if (length < m_drawnLength) text.append(m_drawnLength - length, ' ');
    writeErrorLocked(text);
    m_drawnLength = length;
}

void Console::eraseLocked() {
    if (m_drawnLength == 0) return;
    writeErrorLocked("\r" + std::string(m_drawnLength, ' ') + "\r");
    m_drawnLength = 0;
}

std::uint64_t untoldBytes(const UntoldWrites& writes, std::uint64_t counter) {
    return std::min({fewerBy(counter, writes.since), writes.toldEvery, writes.left});
}

std::string runFigures(std::uint64_t written, std::uint64_t total, double seconds) {
    if (total == 0) return "";
    written = std::min(written, total);
    std::string figures = " | " + formatBytes(written) + "/" + formatBytes(total) + " " +
                          std::to_string(written * 100 / total) + "%";
    if (written == 0 || seconds <= 0) return figures;
    const double rate = static_cast<double>(written) / seconds;
    figures += " " + formatBytes(static_cast<std::uint64_t>(rate)) + "/s " +
               formatSeconds(static_cast<double>(total - written) / rate) + " left";
    return figures;
}

}  // namespace qxshred
