/*
 * Turns events into JSON lines, links the lines of a run by hash and appends them to a file. An
 * event goes from toJson to ReceiptWriter::write, where ReceiptChain adds the link and the text
 * goes out. open() must come first, since it makes the chain. The writer's mutex covers chain and
 * file together, so that lines stand in the file in the order they were chained.
 */
#include "receipt.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "console.h"
#include "json_text.h"
#include "text_format.h"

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
    // nullopt is written as null rather than left out, so that a pass not checked stays apart from
    // one checked and found false.
    line["verified"] =
        event.verified ? nlohmann::ordered_json(*event.verified) : nlohmann::ordered_json(nullptr);
    if (event.verified && !event.readFrom.empty()) line["readFrom"] = event.readFrom;
    return line;
}

nlohmann::ordered_json toJson(const FileEvent& event) {
    nlohmann::ordered_json line = {{"event", "file"}};
    putPath(line, event.path);
    if (!event.file.empty() && event.file != event.path) line["file"] = event.file;
    line["phase"] = event.phase;
    line["result"] = event.result;
    if (!event.reason.empty()) line["reason"] = event.reason;
    nlohmann::ordered_json reports = nlohmann::ordered_json::array();
    for (const ModuleReport& report : event.reports)
        reports.push_back({{"code", report.code}, {"text", report.text}});
    line["reports"] = reports;
    line["state"] = event.state;
    line["warnings"] = event.warnings;
    if (!event.finalName.empty()) {
        // An object of its own, so that what putPath sets for the new name stays apart from the
        // fields of `path`.
        nlohmann::ordered_json named = nlohmann::ordered_json::object();
        putPath(named, event.finalName);
        line["finalName"] = named;
    }
    if (event.hasMedia)
        line["media"] = {{"fileSystem", event.fileSystem},
                         {"device", event.device},
                         {"model", event.model},
                         {"serial", event.serial}};
    return line;
}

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
            {"started", event.started},
            {"user", event.user},
            {"userId", event.userId}};
}

std::string summaryLine(const RunTally& tally) {
    return std::to_string(tally.shredded) + " shredded, " + std::to_string(tally.failed) +
           " failed, " + std::to_string(tally.kept) + " kept; " + formatBytes(tally.bytesWritten) +
           " in " + formatSeconds(tally.seconds);
}

bool ReceiptWriter::open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file.open(path, error)) {
        m_chain.emplace();
        return true;
    }
    m_error = error;
    return false;
}

// The argument is moved away, so the hash is taken of m_runId, which is declared before m_head and
// is therefore set first.
ReceiptChain::ReceiptChain(std::string runId)
    : m_runId(std::move(runId)), m_head(sha256Hex(m_runId)) {}

std::string ReceiptChain::next(nlohmann::ordered_json event) {
    if (!m_started) event["run"] = m_runId;
    m_started = true;
    event["prev"] = m_head;
    std::string line = jsonLine(event);
    // The hash covers the line with its "prev" but not the newline, its last character, so a
    // change in one line shows in the links after it.
    m_head = sha256Hex(line.substr(0, line.size() - 1));
    return line;
}

// Signs the head as it stands before this line. A failed signing returns before next(), so the
// chain does not move.
std::string ReceiptChain::signatureLine(const PrivateKey& key) {
    const std::string signature = key.sign(signedMessage(m_head));
    if (signature.empty()) return "";
    return next({{"event", "signature"},
                 {"key", key.publicKey.fingerprint()},
                 {"publicKey", toHex(key.publicKey.bytes)},
                 {"signature", toHex(signature)}});
}

// Takes no lock: write() and sign() hold m_mutex already, and one thread must not lock a
// std::mutex twice.
bool ReceiptWriter::append(const std::string& line, bool sync) {
    std::string error;
    if (m_file.append(line, sync, error)) return true;
    m_error = error;
    return false;
}

bool ReceiptWriter::write(const nlohmann::ordered_json& event, bool sync) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // next() moves the chain before the append is tried, so after a failure the head belongs to a
    // line that may not be in the file; m_error keeps further lines from being linked to it.
    if (!m_error.empty() || !m_chain) return false;
    return append(m_chain->next(event), sync);
}

bool ReceiptWriter::sign(const PrivateKey& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_error.empty() || !m_chain) return false;
    const std::string line = m_chain->signatureLine(key);
    if (line.empty()) {
        m_error = "the key could not sign the receipt's lines";
        return false;
    }
    return append(line, true);
}

std::string ReceiptWriter::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

}  // namespace qxshred
