// --jobs N: the files of a run shredded by N worker processes at once, each a host with a module
// of its own. The main process hands out one file at a time, answers what a worker asks of the
// run before it goes on (the journal, the names of 0s), and alone writes the console, the
// receipt and the journal, from what the workers send.
#include <algorithm>
#include <chrono>
#include <exception>

#include "exit_status.h"
#include "file_job.h"
#include "file_shredder.h"
#include "os.h"
#include "prepare_run.h"
#include "run.h"
#include "run_owner.h"
#include "worker_link.h"

namespace qxshred {

namespace {

// A receipt line a worker forwarded.
struct ForwardedLine {
    nlohmann::ordered_json event;
    bool sync;
    std::string path;
};

class Scheduler {
  public:
    Scheduler(PreparedRun& run, std::size_t workers)
        : m_run(run),
          m_desk(run.journal, workers),
          m_jobs(workers),
          m_phase(workers),
          m_passes(workers),
          m_bytesSeen(workers, 0),
          m_outcomes(run.checked.targets.size(), FileOutcome::Untouched),
          m_order(orderOfWork(run)) {}

    Shredding shred();

  private:
    void feed(std::size_t worker);
    bool take(std::size_t worker, const nlohmann::json& line);
    bool takeReceiptLine(std::size_t worker, const nlohmann::json& line);
    bool takeQuestion(std::size_t worker, const nlohmann::json& line);
    void takeDone(std::size_t worker, const nlohmann::json& line);
    void lostWorker(std::size_t worker, int status);
    void answerWaits();
    void writePasses(std::size_t worker);
    void showBusy();
    std::string recordedName(std::size_t worker) const {
        const Target& target = m_jobs[worker]->target;
        return absolutePath(target.given.empty() ? target.name : target.given);
    }

    PreparedRun& m_run;
    WorkerPool m_pool;
    RunDesk m_desk;
    std::vector<std::optional<FileJob>> m_jobs;  // each worker's file
    std::vector<std::string> m_phase;            // and the phase it is in
    // The pass lines of each worker's phase under way: a receipt holds a phase's passes right
    // before its file line, so the lines of different files interleave only phase by phase.
    std::vector<std::vector<ForwardedLine>> m_passes;
    std::vector<std::uint64_t> m_bytesSeen;  // by the pass lines of each worker's file
    std::vector<FileOutcome> m_outcomes;
    std::vector<std::size_t> m_order;  // of the targets handed out
    std::size_t m_next = 0;            // in m_order
};

WorkerJob workerJobOf(const FileJob& job, std::size_t count) {
    WorkerJob sent;
    sent.name = job.target.name;
    sent.local = job.target.local;
    sent.unmapped = job.target.unmapped;
    sent.otherNames = job.target.otherNames;
    sent.given = job.target.given;
    sent.identity = job.checked.identity;
    sent.refusal = job.checked.refusal;
    sent.warnings = job.checked.warnings;
    sent.passes = job.policy.passes;
    sent.phase = job.policy.phase;
    sent.index = job.index + 1;
    sent.count = count;
    return sent;
}

Shredding Scheduler::shred() {
    std::size_t toShred = 0;
    for (const CheckedFile& checked : m_run.checked.preflight.files)
        if (!checked.sameAs) ++toShred;
    std::string error;
    if (!m_pool.start(std::min(m_jobs.size(), std::max<std::size_t>(toShred, 1)), m_run.policy,
                      error)) {
        m_run.console.message("--jobs: " + error + "; no file was touched");
        return Shredding{{}, kExitFailed};
    }
    m_run.console.setRunBytes(bytesOfRun(m_run.policy, m_run.entries, m_run.checked));
    for (std::size_t worker = 0; worker < m_pool.size(); ++worker) feed(worker);
    for (std::size_t running = m_pool.size(); running > 0;) {
        const WorkerPool::Event event = m_pool.next();
        if (event.line) {
            bool taken = false;
            try {
                taken = take(event.worker, *event.line);
            } catch (const std::exception&) {
                taken = false;
            }
            // Nothing more is given to a worker that says what it should not: it ends.
            if (!taken) m_pool.finish(event.worker);
        } else {
            --running;
            if (m_jobs[event.worker])
                lostWorker(event.worker, event.status);
            else if (event.status != kExitOk)
                m_run.console.message("--jobs: a worker process ended with exit status " +
                                      std::to_string(event.status));
        }
        answerWaits();
    }
    const std::vector<CheckedFile>& files = m_run.checked.preflight.files;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].sameAs) m_outcomes[i] = m_outcomes[*files[i].sameAs];
    return Shredding{m_outcomes, {}};
}

// The worker's next file, or the end of its input when there is none or the run stops.
void Scheduler::feed(std::size_t worker) {
    m_jobs[worker].reset();
    const std::size_t count = m_run.checked.targets.size();
    while (m_pool.takesJobs(worker) && m_next < count && !m_run.interruption.requested() &&
           m_run.recorder.receiptError().empty()) {
        const std::size_t i = m_order[m_next++];
        if (m_run.checked.preflight.files[i].sameAs) continue;
        std::optional<FileJob> job = beginJob(m_run, m_desk, worker, i);
        if (!job) {
            m_outcomes[i] = FileOutcome::Failed;
            continue;
        }
        // A worker that cannot take it has ended: its end fails the file.
        (void)m_pool.send(worker, {{"job", toJson(workerJobOf(*job, count))}});
        m_phase[worker] = job->policy.phase == "both" ? kFirstPhase.name : job->policy.phase;
        m_bytesSeen[worker] = 0;
        m_run.console.setProgress(i + 1, count, job->target.name, "shredding",
                                  std::chrono::steady_clock::now());
        m_jobs[worker] = std::move(job);
        showBusy();
        return;
    }
    showBusy();
    m_pool.finish(worker);
}

// What a worker sent; false for a line it should not have sent.
bool Scheduler::take(std::size_t worker, const nlohmann::json& line) {
    if (line.contains("out")) {
        m_run.console.result(takeBytes(line.at("out")));
    } else if (line.contains("err")) {
        m_run.console.rawError(takeBytes(line.at("err")));
    } else if (line.contains("receipt")) {
        return takeReceiptLine(worker, line);
    } else if (line.contains("written")) {
        // What the worker's phase has written since its last pass line, by its write counter.
        m_run.console.setWorkerUntold(worker, line.at("written").get<std::uint64_t>());
    } else if (!m_jobs[worker]) {
        return false;
    } else if (line.contains("done")) {
        takeDone(worker, line);
    } else {
        return takeQuestion(worker, line);
    }
    return true;
}

bool Scheduler::takeReceiptLine(std::size_t worker, const nlohmann::json& line) {
    ForwardedLine receipt{nlohmann::ordered_json::parse(line.at("receipt").get<std::string>()),
                          line.at("sync").get<bool>(), takeBytes(line.at("path"))};
    const std::string kind = receipt.event.value("event", "");
    if (kind == "pass") {
        const std::uint64_t size = receipt.event.value("size", std::uint64_t{0});
        m_run.console.addWritten(size);
        m_run.console.setWorkerUntold(worker, 0);
        m_bytesSeen[worker] += size;
        m_passes[worker].push_back(std::move(receipt));
        return true;
    }
    writePasses(worker);
    if (kind == "file" && receipt.event.value("phase", "") == kFirstPhase.name)
        m_phase[worker] = kRemainingPhase.name;
    m_run.recorder.writeForwarded(receipt.event, receipt.sync, receipt.path);
    return true;
}

// The journal entry of a first phase, a rename of a name wipe, a wait for a name: answered now,
// or a wait when another file lets go of a name (answerWaits).
bool Scheduler::takeQuestion(std::size_t worker, const nlohmann::json& line) {
    std::string error;
    if (line.contains("journal") && m_run.policy.journal) {
        const bool recorded = m_desk.recordFirstPhase(entryFromJson(line.at("journal")), error);
        return m_pool.send(worker, {{"journal", {{"ok", recorded}, {"error", putBytes(error)}}}});
    }
    if (line.contains("rename")) {
        const nlohmann::json& asked = line.at("rename");
        const RenameAnswer answer =
            m_desk.beforeRename(worker, takeBytes(asked.at("from")), takeBytes(asked.at("to")),
                                takeBytes(asked.at("toLocal")), error);
        static const char* const kWords[] = {"go", "taken", "refused"};
        showBusy();
        return m_pool.send(
            worker, {{"rename",
                      {{"answer", kWords[static_cast<int>(answer)]}, {"error", putBytes(error)}}}});
    }
    if (!line.contains("wait")) return false;
    const RunDesk::Wait wait = m_desk.waitForName(worker, takeBytes(line.at("wait")));
    if (wait == RunDesk::Wait::Later) return true;
    return m_pool.send(worker, {{"wait", {{"retry", wait == RunDesk::Wait::Retry}}}});
}

void Scheduler::takeDone(std::size_t worker, const nlohmann::json& line) {
    const TallyPart part = tallyFromJson(line.at("tally"));
    m_run.recorder.mergeTally(part);
    m_run.console.keepWorkerUntold(worker);
    // Passes the records did not tell (no window of the run's own) count when the file ends.
    if (part.bytesWritten > m_bytesSeen[worker])
        m_run.console.addWritten(part.bytesWritten - m_bytesSeen[worker]);
    const FileJob& job = *m_jobs[worker];
    m_outcomes[job.index] = endJob(m_run, m_desk, worker, job, line.at("done").get<bool>());
    feed(worker);
}

// A worker that ended before telling the end of its file: the file failed, cut short, and the
// receipt tells what is true of it now: where it is, whether it is kept, the passes its records
// told.
void Scheduler::lostWorker(std::size_t worker, int status) {
    const FileJob& job = *m_jobs[worker];
    writePasses(worker);
    m_run.console.keepWorkerUntold(worker);
    const WipedName now = m_desk.whereIs(worker);
    const std::optional<FileIdentity> there = identifyFile(now.local);
    const std::optional<FileIdentity>& checked = job.checked.identity;
    const bool kept =
        there && checked && there->deviceId == checked->deviceId && there->inode == checked->inode;
    const bool renamed = now.name != job.target.name;
    m_run.console.message(printablePath(job.target.name) + ": " + m_phase[worker] +
                          " phase failed: the worker process shredding it ended (exit status " +
                          std::to_string(status) + "); it may be partly overwritten" +
                          (kept && renamed ? "; it is left as " + printablePath(now.name) : ""));
    FileEvent event;
    event.path = recordedName(worker);
    if (job.target.local != job.target.name) event.file = absolutePath(job.target.local);
    event.phase = m_phase[worker];
    event.result = "cut short";
    event.state = kept ? "kept" : "deleted";
    if (renamed) event.finalName = absolutePath(now.name);
    m_run.recorder.writeForwarded(toJson(event), true, event.path);
    TallyPart part;
    part.bytesWritten = m_bytesSeen[worker];
    part.files.push_back(event.path);
    part.failed = part.files;
    m_run.recorder.mergeTally(part);
    m_outcomes[job.index] = endJob(m_run, m_desk, worker, job, false);
    m_jobs[worker].reset();
    showBusy();
}

void Scheduler::answerWaits() {
    for (std::size_t worker : m_desk.takeWaitsOver())
        (void)m_pool.send(worker, {{"wait", {{"retry", true}}}});
}

void Scheduler::writePasses(std::size_t worker) {
    for (const ForwardedLine& line : m_passes[worker])
        m_run.recorder.writeForwarded(line.event, line.sync, line.path);
    m_passes[worker].clear();
}

void Scheduler::showBusy() {
    std::string names;
    for (std::size_t worker = 0; worker < m_jobs.size(); ++worker) {
        if (!m_jobs[worker]) continue;
        const std::string& name = m_jobs[worker]->target.name;
        const std::string now = m_desk.whereIs(worker).name;
        names += (names.empty() ? "" : ", ") + printablePath(name);
        if (now != name) names += ", now named " + printablePath(now) + ",";
    }
    if (names.empty())
        m_run.interruption.endFile();
    else
        m_run.interruption.beginFile(names);
}

class WorkerShredder : public Shredder {
  public:
    Shredding shredFiles(PreparedRun& run) override {
        Scheduler scheduler(run, run.options.jobs);
        return scheduler.shred();
    }
};

}  // namespace

std::unique_ptr<Shredder> makeWorkerShredder() { return std::make_unique<WorkerShredder>(); }

}  // namespace qxshred
