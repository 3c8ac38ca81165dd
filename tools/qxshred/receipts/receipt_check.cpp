#include "receipt_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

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
    std::size_t receipt = 0;
    std::size_t line = 0;  // from 1
};

// A problem with one line; its text is printable already.
struct LineProblem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& field(const json& line, const char* name) {
    const auto found = line.find(name);
    if (found == line.end()) throw LineProblem(std::string("no \"") + name + "\"");
    return *found;
}

std::uint64_t unsignedField(const json& line, const char* name) {
    const json& value = field(line, name);
    if (!value.is_number_unsigned())
        throw LineProblem(std::string("\"") + name + "\" is not a whole number of 0 or more");
    return value.get<std::uint64_t>();
}

std::string checkedText(const std::string& text, const char* name) {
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
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (text[at] == '.') {
        double scale = 0.1;
        const std::size_t begin = ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
        if (at == begin) return std::nullopt;
    }
    int offset = 0;
    if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        offset = 0;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-')) {
        int hours, minutes;
        if (!digits(at + 1, 2, hours) || text[at + 3] != ':' || !digits(at + 4, 2, minutes) ||
            hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (text[at] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    // Days since 1970 of the civil date (Howard Hinnant's algorithm).
    const int y = year - (month <= 2 ? 1 : 0);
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
    std::optional<bool> verified;
    ReadBack readFrom = ReadBack::None;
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
    std::vector<PassLine> passes;
    std::string media;
};

// One run of a receipt, from its first line to its summary.
struct RunLines {
    std::size_t receipt = 0;
    std::vector<PhaseLines> phases;
    std::optional<double> started;
    std::string host;
};

// The tallies that a run's summary must repeat, by path as the run wrote them.
struct LinesTally {
    std::set<std::string> files;
    std::set<std::string> shredded;
    std::set<std::string> failed;
    std::set<std::string> kept;
    std::uint64_t bytesWritten = 0;
};

// One file through every phase of every receipt.
struct Account {
    std::string path;
    std::string identity;  // "device/inode" from its passes
    std::string device;
    std::uint64_t inode = 0;
    std::string host;
    unsigned passCount = 0;
    bool firstDone = false;
    bool deleted = false;
    std::string failure;
    std::vector<PassLine> passes;  // of the phases that count
    std::vector<std::string> warnings;
    std::string media;  // of its first phase that names it
};

std::string positionsText(const std::vector<unsigned>& positions) {
    if (positions.empty()) return "none";
    std::string text;
    for (unsigned position : positions)
        text += (text.empty() ? "" : ", ") + std::to_string(position);
    return text;
}

std::string normalPath(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

class Checker {
  public:
    Checker(const std::vector<ReceiptText>& receipts, const CheckSettings& settings)
        : m_receipts(receipts),
          m_settings(settings),
          m_hidden(receipts.size(), 0),
          m_shownCount(receipts.size(), 0) {}

    ReceiptCheck run() {
        for (std::size_t r = 0; r < m_receipts.size(); ++r) readLines(r);
        replay();
        for (std::size_t r = 0; r < m_receipts.size(); ++r)
            if (m_hidden[r] > 0)
                m_check.problems.push_back(shown(m_receipts[r].name) + ": and " +
                                           std::to_string(m_hidden[r]) + " more problems");
        return m_check;
    }

  private:
    // `ofSeal`: of the chain or the signatures, which the headline leaves to the seals.
    void problem(const Where& where, const std::string& what, bool ofSeal = false) {
        if (!ofSeal) ++m_check.lineProblems;
        if (m_shownCount[where.receipt] >= kMaxProblemsShown) {
            ++m_hidden[where.receipt];
            return;
        }
        ++m_shownCount[where.receipt];
        m_check.problems.push_back(shown(m_receipts[where.receipt].name) + ":" +
                                   std::to_string(where.line) + ": " + what);
    }

    // A run read twice (a receipt given twice, or concatenated with itself, or one run copied
    // into another) would count its files once more and still pass: a run id is one run's alone.
    void noRunTwice(std::size_t r, const RunChain& run) {
        const auto seen = m_runLines.emplace(run.runId, Where{r, run.firstLine});
        if (seen.second) return;
        const Where& first = seen.first->second;
        problem(Where{r, run.firstLine},
                "lines " + std::to_string(run.firstLine) + " to " + std::to_string(run.lastLine) +
                    " are run " + run.runId + " again, read already from " +
                    shown(m_receipts[first.receipt].name) + ":" + std::to_string(first.line) +
                    ": each run is checked once");
    }

    // What reading one receipt holds between its lines.
    struct Reading {
        std::size_t receipt = 0;
        RunLines run;
        LinesTally tally;
        std::vector<PassLine> pending;  // passes before their file line
        bool open = false;              // lines since the last summary
        std::optional<double> lastStarted;
    };

    void readLines(std::size_t r) {
        const ReceiptText& receipt = m_receipts[r];
        const std::set<std::size_t> overlong(receipt.overlong.begin(), receipt.overlong.end());
        Reading reading;
        reading.receipt = r;
        reading.run.receipt = r;
        ChainReader chain(receipt.name, m_settings.key,
                          [&](std::size_t line, const std::string& what) {
                              problem(Where{r, line}, what, true);
                          });
        for (std::size_t i = 0; i < receipt.lines.size(); ++i) {
            const Where where{r, i + 1};
            if (overlong.count(i + 1) > 0) {
                problem(where, "a line longer than 1 MiB, not read");
                chain.line(i + 1, std::string(), nullptr);
                reading.open = true;
                continue;
            }
            json line;
            try {
                line = parseLine(receipt.lines[i]);
            } catch (const LineProblem& why) {
                chain.line(i + 1, receipt.lines[i], nullptr);
                reading.open = true;
                problem(where, why.what());
                continue;
            }
            chain.line(i + 1, receipt.lines[i], &line);
            if (reading.open && line.contains("run"))
                cutShort(reading, i,
                         "no summary before the next run begins: the run was cut short");
            // The chain's own line, read by the chain.
            if (line.value("event", json()) == "signature") continue;
            reading.open = true;
            try {
                readEvent(reading, line, where);
            } catch (const LineProblem& why) {
                problem(where, why.what());
            }
        }
        if (receipt.lines.empty()) problem(Where{r, 0}, "the receipt is empty");
        if (reading.open)
            cutShort(reading, receipt.lines.size(), "no summary at the end: the run was cut short");
        chain.end();
        for (const RunChain& chained : chain.runs()) noRunTwice(r, chained);
        m_check.runs.insert(m_check.runs.end(), chain.runs().begin(), chain.runs().end());
        m_check.seals.push_back(chain.seal());
    }

    void readEvent(Reading& reading, const json& line, const Where& where) {
        const std::string event = stringField(line, "event");
        if (event == "pass") {
            reading.pending.push_back(readPass(line, where));
            reading.tally.bytesWritten += reading.pending.back().size;
        } else if (event == "file") {
            reading.run.phases.push_back(readFile(line, where, reading.pending, reading.tally));
        } else if (event == "summary") {
            if (!reading.pending.empty())
                problem(where, "passes without the file line of their phase");
            reading.pending.clear();
            readSummary(line, where, reading.tally, reading.run);
            reading.lastStarted = reading.run.started;
            endRun(reading);
        } else {
            throw LineProblem("unknown event \"" + shown(event) + "\"");
        }
    }

    void endRun(Reading& reading) {
        m_runs.push_back(std::move(reading.run));
        reading.run = RunLines();
        reading.run.receipt = reading.receipt;
        reading.tally = LinesTally();
        reading.open = false;
    }

    // A run that ends without its summary, cut short by a crash: its files are failed.
    void cutShort(Reading& reading, std::size_t lastLine, const char* what) {
        if (!reading.pending.empty()) {
            PhaseLines cut;
            cut.where = reading.pending.back().where;
            cut.path = reading.pending.back().path;
            cut.result = PhaseResult::CutShort;
            cut.phase = ReceiptPhase::First;
            for (const PassLine& pass : reading.pending)
                if (pass.position != planPositions(pass.passCount).front())
                    cut.phase = ReceiptPhase::Remaining;
            cut.passes.swap(reading.pending);
            reading.run.phases.push_back(std::move(cut));
        }
        problem(Where{reading.receipt, lastLine}, what);
        reading.run.started = reading.lastStarted;  // kept after the runs before it
        endRun(reading);
    }

    static PassLine readPass(const json& line, const Where& where) {
        PassLine pass;
        pass.where = where;
        pass.path = pathOf(line);
        pass.device = stringField(line, "device");
        pass.inode = unsignedField(line, "inode");
        pass.size = unsignedField(line, "size");
        const std::uint64_t passCount = unsignedField(line, "passCount");
        const std::uint64_t position = unsignedField(line, "passIndex");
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
        if (unsignedField(line, "bytes") != pass.size)
            throw LineProblem("the pass did not cover the file (\"bytes\" is not \"size\")");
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

    PhaseLines readFile(const json& line, const Where& where, std::vector<PassLine>& pending,
                        LinesTally& tally) {
        PhaseLines phase;
        phase.where = where;
        phase.path = pathOf(line);
        phase.passes.swap(pending);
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
        for (const PassLine& pass : phase.passes)
            if (normalPath(pass.path) != normalPath(phase.path))
                throw LineProblem("passes of " + shown(pass.path) + " before the file line of " +
                                  shown(phase.path));

        tally.files.insert(phase.path);
        tally.kept.erase(phase.path);
        if (phase.result != PhaseResult::Ok) {
            if (phase.result != PhaseResult::Skipped) tally.failed.insert(phase.path);
        } else if (phase.phase == ReceiptPhase::First) {
            tally.kept.insert(phase.path);
        } else {
            tally.shredded.insert(phase.path);
            tally.failed.erase(phase.path);
        }
        return phase;
    }

    void readSummary(const json& line, const Where& where, const LinesTally& tally, RunLines& run) {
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

    // Every phase of every run, the runs in the order they began, each file's phases in turn.
    void replay() {
        std::vector<const RunLines*> runs;
        for (const RunLines& run : m_runs) runs.push_back(&run);
        std::stable_sort(runs.begin(), runs.end(), [](const RunLines* a, const RunLines* b) {
            return a->started.value_or(-1e300) < b->started.value_or(-1e300);
        });
        for (const RunLines* run : runs)
            for (const PhaseLines& phase : run->phases) apply(accountFor(phase), phase, run->host);
        for (const std::unique_ptr<Account>& account : m_accounts) verdict(*account);
    }

    Account& accountFor(const PhaseLines& phase) {
        const std::string path = normalPath(phase.path);
        if (!phase.passes.empty()) {
            const std::string identity = identityOf(phase.passes[0]);
            const auto found = m_byIdentity.find(identity);
            if (found != m_byIdentity.end()) return *found->second;
        }
        const auto found = m_byPath.find(path);
        if (found != m_byPath.end()) return *found->second;
        m_accounts.push_back(std::make_unique<Account>());
        Account& account = *m_accounts.back();
        account.path = phase.path;
        m_byPath[path] = &account;
        return account;
    }

    void close(Account& account) {
        m_byPath.erase(normalPath(account.path));
        if (!account.identity.empty()) m_byIdentity.erase(account.identity);
    }

    void apply(Account& account, const PhaseLines& phase, const std::string& host) {
        for (const std::string& warning : phase.warnings)
            if (std::find(account.warnings.begin(), account.warnings.end(), warning) ==
                account.warnings.end())
                account.warnings.push_back(warning);
        if (account.media.empty()) account.media = phase.media;
        if (phase.result != PhaseResult::Ok) {
            account.failure = std::string(textOf(phase.phase)) + " phase " + failureOf(phase);
            return;
        }
        const std::string failure = planFailure(account, phase);
        if (!failure.empty()) {
            account.failure = failure;
            return;
        }
        if (phase.phase == ReceiptPhase::First)
            applyFirst(account, phase);
        else
            applyRemaining(account, phase, host);
    }

    static std::string failureOf(const PhaseLines& phase) {
        switch (phase.result) {
            case PhaseResult::Skipped:
                return "not run";
            case PhaseResult::Refused:
                return "refused: " + shown(phase.reason);
            case PhaseResult::CutShort:
                return "cut short after " + std::to_string(phase.passes.size()) +
                       (phase.passes.size() == 1 ? " pass" : " passes");
            case PhaseResult::Ok:
            case PhaseResult::Failed:
                break;
        }
        return "failed (" + shown(phase.resultText) + ")";
    }

    // Why a phase that succeeded is not the plan's for its file, with its problem told; "" when
    // it is: one file and pass count, the plan's positions, the state the phase leaves.
    std::string planFailure(const Account& account, const PhaseLines& phase) {
        const std::string who = shown(phase.path) + ": ";
        const std::string phaseText = textOf(phase.phase);
        for (const PassLine& pass : phase.passes) {
            const PassLine& first = phase.passes[0];
            if (pass.passCount != first.passCount || pass.device != first.device ||
                pass.inode != first.inode || pass.size != first.size) {
                problem(pass.where, who +
                                        "a pass of another file or pass count than the first "
                                        "of its phase");
                return "its passes do not agree";
            }
        }
        const unsigned passCount = passCountOf(account, phase);
        if (account.passCount != 0 && passCount != account.passCount) {
            problem(phase.where, who + phaseText + " phase of " + std::to_string(passCount) +
                                     " passes, the first phase's was of " +
                                     std::to_string(account.passCount));
            return "its phases are of different pass counts";
        }
        if (phase.phase == ReceiptPhase::Remaining && !account.firstDone)
            return "its first phase is not in the receipts";
        std::vector<unsigned> planned = planPositions(passCount);
        if (phase.phase == ReceiptPhase::First)
            planned.resize(std::min<std::size_t>(planned.size(), 1));
        else if (!planned.empty())
            planned.erase(planned.begin());
        std::vector<unsigned> written;
        for (const PassLine& pass : phase.passes) written.push_back(pass.position);
        if (passCount == 0 || written != planned) {
            problem(phase.where, who + phaseText + " phase succeeded with positions " +
                                     positionsText(written) + "; the plan of " +
                                     std::to_string(passCount) + " passes has " +
                                     positionsText(planned));
            return "its passes are not the plan's";
        }
        const FileState expected =
            phase.phase == ReceiptPhase::First ? FileState::Kept : FileState::Deleted;
        if (phase.state != expected) {
            problem(phase.where,
                    who + phaseText + " phase succeeded but the file is " + textOf(phase.state));
            return phaseText + " phase left the file " + textOf(phase.state);
        }
        return std::string();
    }

    static unsigned passCountOf(const Account& account, const PhaseLines& phase) {
        return phase.passes.empty() ? account.passCount : phase.passes[0].passCount;
    }

    static std::string identityOf(const PassLine& pass) {
        return pass.device + "/" + std::to_string(pass.inode);
    }

    void applyFirst(Account& account, const PhaseLines& phase) {
        // A first phase run again on a kept file writes its position again.
        account.passes = phase.passes;
        account.passCount = passCountOf(account, phase);
        account.firstDone = true;
        account.identity = identityOf(phase.passes[0]);
        account.device = phase.passes[0].device;
        account.inode = phase.passes[0].inode;
        m_byIdentity[account.identity] = &account;
        account.failure.clear();
    }

    void applyRemaining(Account& account, const PhaseLines& phase, const std::string& host) {
        if (!phase.passes.empty() && identityOf(phase.passes[0]) != account.identity) {
            problem(phase.where,
                    shown(phase.path) + ": remaining phase of another file than its first phase");
            account.failure = "its phases are of different files";
            return;
        }
        account.passes.insert(account.passes.end(), phase.passes.begin(), phase.passes.end());
        account.host = host;
        account.deleted = true;
        account.failure.clear();
        close(account);
    }

    void verdict(const Account& account) {
        FileVerdict file;
        file.path = shown(account.path);
        file.passCount = account.passCount;
        file.device = shown(account.device);
        file.inode = account.inode;
        file.media = shown(account.media);
        if (!account.passes.empty()) file.size = account.passes.front().size;
        for (const std::string& warning : account.warnings) file.warnings.push_back(shown(warning));
        if (!account.deleted) {
            file.why = !account.failure.empty() ? account.failure
                       : account.firstDone
                           ? "kept after its first phase; its remaining passes are not in the "
                             "receipts"
                           : "not shredded";
            m_check.files.push_back(file);
            return;
        }
        bool disk = true;
        bool readBack = true;
        for (const PassLine& pass : account.passes) {
            if (pass.verified && !*pass.verified) {
                file.why = "the pass at position " + std::to_string(pass.position) +
                           " failed verification";
                m_check.files.push_back(file);
                return;
            }
            if (!pass.verified) readBack = false;
            if (pass.readFrom != ReadBack::Disk) disk = false;
        }
        // Only here can the file system say whether the file is gone.
        if (!m_settings.host.empty() && account.host == m_settings.host) {
            const std::optional<FileIdentity> now = os::identifyFile(account.path);
            if (now && now->device == account.device && now->inode == account.inode) {
                file.why = "a file with its identity (device " + shown(account.device) +
                           ", inode " + std::to_string(account.inode) + ") is still at its path";
                m_check.files.push_back(file);
                return;
            }
        }
        file.readBack = !readBack ? ReadBack::None : disk ? ReadBack::Disk : ReadBack::Cache;
        file.verdict = !file.warnings.empty()            ? Verdict::Warned
                       : file.readBack == ReadBack::Disk ? Verdict::ReadBack
                                                         : Verdict::NotReadBack;
        m_check.files.push_back(file);
    }

    const std::vector<ReceiptText>& m_receipts;
    const CheckSettings& m_settings;
    std::vector<std::size_t> m_hidden;
    std::vector<std::size_t> m_shownCount;
    std::vector<RunLines> m_runs;
    std::vector<std::unique_ptr<Account>> m_accounts;
    std::map<std::string, Account*> m_byIdentity;  // open accounts
    std::map<std::string, Account*> m_byPath;
    std::map<std::string, Where> m_runLines;  // run id: where it was read first
    ReceiptCheck m_check;
};

}  // namespace

std::string FileVerdict::line() const {
    if (verdict == Verdict::Failed) return path + ": not shredded as planned: " + why;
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

Headline ReceiptCheck::headline() const {
    if (lineProblems > 0 || files.empty()) return Headline::NotAsPlanned;
    Headline headline = Headline::ReadBack;
    for (const FileVerdict& file : files) {
        if (file.verdict == Verdict::Failed) return Headline::NotAsPlanned;
        if (file.verdict != Verdict::ReadBack) headline = Headline::Caveats;
    }
    return headline;
}

std::vector<std::string> ReceiptCheck::caveatFiles() const {
    std::vector<std::string> paths;
    for (const FileVerdict& file : files)
        if (file.verdict == Verdict::Warned || file.verdict == Verdict::NotReadBack)
            paths.push_back(file.path);
    return paths;
}

bool ReceiptCheck::sealed() const {
    if (seals.empty()) return false;
    for (const ReceiptSeal& seal : seals)
        if (!seal.holds()) return false;
    return true;
}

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
            const std::size_t count = check.caveatFiles().size();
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

ReceiptText receiptFromText(const std::string& name, const std::string& text) {
    ReceiptText receipt;
    receipt.name = name;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (end - begin > kMaxReceiptLine) {
            receipt.overlong.push_back(receipt.lines.size() + 1);
            receipt.lines.emplace_back();
        } else {
            receipt.lines.push_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return receipt;
}

bool readReceipt(const std::string& path, ReceiptText& receipt, std::string& error) {
    receipt = ReceiptText();
    receipt.name = path;
    // Opened before it is examined, so that what is read is what was examined.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        error = "cannot be opened";
        return false;
    }
    if (!os::isRegularFile(fileno(file.get()))) {
        error = "is not a regular file";
        return false;
    }
    std::string line;
    bool overlong = false;
    std::vector<char> chunk(std::size_t{64} * 1024);
    std::size_t got = 0;
    auto endLine = [&]() {
        if (overlong) receipt.overlong.push_back(receipt.lines.size() + 1);
        receipt.lines.push_back(overlong ? std::string() : line);
        line.clear();
        overlong = false;
    };
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                endLine();
            } else if (!overlong) {
                if (line.size() >= kMaxReceiptLine) {
                    overlong = true;
                    std::string().swap(line);
                } else {
                    line += chunk[i];
                }
            }
        }
    }
    if (std::ferror(file.get())) {
        error = "cannot be read";
        return false;
    }
    if (!line.empty() || overlong) endLine();
    return true;
}

ReceiptCheck checkReceipts(const std::vector<ReceiptText>& receipts,
                           const CheckSettings& settings) {
    return Checker(receipts, settings).run();
}

int checkReportsCommand(const std::vector<std::string>& paths, bool strict,
                        const std::string& keyPath) {
    Console console(false);
    std::optional<PublicKey> key;
    if (!keyPath.empty()) {
        std::string error;
        key = loadPublicKey(keyPath, error);
        if (!key) {
            console.message("--key: " + shown(keyPath) + ": " + error);
            return kExitFailed;
        }
    }
    std::vector<ReceiptText> receipts;
    for (const std::string& path : paths) {
        ReceiptText receipt;
        std::string error;
        if (!readReceipt(path, receipt, error)) {
            console.message(shown(path) + ": " + error);
            return kExitFailed;
        }
        receipts.push_back(std::move(receipt));
    }
    CheckSettings settings;
    settings.host = os::hostName();
    if (key) settings.key = &*key;
    const ReceiptCheck check = checkReceipts(receipts, settings);
    for (const FileVerdict& file : check.files) console.result(file.line());
    for (const std::string& problem : check.problems) console.message(problem);
    if (check.files.empty() && check.problems.empty()) console.message("the receipts name no file");
    // Whether the receipts are whole and whose they are is told apart from what they say.
    for (const ReceiptSeal& seal : check.seals)
        console.result(shown(seal.receipt) + ": " + seal.text());
    const bool passed = check.passed(strict);
    console.result(verdictLine(check, strict));
    return passed && console.lostOutput().empty() ? kExitOk : kExitFailed;
}

}  // namespace qxshred
