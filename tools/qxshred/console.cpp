/*
 * Writes result lines to standard output and messages to standard error, while one progress line
 * is redrawn in place on the same terminal. Each write to either stream first blanks that line
 * under one mutex, and the next redraw brings it back below the new text. A background thread,
 * started by the first progress update, redraws every 200 ms so that the elapsed time moves even
 * when the caller is busy. Functions ending in Locked expect the mutex to be held already. The
 * first failed write is remembered for the caller to ask about later.
 */
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os.h"

namespace qxshred {

namespace {

constexpr std::size_t kDefaultColumns = 80;
constexpr auto kRefreshPeriod = std::chrono::milliseconds(200);

bool stderrIsTerminal() { return os::stderrIsTerminal(); }

// Never returns 0, so drawLocked can subtract one without wrapping the unsigned value.
std::size_t terminalColumns() {
    const std::size_t columns = os::terminalColumns();
    return columns > 0 ? columns : kDefaultColumns;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Columns taken by UTF-8 text, taking each code point as one column.
std::size_t columnsOf(const std::string& text) {
    std::size_t columns = 0;
    for (char c : text)
        if (!isContinuationByte(c)) ++columns;
    return columns;
}

// The first `columns` code points of text.
std::string headOf(const std::string& text, std::size_t columns) {
    std::size_t end = 0;
    std::size_t seen = 0;
    while (end < text.size()) {
        if (!isContinuationByte(text[end])) {
            // Stops only at the start of the next code point, so the continuation bytes of the
            // last one kept are included: one column of "éa" gives both bytes of "é".
            if (seen == columns) break;
            ++seen;
        }
        ++end;
    }
    return text.substr(0, end);
}

// The last `columns` code points of text.
std::string tailOf(const std::string& text, std::size_t columns) {
    std::size_t begin = text.size();
    std::size_t seen = 0;
    while (begin > 0 && seen < columns) {
        --begin;
        // Counting only lead bytes while walking back makes the result begin on a whole code
        // point.
        if (!isContinuationByte(text[begin])) ++seen;
    }
    return text.substr(begin);
}

}  // namespace

// Doubling the backslash keeps a real one distinct from an escape made here. Control bytes become
// escapes, as 0x1B gives \x1B, while bytes from 0x80 up pass unchanged so UTF-8 names stay
// readable.
std::string printablePath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    for (char c : path) {
        // Plain char may be signed; without the cast, UTF-8 bytes would be negative and count as
        // below 0x20.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                shown += "\\\\";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                    shown += escaped;
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

// The buffers below hold the longest text, so snprintf cannot fail or cut it.
std::string formatElapsed(std::chrono::steady_clock::duration elapsed) {
    using namespace std::chrono;
    // Truncated, not rounded: 59.95 s shows as "59.9 s", 75 s as "1:15" and 3725 s as "1:02:05".
    const long long tenths = duration_cast<milliseconds>(elapsed).count() / 100;
    char text[48];
    if (tenths < 600) {
        (void)std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    } else {
        const long long seconds = tenths / 10;
        if (seconds < 3600)
            (void)std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
        else
            (void)std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600,
                                seconds / 60 % 60, seconds % 60);
    }
    return text;
}

// Shortens the path from its front, since its end names the file. With width 79, counter "[3/12]"
// and tail ": pass 1, 4.2 s", the fixed part is 7 + 15 + 3 = 25 columns, leaving 54 for the end of
// a path longer than 57.
std::string fitProgressLine(const std::string& counter, const std::string& path,
                            const std::string& tail, std::size_t width) {
    static const std::string kEllipsis = "...";
    // Below this much room for the path, an ellipsis would leave too little to recognise it.
    constexpr std::size_t kMinimumPathColumns = 8;
    const std::string head = counter + " ";
    std::string line = head + path + tail;
    if (columnsOf(line) <= width) return line;
    const std::size_t fixed = columnsOf(head) + columnsOf(tail) + kEllipsis.size();
    if (width >= fixed + kMinimumPathColumns)
        return head + kEllipsis + tailOf(path, width - fixed) + tail;
    return headOf(line, width);
}

Console::Console(bool progressWanted) : m_progressEnabled(progressWanted && stderrIsTerminal()) {}

Console::~Console() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        eraseLocked();
    }
    // The join must come after the lock is released, because the refresher has to retake the mutex
    // to leave its wait and see m_stopping.
    m_wake.notify_all();
    if (m_refresher.joinable()) m_refresher.join();
}

std::string Console::lostOutput() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

// Keeps the first loss only; later failures do not replace it. An empty m_lost means nothing was
// lost.
void Console::noteLossLocked(const char* stream, int error) {
    if (m_lost.empty()) m_lost = std::string(stream) + ": " + std::strerror(error);
}

void Console::result(const std::string& line) {
    // A forwarder takes the line without its newline and before the mutex is locked; nothing is
    // written here then.
    if (m_forward) return m_forward(true, line);
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseLocked();
    // Cleared so that an old error is not blamed for this write; a failure that leaves it at 0 is
    // reported as EIO.
    errno = 0;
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
    // Escaped before it is stored, so a newline in a file name cannot break the line that is
    // redrawn in place.
    m_path = printablePath(path);
    m_state = state;
    m_since = since;
    drawLocked();
    // Started once and kept until destruction. The new thread waits for the mutex held here before
    // it reads any state.
    if (!m_refresher.joinable()) m_refresher = std::thread(&Console::refreshLoop, this);
}

void Console::clearProgress() {
    if (!m_progressEnabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = false;
    // The refresher keeps running but draws nothing until setProgress makes the line active again.
    eraseLocked();
}

void Console::refreshLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        // Releases the mutex while waiting, which lets other threads print. An early wakeup merely
        // redraws sooner.
        m_wake.wait_for(lock, kRefreshPeriod);
        if (!m_stopping && m_active) drawLocked();
    }
}

void Console::drawLocked() {
    const std::string counter = "[" + std::to_string(m_index) + "/" + std::to_string(m_count) + "]";
    const std::string tail =
        ": " + m_state + ", " + formatElapsed(std::chrono::steady_clock::now() - m_since);
    // The last column stays free: writing into it makes some terminals wrap at once.
    const std::size_t width = terminalColumns() - 1;
    const std::string line = fitProgressLine(counter, m_path, tail, width);
    const std::size_t length = columnsOf(line);
    // Spaces over what a longer earlier line left; no terminal control sequences are needed.
    std::string text = "\r" + line;
    // If the earlier line took 50 columns and this one takes 42, 8 spaces cover the rest.
    if (length < m_drawnLength) text.append(m_drawnLength - length, ' ');
    writeErrorLocked(text);
    m_drawnLength = length;
}

void Console::eraseLocked() {
    if (m_drawnLength == 0) return;
    writeErrorLocked("\r" + std::string(m_drawnLength, ' ') + "\r");
    m_drawnLength = 0;
}

}  // namespace qxshred
