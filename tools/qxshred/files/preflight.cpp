#include "preflight.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "assurance.h"
#include "os.h"
#include "text_format.h"

namespace qxshred {

const std::vector<std::string>& CheckedFile::warnings() const {
    static const std::vector<std::string> kNone;
    return m_warnings ? *m_warnings : kNone;
}

const std::string& CheckedFile::refusal() const {
    static const std::string kNone;
    return m_refusal ? *m_refusal : kNone;
}

void CheckedFile::setRefusal(const std::string& refusal) {
    m_refusal = refusal.empty() ? nullptr : std::make_shared<const std::string>(refusal);
}

namespace {

// Each text once, however many files have it.
class SharedTexts {
  public:
    std::shared_ptr<const std::vector<std::string>> warnings(std::vector<std::string> list) {
        if (list.empty()) return nullptr;
        const auto found = m_warnings.find(list);
        if (found != m_warnings.end()) return found->second;
        auto shared = std::make_shared<const std::vector<std::string>>(list);
        m_warnings.emplace(std::move(list), shared);
        return shared;
    }
    void refuse(CheckedFile& file, const std::string& refusal) {
        if (refusal.empty()) return file.setRefusal(refusal);
        const auto found = m_refusals.find(refusal);
        if (found != m_refusals.end()) return file.share(found->second);
        file.setRefusal(refusal);
        m_refusals.emplace(refusal, file.sharedRefusal());
    }

  private:
    std::map<std::vector<std::string>, std::shared_ptr<const std::vector<std::string>>> m_warnings;
    std::map<std::string, std::shared_ptr<const std::string>> m_refusals;
};

// Each file that is an earlier one of `files` (by device and inode) is noted as that one's
// other name. Sorted keys rather than a tree of them: a run holds them for every file at once.
void noteSameFiles(std::vector<CheckedFile>& files) {
    struct Key {
        std::uint64_t deviceId, inode;
        std::size_t index;
        bool operator<(const Key& other) const {
            return std::tie(deviceId, inode, index) <
                   std::tie(other.deviceId, other.inode, other.index);
        }
    };
    std::vector<Key> keys;
    keys.reserve(files.size());  // not grown by copies while every file's record is held
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].identity)
            keys.push_back({files[i].identity->deviceId, files[i].identity->inode, i});
    std::sort(keys.begin(), keys.end());
    for (std::size_t begin = 0, end = 0; begin < keys.size(); begin = end) {
        end = begin + 1;
        for (; end < keys.size() && keys[end].deviceId == keys[begin].deviceId &&
               keys[end].inode == keys[begin].inode;
             ++end) {
            // The first of the key is the file; one of another device by name is none of its.
            const std::size_t first = keys[begin].index;
            if (files[first].identity->device == files[keys[end].index].identity->device)
                files[keys[end].index].sameAs = static_cast<std::uint32_t>(first);
        }
    }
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
    void dropWarnings(std::vector<CheckedFile>& files, SharedTexts& texts) const {
        for (const auto& [index, links] : m_linked) {
            const auto given = m_given.find(keyOf(*files[index].identity));
            if (given == m_given.end() || given->second.size() < links) continue;
            std::vector<std::string> warnings = files[index].warnings();
            warnings.erase(std::remove(warnings.begin(), warnings.end(), hardLinkWarning(links)),
                           warnings.end());
            files[index].setWarnings(texts.warnings(std::move(warnings)));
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
                               bool dryRun, bool force,
                               const std::function<void(Preflight&)>& assessed) {
    // Each file's assessment is kept as the run keeps it, not whole: a run of many files would
    // otherwise hold every file's facts at once.
    Preflight preflight;
    preflight.files.resize(shown.size());
    std::vector<bool> usable(shown.size());
    std::vector<DryRunLines> dryRunLines(dryRun ? shown.size() : 0);
    LinkedNames linked;
    SharedTexts texts;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string& file = i < files.size() && !files[i].empty() ? files[i] : shown[i];
        Assessment assessment;
        if (i < unmapped.size() && !unmapped[i].empty())
            assessment.error = assessment.refusal = unmapped[i];
        else
            assessment = assessFile(file);
        if (force && assessment.readOnlyFile) liftReadOnly(file, dryRun, assessment);
        linked.note(assessment, i);
        CheckedFile& checked = preflight.files[i];
        checked.identity = assessment.identity;
        texts.refuse(checked, assessment.refusal);
        usable[i] = assessment.error.empty();
        if (usable[i]) checked.setWarnings(texts.warnings(std::move(assessment.warnings)));
        if (dryRun)
            dryRunLines[i] = DryRunLines{std::move(assessment.error), assessment.size,
                                         std::move(assessment.folder), std::move(assessment.notes)};
    }
    if (assessed) assessed(preflight);
    linked.dropWarnings(preflight.files, texts);
    noteSameFiles(preflight.files);
    SpeedCache speeds;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string name = printablePath(shown[i]);
        CheckedFile& checked = preflight.files[i];
        if (checked.sameAs) {
            console.message(name + ": is the same file as " +
                            printablePath(shown[*checked.sameAs]) + ", which is shredded once");
            checked.setWarnings(nullptr);
            continue;
        }
        if (!usable[i]) {
            ++preflight.unusable;
            if (dryRun) console.message(name + ": " + dryRunLines[i].error);
            continue;
        }
        const std::string warned = name + ": warning: ";
        for (const std::string& warning : checked.warnings()) console.message(warned + warning);
        if (!checked.warnings().empty()) ++preflight.warned;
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
