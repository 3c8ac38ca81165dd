// qxshred's command line: what the user asked for, checked before anything is touched.
#ifndef QX_TOOLS_QXSHRED_OPTIONS_H
#define QX_TOOLS_QXSHRED_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace qxshred {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitWarned = 3 };

constexpr unsigned kMinPasses = 1;
constexpr unsigned kMaxPasses = 35;

struct Options {
    unsigned passes = kMaxPasses;
    std::string phase = "both";
    bool trace = false;
    bool quiet = false;
    bool verify = false;
    std::vector<std::string> files;  // byte for byte as given, then those of the lists
    std::string report;              // --report: the receipt to append to
    bool checkReport = false;        // the FILEs are receipts to check
    bool dryRun = false;
    bool strict = false;
    std::string journal;  // --journal, with --phase first
    std::string resume;   // --resume: the journal to finish
    // One list each: CLI11 would split a word such as "[a,b]" given to an option of many values.
    std::string filesFrom;   // --files-from: one path a line
    std::string files0From;  // --files0-from: paths each ended by a NUL byte
    // --remove: how the name goes before the remaining phase deletes the file: "unlink" (as it
    // is), "wipe" (renamed to names of 0s) or "wipesync" (each rename synced, the default).
    std::string remove = "wipesync";
};

// The pass count a word gives: decimal digits only (leading zeros allowed, "035" is 35), from 1
// to 35. Nothing for anything else, such as "+5", " 5", "3x", "0x3" or "".
std::optional<unsigned> parsePassCount(const std::string& text);

// Reads the command line into `options`. False when qxshred ends at once with `exitStatus`: help
// or version was shown, or a usage error was reported on standard error.
bool parseOptions(int argc, char** argv, Options& options, int& exitStatus);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_OPTIONS_H
