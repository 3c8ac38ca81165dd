// The chain of a receipt's lines, read back: each line's "prev" must be the SHA-256 of the line
// before it in its run, the first line of a run the SHA-256 of its "run" id, and a run's
// signature line must verify over its chain head.
//
// What it proves: no line of a run was removed, moved, edited or put in from elsewhere, except
// at its end (the last lines of an unsigned run, or whole runs, can go unnoticed); with a
// signature, that the holder of the key signed exactly these lines. What it cannot prove: that
// what the lines say is true (a key holder can sign anything), or that no whole receipt or run
// was deleted.
#ifndef QX_TOOLS_QXSHRED_RECEIPT_CHAIN_H
#define QX_TOOLS_QXSHRED_RECEIPT_CHAIN_H

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "signing.h"

namespace qxshred {

// One run's chain as read. Certificates show its head and key.
struct RunChain {
    std::string receipt;        // the receipt's name, as given
    std::size_t firstLine = 0;  // from 1
    std::size_t lastLine = 0;
    std::string runId;
    std::string head;            // SHA-256 of its last line before the signature, hex
    std::string keyFingerprint;  // of the key that signed it (publicKey's SHA-256); "" unsigned
    bool intact = true;          // no line of it breaks the chain
    bool signatureValid = false;
};

// What one receipt's chain and signatures come to, as a person is told it.
struct ReceiptSeal {
    std::string receipt;         // the receipt's name, as given
    bool chained = true;         // false: written by a qxshred before the chain
    std::size_t brokenAt = 0;    // the first line (from 1) where the chain breaks; 0 when none
    std::size_t invalidAt = 0;   // the first signature line that does not verify; 0 when none
    std::size_t otherKeyAt = 0;  // the first valid signature of another key than the one given
    std::string otherKey;        // its fingerprint
    std::size_t runs = 0;
    std::size_t signedRuns = 0;  // runs closed by a valid signature
    std::string keyFingerprint;  // of every valid signature when one key made them all
    bool keyChecked = false;     // a key was given to check them against

    // Nothing broken, nothing invalid, and with a key given every run signed by it.
    bool holds() const;
    // "chain intact; signature verified with the key <fingerprint>", "chain broken at line 4;
    // signed, key not checked", ...
    std::string text() const;
};

class ChainReader {
  public:
    using Problem = std::function<void(std::size_t line, const std::string& what)>;

    // `trusted`: the key every line must be signed by (--key), or nullptr.
    ChainReader(std::string receipt, const PublicKey* trusted, Problem problem);

    // Line `number` (from 1) as read, and its object, or nullptr when it is no JSON object. The
    // line's SHA-256, hex.
    std::string line(std::size_t number, const std::string& text, const nlohmann::json* object);
    // After the last line: with a trusted key, every run not signed by it is a problem.
    void end();

    const std::vector<RunChain>& runs() const { return m_runs; }
    // What the lines read so far come to (complete after end()).
    ReceiptSeal seal() const;

  private:
    // Whether line `number`'s "prev" is `expected`, the hash of the line before it or, for a
    // line that begins its run, of the run id; a first break is told, and the run is broken.
    void checkPrev(std::size_t number, const nlohmann::json& prev, const std::string& expected,
                   bool beginsRun);
    void signature(std::size_t number, const nlohmann::json& object, const std::string& head);
    void broken(std::size_t number, const std::string& what);
    void invalid(std::size_t number, const std::string& what);

    const std::string m_receipt;
    const PublicKey* const m_trusted;
    const Problem m_problem;
    std::vector<RunChain> m_runs;
    bool m_first = true;
    bool m_unchained = false;  // a receipt of a qxshred before the chain
    bool m_open = false;       // a run is open (not closed by its signature)
    std::string m_lastHash;    // of the line before
    std::string m_lastEvent;
    std::size_t m_brokenAt = 0;
    std::size_t m_invalidAt = 0;
    std::size_t m_otherKeyAt = 0;
    std::string m_otherKey;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RECEIPT_CHAIN_H
