/*
 * Reads a receipt's lines and decides whether its hash chain and its signatures hold. Lines are
 * passed in order to line(), which hashes them, opens a RunChain at a "run" id, compares "prev"
 * with the hash kept of the line before and hands signature lines to signature(). Problems go out
 * through the callback as they are met, and the first line number of each kind is kept. After the
 * last line, end() tells which runs the given key does not cover; seal() condenses the same state
 * for holds() and text() to judge.
 */
#include "receipt_chain.h"

#include <utility>

namespace qxshred {

namespace {

using nlohmann::json;

// Uppercase digits are refused, as the values are later compared as text. The null that member()
// gives for a missing key is no string, so one call covers missing, mistyped and ill-sized values.
bool isHex(const json& value, std::size_t digits) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != digits) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A null that lives as long as the program: member() returns a reference to it, which a local
// value would leave dangling.
const json kNone;

const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? kNone : *found;
}

}  // namespace

ChainReader::ChainReader(std::string receipt, const PublicKey* trusted, Problem problem)
    : m_receipt(std::move(receipt)), m_trusted(trusted), m_problem(std::move(problem)) {}

std::string ChainReader::line(std::size_t number, const std::string& text, const json* object) {
    std::string hash = sha256Hex(text);
    const std::string before = m_lastHash;
    const bool first = m_first;
    m_first = false;
    // Moved on before the returns below, so that the next line is compared with what really stood
    // before it, even when this line is no object or breaks the chain.
    m_lastHash = hash;
    if (m_unchained) return hash;
    const json& run = object ? member(*object, "run") : kNone;
    // Whatever else it is, a line is one of the open run, unless it begins a run of its own.
    if (!m_runs.empty() && m_open && run.is_null()) m_runs.back().lastLine = number;
    if (!object) {
        // A summary followed by a line that is no object can no longer be signed: signature()
        // wants "summary" as the last event.
        m_lastEvent.clear();
        return hash;
    }
    const json& prev = member(*object, "prev");
    if (first && run.is_null() && prev.is_null()) {
        m_unchained = true;
        m_problem(number,
                  "the receipt has no chain of lines (\"run\" and \"prev\"): it was written by an "
                  "older qxshred, and this one checks only chained receipts");
        return hash;
    }
    std::string expected = before;
    if (!run.is_null()) {
        if (!isHex(run, 32)) {
            broken(number, "\"run\" is not a run id of 32 hex digits");
            return hash;
        }
        RunChain chain;
        chain.receipt = m_receipt;
        chain.firstLine = chain.lastLine = number;
        chain.runId = run.get<std::string>();
        m_runs.push_back(std::move(chain));
        m_open = true;
        // Takes the place of the line above, which may belong to another run, so that runs can
        // stand one after another in a receipt.
        expected = sha256Hex(m_runs.back().runId);
    } else if (!m_open) {
        broken(number, m_runs.empty()
                           ? "the chain is broken: no line before this one begins its run "
                             "(with a \"run\" id); the lines before it are missing"
                           : "the chain is broken: a line after the signature that closed its "
                             "run, and no new run begins here");
        return hash;
    }
    RunChain& chain = m_runs.back();
    checkPrev(number, prev, expected, !run.is_null());
    const json& event = member(*object, "event");
    if (event == "signature") {
        // What must be signed is the hash of the line before this one. chain.head is not moved on
        // to the signature line's own hash, which the signature cannot cover.
        signature(number, *object, expected);
        m_open = false;
    } else {
        chain.head = hash;
    }
    m_lastEvent = event.is_string() ? event.get<std::string>() : "";
    return hash;
}

void ChainReader::checkPrev(std::size_t number, const json& prev, const std::string& expected,
                            bool beginsRun) {
    RunChain& chain = m_runs.back();
    if (!isHex(prev, 64)) {
        // One break is told for a run: once intact is false, later mismatches in it stay silent.
        // The next run starts intact again.
        if (chain.intact) broken(number, "no \"prev\" of 64 hex digits: the chain is broken");
        chain.intact = false;
    } else if (prev.get<std::string>() != expected) {
        if (chain.intact)
            broken(number, !beginsRun
                               ? "the chain is broken: \"prev\" is not the SHA-256 of line " +
                                     std::to_string(number - 1) +
                                     " (a line removed, moved, changed or put in here)"
                               : "the chain is broken: \"prev\" is not the SHA-256 of the run id");
        chain.intact = false;
    }
}

void ChainReader::signature(std::size_t number, const json& object, const std::string& head) {
    RunChain& chain = m_runs.back();
    if (m_lastEvent != "summary") {
        invalid(number, "a signature line that does not follow its run's summary");
        return;
    }
    if (!isHex(member(object, "key"), 64) || !isHex(member(object, "publicKey"), 64) ||
        !isHex(member(object, "signature"), 128)) {
        invalid(number,
                "a signature line without \"key\", \"publicKey\" (64 hex digits each) and "
                "\"signature\" (128)");
        return;
    }
    PublicKey key;
    key.bytes = *fromHex(object["publicKey"].get<std::string>());
    // Set before the signature is verified, so that end() can tell a run whose signature fails
    // from one that has none.
    chain.keyFingerprint = object["key"].get<std::string>();
    if (key.fingerprint() != chain.keyFingerprint) {
        invalid(number, "the signature's \"key\" is not the fingerprint of its \"publicKey\"");
        return;
    }
    if (!key.verifies(signedMessage(head), *fromHex(object["signature"].get<std::string>()))) {
        invalid(number, "the signature does not verify over the lines of its run");
        return;
    }
    // The signature itself verifies by now, but over another key. signatureValid stays false,
    // which keeps the run out of signedRuns, and the first such line is kept for the seal.
    if (m_trusted && key.bytes != m_trusted->bytes) {
        if (m_otherKeyAt == 0) {
            m_otherKeyAt = number;
            m_otherKey = chain.keyFingerprint;
        }
        m_problem(number, "signed by another key (fingerprint " + chain.keyFingerprint +
                              ") than the one given, " + m_trusted->fingerprint());
        return;
    }
    chain.signatureValid = true;
}

void ChainReader::broken(std::size_t number, const std::string& what) {
    if (m_brokenAt == 0) m_brokenAt = number;
    m_problem(number, what);
}

void ChainReader::invalid(std::size_t number, const std::string& what) {
    if (m_invalidAt == 0) m_invalidAt = number;
    m_problem(number, what);
}

ReceiptSeal ChainReader::seal() const {
    ReceiptSeal seal;
    seal.receipt = m_receipt;
    seal.chained = !m_unchained;
    seal.brokenAt = m_brokenAt;
    seal.invalidAt = m_invalidAt;
    seal.otherKeyAt = m_otherKeyAt;
    seal.otherKey = m_otherKey;
    seal.keyChecked = m_trusted != nullptr;
    seal.runs = m_runs.size();
    bool oneKey = true;
    for (const RunChain& chain : m_runs) {
        if (!chain.signatureValid) continue;
        // With runs signed by keys A, A and B, the first sets keyFingerprint, the second agrees
        // and the third clears oneKey: the seal counts three signed runs and names no key.
        if (seal.signedRuns++ == 0)
            seal.keyFingerprint = chain.keyFingerprint;
        else if (chain.keyFingerprint != seal.keyFingerprint)
            oneKey = false;
    }
    if (!oneKey) seal.keyFingerprint.clear();
    return seal;
}

bool ReceiptSeal::holds() const {
    return chained && runs > 0 && brokenAt == 0 && invalidAt == 0 && otherKeyAt == 0 &&
           (!keyChecked || signedRuns == runs);
}

std::string ReceiptSeal::text() const {
    if (!chained) return "not chained (written by an older qxshred), not signed";
    if (runs == 0 && brokenAt == 0) return "no run in it";
    std::string text =
        brokenAt != 0 ? "chain broken at line " + std::to_string(brokenAt) : "chain intact";
    // The first case that fits is told, so an invalid signature hides a signature by another key,
    // and "verified" is reached only when every run is signed.
    if (invalidAt != 0)
        text += "; signature invalid at line " + std::to_string(invalidAt);
    else if (otherKeyAt != 0)
        text += "; signed at line " + std::to_string(otherKeyAt) + " by another key (" + otherKey +
                ") than the one given";
    else if (signedRuns == 0)
        text += "; not signed";
    else if (signedRuns < runs)
        text += "; only " + std::to_string(signedRuns) + " of its " + std::to_string(runs) +
                " runs signed";
    else if (keyChecked)
        text += "; signature verified with the key " + keyFingerprint;
    else
        text += "; signed, key not checked";
    return text;
}

void ChainReader::end() {
    if (!m_trusted || m_unchained) return;
    for (const RunChain& chain : m_runs) {
        // A valid signature alone does not cover a run: it signs the hash of the last line, which
        // vouches for the earlier lines only through an unbroken chain.
        if (chain.signatureValid && chain.intact) continue;
        const std::string lines =
            "lines " + std::to_string(chain.firstLine) + " to " + std::to_string(chain.lastLine);
        m_problem(chain.firstLine,
                  lines + " are not covered by a valid signature of the key given (" +
                      (!chain.intact                  ? std::string("its chain is broken")
                       : chain.keyFingerprint.empty() ? std::string("the run is not signed")
                                                      : std::string("its signature fails")) +
                      ")");
    }
}

}  // namespace qxshred
