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

// The earlier file of `checked` that is the same file as `identity`.
std::optional<std::size_t> earlierName(const std::vector<CheckedFile>& checked,
                                       const std::optional<FileIdentity>& identity) {
    if (!identity) return std::nullopt;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const std::optional<FileIdentity>& earlier = checked[i].identity;
        if (earlier && !checked[i].sameAs && earlier->deviceId == identity->deviceId &&
            earlier->device == identity->device && earlier->inode == identity->inode)
            return i;
    }
    return std::nullopt;
}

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

// A file whose every hard link is named in the run loses all of them (the first with the module,
// the others after it): the warning that it stays under its other names is not true of it.
void dropWarningsOfNamesGiven(std::vector<Assessment>& assessments) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::set<std::string>> namesGiven;
    for (const Assessment& assessment : assessments)
        if (assessment.error.empty() && assessment.identity && !assessment.ownName.empty())
            namesGiven[{assessment.identity->deviceId, assessment.identity->inode}].insert(
                assessment.ownName);
    for (Assessment& assessment : assessments) {
        if (!assessment.identity || assessment.links < 2) continue;
        const auto given =
            namesGiven.find({assessment.identity->deviceId, assessment.identity->inode});
        if (given == namesGiven.end() || given->second.size() < assessment.links) continue;
        std::vector<std::string>& warnings = assessment.warnings;
        warnings.erase(
            std::remove(warnings.begin(), warnings.end(), hardLinkWarning(assessment.links)),
            warnings.end());
    }
}

}  // namespace

Preflight checkBeforeShredding(Console& console, const std::vector<std::string>& files,
                               const std::vector<std::string>& shown,
                               const std::vector<std::string>& unmapped, unsigned passes,
                               bool dryRun, bool force) {
    std::vector<Assessment> assessments(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Assessment& assessment = assessments[i];
        if (i < unmapped.size() && !unmapped[i].empty())
            assessment.error = assessment.refusal = unmapped[i];
        else
            assessment = assessFile(files[i]);
        if (force && assessment.readOnlyFile) liftReadOnly(files[i], dryRun, assessment);
    }
    dropWarningsOfNamesGiven(assessments);
    Preflight preflight;
    SpeedCache speeds;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = printablePath(shown[i]);
        const Assessment& assessment = assessments[i];
        CheckedFile checked;
        checked.identity = assessment.identity;
        checked.refusal = assessment.refusal;
        checked.sameAs = earlierName(preflight.files, assessment.identity);
        if (checked.sameAs) {
            console.message(name + ": is the same file as " +
                            printablePath(shown[*checked.sameAs]) + ", which is shredded once");
            preflight.files.push_back(checked);
            continue;
        }
        if (!assessment.error.empty()) {
            ++preflight.unusable;
            if (dryRun) console.message(name + ": " + assessment.error);
            preflight.files.push_back(checked);
            continue;
        }
        const std::string warned = name + ": warning: ";
        for (const std::string& warning : assessment.warnings) console.message(warned + warning);
        if (!assessment.warnings.empty()) ++preflight.warned;
        checked.warnings = assessment.warnings;
        preflight.files.push_back(checked);
        if (!dryRun) continue;
        std::string line = name + ": " + formatBytes(assessment.size) + "; " +
                           std::to_string(passes) +
                           (passes == 1 ? " pass writes " : " passes write ") +
                           formatBytes(bytesToWrite(assessment.size, passes));
        const WriteSpeed& speed = speeds.speedIn(assessment.folder);
        if (speed.secondsPerBlock)
            line += "; about " +
                    formatSeconds(estimateSeconds(assessment.size, passes, *speed.secondsPerBlock));
        else
            line += "; no estimate (the probe could not write: " + speed.error + ")";
        console.result(line);
        const std::string noted = name + ": ";
        for (const std::string& note : assessment.notes) console.result(noted + note);
    }
    return preflight;
}

}  // namespace qxshred
