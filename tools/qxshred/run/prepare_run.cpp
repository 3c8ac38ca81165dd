#include "prepare_run.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "exit_status.h"
#include "file_guard.h"
#include "file_shredder.h"
#include "os.h"
#include "resume.h"
#include "signing.h"

namespace qxshred {

RunFile::RunFile(std::string name, std::string local, std::string unmapped)
    : m_name(std::move(name)) {
    // "" for `local` stands for the name, when the name is not unmapped.
    if ((local.empty() || local == m_name) && unmapped.empty()) return;
    rest().local = std::move(local);
    m_rest->unmapped = std::move(unmapped);
}

RunFile::Rest& RunFile::rest() {
    if (!m_rest) m_rest = std::make_unique<Rest>(Rest{m_name, "", {}});
    return *m_rest;
}

void RunFile::addOtherName(const std::string& name) { rest().otherNames.push_back(name); }

Target RunFile::target(std::size_t record) const {
    if (!m_rest) return Target{m_name, m_name, "", {}, "", record};
    return Target{m_name, m_rest->local, m_rest->unmapped, m_rest->otherNames, "", record};
}

namespace {

// The receipt or journal when it is also one of the files, which would be shredded while it is
// being written; "" when none is.
std::string ownFileAmong(const std::vector<std::string>& names,
                         const std::vector<std::string>& locals,
                         const std::vector<std::string>& ownFiles) {
    for (const std::string& own : ownFiles) {
        const std::optional<FileIdentity> ownIdentity =
            own.empty() ? std::nullopt : identifyFile(own);
        if (!ownIdentity) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& file =
                i < locals.size() && !locals[i].empty() ? locals[i] : names[i];
            const std::optional<FileIdentity> identity = identifyFile(file);
            if (identity && identity->device == ownIdentity->device &&
                identity->inode == ownIdentity->inode)
                return file;
        }
    }
    return "";
}

// The targets that the receipt names by the path of an earlier one (a file that could not be
// checked, named twice): one file in the run's tally, as the receipt is read back. Found by a
// hash of each path, not a copy of it.
void notePathsNamedTwice(const std::vector<JournalEntry>& entries, CheckedRun& run) {
    // --resume names each file as the journal does.
    const auto pathOf = [&](std::size_t i) {
        return absolutePath(i < entries.size() ? entries[i].path : run.targets[i].name());
    };
    std::vector<std::pair<std::size_t, std::size_t>> hashed;  // the hash of a path, its index
    hashed.reserve(run.targets.size());
    for (std::size_t i = 0; i < run.targets.size(); ++i)
        if (!run.preflight.files[i].sameAs)
            hashed.emplace_back(std::hash<std::string>()(pathOf(i)), i);
    std::sort(hashed.begin(), hashed.end());
    for (std::size_t begin = 0, end = 0; begin < hashed.size(); begin = end) {
        for (end = begin + 1; end < hashed.size() && hashed[end].first == hashed[begin].first;)
            ++end;
        // By index in each run of one hash: the first of a path is found first.
        for (std::size_t later = begin + 1; later < end; ++later) {
            const std::string path = pathOf(hashed[later].second);
            for (std::size_t first = begin; first < later; ++first)
                if (run.samePath.count(hashed[first].second) == 0 &&
                    pathOf(hashed[first].second) == path) {
                    run.samePath.emplace(hashed[later].second, hashed[first].second);
                    break;
                }
        }
    }
}

// Maps the names, keeps the receipt and the journal out of the files and runs the assurance
// check. An exit status when the run ends here (a clash, --dry-run, --strict).
std::optional<int> checkRun(const Options& options, Console& console,
                            const std::string& journalPath, std::vector<std::string>& files,
                            const std::vector<JournalEntry>& entries, FolderWalk& walk,
                            CheckedRun& run) {
    // Drive paths name the files the stand-in maps them to, and every check looks at those; a
    // name that is its own file here is not kept twice ("" stands for it, and no list at all
    // while every name is).
    std::vector<std::string> locals;
    std::vector<std::string> unmapped;  // none while every name could be mapped
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string local;
        std::string reason;
        (void)localPathOf(files[i], local, reason);
        if (local != files[i]) {
            locals.resize(files.size());
            locals[i] = std::move(local);
        }
        if (!reason.empty()) {
            unmapped.resize(files.size());
            unmapped[i] = std::move(reason);
        }
    }
    const std::string clash = ownFileAmong(files, locals, {options.receipt, journalPath});
    if (!clash.empty()) {
        console.message(printablePath(clash) +
                        ": is the receipt or the journal of this run; no file was touched");
        return kExitUsage;
    }

    // Shown by --dry-run only, which does not go with --resume.
    unsigned passesToWrite = 0;
    for (const Phase& phase : phasesOf(options.phase))
        passesToWrite += passesOfPhase(options.passes, phase.index);
    run.preflight =
        checkBeforeShredding(console, locals, files, unmapped, passesToWrite, options.dryRun,
                             options.force, [&walk](Preflight& checked) { walk.holdTo(checked); });
    // The names move into the targets, not copied: a run of many files would hold each name
    // in every list it went through.
    run.targets.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        run.targets.emplace_back(std::move(files[i]), i < locals.size() ? std::move(locals[i]) : "",
                                 i < unmapped.size() ? std::move(unmapped[i]) : "");
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (const std::optional<std::size_t> first = run.preflight.files[i].sameAs)
            run.targets[*first].addOtherName(run.targets[i].name());
    if (options.dryRun) {
        // What the walk refused or could not take fails the run, and so its rehearsal.
        if (run.preflight.unusable > 0 || walk.incomplete()) return kExitFailed;
        return run.preflight.warned > 0 ? kExitWarned : kExitOk;
    }
    if (options.strict && run.preflight.warned > 0) {
        const std::size_t warned = run.preflight.warned;
        console.message("--strict: " + std::to_string(warned) +
                        (warned == 1 ? " file has" : " files have") +
                        " warnings; no file was touched");
        return kExitWarned;
    }
    notePathsNamedTwice(entries, run);
    return std::nullopt;
}

}  // namespace

// The bytes the passes of the run write, file by file as checked (a file named twice once).
std::uint64_t bytesOfRun(const RunPolicy& policy, const std::vector<JournalEntry>& entries,
                         const CheckedRun& checked) {
    unsigned passes = 0;
    for (const Phase& phase : phasesOf(policy.phase))
        passes += passesOfPhase(policy.passes, phase.index);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < checked.preflight.files.size(); ++i) {
        const CheckedFile& file = checked.preflight.files[i];
        if (file.sameAs || !file.identity) continue;
        const unsigned filePasses = !policy.resuming ? passes
                                    : entries[i].firstBegun
                                        ? entries[i].passCount
                                        : passesOfPhase(entries[i].passCount, QXPASS_REMAINING);
        total += file.identity->size * filePasses;
    }
    return total;
}

namespace {

// The signing key is read before anything is written, the journal included; then the journal and
// the receipt are written once: one that cannot be is found out before any file is touched.
std::optional<int> openRecords(PreparedRun& run, const std::string& journalPath) {
    const Options& options = run.options;
    std::string error;
    if (!options.signKey.empty()) {
        const std::optional<PrivateKey> signingKey = loadPrivateKey(options.signKey, error);
        if (!signingKey) {
            run.console.message("--sign-key: " + printablePath(options.signKey) + ": " + error +
                                "; no file was touched");
            return kExitUsage;
        }
        run.recorder.signWith(*signingKey);
    }
    if (!journalPath.empty() && !run.journal.prepare(error)) {
        run.console.message(printablePath(journalPath) + ": cannot be written: " + error +
                            "; no file was touched");
        return kExitUsage;
    }
    if (!options.receipt.empty() && !run.recorder.openReceipt(options.receipt, error)) {
        run.console.message("--report: " + printablePath(options.receipt) + ": " + error +
                            "; no file was touched");
        return kExitFailed;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> prepareRun(PreparedRun& run) {
    const Options& options = run.options;
    std::string error;
    // Found out before anything is written, rather than as a file left half done.
    if (!options.dryRun && !descriptorsSuffice(options, error)) {
        run.console.message("too few file descriptors: " + error + "; no file was touched");
        return kExitFailed;
    }
    std::vector<std::string> files = options.files;
    if (const std::optional<int> status = openJournal(options, run.console, run.journal, files))
        return status;
    run.entries = run.journal.entries();  // as `files` lists them
    const std::string journalPath = options.resume.empty() ? options.journal : options.resume;
    if (options.recursive) files = run.walk.expand(run.console, files, options.dryRun);
    if (const std::optional<int> status =
            checkRun(options, run.console, journalPath, files, run.entries, run.walk, run.checked))
        return status;
    return openRecords(run, journalPath);
}

}  // namespace qxshred
