// The assurance check of a whole run, as the user sees it: every warning on standard error before
// anything is written and, for --dry-run, what each file would cost on standard output.
#ifndef QX_TOOLS_QXSHRED_PREFLIGHT_H
#define QX_TOOLS_QXSHRED_PREFLIGHT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "file_identity.h"

namespace qxshred {

// What the check found of one file, for the run that follows.
// A run holds one for each of its files: the texts, the same for many files (the warnings of
// their disk), are kept once and shared.
struct CheckedFile {
    std::optional<FileIdentity> identity;  // the file checked; nullopt when it could not be
    const std::vector<std::string>& warnings() const;
    // Why the module must not be given the file; "" when it may.
    const std::string& refusal() const;
    void setWarnings(std::shared_ptr<const std::vector<std::string>> warnings) {
        m_warnings = std::move(warnings);
    }
    void setRefusal(const std::string& refusal);
    // The same refusal as another file's.
    void share(std::shared_ptr<const std::string> refusal) { m_refusal = std::move(refusal); }
    std::shared_ptr<const std::string> sharedRefusal() const { return m_refusal; }
    // Another name of the run for the same file, found earlier: this one is not shredded again.
    // An index of 32 bits: a run of more files than it counts could not be held anyway.
    std::optional<std::uint32_t> sameAs;

  private:
    std::shared_ptr<const std::vector<std::string>> m_warnings;  // null when none
    std::shared_ptr<const std::string> m_refusal;                // null when none
};

struct Preflight {
    std::vector<CheckedFile> files;  // one for each file checked, in order
    std::size_t warned = 0;          // files with at least one warning
    std::size_t unusable = 0;        // files that cannot be shredded at all
};

// Checks each of `files` (`shown` as the user named them; "", or none at the end of `files`, for
// a file that is its shown name itself), that `passes` passes would be written over; a file whose
// name could not be mapped here has its reason in `unmapped` ("" for the others) and is not looked
// at. With `dryRun`, also shows size, bytes to write and an estimate of the time from a probe in
// each file's folder. With `force`, a file that only its own mode keeps from being written is made
// writable (by --dry-run only said to be). `assessed`, when given, is called once every file is
// looked at, before the files are matched with each other: what the caller knew of the files is
// applied (and let go of) there, rather than held beside the whole check.
Preflight checkBeforeShredding(Console& console, const std::vector<std::string>& files,
                               const std::vector<std::string>& shown,
                               const std::vector<std::string>& unmapped, unsigned passes,
                               bool dryRun, bool force = false,
                               const std::function<void(Preflight&)>& assessed = {});

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_PREFLIGHT_H
