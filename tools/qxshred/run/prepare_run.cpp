#include "prepare_run.h"

#include <string>
#include <vector>

#include "channel.h"
#include "exit_status.h"
#include "file_guard.h"
#include "file_shredder.h"
#include "os.h"
#include "resume.h"
#include "signing.h"

namespace qxshred {

namespace {

// The receipt or journal when it is also one of the files, which would be shredded while it is
// being written; "" when none is.
std::string ownFileAmong(const std::vector<std::string>& files,
                         const std::vector<std::string>& ownFiles) {
    for (const std::string& own : ownFiles) {
        const std::optional<FileIdentity> ownIdentity =
            own.empty() ? std::nullopt : identifyFile(own);
        if (!ownIdentity) continue;
        for (const std::string& file : files) {
            const std::optional<FileIdentity> identity = identifyFile(file);
            if (identity && identity->device == ownIdentity->device &&
                identity->inode == ownIdentity->inode)
                return file;
        }
    }
    return "";
}

// Maps the names, keeps the receipt and the journal out of the files and runs the assurance
// check. An exit status when the run ends here (a clash, --dry-run, --strict).
std::optional<int> checkRun(const Options& options, Console& console,
                            const std::string& journalPath, std::vector<std::string>& files,
                            FolderWalk& walk, CheckedRun& run) {
    // Drive paths name the files the stand-in maps them to, and every check looks at those.
    std::vector<std::string> locals(files.size());
    std::vector<std::string> unmapped(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        (void)localPathOf(files[i], locals[i], unmapped[i]);
    const std::string clash = ownFileAmong(locals, {options.receipt, journalPath});
    if (!clash.empty()) {
        console.message(printablePath(clash) +
                        ": is the receipt or the journal of this run; no file was touched");
        return kExitUsage;
    }

    // Shown by --dry-run only, which does not go with --resume.
    unsigned passesToWrite = 0;
    for (const Phase& phase : phasesOf(options.phase))
        passesToWrite += passesOfPhase(options.passes, phase.index);
    run.preflight = checkBeforeShredding(console, locals, files, unmapped, passesToWrite,
                                         options.dryRun, options.force);
    walk.holdTo(run.preflight);
    // The names move into the targets, not copied: a run of many files would hold each name
    // in every list it went through.
    run.targets.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Target& target = run.targets[i];
        target.name = std::move(files[i]);
        target.local = std::move(locals[i]);
        target.unmapped = std::move(unmapped[i]);
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (const std::optional<std::size_t> first = run.preflight.files[i].sameAs)
            run.targets[*first].otherNames.push_back(run.targets[i].name);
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
            checkRun(options, run.console, journalPath, files, run.walk, run.checked))
        return status;
    return openRecords(run, journalPath);
}

}  // namespace qxshred
