#include "preflight.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "assurance.h"
#include "os.h"
#include "text_format.h"

namespace qxshred {

namespace {

// The first files of the run by device and inode, so that a file named again is found without a
// scan of every file before it.
class FirstNames {
  public:
    // The earlier file of `checked` that is the same file as `identity`; else `identity` is
    // noted as the `index`th file's.
    std::optional<std::size_t> sameAs(const std::vector<CheckedFile>& checked,
                                      const std::optional<FileIdentity>& identity,
                                      std::size_t index) {
        if (!identity) return std::nullopt;
        const auto found =
            m_first.emplace(std::make_pair(identity->deviceId, identity->inode), index);
        if (found.second) return std::nullopt;
        const std::size_t first = found.first->second;
        if (checked[first].identity->device == identity->device) return first;
        return std::nullopt;
    }

  private:
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> m_first;
};

// -f: the file made writable, as its owner may, and looked at again; --dry-run only notes it.
void liftReadOnly(const std::string& path, bool dryRun, Assessment& assessment) {
    if (dryRun) {  // the rest of the assessment stands
        assessment.error.clear();
        assessment.refusal.clear();
        assessment.notes.push_back("is read-only: -f makes it writable first");
        return;
    }
    std::string error;
    if (!os::makeWritable(path, error)) {
        assessment.error = assessment.refusal =
            "is read-only, and -f cannot make it writable: " + error;
        return;
    }
    assessment = assessFile(path);
}

// What a dry run shows of a file beside its warnings.
struct DryRunLines {
    std::string error;
    std::uint64_t size = 0;
    std::string folder;
    std::vector<std::string> notes;
};

// The names given of the files that have other hard links, by device and inode: a file whose
// every hard link is named in the run loses all of them (the first with the module, the others
// after it), and the warning that it stays under its other names is not true of it.
class LinkedNames {
  public:
    void note(const Assessment& assessment, std::size_t index) {
        if (!assessment.identity || assessment.links < 2) return;
        m_linked.emplace_back(index, assessment.links);
        if (assessment.error.empty() && !assessment.ownName.empty())
            m_given[keyOf(*assessment.identity)].insert(assessment.ownName);
    }
    void dropWarnings(std::vector<CheckedFile>& files) const {
        for (const auto& [index, links] : m_linked) {
            const auto given = m_given.find(keyOf(*files[index].identity));
            if (given == m_given.end() || given->second.size() < links) continue;
            std::vector<std::string>& warnings = files[index].warnings;
            warnings.erase(std::remove(warnings.begin(), warnings.end(), hardLinkWarning(links)),
                           warnings.end());
        }
    }

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    static Key keyOf(const FileIdentity& identity) { return {identity.deviceId, identity.inode}; }
    std::vector<std::pair<std::size_t, std::uint64_t>> m_linked;  // index, links
    std::map<Key, std::set<std::string>> m_given;
};

}  // namespace

Preflight checkBeforeShredding(Console& console, const std::vector<std::string>& files,
                               const std::vector<std::string>& shown,
                               const std::vector<std::string>& unmapped, unsigned passes,
                               bool dryRun, bool force) {
    // Each file's assessment is kept as the run keeps it, not whole: a run of many files would
    // otherwise hold every file's facts at once.
    Preflight preflight;
    preflight.files.resize(files.size());
    std::vector<bool> usable(files.size());
    std::vector<DryRunLines> dryRunLines(dryRun ? files.size() : 0);
    LinkedNames linked;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Assessment assessment;
        if (i < unmapped.size() && !unmapped[i].empty())
            assessment.error = assessment.refusal = unmapped[i];
        else
            assessment = assessFile(files[i]);
        if (force && assessment.readOnlyFile) liftReadOnly(files[i], dryRun, assessment);
        linked.note(assessment, i);
        CheckedFile& checked = preflight.files[i];
        checked.identity = assessment.identity;
        checked.refusal = assessment.refusal;
        usable[i] = assessment.error.empty();
        if (usable[i]) checked.warnings = std::move(assessment.warnings);
        if (dryRun)
            dryRunLines[i] = DryRunLines{std::move(assessment.error), assessment.size,
                                         std::move(assessment.folder), std::move(assessment.notes)};
    }
    linked.dropWarnings(preflight.files);
    SpeedCache speeds;
    FirstNames firstNames;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = printablePath(shown[i]);
        CheckedFile& checked = preflight.files[i];
        checked.sameAs = firstNames.sameAs(preflight.files, checked.identity, i);
        if (checked.sameAs) {
            console.message(name + ": is the same file as " +
                            printablePath(shown[*checked.sameAs]) + ", which is shredded once");
            checked.warnings.clear();
            continue;
        }
        if (!usable[i]) {
            ++preflight.unusable;
            if (dryRun) console.message(name + ": " + dryRunLines[i].error);
            continue;
        }
        const std::string warned = name + ": warning: ";
        for (const std::string& warning : checked.warnings) console.message(warned + warning);
        if (!checked.warnings.empty()) ++preflight.warned;
        if (!dryRun) continue;
        const DryRunLines& lines = dryRunLines[i];
        std::string line = name + ": " + formatBytes(lines.size) + "; " + std::to_string(passes) +
                           (passes == 1 ? " pass writes " : " passes write ") +
                           formatBytes(bytesToWrite(lines.size, passes));
        const WriteSpeed& speed = speeds.speedIn(lines.folder);
        if (speed.secondsPerBlock)
            line += "; about " +
                    formatSeconds(estimateSeconds(lines.size, passes, *speed.secondsPerBlock));
        else
            line += "; no estimate (the probe could not write: " + speed.error + ")";
        console.result(line);
        const std::string noted = name + ": ";
        for (const std::string& note : lines.notes) console.result(noted + note);
    }
    return preflight;
}

}  // namespace qxshred
