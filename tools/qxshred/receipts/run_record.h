// What a run of qxshred did, file by file and phase by phase: the receipt's lines as they happen
// and the tally behind the summary line.
//
// Calls come from the main thread (files and phases) and, for passes, from the test window's
// thread while the main thread waits in the module.
#ifndef QX_TOOLS_QXSHRED_RUN_RECORD_H
#define QX_TOOLS_QXSHRED_RUN_RECORD_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_identity.h"
#include "os.h"
#include "receipt.h"
#include "text_format.h"

namespace qxshred {

// What a worker process of --jobs adds to the run's tally, by path; see RunRecorder::takeTally.
struct TallyPart {
    std::uint64_t bytesWritten = 0;
    std::vector<std::string> files, shredded, kept, failed;
};

// One pass as the module's record tells it.
struct PassSeen {
    unsigned passCount = 0;
    unsigned passIndex = 0;
    std::string patternHead;
    std::uint64_t size = 0;
    std::optional<bool> verified;
    double seconds = 0;
    std::string readFrom;  // "disk" or "cache" when read back, else ""
};

class RunRecorder {
  public:
    // `tool` is "qxshred <version>".
    explicit RunRecorder(std::string tool);

    // Writes a receipt to `path` from now on. False, with the reason in `error`.
    bool openReceipt(const std::string& path, std::string& error);
    // Closes the run's lines with a signature line by `key` (--sign-key).
    void signWith(const PrivateKey& key) { m_signingKey = key; }
    // Passes are told by the module's records (the test window runs): bytes are counted from
    // them rather than from the plan.
    void watchPasses() { m_watching = true; }

    // `name` as the module is given it, `local` the file here (a drive path mapped).
    void beginFile(const std::string& name, const std::string& local);
    // The file under way was renamed to the module's `name`, here `local`, to wipe its name (or
    // back to the name it began with).
    void renamed(const std::string& name, const std::string& local);
    void beginPhase(const std::string& phase);
    void pass(const PassSeen& pass);
    // The phase just ended with `result` ("KIVO_RESULT_OK" when `succeeded`, else the module's
    // result or what else failed it, said in `reason`); `planned` passes were to be written.
    // Returns what became of the file: "deleted", "kept" or "untouched".
    std::string endPhase(bool succeeded, const std::string& result,
                         const std::vector<ModuleReport>& reports,
                         const std::vector<std::string>& warnings, unsigned planned,
                         const std::string& reason = "");
    // A file never started (a stop was asked for before it).
    void skipFile(const std::string& path, const std::string& phase,
                  const std::vector<std::string>& warnings);
    // A file that was not given to the module for `reason` (it changed after it was checked, it
    // is no file on a disk): failed, untouched.
    void refuseFile(const std::string& path, const std::string& phase, const std::string& reason,
                    const std::vector<std::string>& warnings);

    // --jobs. In a worker: every receipt line goes to `forward` instead of a receipt.
    using Forward = std::function<void(const nlohmann::ordered_json& event, bool sync,
                                       const std::string& path)>;
    void forwardTo(Forward forward) { m_forward = std::move(forward); }
    // In a worker: what the files since the last call added to the tally.
    TallyPart takeTally();
    // In the main process: a line a worker forwarded, and what its file added to the tally.
    void writeForwarded(const nlohmann::ordered_json& event, bool sync, const std::string& path) {
        write(event, sync, path);
    }
    void mergeTally(const TallyPart& part);

    // Writes the summary; the tally of the whole run.
    RunTally finish();
    // "" while the receipt got every line; else why it did not. The run then starts no other
    // file.
    std::string receiptError() const;
    // The files (absolute) that have a line the receipt did not get, in the order they came.
    std::vector<std::string> notInReceipt() const;

  private:
    // `path` is the file the line tells of ("" for the summary).
    void write(const nlohmann::ordered_json& event, bool sync, const std::string& path);

    const std::string m_tool;
    const std::string m_started = utcTimestampMillis();
    const std::chrono::steady_clock::time_point m_clock = std::chrono::steady_clock::now();
    bool m_receiptOpen = false;
    bool m_watching = false;
    ReceiptWriter m_receipt;
    std::optional<PrivateKey> m_signingKey;

    mutable std::mutex m_mutex;  // what follows, shared with the window's thread
    RunTally m_tally;
    // What became of each file, by path, as a receipt is read back: a path named twice is one
    // file. One entry a path, whatever it came to: a run holds one for each of its files.
    enum Became : std::uint8_t { kKept = 1, kFailed = 2, kShredded = 4 };
    std::unordered_map<std::string, std::uint8_t> m_files;
    void note(const std::string& path, std::uint8_t add, std::uint8_t drop);
    std::string m_path;       // the file here, to examine it
    std::string m_recorded;   // absolute, for the receipt: the journal and a resume name it so
    std::string m_file;       // absolute: the file here as it was named
    std::string m_finalName;  // absolute, once the file was renamed
    std::string m_phase;
    std::optional<FileIdentity> m_before;   // the file when its phase began
    std::optional<os::MediaFacts> m_media;  // of m_before's file
    unsigned m_passesSeen = 0;
    std::vector<std::string> m_notInReceipt;
    Forward m_forward;
    RunTally m_taken;  // the part of m_tally that takeTally gave already
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RUN_RECORD_H
