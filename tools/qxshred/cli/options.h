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
    bool testWindow = false;  // --test-window: the module looks where everybody's windows are
    bool verbose = false;     // -v: the module's error code and report on each error line
    bool force = false;       // -f: a file that only its own mode keeps read-only is made writable
    std::vector<std::string> files;  // byte for byte as given, then those of the lists
    std::string receipt;             // --report: the receipt to append to
    bool checkReport = false;        // the FILEs are receipts to check
    bool certificate = false;        // the FILEs are receipts to make a certificate of
    std::string output;              // --output: the certificate's file
    std::string organisation;        // --organisation, --location, --performed-by: for its page
    std::string location;
    std::string performedBy;
    bool dryRun = false;
    bool strict = false;
    std::string journal;  // --journal, with --phase first
    std::string resume;   // --resume: the journal to finish
    // One list each: CLI11 would split a word such as "[a,b]" given to an option of many values.
    std::string filesFrom;   // --files-from: one path a line
    std::string files0From;  // --files0-from: paths each ended by a NUL byte
    bool recursive = false;  // -r: the files below each folder named, then the folders
    unsigned jobs = 1;       // --jobs: files shredded at once, each by a worker process
    std::string keygen;      // --keygen: the private key file to make (and KEY.pub)
    std::string signKey;     // --sign-key: the private key that signs the receipt's runs
    std::string key;         // --key: with --check-report, the public key every line needs
    // --remove: how the name goes before the remaining phase deletes the file: "unlink" (as it
    // is), "wipe" (renamed to names of 0s) or "wipesync" (each rename synced, the default).
    std::string remove = "wipesync";
};

// The pass count a word gives: decimal digits only (leading zeros allowed, "035" is 35), from 1
// to 35. Nothing for anything else, such as "+5", " 5", "3x", "0x3" or "".
std::optional<unsigned> parsePassCount(const std::string& text);

constexpr unsigned kMaxJobs = 64;

// The worker count a word gives: decimal digits only, from 1 to 64; nothing for anything else.
std::optional<unsigned> parseJobCount(const std::string& text);

// Reads the command line into `options`. False when qxshred ends at once with `exitStatus`: help
// or version was shown, or a usage error was reported on standard error.
bool parseOptions(int argc, char** argv, Options& options, int& exitStatus);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_OPTIONS_H
