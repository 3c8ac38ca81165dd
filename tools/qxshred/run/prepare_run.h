// A run before its first file: the journal opened, the folders walked, the files checked, the
// signing key read, the journal and the receipt written once, so that nothing that would fail
// later is found out after a file was touched.
#ifndef QX_TOOLS_QXSHRED_PREPARE_RUN_H
#define QX_TOOLS_QXSHRED_PREPARE_RUN_H

#include <cstdint>
#include <optional>

#include "run.h"

namespace qxshred {

// Fills `run.entries` and `run.checked` from `run.options`; an exit status when the run ends
// here (said): --dry-run, --strict, a clash, a journal, key or receipt that cannot be used.
std::optional<int> prepareRun(PreparedRun& run);

// The bytes the passes of the run write, file by file as checked (a file named twice once).
std::uint64_t bytesOfRun(const RunPolicy& policy, const std::vector<JournalEntry>& entries,
                         const CheckedRun& checked);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_PREPARE_RUN_H
