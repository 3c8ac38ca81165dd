// The assurance check of a whole run, as the user sees it: every warning on standard error before
// anything is written and, for --dry-run, what each file would cost on standard output.
#ifndef QX_TOOLS_QXSHRED_PREFLIGHT_H
#define QX_TOOLS_QXSHRED_PREFLIGHT_H

#include <map>
#include <string>
#include <vector>

#include "console.h"

namespace qxshred {

struct Preflight {
    std::map<std::string, std::vector<std::string>> warnings;  // by path, for the receipt
    std::size_t warned = 0;                                    // files with at least one warning
    std::size_t unusable = 0;  // files that cannot be shredded at all
};

// Checks each of `files`, that `passes` passes would be written over. With `dryRun`, also shows
// size, bytes to write and an estimate of the time from a probe in each file's folder.
Preflight checkBeforeShredding(Console& console, const std::vector<std::string>& files,
                               unsigned passes, bool dryRun);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_PREFLIGHT_H
