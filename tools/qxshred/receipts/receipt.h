// Erasure receipts (`--report FILE.jsonl`): JSON Lines, one object per event, each appended with
// one write so that a receipt cut short by a crash still holds only whole lines:
// - "pass": one per pass the module wrote, taken from the record the module sent the test window;
// - "file": one per file and phase, with the result, the module's reports and what became of the
//   file;
// - "summary": the last line of a run;
// - "signature": with --sign-key, after the summary, the run's chain head signed.
// Each line ends with "prev", the SHA-256 of the line before it in its run (without its newline);
// the first line of a run carries "run", a random run id, and its "prev" is the id's SHA-256.
// `--check-report` reads receipts back (receipt_check.h).
#ifndef QX_TOOLS_QXSHRED_RECEIPT_H
#define QX_TOOLS_QXSHRED_RECEIPT_H

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "durable_file.h"
#include "file_identity.h"
#include "module_report.h"
#include "signing.h"

namespace qxshred {

struct PassEvent {
    std::string path;
    FileIdentity identity;  // of the file when its phase began
    unsigned passCount = 0;
    unsigned passIndex = 0;   // the plan's position, which is also the pattern line written
    std::string patternHead;  // the first 8 bytes of the line, hex
    std::uint64_t size = 0;   // the size the module found on opening the file
    double seconds = 0;
    std::optional<bool> verified;  // nullopt without --verify
    std::string readFrom;          // with `verified`: "disk" or "cache", where it was read from
};

struct FileEvent {
    std::string path;
    std::string file;   // the file here, absolute, when it is not `path` (a drive path mapped)
    std::string phase;  // "first" or "remaining"
    // The module's result, "skipped" for a phase never started, or "refused" for a file not
    // given to the module at all (then `reason` says why).
    std::string result;
    std::string reason;
    std::vector<ModuleReport> reports;
    std::string state;  // "deleted", "kept" or "untouched"
    std::vector<std::string> warnings;
    std::string finalName;  // absolute: the name the file had when it was deleted, when renamed
    // The media it is on, as the system names them, when the file was there to ask of.
    bool hasMedia = false;
    std::string fileSystem, device, model, serial;
};

// What a run did, for the summary line and the summary event.
struct RunTally {
    std::size_t files = 0;
    std::size_t shredded = 0;  // deleted after every pass
    std::size_t failed = 0;    // a phase failed
    std::size_t kept = 0;      // first phase done, kept for its remaining passes
    std::uint64_t bytesWritten = 0;
    double seconds = 0;
};

struct SummaryEvent {
    RunTally tally;
    std::string tool;     // "qxshred <version>"
    std::string host;     // the machine's name
    std::string started;  // UTC, RFC 3339 with milliseconds
    std::string user;     // who ran it, as the system names them ("unknown" when it does not)
    std::string userId;   // the uid, or the SID on Windows
};

// Fields in the order a reader expects them, "event" first.
nlohmann::ordered_json toJson(const PassEvent& event);
nlohmann::ordered_json toJson(const FileEvent& event);
nlohmann::ordered_json toJson(const SummaryEvent& event);

// "3 shredded, 1 failed, 0 kept; 9.4 GB in 41 s"
std::string summaryLine(const RunTally& tally);

// The chain of one run's lines: adds "run" (first line) and "prev" to each event, in order.
class ReceiptChain {
  public:
    ReceiptChain() : ReceiptChain(newRunId()) {}
    explicit ReceiptChain(std::string runId);
    // The event's line as it goes into the receipt, with its newline; the chain moves on to it.
    std::string next(nlohmann::ordered_json event);
    // The signature line over the chain head, for the line after the last one; the chain moves
    // on to it too. "" when the key cannot sign.
    std::string signatureLine(const PrivateKey& key);
    // SHA-256 of the last line (of the run id before any line).
    const std::string& head() const { return m_head; }
    const std::string& runId() const { return m_runId; }

  private:
    std::string m_runId;
    std::string m_head;
    bool m_started = false;
};

// Appends events to a receipt, from any thread, each run of lines a chain of its own.
class ReceiptWriter {
  public:
    bool open(const std::string& path, std::string& error);
    // Appends one event as one line, once open() succeeded. After the first failure every later
    // write fails too, and error() says why.
    bool write(const nlohmann::ordered_json& event, bool sync);
    // Appends the signature line of the lines so far (after the summary).
    bool sign(const PrivateKey& key);
    std::string error() const;

  private:
    bool append(const std::string& line, bool sync);

    mutable std::mutex m_mutex;
    AppendFile m_file;
    // Made when the receipt opens: its hashing starts libgcrypt, which a run without a receipt
    // never needs, so its pages stay out of that run's memory.
    std::optional<ReceiptChain> m_chain;
    std::string m_error;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RECEIPT_H
