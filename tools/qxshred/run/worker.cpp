#include "worker.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "exit_status.h"
#include "file_shredder.h"
#include "json_text.h"
#include "module_session.h"
#include "run_owner.h"
#include "tool_command_line.h"
#include "tool_process.h"
#include "user_options.h"
#include "worker_link.h"

namespace qxshred {

namespace {

// What the worker sends the main process; with the main process gone nothing would be shown or
// recorded, so the worker ends at once.
class Outbox {
  public:
    explicit Outbox(int fd) : m_fd(fd) {}
    void send(const nlohmann::json& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!sendLine(m_fd, value)) std::_Exit(kExitFailed);
    }

  private:
    int m_fd;
    std::mutex m_mutex;
};

// The run's journal and names, in the main process: each question waits for its answer.
class RemoteOwner : public RunOwner {
  public:
    RemoteOwner(Outbox& out, LineReader& in) : m_out(out), m_in(in) {}

    bool recordFirstPhase(const JournalEntry& entry, std::string& error) override {
        const nlohmann::json answer = ask("journal", toJson(entry), error);
        if (answer.value("ok", false)) return true;
        if (answer.contains("error")) error = takeBytes(answer.at("error"));
        return false;
    }
    RenameAnswer beforeRename(const std::string& from, const std::string& to,
                              const std::string& toLocal, std::string& error) override {
        const nlohmann::json answer =
            ask("rename",
                {{"from", putBytes(from)}, {"to", putBytes(to)}, {"toLocal", putBytes(toLocal)}},
                error);
        const std::string word = answer.value("answer", "");
        if (word == "go") return RenameAnswer::Go;
        if (word == "taken") return RenameAnswer::Taken;
        if (answer.contains("error")) error = takeBytes(answer.at("error"));
        return RenameAnswer::Refused;
    }
    bool waitForName(const std::string& local) override {
        std::string error;
        return ask("wait", putBytes(local), error).value("retry", false);
    }

  private:
    // The main process's answer to `question`; an empty object when none came.
    nlohmann::json ask(const char* question, const nlohmann::json& value, std::string& error) {
        m_out.send({{question, value}});
        const std::optional<nlohmann::json> reply = m_in.next();
        if (reply && reply->contains(question) && reply->at(question).is_object())
            return reply->at(question);
        error = "the main process did not answer";
        return nlohmann::json::object();
    }

    Outbox& m_out;
    LineReader& m_in;
};

// Each file the main process gives, until the end of the input.
void shredJobs(LineReader& jobs, Outbox& out, ModuleSession& session, const RunPolicy& policy,
               RunRecorder& recorder) {
    RemoteOwner owner(out, jobs);
    for (;;) {
        const std::optional<nlohmann::json> line = jobs.next();
        if (!line || !line->contains("job")) return;
        const WorkerJob job = jobFromJson(line->at("job"));
        const Target target{job.name, job.local, job.unmapped, job.otherNames, job.given};
        CheckedFile checked;
        checked.identity = job.identity;
        checked.refusal = job.refusal;
        checked.warnings = job.warnings;
        RunPolicy filePolicy = policy;
        filePolicy.passes = job.passes;
        filePolicy.phase = job.phase;
        const bool shredded = shredOne(session.fileRun(filePolicy, owner, nullptr), job.index,
                                       job.count, target, checked);
        out.send({{"done", shredded}, {"tally", toJson(recorder.takeTally())}});
    }
}

}  // namespace

int workerMain(const std::string& inWord, const std::string& outWord) {
    // The first stop signal is the main process's: it feeds no other file, and this worker
    // finishes the one it has. A second one ends it at once.
    std::atomic<int> stops{0};
    const qxtool::StopSignals signals([&stops](qxtool::StopSignal signal) {
        if (stops.fetch_add(1) > 0) std::_Exit(qxtool::exitStatusFor(signal));
    });
    const int in = os::workerEnd(inWord, true);
    const int outFd = os::workerEnd(outWord, false);
    if (in < 0 || outFd < 0)
        return qxtool::reportUsageError(
            "qxshred", std::string(kWorkerOption) + " is qxshred's own, for --jobs");
    LineReader jobs(in);
    Outbox out(outFd);
    const std::optional<nlohmann::json> first = jobs.next();
    if (!first || !first->contains("policy")) return kExitFailed;
    const RunPolicy policy = policyFromJson(first->at("policy"));
    Console console(false);
    console.forwardTo([&out](bool result, const std::string& text) {
        out.send({{result ? "out" : "err", putBytes(text)}});
    });
    if (policy.progress)
        console.reportUntoldTo([&out](std::uint64_t bytes) { out.send({{"written", bytes}}); });
    RunRecorder recorder(std::string("qxshred ") + QX_VERSION);
    recorder.forwardTo(
        [&out](const nlohmann::ordered_json& event, bool sync, const std::string& path) {
            std::string text = jsonLine(event);
            text.pop_back();
            out.send({{"receipt", text}, {"sync", sync}, {"path", putBytes(path)}});
        });
    // Every worker its own place for its window, which its module alone finds.
    ModuleSession session(policy, console, recorder);
    if (const std::optional<int> status = session.begin(nullptr)) return *status;
    shredJobs(jobs, out, session, policy, recorder);
    session.end();
    return kExitOk;
}

}  // namespace qxshred
