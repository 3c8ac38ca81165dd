// ulm.zor: trace lines and severe reports, written one record per line to $ZOR_LOG_FILE or to
// standard error, or handed to a sink that the host installs.
//
// Choices this library makes where its interface leaves them open:
// - Level 0 (the default) turns tracing off: no level is enabled then, not even 0. A negative or
//   otherwise invalid level counts as 0; one read from $ZOR_TRACE_LEVEL is also reported once on
//   standard error.
// - A message value of 0 (formatting ran out of memory) still gives a record, with empty text, so
//   that the place of a severe report is not lost; its kind is that of the log call that receives
//   it, its severity and code 0.
// - A message keeps the kind of the call that made it; the log call that receives it only writes.
// - Null strings are written, and given to a sink, as empty strings.
// - Sink calls are serialised, and zor_set_sink returns only once a sink call in progress has
//   finished, so a host may release the old sink's context as soon as the call returns.
// - Trace lines wait in a buffer (see the header); the buffer is also written before a fork, so
//   that neither process writes the other's lines, and a child starts with an empty one.
// - $ZOR_LOG_FILE is appended to only when the file opened is the running user's or root's.
// - ZOR_LOG_FLUSH is read with ZOR_LOG_FILE, at the first written record; only "line" changes
//   anything.
#include "zor.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "zor_system.h"

namespace {

constexpr int kLevelUnread = -1;

// Read on every trace_enabled call: after the first one it is a single atomic load.
std::atomic<int> g_level{kLevelUnread};

// The level of $ZOR_TRACE_LEVEL: decimal digits only, 0 to INT_MAX; unset or empty is 0. Any
// other value is 0 too, and `unreadable` says so, so that a typing slip does not silently turn
// tracing off.
int levelFromEnvironment(bool& unreadable) {
    unreadable = false;
    const char* value = std::getenv("ZOR_TRACE_LEVEL");
    if (value == nullptr || *value == '\0') return 0;
    int parsed = 0;
    const char* end = value + std::strlen(value);
    // from_chars takes no sign, space or base prefix, and fails on a value beyond int.
    const std::from_chars_result read = std::from_chars(value, end, parsed, 10);
    if (read.ec != std::errc() || read.ptr != end || *value == '-') {
        unreadable = true;
        return 0;
    }
    return parsed;
}

void appendEscaped(std::string& line, const char* text);

// Said on standard error, not in the log: the log may be where the user is not looking, and
// there is no record to put it in.
void reportUnreadableLevel() {
    std::string value;
    appendEscaped(value, std::getenv("ZOR_TRACE_LEVEL"));
    (void)std::fprintf(stderr,
                       "ulm.zor: ZOR_TRACE_LEVEL=%s is not a trace level (0 to %d); tracing stays "
                       "off\n",
                       value.c_str(), INT_MAX);
    (void)std::fflush(stderr);
}

int configuredLevel() {
    int level = g_level.load(std::memory_order_relaxed);
    if (level != kLevelUnread) return level;
    bool unreadable = false;
    int fromEnvironment = levelFromEnvironment(unreadable);
    // A zor_set_trace_level that ran meanwhile wins over the environment. Only the thread that
    // stores the level speaks, so the value is reported once.
    if (g_level.compare_exchange_strong(level, fromEnvironment, std::memory_order_relaxed)) {
        if (unreadable) reportUnreadableLevel();
        return fromEnvironment;
    }
    return level;
}

struct Message {
    zor_kind kind;
    int severity;
    int code;
    std::string text;
};

// A printf format, like its callers': their formats are checked where they are written.
ZOR_PRINTF(4, 0)
intptr_t makeMessage(zor_kind kind, int severity, int code, const char* format, va_list args) {
    try {
        std::unique_ptr<Message> message(new Message{kind, severity, code, std::string()});
        if (format != nullptr) {
            // Most texts fit here, and are then formatted once.
            char shortText[256];
            va_list again;
            va_copy(again, args);
            int length = std::vsnprintf(shortText, sizeof shortText, format, args);
            if (length > 0 && static_cast<size_t>(length) < sizeof shortText) {
                message->text.assign(shortText, static_cast<size_t>(length));
            } else if (length > 0) {
                message->text.resize(static_cast<size_t>(length));
                // vsnprintf writes the terminator into the string's own spare byte.
                (void)std::vsnprintf(&message->text[0], static_cast<size_t>(length) + 1, format,
                                     again);
            }
            va_end(again);
        }
        return reinterpret_cast<intptr_t>(message.release());
    } catch (...) {
        return 0;
    }
}

// Trace lines are written once this much is waiting, or once the oldest is this old.
constexpr size_t kBufferCapacity = size_t{64} * 1024;
constexpr std::chrono::milliseconds kMaxAge{100};

// Everything below is guarded by the one mutex of State. It is recursive so that a sink that
// itself traces does not deadlock.
struct State {
    std::recursive_mutex mutex;
    zor_sink sink = nullptr;
    void* sinkContext = nullptr;
    std::FILE* out = nullptr;  // chosen at the first written record
    bool lineAtATime = false;  // ZOR_LOG_FLUSH=line
    bool exited = false;       // the exit flush ran: later lines are written at once
    std::string pending;       // whole lines, not yet written
    std::chrono::steady_clock::time_point oldestPending;
    unsigned long lostLines = 0;  // lines that could not be written (zor_lost_lines)
    int firstLossError = 0;       // errno of the first such write
};

State& state();

void writePendingLocked(State& s) {
    if (s.pending.empty() || s.out == nullptr) return;
    // One write of whole lines, under the lock, so that lines of several threads never mix.
    // Lines that cannot be written are lost: the library has nowhere left to tell of it, and the
    // host goes on.
    errno = 0;
    const size_t written = std::fwrite(s.pending.data(), 1, s.pending.size(), s.out);
    const bool flushed = std::fflush(s.out) == 0;
    if (written != s.pending.size() || !flushed) {
        // Counted, so that the host can tell its user; the next lines are tried again.
        if (s.lostLines == 0) s.firstLossError = errno != 0 ? errno : EIO;
        for (char c : s.pending) s.lostLines += c == '\n' ? 1 : 0;
        std::clearerr(s.out);
    }
    s.pending.clear();
}

void flushAtExit() {
    State& s = state();
    std::unique_lock<std::recursive_mutex> lock(s.mutex, std::defer_lock);
    if (zor_system::exitWaitsForTheLock())
        lock.lock();
    else if (!lock.try_lock())
        return;
    writePendingLocked(s);
    // Static destructors and later exit handlers may still trace.
    s.exited = true;
}

void beforeFork() {
    State& s = state();
    s.mutex.lock();
    writePendingLocked(s);
}

void afterForkInParent() { state().mutex.unlock(); }

void afterForkInChild() {
    // The lock taken before the fork belongs, as the system sees it, to the parent's thread,
    // and cannot be released here: a fresh one takes its place. The buffer is empty.
    new (&state().mutex) std::recursive_mutex;
}

State* makeState() {
    State* s = new State;
    // In a shared library both run at its unload as well.
    // Fails only with the table of exit functions full; lines then wait for the next flush.
    (void)std::atexit(&flushAtExit);
    zor_system::onFork(&beforeFork, &afterForkInParent, &afterForkInChild);
    return s;
}

// Never destroyed: hosts may trace from their own static destructors.
State& state() {
    static State* instance = makeState();
    return *instance;
}

std::FILE* outputLocked(State& s) {
    if (s.out != nullptr) return s.out;
    s.out = stderr;
    const char* flush = std::getenv("ZOR_LOG_FLUSH");
    s.lineAtATime = flush != nullptr && std::strcmp(flush, "line") == 0;
    const char* path = std::getenv("ZOR_LOG_FILE");
    if (path != nullptr && *path != '\0') {
        const char* refusal = nullptr;
        std::FILE* file = zor_system::openLog(path, &refusal);
        if (file != nullptr) {
            s.out = file;
        } else {
            int error = errno;
            std::string shown;
            appendEscaped(shown, path);
            // Standard error is where the lines go now: if it fails too, nothing can be told.
            (void)std::fprintf(
                stderr, "ulm.zor: cannot open log file \"%s\" (%s); writing to standard error\n",
                shown.c_str(), refusal != nullptr ? refusal : std::strerror(error));
            (void)std::fflush(stderr);
        }
    }
    return s.out;
}

// The length of the valid UTF-8 sequence at `p`, with its code point in `code`, or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF. The terminating zero byte is no
// continuation byte, so nothing past it is read.
size_t utf8At(const unsigned char* p, char32_t& code) {
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2;
        code = p[0] & 0x1Fu;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        code = p[0] & 0x0Fu;
        if (p[0] == 0xE0) low = 0xA0;
        if (p[0] == 0xED) high = 0x9F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4;
        code = p[0] & 0x07u;
        if (p[0] == 0xF0) low = 0x90;
        if (p[0] == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (size_t k = 1; k < length; ++k) {
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
        code = (code << 6) | (p[k] & 0x3Fu);
    }
    return length;
}

// C1 controls, which some terminals obey as ESC sequences, and the characters that make a
// display reorder the text around them.
bool actsOnTheDisplay(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void appendHex(std::string& line, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    const char escaped[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    line.append(escaped, sizeof escaped);
}

// Fields carry outside text (a path the host was given), and the log is read on a terminal:
// nothing in a field may end the line, split a field or drive the terminal. A backslash, tab and
// line end are written \\, \t, \n and \r; every other byte that is a C0 control or DEL, part of
// a C1 control or of a bidirectional control, or not part of valid UTF-8 is written \xHH.
void appendEscaped(std::string& line, const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        // Runs without a character to escape are copied whole: most fields have none.
        const unsigned char* plain = p;
        while (*p >= 0x20 && *p < 0x7F && *p != '\\') ++p;
        line.append(reinterpret_cast<const char*>(plain), static_cast<size_t>(p - plain));
        const unsigned char byte = *p;
        if (byte >= 0x80) {
            char32_t code = 0;
            const size_t length = utf8At(p, code);
            if (length == 0) {
                appendHex(line, byte);
                ++p;
            } else if (actsOnTheDisplay(code)) {
                for (size_t k = 0; k < length; ++k) appendHex(line, p[k]);
                p += length;
            } else {
                line.append(reinterpret_cast<const char*>(p), length);
                p += length;
            }
            continue;
        }
        switch (byte) {
            case '\0':
                return;
            case '\\':
                line += "\\\\";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            default:
                appendHex(line, byte);
                break;
        }
        ++p;
    }
}

void appendNumber(std::string& line, long long value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, end.ptr);
}

void appendTime(std::string& line) {
    using namespace std::chrono;
    auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    long micros = static_cast<long>((sinceEpoch - seconds).count());
    std::time_t t = static_cast<std::time_t>(seconds.count());
    // The calendar part changes once a second; a thread's lines mostly share it.
    thread_local std::time_t cachedSecond = -1;
    thread_local char
        cachedDate[96];  // room for any int fields, so the compiler sees no truncation
    if (t != cachedSecond) {
        std::tm utc{};
        zor_system::utcOf(t, utc);
        (void)std::snprintf(cachedDate, sizeof cachedDate, "%04d-%02d-%02dT%02d:%02d:%02d.",
                            utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                            utc.tm_min, utc.tm_sec);
        cachedSecond = t;
    }
    line += cachedDate;
    char fraction[8] = "000000Z";
    for (int i = 5; i >= 0; --i, micros /= 10) fraction[i] = static_cast<char>('0' + micros % 10);
    line += fraction;
}

void appendLine(std::string& line, const zor_record& r) {
    appendTime(line);
    line += r.kind == ZOR_KIND_SDS ? "\tSDS\t" : "\tTRC\t";
    appendEscaped(line, r.component);
    line += '\t';
    appendEscaped(line, r.function);
    line += '\t';
    appendEscaped(line, r.file);
    line += ':';
    appendNumber(line, r.line);
    line += '\t';
    if (r.kind == ZOR_KIND_SDS) {
        appendNumber(line, r.severity);
        line += '\t';
        appendNumber(line, r.code);
    } else {
        line += "-\t-";
    }
    line += '\t';
    appendEscaped(line, r.text);
    line += '\n';
}

zor_record withEmptyStrings(zor_record r) {
    if (r.component == nullptr) r.component = "";
    if (r.function == nullptr) r.function = "";
    if (r.file == nullptr) r.file = "";
    if (r.text == nullptr) r.text = "";
    return r;
}

// Lines wait until the buffer is full, the oldest is too old, a severe report comes (written
// with everything before it) or a flush is asked for.
void writeRecordLocked(State& s, const zor_record& record) {
    outputLocked(s);
    const auto now = std::chrono::steady_clock::now();
    if (s.pending.empty()) {
        s.pending.reserve(kBufferCapacity + 1024);
        s.oldestPending = now;
    }
    appendLine(s.pending, record);
    if (record.kind == ZOR_KIND_SDS || s.lineAtATime || s.exited ||
        s.pending.size() >= kBufferCapacity || now - s.oldestPending >= kMaxAge)
        writePendingLocked(s);
}

int logMessage(zor_kind callKind, const char* file, int line, const char* function,
               const char* component, intptr_t value) {
    Message* message = reinterpret_cast<Message*>(value);
    try {
        zor_record record{};
        record.kind = message != nullptr ? message->kind : callKind;
        record.component = component != nullptr ? component : "";
        record.function = function != nullptr ? function : "";
        record.file = file != nullptr ? file : "";
        record.line = line;
        record.severity = message != nullptr ? message->severity : 0;
        record.code = message != nullptr ? message->code : 0;
        record.text = message != nullptr ? message->text.c_str() : "";

        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (s.sink != nullptr) {
            s.sink(&record, s.sinkContext);
        } else {
            writeRecordLocked(s, record);
        }
    } catch (...) {
        // Tracing must never take its caller down; a record that cannot be made is lost.
    }
    delete message;
    return 0;
}

}  // namespace

extern "C" {

int trace_enabled(int level) {
    int configured = configuredLevel();
    return configured > 0 && level <= configured ? 1 : 0;
}

void zor_set_trace_level(int level) {
    // Every level below 1 means "off"; keeping them as 0 leaves the negatives to mark "unread".
    g_level.store(level > 0 ? level : 0, std::memory_order_relaxed);
    zor_flush();
}

intptr_t zor_trc_msg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    intptr_t message = makeMessage(ZOR_KIND_TRC, 0, 0, format, args);
    va_end(args);
    return message;
}

int zor_trc_log(const char* file, int line, const char* function, const char* component,
                intptr_t message) {
    return logMessage(ZOR_KIND_TRC, file, line, function, component, message);
}

intptr_t zor_sds_fatal(int severity, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    intptr_t message = makeMessage(ZOR_KIND_SDS, severity, code, format, args);
    va_end(args);
    return message;
}

int zor_sds_log(const char* file, int line, const char* function, const char* component,
                intptr_t message) {
    return logMessage(ZOR_KIND_SDS, file, line, function, component, message);
}

size_t zor_format_record(const zor_record* record, char* buffer, size_t size) {
    if (record == nullptr) return 0;
    try {
        const zor_record r = withEmptyStrings(*record);
        std::string line;
        appendLine(line, r);
        if (buffer != nullptr && size > 0) {
            const size_t n = line.size() < size ? line.size() : size - 1;
            std::memcpy(buffer, line.data(), n);
            buffer[n] = '\0';
        }
        return line.size();
    } catch (...) {
        return 0;
    }
}

int zor_write_record(const zor_record* record) {
    if (record == nullptr) return 0;
    try {
        const zor_record r = withEmptyStrings(*record);
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        writeRecordLocked(s, r);
    } catch (...) {
    }
    return 0;
}

void zor_flush(void) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    writePendingLocked(s);
}

unsigned long zor_lost_lines(int* first_error) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (first_error != nullptr) *first_error = s.firstLossError;
    return s.lostLines;
}

void zor_set_sink(zor_sink sink, void* context) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // What the writer holds so far comes before anything the new sink does with later records.
    writePendingLocked(s);
    s.sink = sink;
    s.sinkContext = sink != nullptr ? context : nullptr;
}

}  // extern "C"
