#include "resume.h"

#include "exit_status.h"
#include "file_guard.h"
#include "file_shredder.h"
#include "name_wipe.h"
#include "os.h"

namespace qxshred {

// --resume, before the remaining passes of one file of the journal: the file now when it is still
// the same file and the journal was told; nullopt when it is not resumed (said and recorded).
std::optional<FileIdentity> beginResume(Console& console, RunRecorder& recorder,
                                        JournalFile& journal, const JournalEntry& entry,
                                        const Target& target) {
    std::optional<FileIdentity> now =
        target.local.empty() ? std::nullopt : identifyFile(target.local);
    const ResumeCheck check = checkForResume(entry, now);
    std::string error;
    if (check != ResumeCheck::Same) {
        std::string message =
            printablePath(entry.path) + ": not resumed: it " + resumeRefusal(check, entry, now);
        // Nothing is left under that name to finish; a file that took the name stays listed
        // until the user decides about it.
        if (check == ResumeCheck::Gone)
            message += journal.remove(entry.path, error) ? "; removed from the journal"
                                                         : "; still in the journal: " + error;
        console.message(message);
        recorder.skipFile(target.record, entry.path, kRemainingPhase.name, {});
        return std::nullopt;
    }
    // Told to the journal first: the passes move the time of the last write that it compares.
    if (!journal.beginRemaining(entry.path, error)) {
        console.message(printablePath(entry.path) + ": not resumed: the journal " +
                        printablePath(journal.path()) + " cannot be written: " + error);
        recorder.skipFile(target.record, entry.path, kRemainingPhase.name, {});
        return std::nullopt;
    }
    return now;
}

namespace {

// The folder of `local` synced, its entries on the disk.
bool syncFolderOf(const std::string& local, std::string& error) {
    os::Folder folder;
    if (!os::openFolder(NameBook::folderOf(absolutePath(local)), folder, error)) return false;
    const bool synced = os::syncFolder(folder, error);
    os::closeFolder(folder);
    return synced;
}

}  // namespace

// --resume, after the remaining passes of a file succeeded: its other names go, then its entry.
bool endResume(Console& console, JournalFile& journal, const JournalEntry& entry,
               const FileIdentity& shredded, const std::string& lastLocal) {
    std::string error;
    // The module's unlink reaches the disk before the journal forgets the file: else a power loss
    // could bring the file back under a name of 0s that nothing names.
    if (!syncFolderOf(lastLocal, error)) {
        console.message(printablePath(entry.path) +
                        ": shredded, but its deletion cannot be "
                        "synced: " +
                        error + "; still in the journal " + printablePath(journal.path()));
        return false;
    }
    for (const std::string& name : entry.otherNames) {
        std::string local;
        if (localPathOf(name, local, error) &&
            removeNameOf(local, shredded, error) == NameRemoval::Other)
            console.message(printablePath(name) + ": names another file now; left as it is");
    }
    if (journal.remove(entry.path, error)) return true;
    console.message(printablePath(entry.path) + ": shredded, but still in the journal " +
                    printablePath(journal.path()) + ": " + error);
    return false;
}

// The name the file of a journal's entry has now: a run that was wiping its name may have ended
// before or after the last rename it recorded.
std::string nameNow(const JournalEntry& entry) {
    if (entry.renamedTo.empty()) return entry.path;
    for (const std::string* name : {&entry.renamedTo, &entry.renamedFrom}) {
        std::string local;
        std::string error;
        if (!localPathOf(*name, local, error)) continue;
        const std::optional<FileIdentity> now = identifyFile(local);
        if (now && now->sameFileAs(entry.identity)) return *name;
    }
    return entry.renamedTo;
}

// --journal or --resume: the journal opened, checked and locked, and for --resume the files it
// lists added to `files`. An exit status when the run ends here.
std::optional<int> openJournal(const Options& options, Console& console, JournalFile& journal,
                               std::vector<std::string>& files) {
    const bool resuming = !options.resume.empty();
    const std::string& journalPath = resuming ? options.resume : options.journal;
    if (journalPath.empty()) return std::nullopt;
    std::string error;
    if (!journal.open(journalPath, !resuming, error)) {
        console.message(printablePath(journalPath) + ": " + error + "; no file was touched");
        return journal.unusable() ? kExitUsage : kExitFailed;
    }
    if (!options.receipt.empty() && sameFileNamed(options.receipt, journalPath)) {
        console.message("--report " + printablePath(options.receipt) +
                        " is the journal of this run; no file was touched");
        return kExitUsage;
    }
    if (resuming)
        for (const JournalEntry& entry : journal.entries()) files.push_back(nameNow(entry));
    return std::nullopt;
}

}  // namespace qxshred
