/*
 * Turns the events of a shredding run into JSON receipt lines and keeps, for each file, marks of
 * what became of it. For a file the calls run beginFile, beginPhase, pass for each overwrite, then
 * endPhase; files that are passed over go through skipFile or refuseFile instead. A recorder's
 * output goes either to its own receipt or to a forwarding callback, and tallies move between
 * recorders with takeTally and mergeTally. finish counts the marks and writes the summary line.
 * One mutex guards the state of the current file, the marks and the totals.
 */
#include "run_record.h"

#include <algorithm>
#include <utility>

#include "os.h"

namespace qxshred {

RunRecorder::RunRecorder(std::string tool) : m_tool(std::move(tool)) {}

// After a failed open the recorder still works: write() then drops events without listing their
// files, and finish() does not sign.
bool RunRecorder::openReceipt(const std::string& path, std::string& error) {
    m_receiptOpen = m_receipt.open(path, error);
    return m_receiptOpen;
}

// Callers hold m_mutex, so m_forward runs under it and must not call back into this recorder's
// locking methods.
void RunRecorder::write(const nlohmann::ordered_json& event, bool sync, const std::string& path) {
    if (m_forward) return m_forward(event, sync, path);
    // Only a failed write to an open receipt lists the file as missing from it. The summary passes
    // an empty path, so its failure names no file.
    if (!m_receiptOpen || m_receipt.write(event, sync) || path.empty()) return;
    if (std::find(m_notInReceipt.begin(), m_notInReceipt.end(), path) == m_notInReceipt.end())
        m_notInReceipt.push_back(path);
}

void RunRecorder::beginFile(const std::string& name, const std::string& local) {
    std::string recorded = absolutePath(name);
    std::string file = absolutePath(local);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = local;
    m_file = std::move(file);
    m_recorded = std::move(recorded);
    // no
    m_finalName.clear();
}

// Later identity checks follow the file to its new path, while m_recorded stays, so that every
// line of the file carries the name it began with.
void RunRecorder::renamed(const std::string& name, const std::string& local) {
    std::string finalName = absolutePath(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = local;
    m_finalName = std::move(finalName);
}

// Takes the identity that endPhase() compares against. The media is looked up now because the file
// may be gone by the end of the phase.
void RunRecorder::beginPhase(const std::string& phase) {
    std::optional<FileIdentity> before = identifyFile(m_path);
    std::optional<os::MediaFacts> media;
    if (before) media = os::mediaOf(m_path, before->deviceId);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_phase = phase;
    m_before = std::move(before);
    m_media = std::move(media);
    m_passesSeen = 0;
}

void RunRecorder::pass(const PassSeen& seen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // endPhase() needs this count: once a pass was seen, a failed phase is not reported as
    // untouched.
    ++m_passesSeen;
    m_tally.bytesWritten += seen.size;
    PassEvent event;
    event.path = m_recorded;
    if (m_before) event.identity = *m_before;
    event.passCount = seen.passCount;
    event.passIndex = seen.passIndex;
    event.patternHead = seen.patternHead;
    event.size = seen.size;
    event.seconds = seen.seconds;
    event.verified = seen.verified;
    event.readFrom = seen.readFrom;
    write(toJson(event), false, m_recorded);
}

std::string RunRecorder::endPhase(bool succeeded, const std::string& result,
                                  const std::vector<ModuleReport>& reports,
                                  const std::vector<std::string>& warnings, unsigned planned,
                                  const std::string& reason) {
    const std::optional<FileIdentity> after = identifyFile(m_path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // When passes are not watched, the bytes are worked out from the size at the start of the
    // phase: 1000 bytes and 3 planned passes add 3000. A failed phase adds nothing here.
    if (!m_watching && succeeded && m_before) m_tally.bytesWritten += m_before->size * planned;
    // A failed phase may have written part of a pass, which sends no record: only a file whose
    // identity and time of last write are as before is untouched.
    std::string state = "kept";
    // Another file under the name (after a wipe, a name of zeros that a file of another worker
    // took once the module deleted this one) is not this file kept.
    // (Only after a deletion: where no birth time is kept, as under Wine, the writes of a first
    // phase move the time that stands for it.)
    const bool otherFileNow = after && m_before && !after->sameFileAs(*m_before);
    // A file missing at both ends of the phase is "untouched"; one that was there at the start and
    // is gone now is "deleted", even if the phase failed.
    if (!after || (succeeded && m_phase != "first" && otherFileNow))
        state = m_before ? "deleted" : "untouched";
    else if (!succeeded && m_passesSeen == 0 && m_before && after->unchangedSince(*m_before))
        state = "untouched";
    // A failure ends "kept" but leaves an earlier "shredded" mark, so a file can carry both. A
    // good first phase leaves an earlier failure standing; only a later phase that succeeds clears
    // it.
    if (!succeeded)
        note(m_recorded, kFailed, kKept);
    else if (m_phase == "first")
        note(m_recorded, kKept, 0);
    else
        note(m_recorded, kShredded, kKept | kFailed);

    FileEvent event;
    event.path = m_recorded;
    event.file = m_file;
    event.phase = m_phase;
    event.result = result;
    event.reports = reports;
    event.state = state;
    event.warnings = warnings;
    event.reason = reason;
    // A file that took back the name it began the run with has no other name to tell.
    if (m_finalName != m_recorded) event.finalName = m_finalName;
    if (m_media) {
        event.hasMedia = true;
        event.fileSystem = m_media->fileSystem;
        event.device = m_media->device;
        event.model = m_media->model;
        event.serial = m_media->serial;
    }
    write(toJson(event), true, m_recorded);
    return state;
}

void RunRecorder::skipFile(const std::string& path, const std::string& phase,
                           const std::vector<std::string>& warnings) {
    const std::string recorded = absolutePath(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding no mark still enters the path in m_files, so a skipped file counts in the total of
    // files and in none of the other counts.
    note(recorded, 0, kKept);
    FileEvent event;
    event.path = recorded;
    event.phase = phase;
    event.result = "skipped";
    event.state = "untouched";
    event.warnings = warnings;
    write(toJson(event), false, recorded);
}

void RunRecorder::refuseFile(const std::string& path, const std::string& phase,
                             const std::string& reason, const std::vector<std::string>& warnings) {
    const std::string recorded = absolutePath(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike a skip, a refusal counts as a failure.
    note(recorded, kFailed, kKept);
    FileEvent event;
    event.path = recorded;
    event.phase = phase;
    event.result = "refused";
    event.reason = reason;
    event.state = "untouched";
    event.warnings = warnings;
    write(toJson(event), true, recorded);
}

RunTally RunRecorder::finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - m_clock;
    m_tally.seconds = took.count();
    m_tally.files = m_files.size();
    m_tally.shredded = m_tally.kept = m_tally.failed = 0;
    // Marks are counted independently: a file marked both shredded and failed adds one to each
    // count but only one to files, so the parts can sum to more than the whole.
    for (const auto& [path, became] : m_files) {
        m_tally.shredded += (became & kShredded) != 0;
        m_tally.kept += (became & kKept) != 0;
        m_tally.failed += (became & kFailed) != 0;
    }
    SummaryEvent summary;
    summary.tally = m_tally;
    summary.tool = m_tool;
    summary.host = os::hostName();
    const os::UserFacts user = os::currentUser();
    summary.user = user.name;
    summary.userId = user.id;
    summary.started = m_started;
    // Written before signing, so that the summary already stands in the receipt when sign() runs.
    write(toJson(summary), true, "");
    if (m_receiptOpen && m_signingKey) (void)m_receipt.sign(*m_signingKey);
    return m_tally;
}

TallyPart RunRecorder::takeTally() {
    std::lock_guard<std::mutex> lock(m_mutex);
    TallyPart part;
    // Hands over only what was added since the last call: with 500 bytes in total and 300 already
    // taken, the part holds 200, and a second call straight after holds 0.
    part.bytesWritten = m_tally.bytesWritten - m_taken.bytesWritten;
    m_taken.bytesWritten = m_tally.bytesWritten;
    for (const auto& [path, became] : m_files) {
        part.files.push_back(path);
        if (became & kShredded) part.shredded.push_back(path);
        if (became & kKept) part.kept.push_back(path);
        if (became & kFailed) part.failed.push_back(path);
    }
    // Each file goes to one worker once: what is told need not be kept.
    m_files.clear();
    return part;
}

void RunRecorder::mergeTally(const TallyPart& part) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tally.bytesWritten += part.bytesWritten;
    // The order matters. Dropping "kept" first lets a newer part replace an older one: a file kept
    // after its first phase and now reported shredded ends as shredded alone, while one still kept
    // gets its mark back on the next line.
    for (const std::string& file : part.files) note(file, 0, kKept);
    for (const std::string& file : part.kept) note(file, kKept, 0);
    for (const std::string& file : part.failed) note(file, kFailed, 0);
    for (const std::string& file : part.shredded) note(file, kShredded, kFailed);
}

// The caller holds m_mutex. A new path starts with no marks, and `add` is applied after `drop`, so
// a mark named in both ends up set.
void RunRecorder::note(const std::string& path, std::uint8_t add, std::uint8_t drop) {
    std::uint8_t& became = m_files[path];
    became = static_cast<std::uint8_t>((became & ~drop) | add);
}

std::string RunRecorder::receiptError() const { return m_receipt.error(); }

std::vector<std::string> RunRecorder::notInReceipt() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notInReceipt;
}

}  // namespace qxshred
