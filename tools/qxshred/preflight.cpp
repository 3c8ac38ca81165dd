/*
 * Assesses the files in the order given, before any shredding. A file that cannot be used is
 * counted and passed over; the warnings of the others go to the console and are kept by path, and
 * a dry run adds a line of cost for each.
 */
#include "preflight.h"

#include "assurance.h"
#include "receipt.h"

namespace qxshred {

Preflight checkBeforeShredding(Console& console, const std::vector<std::string>& files,
                               unsigned passes, bool dryRun) {
    Preflight preflight;
    SpeedCache speeds;
    for (const std::string& path : files) {
        const std::string shown = printablePath(path);
        const Assessment assessment = assessFile(path);
        if (!assessment.error.empty()) {
            // A real run only counts the file at this point; the message belongs to the dry run.
            ++preflight.unusable;
            if (dryRun) console.message(shown + ": cannot be shredded: " + assessment.error);
            continue;
        }
        const std::string warned = shown + ": warning: ";
        for (const std::string& warning : assessment.warnings) console.message(warned + warning);
        if (!assessment.warnings.empty()) {
            ++preflight.warned;
            preflight.warnings[path] = assessment.warnings;
        }
        // Everything below is for the dry run alone, so a real run asks for no speed here.
        if (!dryRun) continue;
        std::string line = shown + ": " + formatBytes(assessment.size) + "; " +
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
        const std::string noted = shown + ": ";
        for (const std::string& note : assessment.notes) console.result(noted + note);
    }
    return preflight;
}

}  // namespace qxshred
