/*
 * Turns the command line into an Options, or into an exit status when the program ends there.
 * parseOptions has CLI11 read the options, turns the words for passes and jobs into numbers and
 * hands over to finishOptions. That takes the operands out of what CLI11 left, judges the
 * combination, reads the progress pause and the file lists, and looks at the names last. The order
 * matters: the combination check needs the operands and the job count, while the tests for a
 * missing FILE and for refused names need the paths from the lists.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>

#include "console.h"
#include "file_list.h"
#include "habits.h"
#include "os.h"
#include "tool_command_line.h"

namespace qxshred {

namespace {

// CLI11 reads a positional word such as "[notes]" or "a,b" as a list of values. FILE operands
// are therefore not declared to it: every word it does not take for an option is left, as typed,
// in its list of unparsed words, and the operands are taken from there.
class CommandLine : public CLI::App {
  public:
    using CLI::App::App;

    // The operands, byte for byte. False, with the offending word in `unknown`, when a word
    // before "--" looks like an option that qxshred does not have.
    bool takeOperands(std::vector<std::string>& operands, std::string& unknown) const {
        using Kind = CLI::detail::Classifier;
        // Until the first "--" a word with a leading dash is refused; after it each word is taken
        // as typed, so "-- -notes" names the file "-notes".
        bool afterMark = false;
        for (const auto& word : missing_) {
            // The mark itself is dropped; the test of afterMark lets a later one through as an
            // operand.
            if (!afterMark && word.first == Kind::POSITIONAL_MARK) {
                afterMark = true;
                continue;
            }
            // "-5" comes as a plain word; a mistyped option must not become a file name.
            const bool looksLikeOption = word.second.size() > 1 && word.second[0] == '-';
            // Kind::NONE is CLI11's class for a plain word, so another class here is an option
            // that was never declared, such as "--zero". The length test above lets a lone "-"
            // pass as an operand.
            if (!afterMark && (word.first != Kind::NONE || looksLikeOption)) {
                // Operands found before this word stay in the caller's vector; finishOptions ends
                // the program on false, so they go unused.
                unknown = word.second;
                return false;
            }
            operands.push_back(word.second);
        }
        return true;
    }
};

// The operands are not CLI11's, so the usage line names them itself.
class Formatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "Usage: " + name + " [OPTIONS] [--] FILE...\n";
    }
};

// A CLI11 validator answers with an empty string for a good word and with the message for a bad
// one; checkPhase, checkRemoval and the check of --jobs do the same. The number is dropped here
// and read again in parseOptions.
std::string checkPassCount(const std::string& text) {
    if (parsePassCount(text)) return std::string();
    return "'" + text + "' is not a pass count: give a whole number from 1 to 35";
}

// Compared exactly, so "First" is refused. The word is kept as text in options.phase, and
// checkCombination compares it with "first" again, so the spellings must agree.
std::string checkPhase(const std::string& text) {
    if (text == "first" || text == "remaining" || text == "both") return std::string();
    return "'" + text + "' is not a phase: give first, remaining or both";
}

// What passes is stored as text in options.remove, whose default "wipesync" is one of the three.
std::string checkRemoval(const std::string& text) {
    if (text == "unlink" || text == "wipe" || text == "wipesync") return std::string();
    // shred's `--remove FILE` lands here: the file is removed in any case.
    return "'" + text +
           "' is not a way to remove: give --remove=unlink, wipe or wipesync (the file is always "
           "removed)";
}

// What --help says after the options; the keys and signals that stop qxshred are the system's.
const char kFooterNames[] =
    "Phases: 'first' writes the first pass of the plan and keeps the file; 'remaining' writes\n"
    "the other passes and then deletes the file (always: there is no keeping it); 'both' does\n"
    "the two, one after the other.\n"
    "\n"
    "Links: a symbolic link is followed, so its target is overwritten, and the remaining phase\n"
    "removes the link, not the target, which keeps the overwritten bytes under its name. A name\n"
    "through a link in or into /dev or /proc (/dev/stdin) is refused, and the link stays. A file\n"
    "with other hard links keeps the overwritten bytes under each of its other names. One file\n"
    "named twice is shredded once, and its other names are removed with it (a file whose every\n"
    "hard link is named is not warned of).\n"
    "\n"
    "Folders (-r): every regular file below each folder named is shredded, then each folder\n"
    "the run emptied is removed, deepest first; a folder that still holds something stays and is\n"
    "named. A symbolic link inside is removed, never followed; a file system mounted inside is\n"
    "not crossed (--one-file-system, always on); special files are refused and files with other\n"
    "hard links warned of, as when named. With --phase first the folders stay; 'qxshred -r' run\n"
    "again after --resume removes what is left. The root, '.' and '..' are refused.\n"
    "\n"
    "Patterns: the passes write the design's pattern lines, the random ones included, the same\n"
    "on every run (test tools check them), so there is no random source to give.\n"
    "\n"
    "Only the file checked is written: a file whose name came to name another file since it was\n"
    "checked (a link swapped in, a new file) is refused, and the others go on.\n"
    "\n"
    "Output: one line per file and phase on standard output,\n"
    "  FILE<tab>PHASE<tab>PASSES<tab>RESULT\n"
    "with --verify followed by <tab>verified or <tab>verify-failed. In FILE, as in every line\n"
    "that shows a name, a backslash is written as \\\\, a tab, line feed or carriage return as\n"
    "\\t, \\n or \\r, and each byte of any other control character (C0, DEL, C1 also as\n"
    "UTF-8), of a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to\n"
    "U+2069) or of what is not UTF-8 as \\xHH. Each error is one line on standard error,\n"
    "'qxshred: FILE: what happened'; -v adds the module's error code and report. When the first\n"
    "phase of a file fails (or fails verification), its remaining phase is skipped; the other\n"
    "files are still shredded. Use -- before names that start with '-'.\n"
    "On a terminal, standard error also shows a progress line, redrawn in place, whose bytes\n"
    "move within a pass too (from the system's count of what the process writes); --progress\n"
    "writes it as whole lines where standard error is no terminal.\n"
    "\n";

// Starts in mid-sentence, as helpFooter puts os::kStopWords before the colon, and ends in one as
// well: the word for the interrupt follows "130 after ".
const char kFooterStop[] =
    ": the file being shredded is finished (with --jobs, each file under\n"
    "way), the others are left untouched and listed; a second one ends qxshred at once, in the\n"
    "middle of a pass.\n"
    "\n"
    "Before anything is written, each file is checked for reasons why overwriting it in place\n"
    "may not reach its old data: other hard links, a symbolic link, a copy-on-write,\n"
    "log-structured, overlay, network or memory file system, shared, inline or unwritten\n"
    "extents, a solid-state, device-mapper or loop device, holes. Each is a warning on standard\n"
    "error. --dry-run shows them with each file's size, the bytes to write and an estimate of\n"
    "the time (from a short write-through probe in the file's folder), and touches nothing.\n"
    "A file that this user could not finish (it cannot be written, its folder does not let it be\n"
    "deleted, it is immutable or append-only, it is on a read-only mount) is refused then, and\n"
    "--dry-run counts it as an error; -f first makes a file that only its own mode keeps\n"
    "read-only writable.\n"
    "\n"
    "Receipts (--report FILE.jsonl): JSON Lines, appended, one line per pass the module wrote,\n"
    "one per file and phase, and a summary; each line is whole even when qxshred is killed.\n"
    "A line that cannot be written whole is cut off again, and no other file is started.\n"
    "'qxshred --check-report [--strict] RECEIPT...' reads receipts back as one account (runs and\n"
    "receipts in any order) and checks each file's passes against the module's plan and pattern\n"
    "lines, the fields, the summaries and, on the machine that shredded, that no deleted file is\n"
    "still at its path; one verdict per file: read back from the disk, not read back, with\n"
    "warnings, or not shredded as planned; then, apart from it, each receipt's chain (intact or\n"
    "broken at line N) and signature; last the verdict: shredded as planned and read back, with\n"
    "warnings or not read back, or not as planned. --strict also fails on warnings and on passes\n"
    "not read back from the disk. It cannot prove that the disk kept what was written, or\n"
    "anything about other copies of the data.\n"
    "\n"
    "Chain and signature: each receipt line ends with \"prev\", the SHA-256 of the line before it\n"
    "(the first line of a run: of its random \"run\" id), so a line removed, moved, changed or "
    "put\n"
    "in from another run breaks the chain, and --check-report names the first line it breaks at.\n"
    "A run read twice (a receipt given twice or concatenated with itself) fails, named by its\n"
    "lines.\n"
    "'qxshred --keygen KEY' makes an Ed25519 key pair in PEM, as openssl does (KEY, mode 0600,\n"
    "never overwritten, and KEY.pub, mode 0644); '--sign-key KEY' ends each run with a signature "
    "line over its chain\n"
    "head (a KEY that others may read or write, or another user's, is refused), and\n"
    "'--check-report --key KEY.pub' fails on any line not covered by a valid signature of that\n"
    "key. Without a key anyone can write a receipt whose chain holds. A signature proves only "
    "that\n"
    "the key's holder signed the lines, not that they are true (a key holder can sign anything);\n"
    "neither proves that no whole receipt or run was deleted, and an unsigned run's last lines\n"
    "can be cut off unnoticed.\n"
    "'qxshred --certificate [--key KEY.pub] RECEIPT... --output CERT.html' writes that check as\n"
    "one printable page (no outside resources, no script): the verdict, the chain and signature,\n"
    "the method (an overwrite of files, not sanitization of the media), each file, a record of\n"
    "--organisation, --location and --performed-by, and lines for signatures.\n"
    "'--output -' writes it to standard output; a device, a pipe or /dev/stdout is written\n"
    "where it is, never replaced.\n"
    "\n"
    "Journal: 'qxshred --phase first --journal J FILE...' records each file whose first phase\n"
    "is done; 'qxshred --resume J' later writes the remaining passes of every file in J that is\n"
    "still the same file, unchanged since its first phase (same device, inode, birth time, size\n"
    "and time of the last write), and removes it from J; any other is named and kept, never\n"
    "shredded. Each change is appended to J and synced; J must be the user's own.\n"
    "\n"
    "Exit status: 0 when every phase of every file succeeded, 1 when any failed or output was\n"
    "lost, 2 for a usage error (nothing is touched then), 3 when --dry-run found a warning or\n"
    "--strict refused, 130 after ";

// The full stop ends the sentence on exit statuses that kFooterStop began.
const char kFooterEnd[] =
    ". --check-report: 0 when every file\n"
    "was shredded as planned, every chain and signature holds and no line has a problem, else 1.\n"
    "\n"
    "Environment: ZOR_TRACE_LEVEL sets the trace level when --trace is not given (the module\n"
    "traces at level 3); ZOR_LOG_FILE names the file that trace lines and reports are\n"
    "appended to (standard error when unset); QXSHRED_PROGRESS_SECONDS the pause between the\n"
    "lines of --progress when standard error is no terminal (0.1 to 3600, default 5).";

// The joins fall inside sentences, so the order is fixed and each piece brings its own blanks and
// line ends: "130 after ", the interrupt's word, ", 143 after ", the termination's word, then the
// full stop of kFooterEnd.
std::string helpFooter() {
    return std::string(kFooterNames) + os::kNamesHelp + os::kStopWords + kFooterStop +
           os::kInterruptWord + ", 143 after " + os::kTerminateWord + kFooterEnd;
}

// Why the options given do not go together, or "".
std::string checkCombination(const CLI::App& app, const Options& options) {
    // Counts how often an option was typed, so one typed with its default value still counts:
    // "--check-report --phase both" is refused, though options.phase is "both" either way. CLI11
    // throws for a name that was never declared, so the names below must match those in the
    // declare functions.
    auto given = [&](const char* name) { return app.count(name) > 0; };
    if (!options.keygen.empty()) {
        // Goes through the declared options instead of a list of names, so an option added later
        // is refused with --keygen without a change here. Operands are no CLI11 option and need
        // the test after the loop.
        for (const CLI::Option* option : app.get_options())
            if (option->count() > 0 && option->get_name() != "--keygen")
                return "--keygen does not go with " + option->get_name();
        return options.files.empty() ? "" : "--keygen takes no FILE";
    }
    // As for a repeated option, a second way to remove is refused rather than let one override
    // the other.
    if (given("-u") && given("--remove"))
        return "-u and --remove both say how the name goes: give one of them (-u is "
               "--remove=wipesync)";
    // This is the public key, for lines already written; signing takes the private one through
    // --sign-key. A mix-up of the two on a shredding run ends here, before a file is touched.
    if (!options.key.empty() && !options.checkReport && !options.certificate)
        return "--key goes with --check-report or --certificate";
    // Tested by name and not by value, so that an empty text without --certificate is refused too.
    for (const char* name : {"--organisation", "--location", "--performed-by"})
        if (given(name) && !options.certificate)
            return std::string(name) + " goes with --certificate";
    // shredAll wants no progress with either of the two, so there would be nothing to force. When
    // both are given, the message names --quiet.
    if (options.progress && (options.quiet || options.dryRun))
        return std::string("--progress does not go with ") +
               (options.quiet ? "--quiet: it shows no progress" : "--dry-run: it writes nothing");
    if (!options.signKey.empty() && options.receipt.empty())
        return "--sign-key signs a receipt: give --report too";
    // Entered for --output alone as well, which the next line turns away. As this comes before the
    // --check-report branch, giving both commands is reported as a clash with --certificate.
    if (options.certificate || given("--output")) {
        if (!options.certificate) return "--output goes with --certificate";
        // Looks at the value, so --output "" is refused like a missing one; "-" is a value and
        // means standard output.
        if (options.output.empty()) return "--certificate needs --output FILE.html";
        for (const char* name :
             {"--passes", "--phase", "--trace", "--verify", "--report", "--check-report",
              "--dry-run", "--journal", "--resume", "--files-from", "--files0-from", "--progress"})
            if (given(name)) return std::string("--certificate does not go with ") + name;
        // Leaves early, since the rules below belong to the other commands.
        return "";
    }
    if (options.checkReport) {
        // --strict and --key are not in the list because shredAll hands them to the check.
        // --certificate is not either: that pair was refused above.
        for (const char* name :
             {"--passes", "--phase", "--trace", "--verify", "--report", "--dry-run", "--journal",
              "--resume", "--files-from", "--files0-from", "--recursive", "--test-window", "--jobs",
              "--sign-key", "--progress"})
            if (given(name)) return std::string("--check-report does not go with ") + name;
        return "";
    }
    if (!options.resume.empty()) {
        // The journal supplies the files, so the options that would bring others are refused here
        // and operands just below. No list has been read yet, so options.files holds operands
        // alone and the message about FILE fits.
        for (const char* name : {"--passes", "--phase", "--journal", "--dry-run", "--files-from",
                                 "--files0-from", "--recursive"})
            if (given(name)) return std::string("--resume does not go with ") + name;
        if (!options.files.empty()) return "--resume takes its files from the journal, not FILE";
    }
    // "--jobs 1" is allowed with a test window, as shredAll then uses the serial shredder and no
    // workers.
    if (options.testWindow && options.jobs > 1)
        return "--test-window does not go with --jobs: a test window of the user's is one window";
    // The default phase is "both", so --journal without any --phase is refused as well.
    if (!options.journal.empty() && options.phase != "first")
        return "--journal goes with --phase first (the files are finished with --resume)";
    // --resume with --dry-run was turned away above, so a dry run that gets past this line has no
    // journal of either kind.
    if (options.dryRun && (!options.receipt.empty() || !options.journal.empty()))
        return "--dry-run writes no receipt and no journal";
    return "";
}

int usageError(const std::string& what) { return qxtool::reportUsageError("qxshred", what); }

// Every name that Windows would not open as the file it names (none off Windows), one line
// each, before anything is written; "" when there is none.
std::string refusedNames(const Options& options) {
    // A copy, because qxshred's own files are added to it for the look, while options.files must
    // stay the list of what is shredded.
    std::vector<std::string> names = options.files;
    if (options.checkReport || options.certificate) names.clear();  // receipts, not files to shred
    // These are names that qxshred uses for itself; an empty one was not given. With --resume or
    // --keygen there are no operands, so they are all the loop has to look at.
    for (const std::string* own :
         {&options.receipt, &options.journal, &options.resume, &options.keygen})
        if (!own->empty()) names.push_back(*own);
    // The certificate's page is tested by a function of its own, so it stays out of the list
    // above, and its refusal, if there is one, opens the message.
    std::string refused =
        options.output.empty() ? "" : os::windowsOutputNameRefusal(options.output);
    if (!refused.empty()) refused.insert(0, printablePath(options.output) + ": ");
    for (const std::string& name : names) {
        // -r walks a folder itself; the files found in it get the same look one by one.
        os::FolderEntry folder;
        std::string notFolder;
        // Asks only whether the name opens as a folder, which decides between the two tests below;
        // the handle is closed at once. Without -r nothing is opened, and each name gets the test
        // for files.
        const std::optional<os::Handle> walked =
            options.recursive ? os::openNamedFolder(name, folder, notFolder) : std::nullopt;
        if (walked) os::closeFolder(*walked);
        const std::string why =
            walked ? os::windowsFolderNameRefusal(name) : os::windowsNameRefusal(name);
        if (why.empty()) continue;
        // Two refusals become one text, "a: why", a line feed, then "qxshred: b: why", so each
        // further line carries the program's name itself.
        if (!refused.empty()) refused += "\nqxshred: ";
        // printablePath keeps a line feed inside a name from breaking the one line for each name.
        refused += printablePath(name) + ": " + why;
    }
    // The closing line is added only to a refusal: finishOptions takes any text that isn't empty
    // as a reason to stop.
    return refused.empty() ? refused : refused + "\nqxshred: no file was touched";
}

}  // namespace

// Leading zeros are plain decimal digits, so "035" gives 35. A sign, a blank or a point gives
// nothing, and so does "0".
std::optional<unsigned> parsePassCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Saturates above the range: the module keeps only the low 8 bits of a count, so "291"
        // must not pass for 35.
        value = value > kMaxPasses ? value : value * 10 + static_cast<unsigned>(c - '0');
    }
    // Also catches a value that stopped growing: "99999" stays at 99 from its second digit on, so
    // no number of digits can overflow.
    if (value < kMinPasses || value > kMaxPasses) return std::nullopt;
    return value;
}

// Three characters at most keep the value at 999 or below, so it needs no guard against overflow.
// "064" is therefore 64, while "0064" is refused.
std::optional<unsigned> parseJobCount(const std::string& text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > kMaxJobs) return std::nullopt;
    return value;
}

// Reads seconds and gives milliseconds, counting in whole tenths so that neither floating point
// nor the locale's decimal sign plays a part: "0.5" is 5 tenths and gives 500, "5" is 50 tenths
// and gives 5000.
std::optional<unsigned> parseProgressSeconds(const std::string& text) {
    unsigned long tenths = 0;
    std::size_t digits = 0;
    std::size_t decimals = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // A second point is refused here too, being no digit. The count is tested before it goes
        // up, so seven digits pass and an eighth doesn't, which keeps tenths far from overflow.
        if (c < '0' || c > '9' || digits > 6) return std::nullopt;
        ++digits;
        // decimals goes up only after the point. The first decimal is added to tenths and later
        // ones must be 0: "2.50" is 25 tenths, "2.55" is refused.
        if (point && ++decimals > 1) {
            if (c != '0') return std::nullopt;  // below a tenth is not kept
            continue;
        }
        tenths = tenths * 10 + static_cast<unsigned long>(c - '0');
    }
    // Refuses the empty text and a lone point.
    if (digits == 0) return std::nullopt;
    // Without a decimal the digits are whole seconds: "5" and "5." both hold 5 here and become 50
    // tenths.
    if (!point || decimals == 0) tenths *= 10;
    // 36000 tenths are 3600 seconds. The lower bound refuses "0" and "0.0", so the pause is never
    // zero.
    if (tenths < 1 || tenths > 36000) return std::nullopt;
    return static_cast<unsigned>(tenths * 100);
}

namespace {

// The options of how files are shredded: passes, phase, tracing, verification and what is said.
void declareShredding(CLI::App& app, Options& options, std::string& passes) {
    // Taken as a word and read here: CLI11 would read "035" as octal.
    app.add_option("-n,--passes", passes, "Number of passes, 1 to 35 (default 35)")
        ->type_name("N")
        ->check(CLI::Validator(checkPassCount, "", "pass count"));
    // Bound to the field itself, so the default in Options stands when the option isn't typed.
    app.add_option("--phase", options.phase, "first, remaining or both (default both)")
        ->type_name("PHASE")
        ->check(CLI::Validator(checkPhase, "", "phase"));
    app.add_flag("--trace", options.trace, "Trace the module at level 3");
    app.add_flag("--verify", options.verify,
                 "Read every pass back through a test window and compare it with what the "
                 "pass wrote");
    app.add_flag("--test-window", options.testWindow,
                 "Let a test window of the user's (kivo_tester) receive the records of every "
                 "pass, instead of qxshred's own");
    app.add_flag("-q,--quiet", options.quiet, "No result lines and no progress; errors only");
    // Without this flag finishOptions doesn't look at QXSHRED_PROGRESS_SECONDS at all.
    app.add_flag("--progress", options.progress,
                 "Show progress also when standard error is no terminal: whole lines, for a log");
    app.add_flag("-v,--verbose", options.verbose,
                 "Add the module's error code and report to each error line");
    app.add_flag("-f,--force", options.force,
                 "Make a file that is read-only by its own mode writable first (chmod u+w)");
    app.add_flag("--dry-run", options.dryRun,
                 "Show what shredding would write and every warning; touch nothing");
    // Also reaches --certificate: shredAll passes it to both commands that read receipts.
    app.add_flag("--strict", options.strict,
                 "Refuse to shred anything when there is a warning; with --check-report, fail "
                 "on warnings and on passes not read back from the disk");
}

// The options of receipts: writing, checking, certifying and signing them.
void declareReceipts(CLI::App& app, Options& options) {
    app.add_option("--report", options.receipt, "Append an erasure receipt to FILE (JSON Lines)")
        ->type_name("FILE");
    // Like --certificate, this changes what the operands are: they become receipts, and
    // refusedNames then leaves them out of its look.
    app.add_flag("--check-report", options.checkReport,
                 "Check the receipts given as FILE instead of shredding");
    app.add_flag("--certificate", options.certificate,
                 "Make the receipts given as FILE into a printable HTML page");
    app.add_option("--output", options.output,
                   "With --certificate: the page to write ('-': standard output)")
        ->type_name("FILE");
    app.add_option("--keygen", options.keygen,
                   "Make an Ed25519 key pair: KEY (private, never overwritten) and KEY.pub")
        ->type_name("KEY");
    app.add_option("--sign-key", options.signKey,
                   "With --report: close each run's lines with a signature by the private KEY")
        ->type_name("KEY");
    app.add_option("--key", options.key,
                   "With --check-report or --certificate: fail on any line not signed by the "
                   "public KEY")
        ->type_name("KEY.pub");
    app.add_option("--organisation", options.organisation,
                   "With --certificate: the organisation, printed on the page")
        ->type_name("TEXT");
    app.add_option("--location", options.location,
                   "With --certificate: where it was done, printed on the page")
        ->type_name("TEXT");
    app.add_option("--performed-by", options.performedBy,
                   "With --certificate: who did it, printed on the page")
        ->type_name("TEXT");
}

// The options of which files, and how the run goes through them: the journal, the removal of
// names, lists, folders and parallel jobs.
void declareFiles(CLI::App& app, Options& options, std::string& jobs) {
    app.add_option("--journal", options.journal,
                   "With --phase first: record each file in the journal J for --resume")
        ->type_name("J");
    app.add_option("--resume", options.resume,
                   "Write the remaining passes of the files in the journal J")
        ->type_name("J");
    app.add_option("--remove", options.remove,
                   "How the name goes before the file is deleted: unlink, wipe (renamed to "
                   "names of 0s first) or wipesync (each rename synced; the default)")
        ->type_name("HOW")
        ->check(CLI::Validator(checkRemoval, "", "removal"));
    // shred's -u: the file is deleted in any case, so -u only names the way, shred's own.
    app.add_flag("-u", "--remove=wipesync (as shred's -u)");
    // Only the list's name is kept here. finishOptions reads the list once the combination is
    // accepted, and its paths go behind the operands.
    app.add_option("--files-from", options.filesFrom,
                   "Also shred the files in LIST, one a line ('-': standard input)")
        ->type_name("LIST");
    // Can be given along with --files-from; its paths then follow those of that list.
    app.add_option("--files0-from", options.files0From,
                   "Also shred the files in LIST, each ended by a NUL byte ('-': standard input)")
        ->type_name("LIST");
    app.add_flag("-r,--recursive", options.recursive,
                 "Shred every file below each FILE that is a folder, then remove the folders");
    bool oneFileSystem = true;  // the only way: accepted for scripts that say it
    app.add_flag("--one-file-system", oneFileSystem,
                 "With -r, do not cross into another file system (the default)");
    // Bound to a word in parseOptions and read by parseJobCount, so "010" means ten jobs.
    app.add_option("--jobs", jobs,
                   "Shred N files at once, each in a worker process of its own, 1 to 64 "
                   "(default 1); ignored by --dry-run")
        ->type_name("N")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return parseJobCount(text) ? std::string()
                                           : "'" + text +
                                                 "' is not a number of jobs: give a whole "
                                                 "number from 1 to 64";
            },
            "", "job count"));
}

// After CLI11 has read the words: the operands, what does not go together, the lists and the
// names refused. False, with `exitStatus` set, when qxshred ends at once.
bool finishOptions(const CommandLine& app, Options& options, int& exitStatus) {
    std::string unknown;
    // Has to come first, as checkCombination asks whether there are operands. For an option known
    // from other shredding tools habitHint gives the reason it is missing, so "-z" is told that no
    // pass of zeros is added.
    if (!app.takeOperands(options.files, unknown)) {
        const std::string hint = habitHint(unknown);
        exitStatus = usageError(
            "unknown option '" + unknown + "' " +
            (hint.empty() ? "(put -- before a FILE that starts with '-')" : "(" + hint + ")"));
        return false;
    }
    // From here on refusal holds the first reason found; each later step runs only while it is
    // empty, so none overwrites the text of another.
    std::string refusal = checkCombination(app, options);
    // Looked up only with --progress, so a bad value left in the environment can't stop other
    // runs. A variable that is set but empty counts as unset and keeps the 5000 milliseconds of
    // Options.
    const char* const pause = options.progress ? std::getenv("QXSHRED_PROGRESS_SECONDS") : nullptr;
    if (refusal.empty() && pause != nullptr && *pause != '\0') {
        const std::optional<unsigned> milliseconds = parseProgressSeconds(pause);
        if (milliseconds)
            options.progressMilliseconds = *milliseconds;
        else
            refusal = std::string("QXSHRED_PROGRESS_SECONDS='") + pause +
                      "' is not a number of seconds: give one from 0.1 to 3600, such as 5 or 0.5";
    }
    // The references point into options, and a list that wasn't given is an empty name. The order
    // of the two entries is the order in which their paths are added.
    const struct {
        const std::string& list;
        char separator;
    } lists[] = {{options.filesFrom, '\n'}, {options.files0From, '\0'}};
    // readFileList leaves its reason in refusal, and the list's name is put in front of it, as
    // "names.txt: " and then the reason. When the first list fails, the second is not read.
    for (const auto& list : lists)
        if (refusal.empty() && !list.list.empty() &&
            !readFileList(list.list, list.separator, options.files, refusal))
            refusal.insert(0, list.list + ": ");
    // Must follow the lists: a run with only --files-from has nothing in options.files before. A
    // list without entries ends here as well. --resume finds its files in the journal, and
    // --keygen shreds none.
    if (refusal.empty() && options.files.empty() && options.resume.empty() &&
        options.keygen.empty())
        refusal = "no FILE given";
    // Comes after the lists so that their paths are looked at too. With -r it opens folders, which
    // a command line already refused is spared.
    if (refusal.empty()) refusal = refusedNames(options);
    if (!refusal.empty()) {
        exitStatus = usageError(refusal);
        return false;
    }
    return true;
}

}  // namespace

// False means that the program is to end, not that it failed: exitStatus then holds what
// qxshredMain returns. On true exitStatus is left as it was.
bool parseOptions(int argc, char** argv, Options& options, int& exitStatus) {
    CommandLine app{
        "Shreds each FILE in place with qx.core: it is overwritten pass after pass, "
        "then deleted.",
        "qxshred"};
    // Makes CLI11 keep the words it doesn't know in missing_, where takeOperands finds the
    // operands; without it each FILE would be an error.
    app.allow_extras();
    app.formatter(std::make_shared<Formatter>());
    app.set_version_flag("--version", std::string("qxshred ") + QX_VERSION);
    app.footer(helpFooter());
    // Starts as "35" so that there is a word to read when -n isn't typed. CLI11 writes into this
    // and into jobs during the parse, after the declare functions have returned.
    std::string passes = std::to_string(kMaxPasses);
    std::string jobs = "1";
    declareShredding(app, options, passes);
    declareReceipts(app, options);
    declareFiles(app, options, jobs);
    if (const std::optional<int> status = qxtool::parseCommandLine(app, argc, argv)) {
        exitStatus = *status;
        return false;
    }
    // Dereferenced without a test: the word is either the default or one that checkPassCount
    // accepted by calling this same function. The job count below rests on parseJobCount in the
    // same way.
    options.passes = *parsePassCount(passes);
    options.jobs = *parseJobCount(jobs);
    return finishOptions(app, options, exitStatus);
}

}  // namespace qxshred
