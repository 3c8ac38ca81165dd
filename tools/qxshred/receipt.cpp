/*
 * Turns the events of a run into JSON lines, appends them to a receipt, and reads receipts back to
 * judge which files were shredded with every pass. ReceiptWriter takes the objects that toJson
 * builds and refuses further writes after an error. On the way back, receiptLines cuts the text
 * into lines and checkReceipts sends all receipts through one ReceiptChecker: progress by file
 * carries over from receipt to receipt, while the tallies start afresh in each. Writer and reader
 * share field names and values, so a change to one side needs the same change on the other.
 */
#include "receipt.h"

#include <cstdio>
#include <map>
#include <set>

#include "console.h"
#include "json_text.h"
#include "os.h"

namespace qxshred {

nlohmann::ordered_json toJson(const PassEvent& event) {
    nlohmann::ordered_json line = {{"event", "pass"}};
    putPath(line, event.path);
    line["device"] = event.identity.device;
    line["inode"] = event.identity.inode;
    line["size"] = event.size;
    line["passCount"] = event.passCount;
    line["passIndex"] = event.passIndex;
    // Every pass position of the plan writes the pattern line of its own number.
    line["patternIndex"] = event.passIndex;
    line["patternHead"] = event.patternHead;
    line["bytes"] = event.size;  // a pass lays its line over the whole file
    line["seconds"] = event.seconds;
    // Null says that the pass was not verified, false that verification failed; the reader treats
    // the two differently.
    line["verified"] =
        event.verified ? nlohmann::ordered_json(*event.verified) : nlohmann::ordered_json(nullptr);
    return line;
}

nlohmann::ordered_json toJson(const FileEvent& event) {
    nlohmann::ordered_json line = {{"event", "file"}};
    putPath(line, event.path);
    if (!event.file.empty() && event.file != event.path) line["file"] = event.file;
    line["phase"] = event.phase;
    line["result"] = event.result;
    if (!event.reason.empty()) line["reason"] = event.reason;
    // Starts as an array so that a file without reports still gets [] and not null, which readFile
    // would refuse.
    nlohmann::ordered_json reports = nlohmann::ordered_json::array();
    for (const ModuleReport& report : event.reports)
        reports.push_back({{"code", report.code}, {"text", report.text}});
    line["reports"] = reports;
    line["state"] = event.state;
    line["warnings"] = event.warnings;
    return line;
}

// The counts from "files" to "bytesWritten" are worked out again from the lines above by
// readSummary, so they must follow the same rules as its tallies.
nlohmann::ordered_json toJson(const SummaryEvent& event) {
    return {{"event", "summary"},
            {"files", event.tally.files},
            {"shredded", event.tally.shredded},
            {"failed", event.tally.failed},
            {"kept", event.tally.kept},
            {"bytesWritten", event.tally.bytesWritten},
            {"seconds", event.tally.seconds},
            {"tool", event.tool},
            {"host", event.host},
            {"started", event.started}};
}

// Units are powers of 1000: 999 gives "999 B" and 1500 gives "1.5 kB". The largest 64-bit value
// ends at "18.4 EB", within the table.
std::string formatBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.96 kB shows as "1.0 MB", not "1000.0 kB".
    while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1000;
        ++unit;
    }
    char text[32];  // "999.9 TB" at the most
    (void)std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// The limit is where one decimal would round up to "10.0 s": 9.94 gives "9.9 s", while 9.96 gives
// "10 s".
std::string formatSeconds(double seconds) {
    char text[32];
    // snprintf cuts a text too long for the buffer and ends it: nothing can fail here.
    (void)std::snprintf(text, sizeof text, seconds < 9.95 ? "%.1f s" : "%.0f s", seconds);
    return text;
}

std::string summaryLine(const RunTally& tally) {
    return std::to_string(tally.shredded) + " shredded, " + std::to_string(tally.failed) +
           " failed, " + std::to_string(tally.kept) + " kept; " + formatBytes(tally.bytesWritten) +
           " in " + formatSeconds(tally.seconds);
}

std::string hostName() { return os::hostName(); }

// A failure is also kept in m_error, so later writes are refused without touching the file.
bool ReceiptWriter::open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file.open(path, error)) return true;
    m_error = error;
    return false;
}

// The lock is held across the append, so lines from several threads never mix. The first error
// stays: after a failed append nothing more is added, and error() keeps telling the original
// cause.
bool ReceiptWriter::write(const nlohmann::ordered_json& event, bool sync) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_error.empty()) return false;
    std::string error;
    if (m_file.append(jsonLine(event), sync, error)) return true;
    m_error = error;
    return false;
}

std::string ReceiptWriter::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

// ---- reading receipts back ----------------------------------------------------------------------

namespace {

using nlohmann::json;

// Where a file stands, from the events read so far.
struct FileProgress {
    // Zero means that no pass of the file has been read; readPass then takes the identity from the
    // line, and readFile accepts no success.
    unsigned passCount = 0;
    std::string device;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::set<unsigned> pending;  // positions written since the file's last file event
    std::set<unsigned> done;     // positions of phases that ended well
    bool firstDone = false;
    // Stays set for as long as the entry lives, also when a first phase is run again.
    bool verifyFailed = false;
    bool allVerified = true;
    std::string failure;  // the last phase that failed, for the user
};

// The tallies that a receipt's summary must repeat.
struct ReceiptTally {
    // Sets of paths and not counters, because a file has an event for each phase and must count
    // once, and because a later event can move it from one set to another.
    std::set<std::string> files;
    std::set<std::string> shredded;
    std::set<std::string> failed;
    std::set<std::string> kept;
    std::uint64_t bytesWritten = 0;
};

// Throws when the field is missing; readReceipt turns the exception into a problem of that line.
// The reference points into `line` and must not outlive it.
const json& field(const json& line, const char* name) {
    const auto found = line.find(name);
    if (found == line.end()) throw std::invalid_argument(std::string("no \"") + name + "\"");
    return *found;
}

// The parser stores only whole numbers without a minus sign as unsigned, so -1 and 1.0 are both
// refused.
std::uint64_t unsignedField(const json& line, const char* name) {
    const json& value = field(line, name);
    if (!value.is_number_unsigned())
        throw std::invalid_argument(std::string("\"") + name + "\" is not a whole number");
    return value.get<std::uint64_t>();
}

std::string stringField(const json& line, const char* name) {
    const json& value = field(line, name);
    if (!value.is_string())
        throw std::invalid_argument(std::string("\"") + name + "\" is not a string");
    return value.get<std::string>();
}

// Upper-case digits are refused as well.
bool isPatternHead(const std::string& text) {
    if (text.size() != 16) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Call readReceipt once for each receipt, oldest first, then finish. A file leaves m_files only
// when its shredding is proven, so what remains at the end is what has to be explained.
class ReceiptChecker {
  public:
    // Each line is judged on its own: a bad one adds a problem and reading goes on with the next.
    void readReceipt(const std::vector<std::string>& lines, const std::string& name) {
        ReceiptTally tally;
        // Set only when readSummary returns. A summary with a missing field throws before that, so
        // the receipt is also reported as having none.
        bool summarised = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string where = name + "line " + std::to_string(i + 1);
            try {
                const json line = json::parse(lines[i]);
                if (!line.is_object()) throw std::invalid_argument("not a JSON object");
                // Comes before the event is looked at, so a second summary is refused too.
                if (summarised) throw std::invalid_argument("a line after the summary");
                const std::string event = stringField(line, "event");
                if (event == "pass")
                    readPass(line, tally);
                else if (event == "file")
                    readFile(line, tally);
                else if (event == "summary")
                    summarised = readSummary(line, tally, where);
                else
                    throw std::invalid_argument("unknown event \"" + event + "\"");
            } catch (const std::exception& problem) {
                m_check.problems.push_back(where + ": " + problem.what());
            }
        }
        if (!summarised)
            m_check.problems.push_back(name + "no summary at the end: the run was cut short");
    }

    // Gives one reason for each file left over. A recorded failure comes first, then passes that
    // no file event closed: 1 done and 3 pending of 7 read as "cut short after 4 of 7 passes".
    ReceiptCheck finish() {
        for (const auto& entry : m_files) {
            const FileProgress& file = entry.second;
            std::string why = file.failure;
            if (why.empty() && !file.pending.empty())
                why = "cut short after " + std::to_string(file.done.size() + file.pending.size()) +
                      " of " + std::to_string(file.passCount) + " passes";
            if (why.empty())
                why = file.firstDone ? "kept after its first phase; its remaining passes are not "
                                       "in the receipt"
                                     : "not shredded";
            m_check.problems.push_back(printablePath(entry.first) + ": " + why);
        }
        return m_check;
    }

  private:
    void readPass(const json& line, ReceiptTally& tally) {
        const std::string path = takePath(line);
        const std::uint64_t passCount = unsignedField(line, "passCount");
        const std::uint64_t passIndex = unsignedField(line, "passIndex");
        const std::uint64_t size = unsignedField(line, "size");
        const std::string device = stringField(line, "device");
        const std::uint64_t inode = unsignedField(line, "inode");
        if (passCount < 1 || passCount > 35) throw std::invalid_argument("pass count out of range");
        if (passIndex > 34) throw std::invalid_argument("pass position out of range");
        if (unsignedField(line, "patternIndex") != passIndex)
            throw std::invalid_argument("the pattern line is not the one of the pass position");
        if (!isPatternHead(stringField(line, "patternHead")))
            throw std::invalid_argument("\"patternHead\" is not 8 bytes of hex");
        const std::uint64_t bytes = unsignedField(line, "bytes");
        if (bytes != size) throw std::invalid_argument("the pass did not cover the file");
        const json& seconds = field(line, "seconds");
        if (!seconds.is_number() || seconds.get<double>() < 0)
            throw std::invalid_argument("\"seconds\" is not a time");
        const json& verified = field(line, "verified");
        if (!verified.is_boolean() && !verified.is_null())
            throw std::invalid_argument("\"verified\" is neither true, false nor null");

        // The entry is made only now that the fields are checked, so a malformed line cannot leave
        // behind an empty file for finish to report.
        FileProgress& file = m_files[path];
        // The first pass fixes what later ones must match. Another inode under the same path means
        // that a different file has taken the name, and its passes must not be added to these.
        if (file.passCount == 0) {
            file.passCount = static_cast<unsigned>(passCount);
            file.device = device;
            file.inode = inode;
            file.size = size;
        } else if (file.passCount != passCount || file.device != device || file.inode != inode ||
                   file.size != size) {
            throw std::invalid_argument("a pass of " + printablePath(path) +
                                        " for another file or pass count than its earlier passes");
        }
        // Waits here until a file event tells whether the phase ended well; only then does the
        // position count as done.
        file.pending.insert(static_cast<unsigned>(passIndex));
        if (verified.is_boolean() && !verified.get<bool>()) file.verifyFailed = true;
        if (!verified.is_boolean()) file.allVerified = false;
        // Reached by accepted lines only, so a refused pass is missing from the total that is
        // compared with the summary.
        tally.bytesWritten += bytes;
    }

    void readFile(const json& line, ReceiptTally& tally) {
        const std::string path = takePath(line);
        const std::string phase = stringField(line, "phase");
        const std::string result = stringField(line, "result");
        const std::string state = stringField(line, "state");
        if (phase != "first" && phase != "remaining")
            throw std::invalid_argument("unknown phase \"" + phase + "\"");
        if (state != "deleted" && state != "kept" && state != "untouched")
            throw std::invalid_argument("unknown state \"" + state + "\"");
        if (!field(line, "reports").is_array() || !field(line, "warnings").is_array())
            throw std::invalid_argument("\"reports\" or \"warnings\" is not a list");
        // Comes before the result is looked at, so failed and skipped files count as well. The
        // path also leaves `kept`, since this event replaces its earlier standing; a first phase
        // that succeeds puts it back.
        tally.files.insert(path);
        tally.kept.erase(path);

        FileProgress& file = m_files[path];
        std::set<unsigned> written;
        // Empties `pending` whatever the result, so the passes of a failed phase cannot be
        // credited to the next one.
        written.swap(file.pending);
        const std::string shown = printablePath(path);
        if (result != "KIVO_RESULT_OK") {
            // A skipped file is not tallied as failed, but the reason is still recorded and its
            // entry stays for finish.
            if (result != "skipped") tally.failed.insert(path);
            file.failure =
                phase + " phase " + (result == "skipped" ? "not run" : "failed (" + result + ")");
            return;
        }
        // With 7 passes the first phase must show 1 position and the remaining phase 6. A
        // passCount of 0 wraps here, but the next test refuses it before the number matters.
        const std::size_t expected = phase == "first" ? 1 : file.passCount - 1;
        const std::string expectedState = phase == "first" ? "kept" : "deleted";
        if (file.passCount == 0 || written.size() != expected)
            throw std::invalid_argument(shown + ": " + phase + " phase succeeded with " +
                                        std::to_string(written.size()) + " passes in the receipt");
        if (state != expectedState)
            throw std::invalid_argument(shown + ": " + phase + " phase succeeded but the file is " +
                                        state);
        // A first phase may be run again on a kept file; a remaining phase never rewrites it.
        for (unsigned position : written)
            if (!file.done.insert(position).second && phase == "remaining")
                throw std::invalid_argument(shown + ": pass position " + std::to_string(position) +
                                            " written in both phases");
        // A later success makes up for an earlier failure, for instance when a second receipt
        // holds the repeated run.
        file.failure.clear();
        if (phase == "first") {
            file.firstDone = true;
            tally.kept.insert(path);
            return;
        }
        // Tallied before the checks below, because the summary counts files by the result of the
        // run, while the verdict on the file also needs its first phase and no failed
        // verification.
        tally.shredded.insert(path);
        tally.failed.erase(path);
        if (!file.firstDone) {
            file.failure = "its first phase is not in the receipt";
        } else if (file.verifyFailed) {
            file.failure = "a pass failed verification";
        } else {
            m_check.shredded.push_back(shown + ": shredded with " + std::to_string(file.passCount) +
                                       " of " + std::to_string(file.passCount) + " passes" +
                                       (file.allVerified ? ", every one verified" : ""));
            // Has to come last, as `file` refers to the erased entry. A later pass under the same
            // path starts a new entry and may have another identity.
            m_files.erase(path);
        }
    }

    // A wrong count is noted and not thrown, so that all of them are compared; a missing one
    // throws and ends the line there.
    bool readSummary(const json& line, const ReceiptTally& tally, const std::string& where) {
        const struct {
            const char* name;
            std::uint64_t actual;
        } counts[] = {{"files", tally.files.size()},
                      {"shredded", tally.shredded.size()},
                      {"failed", tally.failed.size()},
                      {"kept", tally.kept.size()},
                      {"bytesWritten", tally.bytesWritten}};
        for (const auto& count : counts) {
            const std::uint64_t said = unsignedField(line, count.name);
            if (said != count.actual)
                m_check.problems.push_back(where + ": the summary says " + count.name + " " +
                                           std::to_string(said) + ", the lines above show " +
                                           std::to_string(count.actual));
        }
        // The values are not used: the calls are there to throw when a field is missing or is not
        // a string.
        stringField(line, "tool");
        stringField(line, "started");
        return true;
    }

    std::map<std::string, FileProgress> m_files;  // files not yet shredded with every pass
    ReceiptCheck m_check;
};

}  // namespace

// A final line feed adds no empty line, so "a\nb\n" gives two lines. A last line without one is
// kept, so a record cut off in the middle reaches the parser and is reported. An empty line in
// between is kept too.
std::vector<std::string> receiptLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// One checker serves all receipts, so a first phase in one and the remaining phase in the next add
// up to a full shredding. Their order therefore matters. Problems name the receipt by number only
// when there are several.
ReceiptCheck checkReceipts(const std::vector<std::vector<std::string>>& receipts) {
    ReceiptChecker checker;
    for (std::size_t i = 0; i < receipts.size(); ++i)
        checker.readReceipt(receipts[i],
                            receipts.size() > 1 ? "receipt " + std::to_string(i + 1) + ", " : "");
    return checker.finish();
}

}  // namespace qxshred
