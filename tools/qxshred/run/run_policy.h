// Every option that the shredding of one file depends on, in one value: the run in this process
// and each worker process of --jobs shred with the same one, which crosses the pipe whole.
#ifndef QX_TOOLS_QXSHRED_RUN_POLICY_H
#define QX_TOOLS_QXSHRED_RUN_POLICY_H

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "user_options.h"

namespace qxshred {

struct RunPolicy {
    unsigned passes = kMaxPasses;     // -n; a resumed file has its journal entry's own
    std::string phase = "both";       // "first", "remaining" or "both"
    std::string remove = "wipesync";  // --remove: "unlink", "wipe" or "wipesync"
    bool verify = false;              // --verify: each pass read back
    bool verbose = false;             // -v: the module's code and report on each error line
    bool quiet = false;               // -q: no result lines
    bool trace = false;               // --trace: the module's trace lines
    bool force = false;               // -f: a file only its own mode keeps read-only is written
    bool testWindow = false;          // --test-window: the module looks for the user's windows
    bool receipt = false;             // --report: the passes are told by the module's records
    bool journal = false;             // --journal: a file whose first phase is done is recorded
    bool resuming = false;            // --resume: the files are the journal's, remaining phase
    bool progress = false;            // the progress line is shown: workers report their writes
};

// The options of the command line that shredding a file depends on.
RunPolicy policyOf(const Options& options);

// Every field, in order: the codec and the comparison below are written against it, so a field
// added to RunPolicy and not here fails to compile (the structured binding counts them).
template <typename Policy>  // RunPolicy or const RunPolicy
auto fieldsOf(Policy& policy) {
    auto& [passes, phase, remove, verify, verbose, quiet, trace, force, testWindow, receipt,
           journal, resuming, progress] = policy;
    return std::tie(passes, phase, remove, verify, verbose, quiet, trace, force, testWindow,
                    receipt, journal, resuming, progress);
}

inline bool operator==(const RunPolicy& one, const RunPolicy& other) {
    return fieldsOf(one) == fieldsOf(other);
}
inline bool operator!=(const RunPolicy& one, const RunPolicy& other) { return !(one == other); }

// As one JSON value, and back; fromJson throws std::exception on what toJson did not make.
nlohmann::json toJson(const RunPolicy& policy);
RunPolicy policyFromJson(const nlohmann::json& value);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RUN_POLICY_H
