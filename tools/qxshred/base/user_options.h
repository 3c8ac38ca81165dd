// What the user asked for on qxshred's command line, as every library reads it; cli/options.h
// reads it from the words.
#ifndef QX_TOOLS_QXSHRED_USER_OPTIONS_H
#define QX_TOOLS_QXSHRED_USER_OPTIONS_H

#include <string>
#include <vector>

namespace qxshred {

constexpr unsigned kMinPasses = 1;
constexpr unsigned kMaxPasses = 35;

constexpr unsigned kMaxJobs = 64;

struct Options {
    unsigned passes = kMaxPasses;
    std::string phase = "both";
    bool trace = false;
    bool quiet = false;
    bool progress = false;  // --progress: the progress line also when standard error is no terminal
    // Then the pause between its lines, from QXSHRED_PROGRESS_SECONDS.
    unsigned progressMilliseconds = 5000;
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
    std::string key;         // --key: with --check-report or --certificate, the public key every
                             // line needs
    // --remove: how the name goes before the remaining phase deletes the file: "unlink" (as it
    // is), "wipe" (renamed to names of 0s) or "wipesync" (each rename synced, the default).
    std::string remove = "wipesync";
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_USER_OPTIONS_H
