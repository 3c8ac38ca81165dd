/*
 * Carries policies, jobs, journal entries and tallies between the main process and its workers as
 * one JSON value a line, and keeps the pool of worker processes. In the pool, send() writes to one
 * worker's input, while a reader thread for each worker turns its output into events on one queue,
 * which next() empties. A worker is ended by closing its input: its output then ends, and its
 * reader thread collects the exit status and queues a last event without a line. The queue alone
 * is shared under the mutex.
 */
#include "worker_link.h"

#include "json_text.h"

namespace qxshred {

// Names and messages may hold bytes that are not valid UTF-8, which a plain JSON string cannot
// carry, so they travel in an object that only takeBytes should open.
nlohmann::json putBytes(const std::string& bytes) {
    nlohmann::json value = nlohmann::json::object();
    putPath(value, bytes);
    return value;
}

std::string takeBytes(const nlohmann::json& value) { return takePath(value); }

namespace {

nlohmann::json manyBytes(const std::vector<std::string>& list) {
    nlohmann::json values = nlohmann::json::array();
    for (const std::string& bytes : list) values.push_back(putBytes(bytes));
    return values;
}

std::vector<std::string> takeMany(const nlohmann::json& values) {
    std::vector<std::string> list;
    for (const nlohmann::json& value : values) list.push_back(takeBytes(value));
    return list;
}

// The keys "modified" and "born" drop the Ns of their fields; identityFromJson has to use the same
// ones.
nlohmann::json toJson(const FileIdentity& identity) {
    return {{"device", identity.device},
            {"deviceId", identity.deviceId},
            {"inode", identity.inode},
            {"size", identity.size},
            {"modified", identity.modifiedNs},
            {"born", identity.bornNs},
            {"bornIsBirth", identity.bornIsBirth}};
}

// A missing key or a value of the wrong type throws, here and in the other readers below, so no
// half-filled value is returned.
FileIdentity identityFromJson(const nlohmann::json& value) {
    FileIdentity identity;
    identity.device = value.at("device").get<std::string>();
    identity.deviceId = value.at("deviceId").get<std::uint64_t>();
    identity.inode = value.at("inode").get<std::uint64_t>();
    identity.size = value.at("size").get<std::uint64_t>();
    identity.modifiedNs = value.at("modified").get<std::int64_t>();
    identity.bornNs = value.at("born").get<std::int64_t>();
    identity.bornIsBirth = value.at("bornIsBirth").get<bool>();
    return identity;
}

}  // namespace

nlohmann::json toJson(const WorkerJob& job) {
    nlohmann::json value = {{"name", putBytes(job.name)},
                            {"local", putBytes(job.local)},
                            {"unmapped", putBytes(job.unmapped)},
                            {"otherNames", manyBytes(job.otherNames)},
                            {"given", putBytes(job.given)},
                            {"refusal", putBytes(job.refusal)},
                            {"warnings", manyBytes(job.warnings)},
                            {"passes", job.passes},
                            {"phase", job.phase},
                            {"index", job.index},
                            {"count", job.count},
                            {"record", job.record}};
    // The key is left out when the job has no identity, and jobFromJson takes its absence to mean
    // just that.
    if (job.identity) value["identity"] = toJson(*job.identity);
    return value;
}

WorkerJob jobFromJson(const nlohmann::json& value) {
    WorkerJob job;
    job.name = takeBytes(value.at("name"));
    job.local = takeBytes(value.at("local"));
    job.unmapped = takeBytes(value.at("unmapped"));
    job.otherNames = takeMany(value.at("otherNames"));
    job.given = takeBytes(value.at("given"));
    job.refusal = takeBytes(value.at("refusal"));
    job.warnings = takeMany(value.at("warnings"));
    job.passes = value.at("passes").get<unsigned>();
    job.phase = value.at("phase").get<std::string>();
    job.index = value.at("index").get<std::size_t>();
    job.count = value.at("count").get<std::size_t>();
    job.record = value.at("record").get<std::size_t>();
    if (value.contains("identity")) job.identity = identityFromJson(value.at("identity"));
    return job;
}

// Unlike a job's, an entry's identity is required: entryFromJson throws without it.
nlohmann::json toJson(const JournalEntry& entry) {
    return {{"path", putBytes(entry.path)},  {"identity", toJson(entry.identity)},
            {"passCount", entry.passCount},  {"time", entry.time},
            {"file", putBytes(entry.file)},  {"otherNames", manyBytes(entry.otherNames)},
            {"firstBegun", entry.firstBegun}};
}

JournalEntry entryFromJson(const nlohmann::json& value) {
    JournalEntry entry;
    entry.path = takeBytes(value.at("path"));
    entry.identity = identityFromJson(value.at("identity"));
    entry.passCount = value.at("passCount").get<unsigned>();
    entry.time = value.at("time").get<std::string>();
    entry.file = takeBytes(value.at("file"));
    entry.otherNames = takeMany(value.at("otherNames"));
    entry.firstBegun = value.at("firstBegun").get<bool>();
    return entry;
}

nlohmann::json toJson(const TallyPart& part) {
    return {{"bytes", part.bytesWritten},
            {"files", part.files},
            {"shredded", part.shredded},
            {"kept", part.kept},
            {"failed", part.failed}};
}

TallyPart tallyFromJson(const nlohmann::json& value) {
    TallyPart part;
    part.bytesWritten = value.at("bytes").get<std::uint64_t>();
    part.files = value.at("files").get<std::vector<std::size_t>>();
    part.shredded = value.at("shredded").get<std::vector<std::size_t>>();
    part.kept = value.at("kept").get<std::vector<std::size_t>>();
    part.failed = value.at("failed").get<std::vector<std::size_t>>();
    return part;
}

// One write may take only part of the line: of 100 bytes, 60 may go first, then the other 40 from
// offset 60. On false, the start of the line may already have been sent.
bool sendLine(int fd, const nlohmann::json& value) {
    const std::string line = jsonLine(value);
    std::size_t done = 0;
    while (done < line.size()) {
        const long written = os::writeSome(fd, line.data() + done, line.size() - done);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Bytes after the first newline stay in the buffer for later calls: if a read brings one whole
// line and half of another, the first is returned now and the half waits for its rest. Nothing is
// returned at the end of the input and also for a line that is not JSON, so a caller cannot tell
// the two apart.
std::optional<nlohmann::json> LineReader::next() {
    for (;;) {
        const std::size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            const std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            // With exceptions turned off, bad text gives a discarded value instead of throwing,
            // which matters on a reader thread, where an escaping exception would end the process.
            nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            if (value.is_discarded()) return std::nullopt;
            return value;
        }
        if (m_ended) return std::nullopt;
        char chunk[65536];
        const long got = os::readSome(m_fd, chunk, sizeof chunk);
        // A read error counts as the end too, and the flag keeps later calls from reading again.
        if (got <= 0) {
            m_ended = true;  // a line cut off by the end is no line
            continue;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// Every input is closed before the first join, since a reader thread returns only when its
// worker's output ends. Joining first would wait for a worker that is itself still waiting for
// jobs.
WorkerPool::~WorkerPool() {
    for (Member& member : m_workers) finish(static_cast<std::size_t>(&member - m_workers.data()));
    for (Member& member : m_workers)
        if (member.reader.joinable()) member.reader.join();
}

// Either all workers run with the policy sent, or none is left: if the third of four fails to
// start, the first two are closed and waited for. The policy is the first line each worker gets,
// before any job.
bool WorkerPool::start(std::size_t count, const RunPolicy& policy, std::string& error) {
    m_workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<os::Worker> worker = os::startWorker(error);
        if (worker) m_workers.push_back(Member{*worker, std::thread()});
        if (worker && send(i, {{"policy", toJson(policy)}})) continue;
        // If no process was started, startWorker was given `error` to fill; this text is for one
        // that started but could not be sent its policy.
        if (worker) error = "a worker process ended as it started";
        // Those started end at the end of their input, with no job given.
        for (Member& member : m_workers) {
            (void)os::closeFile(member.process.toWorker);
            (void)os::closeFile(member.process.fromWorker);
            (void)os::waitForWorker(member.process.process);
        }
        // With the list empty, the destructor finds no descriptor to close a second time.
        m_workers.clear();
        return false;
    }
    // Threads start only once the list is complete, because readLoop keeps a reference to its
    // member and a growing vector could move it. It also means the failure path above has no
    // thread to join.
    for (std::size_t i = 0; i < count; ++i)
        m_workers[i].reader = std::thread(&WorkerPool::readLoop, this, i);
    return true;
}

// False once finish() has closed the input, or when the write fails.
bool WorkerPool::send(std::size_t worker, const nlohmann::json& value) {
    const int fd = m_workers[worker].process.toWorker;
    return fd >= 0 && sendLine(fd, value);
}

// The -1 makes a second call harmless, such as the destructor's after the caller's own: the old
// number may by then belong to another open file.
void WorkerPool::finish(std::size_t worker) {
    int& fd = m_workers[worker].process.toWorker;
    if (fd >= 0) (void)os::closeFile(fd);
    fd = -1;
}

// Blocks until an event arrives. Events of one worker come in the order it sent them, those of
// different workers as they arrive. After every worker's last event has been taken nothing more is
// queued, so another call would never return.
WorkerPool::Event WorkerPool::next() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait(lock, [this] { return !m_events.empty(); });
    Event event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

// Runs on the worker's own thread, which alone reads and closes that worker's output and waits for
// its process.
void WorkerPool::readLoop(std::size_t worker) {
    Member& member = m_workers[worker];
    LineReader reader(member.process.fromWorker);
    for (;;) {
        std::optional<nlohmann::json> line = reader.next();
        Event event{worker, std::move(line), 0};
        // Kept apart because the event is moved into the queue before the loop decides whether to
        // return.
        const bool ended = !event.line;
        if (ended) {
            (void)os::closeFile(member.process.fromWorker);
            // The wait for the process happens outside the lock, so a worker slow to exit does not
            // hold up the events of the others.
            event.status = os::waitForWorker(member.process.process);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_arrived.notify_one();
        if (ended) return;
    }
}

}  // namespace qxshred
