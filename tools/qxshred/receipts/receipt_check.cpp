/*
 * Judges from receipts whether files were shredded as planned. Checker reads the lines, gathers
 * passes until a file line closes them into a phase, applies the phases to one account for each
 * file and gives the accounts their verdicts at the end. Phases must be applied in the order their
 * runs began; if the receipts turn out to be in another order, the runs are sorted and read a
 * second time. ReceiptLines supplies the lines from files or from memory, FileVerdicts stores the
 * outcome compactly, and ReceiptCheck and checkReportsCommand() turn it into a headline, text and
 * an exit status.
 */
#include "receipt_check.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "console.h"
#include "exit_status.h"
#include "file_identity.h"
#include "json_text.h"
#include "os.h"
#include "pass_plan.h"
#include "printable_text.h"
#include "receipt.h"

namespace qxshred {

namespace {

using nlohmann::json;

// What a receipt holds is anyone's bytes: everything shown from it is escaped like a result line.
std::string shown(const std::string& text) { return printablePath(text); }

struct Where {
    // An index into the receipts given to Checker, so it starts at 0, unlike the line.
    std::size_t receipt = 0;
    std::size_t line = 0;  // from 1
};

// A problem with one line; its text is printable already.
struct LineProblem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a reference into `line`, which must outlive it. A missing key throws, so the readers
// below can go straight to the type, and the catch in readLines() makes it a problem of that one
// line.
const json& field(const json& line, const char* name) {
    const auto found = line.find(name);
    if (found == line.end()) throw LineProblem(std::string("no \"") + name + "\"");
    return *found;
}

std::uint64_t unsignedField(const json& line, const char* name) {
    const json& value = field(line, name);
    // The parser marks a number as unsigned when it is written without sign, fraction or exponent:
    // 5 passes, while -1, 5.0 and 5e0 do not.
    if (!value.is_number_unsigned())
        throw LineProblem(std::string("\"") + name + "\" is not a whole number of 0 or more");
    return value.get<std::uint64_t>();
}

std::string checkedText(const std::string& text, const char* name) {
    // A JSON string can carry a NUL as an escape. std::string keeps it, but a path or name passed
    // on as a C string would end there.
    if (text.find('\0') != std::string::npos)
        throw LineProblem(std::string("\"") + name + "\" holds a NUL character");
    return text;
}

std::string stringField(const json& line, const char* name) {
    const json& value = field(line, name);
    if (!value.is_string()) throw LineProblem(std::string("\"") + name + "\" is not a string");
    return checkedText(value.get<std::string>(), name);
}

double secondsField(const json& line, const char* name) {
    const json& value = field(line, name);
    // The negated comparison refuses a NaN as well as a negative number.
    if (!value.is_number() || !(value.get<double>() >= 0))
        throw LineProblem(std::string("\"") + name + "\" is not a number of seconds of 0 or more");
    return value.get<double>();
}

std::vector<std::string> stringList(const json& line, const char* name) {
    const json& value = field(line, name);
    if (!value.is_array()) throw LineProblem(std::string("\"") + name + "\" is not a list");
    std::vector<std::string> items;
    for (const json& item : value) {
        if (!item.is_string())
            throw LineProblem(std::string("\"") + name + "\" holds something that is no string");
        items.push_back(checkedText(item.get<std::string>(), name));
    }
    return items;
}

std::string pathOf(const json& line) {
    std::string path;
    try {
        // Whatever takePath() throws is turned into a LineProblem, the type that readLines() and
        // replayRun() catch around each event; another type would end the whole check.
        path = takePath(line);
    } catch (const std::exception&) {
        throw LineProblem("no \"path\" string, or a \"pathHex\" that is not hex");
    }
    if (path.empty() || path.find('\0') != std::string::npos)
        throw LineProblem("the path is empty or holds a NUL character");
    return path;
}

// RFC 3339 date and time, "2026-12-24T08:20:05Z" or with a fraction and an offset, as seconds
// since 1970; nullopt when it is not one.
std::optional<double> rfc3339(const std::string& text) {
    // The shortest form, "2026-12-24T08:20:05Z", has 20 characters, so the fixed positions up to
    // text[19] can be read below without further bounds checks.
    if (text.size() < 20 || text.size() > 40) return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
        !digits(8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(11, 2, hour) ||
        text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second))
        return std::nullopt;
    // February has 29 days here whatever the year; in a common year the day formula below gives 29
    // February the number of 1 March. Second 60 is let through further down for leap seconds.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (text[at] == '.') {
        double scale = 0.1;
        const std::size_t begin = ++at;
        // For ".25" this adds 2 * 0.1 and then 5 * 0.01. A point with no digit after it leaves
        // `at` equal to `begin` and is refused.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
        if (at == begin) return std::nullopt;
    }
    int offset = 0;
    // The zone has to end the text, with one character for Z or six for an offset such as
    // "+02:00". The test of the length also keeps digits() within the text.
    if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        offset = 0;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-')) {
        int hours, minutes;
        if (!digits(at + 1, 2, hours) || text[at + 3] != ':' || !digits(at + 4, 2, minutes) ||
            hours > 23 || minutes > 59)
            return std::nullopt;
        // "+02:00" gives 7200, which is subtracted at the end because such a clock runs ahead of
        // UTC.
        offset = (text[at] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    // Days since 1970 of the civil date (Howard Hinnant's algorithm).
    const int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from 1 March, so that a leap day comes last in its year. For 1970-01-01, y
    // is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives day
    // 0.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    return static_cast<double>(days * 86400 + hour * 3600LL + minute * 60LL + second - offset) +
           fraction;
}

// One line as JSON, with no key twice in any object (the reader would see only one of them).
json parseLine(const std::string& text) {
    // One set of keys for each object still open, the innermost last. The same key in an outer and
    // an inner object is therefore no duplicate, and neither is one shared by two objects of a
    // list, as the set goes when its object ends.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() && parsed.is_string()) {
            if (!keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
        }
        return true;
    };
    json line;
    try {
        line = json::parse(text, noteKeys);
    } catch (const json::parse_error& error) {
        throw LineProblem("not JSON (at byte " + std::to_string(error.byte) + ")");
    } catch (const json::out_of_range&) {
        // A number too large for a double, such as 1e999999.
        throw LineProblem("a number out of range");
    }
    // Told after the parse has succeeded, so a line that is both broken and has a key twice is
    // told as not JSON. Of several duplicates the first one met is named.
    if (!duplicate.empty())
        throw LineProblem("the key \"" + shown(duplicate) + "\" is there twice");
    if (!line.is_object()) throw LineProblem("not a JSON object");
    return line;
}

struct PassLine {
    Where where;
    std::string path;
    std::string device;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    unsigned passCount = 0;
    unsigned position = 0;
    // Empty when the pass was not read back ("verified" is null); false when it was and failed.
    std::optional<bool> verified;
    ReadBack readFrom = ReadBack::None;
};

// Works on the text alone and does not look at the disk: "a/./b" and "a/c/../b" both become "a/b",
// and symbolic links are not followed.
std::string normalPath(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// The position a pass count's plan writes first (0 for a count outside the plan).
unsigned firstPosition(unsigned passCount) {
    // Built once, at the first call, so that PhasePasses::add() need not make a plan for each
    // pass. Index 0 stays 0, and 1 to 35 hold the first position of their plan.
    static const std::vector<unsigned> firsts = [] {
        std::vector<unsigned> table(36, 0);
        for (unsigned count = 1; count <= 35; ++count) table[count] = planPositions(count).front();
        return table;
    }();
    return passCount < firsts.size() ? firsts[passCount] : 0;
}

// What the passes of one phase come to, as much as the check asks of them: a phase of any number
// of passes is held in the same few bytes, but for its positions, one byte a pass.
struct PhasePasses {
    std::size_t count = 0;
    PassLine first;
    Where last;
    std::string lastPath;
    std::string firstNormal;  // the first pass's path made normal
    std::string otherPath;    // the first whose path made normal is not firstNormal; "" when none
    std::optional<Where>
        disagreeing;           // the first pass of another file or pass count than the first
    std::string positions;     // each pass's position, a byte each, in order
    bool beyondFirst = false;  // a pass at another position than its plan's first
    std::optional<unsigned> failedAt;  // the position of the first pass that failed verification
    // Turns false at a pass that was not read back. A pass that was read back and failed leaves it
    // true and shows in failedAt.
    bool allVerified = true;
    bool allDisk = true;

    bool empty() const { return count == 0; }

    // Folds one pass into what is kept of the phase. The first pass is the measure for the later
    // ones, which must share its pass count, device, inode and size. The first to differ is noted
    // here and judged by planFailure(), as whether it matters depends on the phase's result.
    void add(PassLine pass) {
        if (count++ == 0) {
            firstNormal = normalPath(pass.path);
        } else {
            if (!disagreeing && (pass.passCount != first.passCount || pass.device != first.device ||
                                 pass.inode != first.inode || pass.size != first.size))
                disagreeing = pass.where;
            // The texts are compared first, so normalPath() runs for a later pass only if its path
            // is written differently. "a/b" and "a/./b" name one file and leave otherPath empty.
            if (otherPath.empty() && pass.path != first.path &&
                normalPath(pass.path) != firstNormal)
                otherPath = pass.path;
        }
        // A byte is enough, as readPass() lets no position above 34 through.
        positions += static_cast<char>(pass.position);
        if (pass.position != firstPosition(pass.passCount)) beyondFirst = true;
        if (!failedAt && pass.verified && !*pass.verified) failedAt = pass.position;
        if (!pass.verified) allVerified = false;
        if (pass.readFrom != ReadBack::Disk) allDisk = false;
        last = pass.where;
        lastPath = pass.path;
        // Comes last, since the move takes the contents of `pass`, which the lines above still
        // read.
        if (count == 1) first = std::move(pass);
    }

    std::vector<unsigned> written() const {
        return std::vector<unsigned>(positions.begin(), positions.end());
    }
};

// A phase of a file as a run's lines tell it: its file line and the passes before it.
struct PhaseLines {
    Where where;
    std::string path;
    ReceiptPhase phase = ReceiptPhase::First;
    PhaseResult result = PhaseResult::Failed;
    std::string resultText;  // as written, for a result of the module's own
    std::string reason;
    FileState state = FileState::Untouched;
    std::vector<std::string> warnings;
    PhasePasses passes;
    std::string media;
};

// One run of a receipt as read, from its first line to its summary: where to read it again, and
// what its summary says that its phases need.
struct RunSpan {
    std::size_t receipt = 0;
    std::uint64_t position = 0;  // where its first line begins
    std::size_t firstLine = 1;
    std::size_t lastLine = 0;
    bool cut = false;  // ended without its summary
    std::optional<double> started;
    std::string host;
    std::string digest;  // of its lines' hashes, so that lines read again are known the same
};

// The tallies that a run's summary must repeat, by path as the run wrote them. A path is held as
// 60 bits of its SHA-256 beside 4 bits of what the run's lines made of it, in one word of an open
// table: two paths of one run alike in those bits would only make the summary's count look wrong.
class LinesTally {
  public:
    enum : std::uint8_t { File = 1, Shredded = 2, Failed = 4, Kept = 8 };

    // What the lines made of `path` becomes change(what they had made of it).
    template <typename Change>
    void update(const std::string& path, Change change) {
        // Keeps the table at most three quarters full: 16 slots hold 12 paths, and the update
        // after that doubles them. This leaves an empty slot for find() to stop at. It has to
        // happen before find(), because growing would leave the returned reference dangling.
        if ((m_used + 1) * 4 > m_slots.size() * 3) grow();
        // The first 16 hex digits of the hash are 64 bits, and masking out the lowest four makes
        // room for the flags.
        const std::uint64_t key = std::stoull(sha256Hex(path).substr(0, 16), nullptr, 16) & ~kFlags;
        std::uint64_t& slot = find(m_slots, key);
        if (slot == 0) ++m_used;
        const std::uint8_t flags = change(static_cast<std::uint8_t>(slot & kFlags));
        // A path once in the tally is one of its files, so its word is never 0 again.
        slot = key | flags | File;
    }
    // Goes over the whole table, which is done at a summary and not for each line.
    std::uint64_t count(std::uint8_t what) const {
        std::uint64_t n = 0;
        for (const std::uint64_t slot : m_slots)
            if ((slot & what) != 0) ++n;
        return n;
    }
    std::uint64_t bytesWritten = 0;

  private:
    static constexpr std::uint64_t kFlags = 0xF;

    static std::uint64_t& find(std::vector<std::uint64_t>& slots, std::uint64_t key) {
        const std::size_t mask = slots.size() - 1;
        // The table's size is a power of two (16, 32, 64 and so on), so the mask wraps the index
        // round at the end. The lowest four bits of a key are zero; without the shift, keys would
        // start at just every sixteenth slot.
        for (std::size_t at = static_cast<std::size_t>(key >> 4) & mask;; at = (at + 1) & mask)
            if (slots[at] == 0 || (slots[at] & ~kFlags) == key) return slots[at];
    }
    void grow() {
        std::vector<std::uint64_t> larger(std::max<std::size_t>(16, m_slots.size() * 2), 0);
        // Words are placed anew because a key's slot depends on the table's size. The whole word
        // is copied, so the flags go with it.
        for (const std::uint64_t slot : m_slots)
            if (slot != 0) find(larger, slot & ~kFlags) = slot;
        m_slots.swap(larger);
    }

    std::vector<std::uint64_t> m_slots;
    std::size_t m_used = 0;
};

// One file through every phase of every receipt: what its phases made of it beside its record
// in the check's files (the same index), which holds its path, identity, size, pass count,
// warnings and media.
struct Account {
    std::uint32_t run = 0;  // of its remaining phase: the host that shredded it
    // 0, the id of the empty text, means no failure. A phase that fails sets it and a later phase
    // that is accepted clears it.
    FileVerdicts::Id failure = 0;
    bool identified = false;  // device and inode are its first phase's
    bool firstDone = false;
    bool deleted = false;
    // Of the passes of the phases that count.
    std::int8_t failedAt = -1;  // the position of the first that failed verification
    bool allVerified = true;
    bool allDisk = true;
};

using Identity = std::pair<std::string, std::uint64_t>;  // device, inode

std::string positionsText(const std::vector<unsigned>& positions) {
    if (positions.empty()) return "none";
    std::string text;
    for (unsigned position : positions)
        text += (text.empty() ? "" : ", ") + std::to_string(position);
    return text;
}

// A summary event is read for its facts however well formed it is.
std::string textField(const json& line, const char* name) {
    const auto found = line.find(name);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
}

class Checker {
  public:
    // Receipts and settings are held by reference and must outlive the Checker. The four counters
    // have one entry for each receipt, under the same index as in `receipts`.
    Checker(const std::vector<ReceiptLines*>& receipts, const CheckSettings& settings)
        : m_receipts(receipts),
          m_settings(settings),
          m_hidden(receipts.size(), 0),
          m_shownCount(receipts.size(), 0),
          m_replayBuffered(receipts.size(), 0),
          m_replayOver(receipts.size(), 0) {}

    // Can be called once, as the result is moved out at the end. Verdicts wait until the phases of
    // all receipts are applied, since one receipt may hold a file's first phase and another its
    // remaining one.
    ReceiptCheck run() {
        // The phases are taken in the order their runs began. Mostly that is the order they are
        // read in, and each is taken as it is read; else every run is read again in that order.
        for (std::size_t r = 0; r < m_receipts.size(); ++r) readLines(r);
        if (!m_inOrder) replayInOrder();
        // Which order counts is settled by now: had they been told while reading, problems found
        // in the wrong order would stand beside those of the replay.
        for (const auto& replayed : m_replayProblems) problem(replayed.first, replayed.second);
        for (std::size_t r = 0; r < m_receipts.size(); ++r) {
            // Problems beyond the buffer have not gone through problem(), so they are added to
            // both counts here. They still fail the headline and show up in the "more problems"
            // line.
            m_check.lineProblems += m_replayOver[r];
            m_hidden[r] += m_replayOver[r];
        }
        for (std::size_t i = 0; i < m_accounts.size(); ++i) verdict(i);
        for (std::size_t r = 0; r < m_receipts.size(); ++r)
            if (m_hidden[r] > 0)
                m_check.problems.push_back(shown(m_receipts[r]->name()) + ": and " +
                                           std::to_string(m_hidden[r]) + " more problems");
        return std::move(m_check);
    }

  private:
    // `ofSeal`: of the chain or the signatures, which the headline leaves to the seals.
    void problem(const Where& where, const std::string& what, bool ofSeal = false) {
        // Counted before the limit is tested, so that a problem too many to be shown still keeps
        // headline() from calling the files shredded as planned.
        if (!ofSeal) ++m_check.lineProblems;
        if (m_shownCount[where.receipt] >= kMaxProblemsShown) {
            ++m_hidden[where.receipt];
            return;
        }
        ++m_shownCount[where.receipt];
        m_check.problems.push_back(shown(m_receipts[where.receipt]->name()) + ":" +
                                   std::to_string(where.line) + ": " + what);
    }

    // A problem of the phases taken together, told after every problem of the lines: no more of
    // them is held than a receipt can show.
    void replayProblem(const Where& where, const std::string& what) {
        if (m_replayBuffered[where.receipt] >= kMaxProblemsShown) {
            ++m_replayOver[where.receipt];
            return;
        }
        ++m_replayBuffered[where.receipt];
        m_replayProblems.emplace_back(where, what);
    }

    // A run read twice (a receipt given twice, or concatenated with itself, or one run copied
    // into another) would count its files once more and still pass: a run id is one run's alone.
    void noRunTwice(std::size_t r, const RunChain& run) {
        // emplace() leaves an entry that exists alone, so the map keeps the place where the run id
        // was read first.
        const auto seen = m_runLines.emplace(run.runId, Where{r, run.firstLine});
        if (seen.second) return;
        const Where& first = seen.first->second;
        problem(Where{r, run.firstLine},
                "lines " + std::to_string(run.firstLine) + " to " + std::to_string(run.lastLine) +
                    " are run " + run.runId + " again, read already from " +
                    shown(m_receipts[first.receipt]->name()) + ":" + std::to_string(first.line) +
                    ": each run is checked once");
    }

    // What reading one receipt holds between its lines.
    struct Reading {
        std::size_t receipt = 0;
        RunSpan run;
        LinesTally tally;
        PhasePasses pending;  // passes before their file line
        bool open = false;    // lines since the last summary
        // The start of this receipt's last run with a sound summary, which cutShort() lends to a
        // run that has none of its own.
        std::optional<double> lastStarted;
    };

    // Reads one receipt from end to end. A LineProblem costs its line and not the receipt: it is
    // told, and reading goes on. Every line, sound or not, goes through chain.line() and fold(),
    // since the chain and the run's digest both depend on the lines that cannot be used.
    void readLines(std::size_t r) {
        ReceiptLines& receipt = *m_receipts[r];
        Reading reading;
        reading.receipt = r;
        reading.run.receipt = r;
        reading.run.position = receipt.position();
        ChainReader chain(receipt.name(), m_settings.key,
                          [&](std::size_t line, const std::string& what) {
                              problem(Where{r, line}, what, true);
                          });
        std::string text;
        bool overlong = false;
        std::size_t number = 0;
        for (;;) {
            // Taken before next(), so it is where this line begins. If the line opens a new run
            // after one without a summary, the new run is read again from here.
            const std::uint64_t at = receipt.position();
            if (!receipt.next(text, overlong)) break;
            const Where where{r, ++number};
            if (overlong) {
                problem(where, "a line longer than 1 MiB, not read");
                // The text of such a line is not available, so the empty text is hashed in its
                // place. replayRun() does the same, or the two digests of the run would differ.
                fold(reading.run, chain.line(number, std::string(), nullptr));
                reading.open = true;
                continue;
            }
            json line;
            try {
                line = parseLine(text);
            } catch (const LineProblem& why) {
                fold(reading.run, chain.line(number, text, nullptr));
                reading.open = true;
                problem(where, why.what());
                summaryOfUnsound(receipt.name(), text);
                continue;
            }
            const std::string hash = chain.line(number, text, &line);
            if (std::optional<RunFacts> facts = runFactsOf(receipt.name(), line))
                m_check.summaries.push_back(std::move(*facts));
            // Comes before fold(), because this line is the first of the new run: the old one ends
            // with the line above it, and its digest must not include this one.
            if (reading.open && line.contains("run"))
                cutShort(reading, number - 1, at,
                         "no summary before the next run begins: the run was cut short");
            fold(reading.run, hash);
            // The chain's own line, read by the chain.
            if (line.value("event", json()) == "signature") continue;
            // A signature line does not get this far. Were it to open a run, each signed run would
            // be followed by one told as cut short. It is folded into the span that starts after
            // the summary instead.
            reading.open = true;
            try {
                readEvent(reading, line, where, receipt.position());
            } catch (const LineProblem& why) {
                problem(where, why.what());
            }
        }
        if (number == 0) problem(Where{r, 0}, "the receipt is empty");
        if (reading.open)
            cutShort(reading, number, receipt.position(),
                     "no summary at the end: the run was cut short");
        chain.end();
        for (const RunChain& chained : chain.runs()) noRunTwice(r, chained);
        m_check.runs.insert(m_check.runs.end(), chain.runs().begin(), chain.runs().end());
        m_check.seals.push_back(chain.seal());
    }

    // A line that is no sound JSON object may still be a summary to a more lenient reader.
    void summaryOfUnsound(const std::string& receipt, const std::string& text) {
        // With exceptions turned off a failed parse gives a discarded value, which runFactsOf()
        // turns away as it is no object. A summary with a key twice, which parseLine() refuses,
        // still yields its facts here.
        try {
            const json line = json::parse(text, nullptr, false);
            if (std::optional<RunFacts> facts = runFactsOf(receipt, line))
                m_check.summaries.push_back(std::move(*facts));
        } catch (const json::exception&) {
            // a number out of range throws even so
        }
    }

    static void fold(RunSpan& run, const std::string& hash) {
        // The digest so far goes into the next one, so the result depends on the order of the
        // lines as well as on their hashes, and stays 64 characters however long the run is.
        run.digest = sha256Hex(run.digest + hash);
    }

    // The run under way ends with line `lastLine`; the next begins at `next`.
    void endRun(Reading& reading, std::size_t lastLine, std::uint64_t next) {
        reading.run.lastLine = lastLine;
        // A run without a start time sorts before those that have one.
        const double key = reading.run.started.value_or(-1e300);
        // Compared with the latest start so far and not with the last one: for starts 10, 30 and
        // 20, the third is below 30 and m_inOrder turns false for good. This is known only at the
        // end of the run, when its phases have been applied already, which is why replayInOrder()
        // starts from nothing.
        if (key < m_lastStarted) m_inOrder = false;
        m_lastStarted = std::max(m_lastStarted, key);
        m_runs.push_back(std::move(reading.run));
        reading.run = RunSpan();
        reading.run.receipt = reading.receipt;
        reading.run.position = next;
        reading.run.firstLine = lastLine + 1;
        reading.tally = LinesTally();
        reading.open = false;
    }

    // Makes a phase of passes that no file line followed. Their positions tell which one it was: a
    // pass at another position than the plan's first belongs to the remaining phase. `pending` is
    // read before it is moved from and is left empty.
    static PhaseLines cutPhase(PhasePasses& pending) {
        PhaseLines cut;
        cut.where = pending.last;
        cut.path = pending.lastPath;
        cut.result = PhaseResult::CutShort;
        cut.phase = pending.beyondFirst ? ReceiptPhase::Remaining : ReceiptPhase::First;
        cut.passes = std::move(pending);
        pending = PhasePasses();
        return cut;
    }

    // A run that ends without its summary, cut short by a crash: its files are failed.
    void cutShort(Reading& reading, std::size_t lastLine, std::uint64_t next, const char* what) {
        // Comes before endRun(), since applyRead() names the run by m_runs.size(), which is this
        // run's index only until it is pushed.
        if (!reading.pending.empty()) applyRead(cutPhase(reading.pending));
        problem(Where{reading.receipt, lastLine}, what);
        reading.run.started = reading.lastStarted;  // kept after the runs before it
        reading.run.cut = true;
        endRun(reading, lastLine, next);
    }

    // A phase as it is read: taken at once while the runs come in the order they began.
    void applyRead(const PhaseLines& phase) {
        // Once the order is found broken nothing more is applied here, as the replay clears the
        // accounts and takes the phases again.
        if (m_inOrder) apply(accountFor(phase), phase, m_runs.size());
    }

    // Holds a pass line against the plan and not just against its form: position, pattern line and
    // pattern head must fit the pass count. A line that throws is not added to the pending passes,
    // so its phase also comes up one position short when planFailure() compares it with the plan.
    static PassLine readPass(const json& line, const Where& where) {
        PassLine pass;
        pass.where = where;
        pass.path = pathOf(line);
        pass.device = stringField(line, "device");
        pass.inode = unsignedField(line, "inode");
        pass.size = unsignedField(line, "size");
        const std::uint64_t passCount = unsignedField(line, "passCount");
        const std::uint64_t position = unsignedField(line, "passIndex");
        // The ranges are tested before the casts, which could cut a large number down to a valid
        // one: 4294967297 would become 1 in 32 bits.
        if (passCount < 1 || passCount > 35) throw LineProblem("pass count out of range (1 to 35)");
        pass.passCount = static_cast<unsigned>(passCount);
        unsigned pattern = 0;
        if (position > 34 || !planPattern(pass.passCount, static_cast<unsigned>(position), pattern))
            throw LineProblem("position " + std::to_string(position) + " is not in the plan of " +
                              std::to_string(passCount) + " passes");
        pass.position = static_cast<unsigned>(position);
        if (unsignedField(line, "patternIndex") != pattern)
            throw LineProblem("pattern line " +
                              std::to_string(unsignedField(line, "patternIndex")) +
                              ", the plan writes line " + std::to_string(pattern) +
                              " at position " + std::to_string(position));
        if (!isHeadOfLine(pattern, stringField(line, "patternHead")))
            throw LineProblem("\"patternHead\" is not the first 8 bytes of pattern line " +
                              std::to_string(pattern));
        // readEvent() relies on this when it adds `size` to the bytes written, which the summary's
        // "bytesWritten" must match.
        if (unsignedField(line, "bytes") != pass.size)
            throw LineProblem("the pass did not cover the file (\"bytes\" is not \"size\")");
        // Read for its check alone; the value is not kept.
        secondsField(line, "seconds");
        const json& verified = field(line, "verified");
        if (verified.is_boolean())
            pass.verified = verified.get<bool>();
        else if (!verified.is_null())
            throw LineProblem("\"verified\" is neither true, false nor null");
        if (line.contains("readFrom")) {
            const std::optional<ReadBack> from = readFromOfPass(stringField(line, "readFrom"));
            if (!from) throw LineProblem("\"readFrom\" is neither \"disk\" nor \"cache\"");
            pass.readFrom = *from;
            if (!pass.verified) throw LineProblem("\"readFrom\" of a pass not read back");
        } else if (pass.verified) {
            pass.readFrom = ReadBack::Cache;  // older receipts read back through the page cache
        }
        return pass;
    }

    // The phase a file line closes; its passes are taken from `pending` once the line names its
    // path, even when the rest of it is not sound.
    static PhaseLines readFile(const json& line, const Where& where, PhasePasses& pending) {
        PhaseLines phase;
        phase.where = where;
        phase.path = pathOf(line);
        // Left in `pending`, the passes of an unsound file line would be taken for strangers
        // before the file line of the next file, and one bad line would cost two files.
        phase.passes = std::move(pending);
        pending = PhasePasses();
        const std::string phaseText = stringField(line, "phase");
        const std::string stateText = stringField(line, "state");
        phase.resultText = stringField(line, "result");
        phase.result = phaseResultFrom(phase.resultText);
        const std::optional<ReceiptPhase> phaseName = receiptPhaseFrom(phaseText);
        if (!phaseName) throw LineProblem("unknown phase \"" + shown(phaseText) + "\"");
        phase.phase = *phaseName;
        const std::optional<FileState> state = fileStateFrom(stateText);
        if (!state) throw LineProblem("unknown state \"" + shown(stateText) + "\"");
        phase.state = *state;
        const json& reports = field(line, "reports");
        if (!reports.is_array()) throw LineProblem("\"reports\" is not a list");
        for (const json& report : reports) {
            if (!report.is_object() || !field(report, "code").is_number_integer())
                throw LineProblem("a report without a whole \"code\"");
            stringField(report, "text");
        }
        phase.warnings = stringList(line, "warnings");
        if (line.contains("reason")) phase.reason = stringField(line, "reason");
        if (line.contains("file")) stringField(line, "file");
        if (line.contains("media")) {
            const json& media = field(line, "media");
            if (!media.is_object()) throw LineProblem("\"media\" is not an object");
            phase.media = stringField(media, "fileSystem") + " on " + stringField(media, "device") +
                          ", disk " + stringField(media, "model") + ", serial " +
                          stringField(media, "serial");
        }
        if (!phase.passes.empty()) {
            const PhasePasses& passes = phase.passes;
            const std::string normal = normalPath(phase.path);
            // If the first pass is of another file, it is the stranger; if it is of this one,
            // otherPath is the first pass that is not. An empty text means that the passes all
            // name this file.
            const std::string& stranger =
                passes.firstNormal != normal ? passes.first.path : passes.otherPath;
            if (!stranger.empty())
                throw LineProblem("passes of " + shown(stranger) + " before the file line of " +
                                  shown(phase.path));
        }
        return phase;
    }

    // Works out the flags of a path after one more phase. Kept is dropped each time and set again
    // by a good first phase. A file's good first phase gives File and Kept (9); its good remaining
    // phase drops Kept and adds Shredded (3), so it counts as shredded and no longer as kept. That
    // phase also clears an earlier Failed, while a skipped phase leaves Shredded and Failed as
    // they were.
    static void count(LinesTally& tally, const PhaseLines& phase) {
        tally.update(phase.path, [&](std::uint8_t path) {
            path = static_cast<std::uint8_t>((path | LinesTally::File) & ~LinesTally::Kept);
            if (phase.result != PhaseResult::Ok) {
                if (phase.result != PhaseResult::Skipped) path |= LinesTally::Failed;
            } else if (phase.phase == ReceiptPhase::First) {
                path |= LinesTally::Kept;
            } else {
                path =
                    static_cast<std::uint8_t>((path | LinesTally::Shredded) & ~LinesTally::Failed);
            }
            return path;
        });
    }

    // `next` is where the line after this one begins; a summary makes it the start of the next
    // run's span.
    void readEvent(Reading& reading, const json& line, const Where& where, std::uint64_t next) {
        const std::string event = stringField(line, "event");
        if (event == "pass") {
            PassLine pass = readPass(line, where);
            reading.tally.bytesWritten += pass.size;
            reading.pending.add(std::move(pass));
        } else if (event == "file") {
            const PhaseLines phase = readFile(line, where, reading.pending);
            count(reading.tally, phase);
            applyRead(phase);
        } else if (event == "summary") {
            if (!reading.pending.empty())
                problem(where, "passes without the file line of their phase");
            // Dropped, so that the passes left over are not counted to the first file of the next
            // run.
            reading.pending = PhasePasses();
            // If this throws, the two lines below are passed over: the run stays open and is told
            // as cut short at the next "run" line or at the end of the receipt.
            readSummary(line, where, reading.tally, reading.run);
            reading.lastStarted = reading.run.started;
            endRun(reading, where.line, next);
        } else {
            throw LineProblem("unknown event \"" + shown(event) + "\"");
        }
    }

    void readSummary(const json& line, const Where& where, const LinesTally& tally, RunSpan& run) {
        const struct {
            const char* name;
            std::uint64_t actual;
        } counts[] = {{"files", tally.count(LinesTally::File)},
                      {"shredded", tally.count(LinesTally::Shredded)},
                      {"failed", tally.count(LinesTally::Failed)},
                      {"kept", tally.count(LinesTally::Kept)},
                      {"bytesWritten", tally.bytesWritten}};
        // A wrong count is told and the loop goes on, so one summary can show several. A count
        // that is missing or no whole number throws and ends the reading of the summary.
        for (const auto& count : counts) {
            const std::uint64_t said = unsignedField(line, count.name);
            if (said != count.actual)
                problem(where, std::string("the summary says ") + count.name + " " +
                                   std::to_string(said) + ", the lines above show " +
                                   std::to_string(count.actual));
        }
        secondsField(line, "seconds");
        stringField(line, "tool");
        // Who ran it: not in receipts of earlier versions.
        for (const char* name : {"user", "userId"})
            if (line.contains(name)) stringField(line, name);
        run.host = stringField(line, "host");
        run.started = rfc3339(stringField(line, "started"));
        if (!run.started) throw LineProblem("\"started\" is not an RFC 3339 date and time");
    }

    // Every run read again in the order the runs began, its phases taken in turn; a receipt that
    // reads otherwise than it did is told changed, and the check is void.
    void replayInOrder() {
        // Accounts, files and the held problems are cleared, as the first reading applied phases
        // before it found the order broken. Problems of single lines stay, since replayRun() does
        // not tell them again.
        m_accounts.clear();
        m_check.files = FileVerdicts();
        m_byIdentity.clear();
        m_byPath.clear();
        m_replayProblems.clear();
        std::fill(m_replayBuffered.begin(), m_replayBuffered.end(), 0);
        std::fill(m_replayOver.begin(), m_replayOver.end(), 0);
        std::vector<std::size_t> order(m_runs.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The sort is stable, so runs with the same start, or without one, stay in the order they
        // were read.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return m_runs[a].started.value_or(-1e300) < m_runs[b].started.value_or(-1e300);
        });
        for (std::size_t run : order)
            if (!replayRun(run)) return;
    }

    // Reads the lines of one run again and applies its phases under the run's index in m_runs, by
    // which verdict() later finds the host. False means that the lines are not to be had as they
    // were, which ends the replay.
    bool replayRun(std::size_t index) {
        const RunSpan& run = m_runs[index];
        ReceiptLines& receipt = *m_receipts[run.receipt];
        if (!receipt.seek(run.position)) return false;
        RunSpan again;
        PhasePasses pending;
        std::string text;
        bool overlong = false;
        for (std::size_t number = run.firstLine; number <= run.lastLine; ++number) {
            if (!receipt.next(text, overlong)) {
                // The receipt ended before the last line of the run without a read error, so it is
                // shorter than at the first reading.
                if (receipt.error().empty()) receipt.changed();
                return false;
            }
            fold(again, sha256Hex(overlong ? std::string() : text));
            if (overlong) continue;
            try {
                const json line = parseLine(text);
                if (line.value("event", json()) == "signature") continue;
                const std::string event = stringField(line, "event");
                const Where where{run.receipt, number};
                if (event == "pass") {
                    pending.add(readPass(line, where));
                } else if (event == "file") {
                    const PhaseLines phase = readFile(line, where, pending);
                    apply(accountFor(phase), phase, index);
                } else if (event == "summary") {
                    pending = PhasePasses();
                }
            } catch (const LineProblem&) {
                // told when it was read first
            }
        }
        // Can be compared only after the last line, when the phases have been applied already.
        // They are not taken back, so a caller has to ask the receipts for errors before using the
        // result, as checkReportsCommand() does with readWhole().
        if (again.digest != run.digest) {
            receipt.changed();
            return false;
        }
        // The passes left over become a phase cut short, just as in cutShort() at the first
        // reading. In a run with its summary the summary line has emptied them.
        if (run.cut && !pending.empty()) {
            const PhaseLines cut = cutPhase(pending);
            apply(accountFor(cut), cut, index);
        }
        return true;
    }

    // An account and its file share one index, because accountFor() adds to both together; adding
    // to one alone would shift every later pair.
    FileVerdicts::Held& fileOf(std::size_t account) { return m_check.files.held(account); }
    std::string deviceOf(std::size_t account) { return m_check.files.text(fileOf(account).device); }

    // Finds the account that a phase belongs to. Device and inode come first, so that a file
    // renamed between its phases is still found; a phase without passes has neither and goes by
    // its normal path. If nothing fits, a new account begins. close() takes an account out of the
    // maps, so a path used again after its file was shredded gets an account of its own.
    std::size_t accountFor(const PhaseLines& phase) {
        const std::string path = normalPath(phase.path);
        if (!phase.passes.empty()) {
            const auto found = m_byIdentity.find(identityOf(phase.passes.first));
            if (found != m_byIdentity.end()) return found->second;
        }
        const auto found = m_byPath.find(path);
        if (found != m_byPath.end()) return found->second;
        const std::size_t account = m_check.files.add(phase.path, true);
        m_accounts.emplace_back();
        m_byPath[path] = account;
        return account;
    }

    // Goes by the path and identity held for the file and not by those of the closing phase, which
    // may name the file by another path than the one that is the key in m_byPath.
    void close(std::size_t account) {
        const FileVerdicts::Held& file = fileOf(account);
        m_byPath.erase(normalPath(m_check.files.path(file)));
        if (m_accounts[account].identified)
            m_byIdentity.erase(Identity(deviceOf(account), file.inode));
    }

    // Warnings and media are taken from a phase whatever its result. A phase that failed or does
    // not fit the plan adds just its failure text and leaves the rest of the account alone, so a
    // later good phase can still complete the file.
    void apply(std::size_t index, const PhaseLines& phase, std::size_t run) {
        Account& account = m_accounts[index];
        FileVerdicts::Held& file = fileOf(index);
        if (!phase.warnings.empty()) {
            std::vector<std::string> warnings = m_check.files.list(file.warnings);
            for (const std::string& warning : phase.warnings)
                if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
                    warnings.push_back(warning);
            file.warnings = m_check.files.keep(warnings);
        }
        // The first phase that names a medium settles it. An empty text has id 0, so a phase
        // without one leaves the place free for a later phase.
        if (file.media == 0) file.media = m_check.files.keep(phase.media);
        if (phase.result != PhaseResult::Ok) {
            account.failure =
                m_check.files.keep(std::string(textOf(phase.phase)) + " phase " + failureOf(phase));
            return;
        }
        const std::string failure = planFailure(index, phase);
        if (!failure.empty()) {
            account.failure = m_check.files.keep(failure);
            return;
        }
        if (phase.phase == ReceiptPhase::First)
            applyFirst(index, phase);
        else
            applyRemaining(index, phase, run);
    }

    static std::string failureOf(const PhaseLines& phase) {
        switch (phase.result) {
            case PhaseResult::Skipped:
                return "not run";
            case PhaseResult::Refused:
                return "refused: " + shown(phase.reason);
            case PhaseResult::CutShort:
                return "cut short after " + std::to_string(phase.passes.count) +
                       (phase.passes.count == 1 ? " pass" : " passes");
            case PhaseResult::Ok:
            case PhaseResult::Failed:
                break;
        }
        return "failed (" + shown(phase.resultText) + ")";
    }

    // Why a phase that succeeded is not the plan's for its file, with its problem told; "" when
    // it is: one file and pass count, the plan's positions, the state the phase leaves.
    std::string planFailure(std::size_t index, const PhaseLines& phase) {
        const Account& account = m_accounts[index];
        const unsigned accountPasses = fileOf(index).passCount;
        const std::string who = shown(phase.path) + ": ";
        const std::string phaseText = textOf(phase.phase);
        if (phase.passes.disagreeing) {
            replayProblem(*phase.passes.disagreeing,
                          who + "a pass of another file or pass count than the first of its phase");
            return "its passes do not agree";
        }
        const unsigned passCount = passCountOf(accountPasses, phase);
        if (accountPasses != 0 && passCount != accountPasses) {
            replayProblem(phase.where, who + phaseText + " phase of " + std::to_string(passCount) +
                                           " passes, the first phase's was of " +
                                           std::to_string(accountPasses));
            return "its phases are of different pass counts";
        }
        // No problem is told for this: the text becomes the reason for the file's verdict, and a
        // failed verdict is enough to fail the headline.
        if (phase.phase == ReceiptPhase::Remaining && !account.firstDone)
            return "its first phase is not in the receipts";
        // Splits the plan between the phases. If its positions were 4, 0, 7, the first phase would
        // have to show 4 and the remaining phase 0, 7.
        std::vector<unsigned> planned = planPositions(passCount);
        if (phase.phase == ReceiptPhase::First)
            planned.resize(std::min<std::size_t>(planned.size(), 1));
        else if (!planned.empty())
            planned.erase(planned.begin());
        const std::vector<unsigned> written = phase.passes.written();
        // The count is 0 when neither the account nor the phase has passes. Comparing the whole
        // lists catches a position that is missing, added, repeated or out of order.
        if (passCount == 0 || written != planned) {
            replayProblem(phase.where, who + phaseText + " phase succeeded with positions " +
                                           positionsText(written) + "; the plan of " +
                                           std::to_string(passCount) + " passes has " +
                                           positionsText(planned));
            return "its passes are not the plan's";
        }
        const FileState expected =
            phase.phase == ReceiptPhase::First ? FileState::Kept : FileState::Deleted;
        if (phase.state != expected) {
            replayProblem(phase.where, who + phaseText + " phase succeeded but the file is " +
                                           textOf(phase.state));
            return phaseText + " phase left the file " + textOf(phase.state);
        }
        return std::string();
    }

    // A phase without passes takes its count from the account. That is regular for the remaining
    // phase of a one-pass plan, which has no position left to write.
    static unsigned passCountOf(unsigned accountPasses, const PhaseLines& phase) {
        return phase.passes.empty() ? accountPasses : phase.passes.first.passCount;
    }

    static Identity identityOf(const PassLine& pass) { return Identity(pass.device, pass.inode); }

    void applyFirst(std::size_t index, const PhaseLines& phase) {
        // A first phase run again on a kept file writes its position again.
        Account& account = m_accounts[index];
        FileVerdicts::Held& file = fileOf(index);
        const PhasePasses& passes = phase.passes;
        // `first` is filled here, as planFailure() turns away a first phase without passes.
        file.size = passes.first.size;
        // These values replace the old ones and are not merged with them: the latest good first
        // phase counts, and a failed verification in an earlier one is forgotten.
        account.failedAt = -1;
        if (passes.failedAt) account.failedAt = static_cast<std::int8_t>(*passes.failedAt);
        account.allVerified = passes.allVerified;
        account.allDisk = passes.allDisk;
        file.passCount = static_cast<std::uint8_t>(passCountOf(file.passCount, phase));
        account.firstDone = true;
        file.device = m_check.files.keep(passes.first.device);
        file.inode = passes.first.inode;
        account.identified = true;
        // From here on accountFor() finds the file by device and inode, whatever path a later
        // phase gives.
        m_byIdentity[identityOf(passes.first)] = index;
        account.failure = 0;
    }

    void applyRemaining(std::size_t index, const PhaseLines& phase, std::size_t run) {
        Account& account = m_accounts[index];
        const PhasePasses& passes = phase.passes;
        // accountFor() can have found this account by path though the passes are of another inode,
        // for instance when a new file took the old one's place between the phases. Without passes
        // there is no identity to compare.
        if (!passes.empty() &&
            (passes.first.device != deviceOf(index) || passes.first.inode != fileOf(index).inode)) {
            replayProblem(
                phase.where,
                shown(phase.path) + ": remaining phase of another file than its first phase");
            account.failure = m_check.files.keep("its phases are of different files");
            return;
        }
        // A failure from the first phase comes earlier and is kept. The two flags are joined with
        // &&, so one pass not read back, or not from the disk, in either phase counts for the
        // whole file.
        if (account.failedAt < 0 && passes.failedAt)
            account.failedAt = static_cast<std::int8_t>(*passes.failedAt);
        account.allVerified = account.allVerified && passes.allVerified;
        account.allDisk = account.allDisk && passes.allDisk;
        account.run = static_cast<std::uint32_t>(run);
        account.deleted = true;
        account.failure = 0;
        // The file is deleted, so a later phase at its path or with its inode, which a file system
        // may give out again, belongs to another file.
        close(index);
    }

    void verdict(std::size_t index) {
        const Account& account = m_accounts[index];
        FileVerdicts& files = m_check.files;
        FileVerdicts::Held& file = fileOf(index);
        // Stands until the last lines of the function: the returns in between leave it and set
        // `why` instead.
        file.verdict = Verdict::Failed;
        if (!account.deleted) {
            file.why = account.failure != 0 ? account.failure
                       : account.firstDone
                           ? files.keep(
                                 "kept after its first phase; its remaining passes are not "
                                 "in the receipts")
                           : files.keep("not shredded");
            return;
        }
        if (account.failedAt >= 0) {
            file.why = files.keep("the pass at position " + std::to_string(account.failedAt) +
                                  " failed verification");
            return;
        }
        // Only here can the file system say whether the file is gone.
        if (!m_settings.host.empty() && m_runs[account.run].host == m_settings.host) {
            const std::string device = deviceOf(index);
            const std::optional<FileIdentity> now = os::identifyFile(files.path(file));
            // Another file may have taken the path since, so finding something there is no
            // objection. It is the same file if device and inode both match.
            if (now && now->device == device && now->inode == file.inode) {
                file.why =
                    files.keep("a file with its identity (device " + shown(device) + ", inode " +
                               std::to_string(file.inode) + ") is still at its path");
                return;
            }
        }
        // The weakest pass decides: one that was not read back gives None, else one not read from
        // the disk gives Cache.
        file.readBack = !account.allVerified ? ReadBack::None
                        : account.allDisk    ? ReadBack::Disk
                                             : ReadBack::Cache;
        // Warnings go before the read-back, so a file read back from the disk in full but with a
        // warning is Warned and counts as a caveat.
        file.verdict = file.warnings != 0                ? Verdict::Warned
                       : file.readBack == ReadBack::Disk ? Verdict::ReadBack
                                                         : Verdict::NotReadBack;
    }

    const std::vector<ReceiptLines*>& m_receipts;
    const CheckSettings& m_settings;
    std::vector<std::size_t> m_hidden;
    std::vector<std::size_t> m_shownCount;
    std::vector<std::pair<Where, std::string>> m_replayProblems;
    std::vector<std::size_t> m_replayBuffered;  // by receipt: of m_replayProblems
    std::vector<std::size_t> m_replayOver;      // by receipt: told beyond those, not held
    std::vector<RunSpan> m_runs;                // in the order they were read
    bool m_inOrder = true;                      // the runs so far began in the order read
    // The latest start so far; the initial value equals the key of a run without a start, so such
    // runs at the beginning do not break the order.
    double m_lastStarted = -1e300;
    std::deque<Account> m_accounts;                // by the index of its file in m_check.files
    std::map<Identity, std::size_t> m_byIdentity;  // open accounts
    std::unordered_map<std::string, std::size_t> m_byPath;
    std::map<std::string, Where> m_runLines;  // run id: where it was read first
    ReceiptCheck m_check;
};

}  // namespace

// Takes what it can: a missing or mistyped field gives an empty text and no error, so a summary
// that readSummary() refuses still yields its facts. nullopt means that the line is no summary.
std::optional<RunFacts> runFactsOf(const std::string& receipt, const json& line) {
    if (!line.is_object() || textField(line, "event") != "summary") return std::nullopt;
    RunFacts run;
    run.receipt = receipt;
    run.tool = textField(line, "tool");
    run.host = textField(line, "host");
    run.user = textField(line, "user");
    const std::string id = textField(line, "userId");
    if (!run.user.empty() && !id.empty()) run.user += " (id " + id + ")";
    run.started = textField(line, "started");
    const auto seconds = line.find("seconds");
    if (seconds != line.end() && seconds->is_number()) run.seconds = seconds->get<double>();
    return run;
}

std::string FileVerdict::line() const {
    if (verdict == Verdict::Failed) return path + ": not shredded as planned: " + why;
    // One count stands on both sides, because a verdict other than Failed means that the plan was
    // written in full.
    std::string text = path + ": shredded with " + std::to_string(passCount) + " of " +
                       std::to_string(passCount) + " passes, ";
    if (readBack == ReadBack::Disk)
        text += "each read back from the disk and matched";
    else if (readBack == ReadBack::Cache)
        text += "read back from the page cache only, not from the disk";
    else
        text += "written but not read back (no --verify)";
    if (verdict == Verdict::Warned) {
        text += "; with warnings: ";
        for (std::size_t i = 0; i < warnings.size(); ++i) text += (i ? "; " : "") + warnings[i];
    }
    return text;
}

namespace {

// A list of texts as one text: each length, a colon, the text.
std::string joined(const std::vector<std::string>& list) {
    std::string text;
    // The texts "a:b" and "xy" become "3:a:b2:xy". The lengths let list() take them apart again
    // whatever they hold, colons included.
    for (const std::string& item : list) text += std::to_string(item.size()) + ":" + item;
    return text;
}

}  // namespace

// Gives the empty text id 0 before another text can take it. Code throughout relies on 0 standing
// for no failure, no warnings and no media.
FileVerdicts::FileVerdicts() { (void)keep(std::string()); }

// m_texts holds pointers to the keys of m_ids. Copied as they are, they would point into the other
// object, so they are built again from this one's own keys.
FileVerdicts::FileVerdicts(const FileVerdicts& other)
    : m_held(other.m_held), m_paths(other.m_paths), m_ids(other.m_ids) {
    rebuildIds();
}

FileVerdicts& FileVerdicts::operator=(const FileVerdicts& other) {
    if (this != &other) *this = FileVerdicts(other);
    return *this;
}

void FileVerdicts::rebuildIds() {
    // The ids run from 0 without gaps, so each entry set to null here is filled by the loop.
    m_texts.assign(m_ids.size(), nullptr);
    for (const auto& text : m_ids) m_texts[text.second] = &text.first;
}

FileVerdicts::Id FileVerdicts::keep(const std::string& text) {
    // The number of texts held before the insertion is the next free id. If the text is there
    // already, emplace() changes nothing and its old id is returned, so a device or warning shared
    // by many files is stored once.
    const auto kept = m_ids.emplace(text, static_cast<Id>(m_ids.size()));
    if (kept.second) m_texts.push_back(&kept.first->first);
    return kept.first->second;
}

FileVerdicts::Id FileVerdicts::keep(const std::vector<std::string>& list) {
    // An empty list shares id 0 with the empty text, so a test for 0 tells whether there are
    // warnings. A list of one empty text is "0:" and stays distinct.
    return list.empty() ? 0 : keep(joined(list));
}

std::vector<std::string> FileVerdicts::list(Id id) const {
    std::vector<std::string> items;
    const std::string& text = this->text(id);
    std::size_t at = 0;
    while (at < text.size()) {
        // In "3:a:b2:xy" the first colon is at 1 and the length is 3, so the next item starts at
        // 5; there the colon is at 6 and the length 2, which leads to 9, the end.
        const std::size_t colon = text.find(':', at);
        const std::size_t length = std::stoull(text.substr(at, colon - at));
        items.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return items;
}

// Paths lie end to end in m_paths without separators, and the record holds where its own begins
// and how long it is. `raw` marks texts as the receipt wrote them, which operator[] has to make
// printable. The index returned is also the account's index in Checker.
std::size_t FileVerdicts::add(const std::string& path, bool raw) {
    Held file;
    file.raw = raw;
    file.pathAt = m_paths.size();
    file.pathLength = static_cast<std::uint32_t>(path.size());
    m_paths.insert(m_paths.end(), path.begin(), path.end());
    m_held.push_back(file);
    return m_held.size() - 1;
}

std::string FileVerdicts::path(const Held& file) const {
    const auto begin = m_paths.begin() + static_cast<std::ptrdiff_t>(file.pathAt);
    return std::string(begin, begin + file.pathLength);
}

// Stores a verdict whose texts are taken as printable already: with raw false, operator[] gives
// them back as they are and does not escape them a second time.
void FileVerdicts::push_back(const FileVerdict& verdict) {
    const std::size_t index = add(verdict.path, false);
    // The reference holds across the calls below, since keep() adds to the texts and not to
    // m_held.
    Held& file = m_held[index];
    file.device = keep(verdict.device);
    file.media = keep(verdict.media);
    file.warnings = keep(verdict.warnings);
    file.why = keep(verdict.why);
    file.inode = verdict.inode;
    file.size = verdict.size;
    file.passCount = static_cast<std::uint8_t>(verdict.passCount);
    file.verdict = verdict.verdict;
    file.readBack = verdict.readBack;
}

FileVerdict FileVerdicts::operator[](std::size_t index) const {
    const Held& file = m_held[index];
    const auto show = [&](const std::string& text) { return file.raw ? shown(text) : text; };
    FileVerdict verdict;
    verdict.path = show(path(file));
    verdict.device = show(text(file.device));
    verdict.media = show(text(file.media));
    for (const std::string& warning : list(file.warnings))
        verdict.warnings.push_back(show(warning));
    // Not passed through show(), because what comes from a receipt is escaped where Checker puts
    // the reason together; doing it again would escape the escapes.
    verdict.why = text(file.why);
    verdict.inode = file.inode;
    verdict.size = file.size;
    verdict.passCount = file.passCount;
    verdict.verdict = file.verdict;
    verdict.readBack = file.readBack;
    return verdict;
}

Headline ReceiptCheck::headline() const {
    // Receipts that name no file are no success. Further down, the first failed file settles the
    // answer, while a caveat lets the loop go on, as a later file may still have failed.
    if (lineProblems > 0 || files.empty()) return Headline::NotAsPlanned;
    Headline headline = Headline::ReadBack;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Verdict verdict = files.held(i).verdict;
        if (verdict == Verdict::Failed) return Headline::NotAsPlanned;
        if (verdict != Verdict::ReadBack) headline = Headline::Caveats;
    }
    return headline;
}

std::vector<std::string> ReceiptCheck::caveatFiles() const {
    std::vector<std::string> paths;
    // held() gives the compact record for the test; files[i] builds a whole verdict with its
    // texts, which is done for the caveats alone.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (isCaveat(files.held(i).verdict)) paths.push_back(files[i].path);
    return paths;
}

std::size_t ReceiptCheck::caveatCount() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (isCaveat(files.held(i).verdict)) ++count;
    return count;
}

bool ReceiptCheck::sealed() const {
    // Without this, a check of no receipts would count as sealed, since the loop would find
    // nothing against it.
    if (seals.empty()) return false;
    for (const ReceiptSeal& seal : seals)
        if (!seal.holds()) return false;
    return true;
}

// The list of problems also holds those of the chain and the signatures, which headline() does not
// count, so an empty list is asked for as well. With `strict`, caveats fail the check too.
bool ReceiptCheck::passed(bool strict) const {
    if (!problems.empty() || !sealed()) return false;
    const Headline said = headline();
    return said == Headline::ReadBack || (said == Headline::Caveats && !strict);
}

std::string verdictLine(const ReceiptCheck& check, bool strict) {
    std::string line = "not every file was shredded as planned";
    switch (check.headline()) {
        case Headline::ReadBack:
            line = "every file was shredded as planned and read back from the disk";
            break;
        case Headline::Caveats: {
            const std::size_t count = check.caveatCount();
            line = std::string(strict ? "--strict: " : "") +
                   "every file was shredded as planned, " + std::to_string(count) + " of " +
                   std::to_string(check.files.size()) +
                   " with warnings or not read back from the disk";
            break;
        }
        case Headline::NotAsPlanned:
            break;
    }
    if (!check.sealed()) line += "; the receipts' chain or signatures do not hold";
    return line;
}

// Splits a text at its newlines. A newline at the end adds no empty line, so "a" with one newline
// after it is one line, and with two it is "a" and an empty line. ReceiptFileLines::next() splits
// a file the same way.
ReceiptText receiptFromText(const std::string& name, const std::string& text) {
    ReceiptText receipt;
    receipt.name = name;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (end - begin > kMaxReceiptLine) {
            // Numbers count from 1 and are added in rising order, which the binary search in
            // ReceiptTextLines::next() needs. An empty line takes the place of the long one, so
            // that the lines after it keep their numbers.
            receipt.overlong.push_back(receipt.lines.size() + 1);
            receipt.lines.emplace_back();
        } else {
            receipt.lines.push_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return receipt;
}

bool ReceiptTextLines::next(std::string& line, bool& overlong) {
    if (m_next >= m_text.lines.size()) return false;
    overlong = std::binary_search(m_text.overlong.begin(), m_text.overlong.end(), m_next + 1);
    line = overlong ? std::string() : m_text.lines[m_next];
    ++m_next;
    return true;
}

// A position is an index into the lines here, where ReceiptFileLines takes a byte offset. One past
// the last line makes next() return false.
bool ReceiptTextLines::seek(std::uint64_t position) {
    m_next = static_cast<std::size_t>(position);
    return true;
}

bool ReceiptFileLines::open() {
    close();
    m_error.clear();
    // Opened before it is examined, so that what is read is what was examined.
    m_file = std::fopen(m_path.c_str(), "rb");
    if (!m_file) {
        m_error = "cannot be opened";
        return false;
    }
    if (!os::isRegularFile(fileno(m_file))) {
        m_error = "is not a regular file";
        close();
        return false;
    }
    m_chunk.resize(std::size_t{64} * 1024);
    // Equal values mean that the buffer is used up, so the first next() goes to fill() for a
    // chunk.
    m_at = m_got = 0;
    m_position = 0;
    m_ended = false;
    return true;
}

void ReceiptFileLines::close() {
    if (m_file) (void)std::fclose(m_file);  // read only: nothing is lost
    m_file = nullptr;
}

// Gets the next chunk. A file that was closed is opened again at m_position, which lets
// ReceiptFiles close its files after examining them. False means the end or a failure, which
// m_error tells apart.
bool ReceiptFileLines::fill() {
    if (m_ended) return false;
    if (!m_file && !seek(m_position)) return false;
    m_at = 0;
    m_got = std::fread(m_chunk.data(), 1, m_chunk.size(), m_file);
    if (m_got > 0) return true;
    if (std::ferror(m_file)) m_error = "cannot be read";
    m_ended = true;
    close();  // a receipt read to its end needs no descriptor while the others are read
    return false;
}

// Puts a line together from as many chunks as it spans. A last line without a newline still
// counts, which `any` remembers; after a read error, though, the part read so far is not handed
// out as a line.
bool ReceiptFileLines::next(std::string& line, bool& overlong) {
    line.clear();
    overlong = false;
    bool any = false;
    for (;;) {
        if (m_at == m_got && !fill()) return any && m_error.empty();
        any = true;
        const char* begin = m_chunk.data() + m_at;
        const char* end = static_cast<const char*>(std::memchr(begin, '\n', m_got - m_at));
        const std::size_t length =
            static_cast<std::size_t>((end ? end : m_chunk.data() + m_got) - begin);
        // Tested before the text is added, so a line without end cannot fill the memory. The swap
        // also gives back the buffer, which clear() may keep. Reading then goes on to the newline,
        // so that the next call starts at a new line.
        if (!overlong && line.size() + length > kMaxReceiptLine) {
            overlong = true;
            std::string().swap(line);
        }
        if (!overlong) line.append(begin, length);
        // The newline is counted though it is not part of `line`. m_position moves by the same
        // amount within the whole file, so between calls it is the start of the next line, the
        // value that seek() needs to come back.
        m_at += length + (end ? 1 : 0);
        m_position += length + (end ? 1 : 0);
        if (end) return true;
    }
}

// `position` has to be passed by value: fill() hands in m_position, which open() sets to 0 before
// the offset is used. An offset that a long cannot hold is refused below, as fseek() takes a long.
bool ReceiptFileLines::seek(std::uint64_t position) {
    if (!m_file && !open()) return false;
    if (position > static_cast<std::uint64_t>(LONG_MAX) ||
        std::fseek(m_file, static_cast<long>(position), SEEK_SET) != 0) {
        m_error = "cannot be read";
        return false;
    }
    m_position = position;
    // The bytes in the buffer are from the old place and are dropped. Clearing m_ended lets a
    // receipt that was read to its end be read again.
    m_at = m_got = 0;
    m_ended = false;
    return true;
}

bool ReceiptFiles::open(const std::vector<std::string>& paths, std::string& error) {
    m_files.clear();
    for (const std::string& path : paths)
        if (!add(path, error)) return false;
    return true;
}

bool ReceiptFiles::add(const std::string& path, std::string& error) {
    m_files.push_back(std::make_unique<ReceiptFileLines>(path));
    if (!m_files.back()->open()) {
        error = shown(path) + ": " + m_files.back()->error();
        return false;
    }
    m_files.back()->close();  // opened again when it is read: many may be given
    return true;
}

// The pointers stay owned by this object, which must outlive their use; calling open() again
// destroys what they point to.
std::vector<ReceiptLines*> ReceiptFiles::lines() const {
    std::vector<ReceiptLines*> lines;
    for (const std::unique_ptr<ReceiptFileLines>& file : m_files) lines.push_back(file.get());
    return lines;
}

// To be asked after the check: a read error ends a receipt for Checker as if it were finished, so
// a check of half a receipt can look complete.
bool ReceiptFiles::readWhole(std::string& error) const {
    for (const std::unique_ptr<ReceiptFileLines>& file : m_files) {
        if (file->error().empty()) continue;
        error = shown(file->name()) + ": " + file->error();
        return false;
    }
    return true;
}

// Reads a whole receipt into memory. If reading fails part of the way, the result is false and
// `receipt` keeps the lines read by then. `error` does not name the path, unlike the one from
// ReceiptFiles.
bool readReceipt(const std::string& path, ReceiptText& receipt, std::string& error) {
    receipt = ReceiptText();
    receipt.name = path;
    ReceiptFileLines file(path);
    if (!file.open()) {
        error = file.error();
        return false;
    }
    std::string line;
    bool overlong = false;
    while (file.next(line, overlong)) {
        if (overlong) receipt.overlong.push_back(receipt.lines.size() + 1);
        receipt.lines.push_back(line);
    }
    error = file.error();
    return error.empty();
}

ReceiptCheck checkReceipts(const std::vector<ReceiptLines*>& receipts,
                           const CheckSettings& settings) {
    return Checker(receipts, settings).run();
}

ReceiptCheck checkReceipts(const std::vector<ReceiptText>& receipts,
                           const CheckSettings& settings) {
    std::vector<ReceiptTextLines> lines(receipts.begin(), receipts.end());
    std::vector<ReceiptLines*> read;
    read.reserve(lines.size());
    // Pointers are taken once `lines` has its final size, as growing the vector would move its
    // elements and leave them dangling.
    for (ReceiptTextLines& receipt : lines) read.push_back(&receipt);
    return checkReceipts(read, settings);
}

// Returns true with `key` untouched when no path was given, so a caller must test `key` itself to
// know whether there is one.
bool readKeyOption(const std::string& keyPath, Console& console, std::optional<PublicKey>& key) {
    if (keyPath.empty()) return true;
    std::string error;
    key = loadPublicKey(keyPath, error);
    if (!key) console.message("--key: " + shown(keyPath) + ": " + error);
    return key.has_value();
}

int checkReportsCommand(const std::vector<std::string>& paths, bool strict,
                        const std::string& keyPath) {
    Console console(false);
    std::optional<PublicKey> key;
    if (!readKeyOption(keyPath, console, key)) return kExitFailed;
    ReceiptFiles receipts;
    std::string error;
    if (!receipts.open(paths, error)) {
        console.message(error);
        return kExitFailed;
    }
    CheckSettings settings;
    settings.host = os::hostName();
    // Points into the local `key`, which lives until the check is done. Left unset, the chains are
    // still checked, but not whose signatures they bear.
    if (key) settings.key = &*key;
    const ReceiptCheck check = checkReceipts(receipts.lines(), settings);
    // Comes before the first result is shown, because verdicts drawn from a receipt that was not
    // read in full may be wrong.
    if (!receipts.readWhole(error)) {
        console.message(error);
        return kExitFailed;
    }
    for (const FileVerdict& file : check.files) console.result(file.line());
    for (const std::string& problem : check.problems) console.message(problem);
    if (check.files.empty() && check.problems.empty()) console.message("the receipts name no file");
    // Whether the receipts are whole and whose they are is told apart from what they say.
    for (const ReceiptSeal& seal : check.seals)
        console.result(shown(seal.receipt) + ": " + seal.text());
    const bool passed = check.passed(strict);
    console.result(verdictLine(check, strict));
    // lostOutput() is asked after the last line is written. A check that passed still ends as
    // failed if part of its output was lost, since whoever reads it would have seen less than it
    // found.
    return passed && console.lostOutput().empty() ? kExitOk : kExitFailed;
}

}  // namespace qxshred
