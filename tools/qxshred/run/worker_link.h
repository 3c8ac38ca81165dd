// --jobs: what qxshred's main process and its worker processes tell each other. Each side
// writes one JSON object a line on a pipe of its own: the main process sends a worker the run's
// policy, then one file at a time; the worker sends back, in order, what the run shows (result
// lines and messages), the receipt's lines, what it asks of the run before it goes on (the
// journal entry of a file whose first phase is done, each rename of a name wipe, a wait for a
// name of 0s), each answered by the main process, and the end of each file with its share of
// the tally.
#ifndef QX_TOOLS_QXSHRED_WORKER_LINK_H
#define QX_TOOLS_QXSHRED_WORKER_LINK_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_identity.h"
#include "journal.h"
#include "os.h"
#include "run_policy.h"
#include "run_record.h"

namespace qxshred {

// One file as the main process checked it.
struct WorkerJob {
    std::string name;
    std::string local;
    std::string unmapped;
    std::vector<std::string> otherNames;
    std::string given;  // --resume: the name the journal holds, when the file is found by another
    std::optional<FileIdentity> identity;
    std::string refusal;
    std::vector<std::string> warnings;
    unsigned passes = 0;
    std::string phase;  // "first", "remaining" or "both"
    std::size_t index = 0;
    std::size_t count = 0;
    std::size_t record = 0;  // the file's key in the run's tally
};

// Any string of bytes in JSON (which holds UTF-8 only), and back; takeBytes throws
// std::exception on what putBytes did not make.
nlohmann::json putBytes(const std::string& bytes);
std::string takeBytes(const nlohmann::json& value);

nlohmann::json toJson(const WorkerJob& job);
WorkerJob jobFromJson(const nlohmann::json& value);
nlohmann::json toJson(const JournalEntry& entry);
JournalEntry entryFromJson(const nlohmann::json& value);
nlohmann::json toJson(const TallyPart& part);
TallyPart tallyFromJson(const nlohmann::json& value);

// Writes `value` as one line to `fd`, whole; false when the other side is gone.
bool sendLine(int fd, const nlohmann::json& value);

// Reads the lines of a descriptor.
class LineReader {
  public:
    explicit LineReader(int fd) : m_fd(fd) {}
    // The next line as JSON; nullopt at the end or on a line that is not JSON.
    std::optional<nlohmann::json> next();

  private:
    int m_fd;
    std::string m_buffer;
    bool m_ended = false;
};

// The main process's side: N workers started, and what they send, one line at a time from any
// of them.
class WorkerPool {
  public:
    struct Event {
        std::size_t worker = 0;
        std::optional<nlohmann::json> line;  // nullopt: the worker ended
        int status = 0;                      // then: its exit status
    };

    WorkerPool() = default;
    // Ends the input of every worker and waits for them all.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts `count` workers and sends each the run's `policy`; false with why when one cannot
    // be started (those started end).
    bool start(std::size_t count, const RunPolicy& policy, std::string& error);
    std::size_t size() const { return m_workers.size(); }
    bool send(std::size_t worker, const nlohmann::json& value);
    // No more jobs for the worker: it ends after the one it has.
    void finish(std::size_t worker);
    // Whether the worker is still given jobs (finish was not called for it).
    bool takesJobs(std::size_t worker) const { return m_workers[worker].process.toWorker >= 0; }
    // The next event of any worker, waiting for it.
    Event next();

  private:
    void readLoop(std::size_t worker);

    struct Member {
        os::Worker process;
        std::thread reader;
    };
    std::vector<Member> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Event> m_events;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_WORKER_LINK_H
