/*
 * Writes the verdicts of a finished receipt check as one HTML page, either into a string or piece
 * by piece into an output file. Both ways run addPage, which calls the section functions in page
 * order; they append to a Page, which hides from them where the text goes. Text from outside gets
 * onto the page through one of two escapes: htmlText for raw bytes, markupEscaped for text that is
 * printable already. The command compares the output with the receipts before it opens it, and
 * must flush the page before it commits the file.
 */
#include "certificate.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "console.h"
#include "durable_file.h"
#include "exit_status.h"
#include "file_identity.h"
#include "os.h"
#include "printable_text.h"
#include "receipt.h"

namespace qxshred {

namespace {

using nlohmann::json;

// Goes through the lines for the runs table and keeps, in receipt and line order, those that
// runFactsOf takes for a run. With `false` as third argument json::parse returns a discarded value
// for malformed text instead of throwing, so such a line reaches runFactsOf too.
std::vector<RunFacts> runsOf(const std::vector<ReceiptText>& receipts) {
    std::vector<RunFacts> runs;
    for (const ReceiptText& receipt : receipts) {
        for (const std::string& text : receipt.lines) {
            // The check has judged every line; here only summaries are of interest.
            try {
                if (std::optional<RunFacts> run =
                        runFactsOf(receipt.name, json::parse(text, nullptr, false)))
                    runs.push_back(std::move(*run));
            } catch (const json::exception&) {
                // a number out of range throws even so
            }
        }
    }
    return runs;
}

// The page as it is made: held whole, or written out as it goes, so that a page of many files
// is never held whole.
class Page {
  public:
    explicit Page(std::string& text) : m_text(text) {}
    // Page keeps a reference to the buffer and a pointer to the file and owns neither: both must
    // outlive it.
    explicit Page(std::string& buffer, OutputFile& file) : m_text(buffer), m_file(&file) {}
    Page& operator+=(const std::string& piece) {
        m_text += piece;
        // Tested after the piece is added, so the buffer can pass 64 KiB by up to one piece:
        // 65,530 bytes and a piece of 10 make 65,540, which is over 65,536 and goes out at once.
        if (m_file && m_text.size() >= kFlushAt) flush();
        return *this;
    }
    // No destructor calls this, so whoever gives a file must flush once more at the end for the
    // rest below the limit. Clearing the buffer after the write keeps text from going out twice.
    void flush() {
        if (!m_file) return;
        m_file->write(m_text);
        m_text.clear();
    }

  private:
    static constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
    std::string& m_text;
    OutputFile* m_file = nullptr;
};

// The distinct non-empty values, in the order first seen, joined by ", "; `none` when there is
// none.
template <typename Get>
std::string distinct(const std::vector<RunFacts>& runs, Get get, const char* none) {
    // `seen` tells whether a value came before, `joined` keeps the order, which the sorted set
    // would lose: "b", "", "a", "b" gives "b, a".
    std::set<std::string> seen;
    std::string joined;
    for (const RunFacts& run : runs) {
        const std::string value = get(run);
        if (value.empty() || !seen.insert(value).second) continue;
        joined += (joined.empty() ? "" : ", ") + value;
    }
    return joined.empty() ? std::string(none) : joined;
}

// There is no default case, so a compiler can warn when a verdict is added and not named here.
// Failed leaves the switch for the last return, the least favourable wording.
const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::ReadBack:
            return "shredded, read back from the disk";
        case Verdict::NotReadBack:
            return "shredded, not read back from the disk";
        case Verdict::Warned:
            return "shredded, with warnings";
        case Verdict::Failed:
            break;
    }
    return "not shredded as planned";
}

const char* readBackName(ReadBack readBack) {
    if (readBack == ReadBack::Disk) return "each pass read back from the disk and compared";
    if (readBack == ReadBack::Cache) return "read back from the page cache only";
    return "not read back";
}

// The page's own margins are none, so that a browser has nowhere to print its header and footer
// (the date, the file:// address); the body's padding, repeated on every page, makes them.
const char kStyle[] = R"(
@page { size: auto; margin: 0; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 8.5pt;
       color: #000; margin: 0 auto; max-width: 210mm; padding: 11mm 13mm;
       box-decoration-break: clone; -webkit-box-decoration-break: clone; }
h1 { font-size: 14pt; margin: 0 0 2mm; }
h2 { font-size: 10pt; margin: 3mm 0 1mm; border-bottom: 1px solid #000;
     break-after: avoid; page-break-after: avoid; }
.verdict { border: 2px solid #000; padding: 1.5mm 3mm; font-size: 10.5pt; font-weight: bold;
           margin: 0 0 1.5mm; }
.verdict.failed { border-style: double; border-width: 4px; }
ul { margin: 0; padding-left: 5mm; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
th, td { border: 1px solid #777; padding: 0.6mm 1.2mm; text-align: left; vertical-align: top; }
th { background: #eee; white-space: nowrap; }
td { overflow-wrap: anywhere; }
.escape { white-space: nowrap; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
dl { display: grid; grid-template-columns: 38mm 1fr; gap: 0.4mm 3mm; margin: 0; }
dt { font-weight: bold; white-space: nowrap; }
dd { margin: 0; overflow-wrap: anywhere; }
.keep { break-inside: avoid; page-break-inside: avoid; }
.record td { height: 7mm; }
.record th { white-space: normal; }
.sign td { height: 9mm; }
.note { font-size: 7.5pt; margin: 1mm 0; }
)";

// Text that is printable already (as the check's findings are) with &, <, >, " and ' as
// references: escaping it again would double its backslashes.
std::string markupEscaped(const std::string& printable) {
    // Goes byte by byte: the five characters are ASCII, and no byte of a longer UTF-8 sequence
    // equals an ASCII one, so other characters come through whole. The reserved size is a lower
    // bound, as references are longer.
    std::string out;
    out.reserve(printable.size());
    for (char c : printable) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void item(Page& page, const char* name, const std::string& value) {
    page += "<dt>" + htmlText(name) + "</dt><dd>" + htmlText(value) + "</dd>\n";
}

}  // namespace

std::string htmlText(const std::string& bytes) { return markupEscaped(printablePath(bytes)); }

namespace {

// A path printed as a person reads it: escaped, and broken across lines after a separator, a
// slash or a whole \\ (a backslash, Windows' separator); a name too long for its line anywhere
// but inside an escape such as \xE9: "caf\" at the end of a line and "xE9" below it would read
// as another name.
std::string pathCell(const std::string& printable) {
    // Takes the output of printablePath, not raw bytes: a backslash here is read as the start of
    // an escape.
    std::string out;
    for (std::size_t i = 0; i < printable.size();) {
        // A backslash at the very end has no partner and is copied as a plain character, which
        // keeps the look at printable[i + 1] below within the text.
        if (printable[i] != '\\' || i + 1 == printable.size()) {
            out += markupEscaped(printable.substr(i, 1));
            if (printable[i] == '/') out += "<wbr>";
            ++i;
            continue;
        }
        // \x and two hex digits are 4 characters, other escapes 2. For caf\xE9 the first three go
        // out singly, then i is 3, the length 4, and i ends at 7, the size. For \\x41 the pair at
        // 0 is taken together, so its second backslash starts no escape and x41 stays plain text.
        const std::size_t length = printable[i + 1] == 'x' ? 4 : 2;
        const std::string escape = printable.substr(i, length);
        out += "<span class=\"escape\">" + markupEscaped(escape) + "</span>";
        if (escape == "\\\\") out += "<wbr>";
        i += length;
    }
    return "<td class=\"path\">" + out + "</td>";
}

// The headline, with every file of a caveat named: written to the page file by file.
void addHeadline(Page& page, const ReceiptCheck& check, bool strict) {
    switch (check.headline()) {
        case Headline::ReadBack:
            page +=
                markupEscaped("Every file was shredded as planned and read back from the disk.");
            return;
        case Headline::Caveats: {
            page += markupEscaped(
                "Every file was shredded as planned, with warnings or without read-back from the "
                "disk for: ");
            // `first` follows the files named, not the index: with caveats at 2 and 5, the index
            // is not 0 when the first name is written, and a test on it would put a comma before
            // that name.
            bool first = true;
            for (std::size_t i = 0; i < check.files.size(); ++i) {
                if (!isCaveat(check.files.held(i).verdict)) continue;
                page += markupEscaped((first ? "" : ", ") + check.files[i].path);
                first = false;
            }
            // `strict` changes the wording here and nothing else on the page; the exit status
            // takes it separately, in check.passed(strict).
            page += markupEscaped(strict ? ". The strict check fails on these." : ".");
            return;
        }
        case Headline::NotAsPlanned:
            break;
    }
    page += markupEscaped("Not every file was shredded as planned.");
}

void addHead(Page& page, const ReceiptCheck& check, bool strict) {
    // The policy has to allow inline styles: without 'unsafe-inline' a browser would ignore the
    // style block and the style attributes that set the column widths.
    page +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // Nothing is fetched and nothing runs: the page is whole in itself.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n"
        "<title>Certificate of file shredding</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n<h1>Certificate of file shredding</h1>\n";
    // What the receipts say (the check's findings are printable already)...
    page += std::string("<p class=\"verdict") +
            (check.headline() == Headline::NotAsPlanned ? " failed" : "") + "\">";
    addHeadline(page, check, strict);
    page += "</p>\n";
    // ...and, apart from it, whether they are whole and whose they are.
    page += std::string("<p class=\"verdict") + (check.sealed() ? "" : " failed") + "\">" +
            htmlText(check.sealed() ? "The receipts' chain and signatures hold."
                                    : "The receipts' chain or signatures do not hold: what "
                                      "they say cannot be relied on.") +
            "</p>\n";
    if (!check.problems.empty()) {
        page += "<h2>Problems found in the receipts</h2>\n<ul class=\"note\">\n";
        for (const std::string& problem : check.problems)
            page += "<li>" + markupEscaped(problem) + "</li>\n";
        page += "</ul>\n";
    }
}

void addMethod(Page& page, const ReceiptCheck& check, const std::vector<RunFacts>& runs) {
    // The sets drop repeats and sort: files of 35, 3 and 3 passes give "3, 35". A count of 0 is
    // left out. A failed file still adds its pass count but not its read-back, so the Verification
    // entry speaks of the shredded files alone.
    std::set<unsigned> passCounts;
    std::set<std::string> readBacks;
    for (const FileVerdict& file : check.files) {
        if (file.passCount > 0) passCounts.insert(file.passCount);
        if (file.verdict != Verdict::Failed) readBacks.insert(readBackName(file.readBack));
    }
    std::string passes;
    for (unsigned count : passCounts)
        passes += (passes.empty() ? "" : ", ") + std::to_string(count);
    std::string verification;
    for (const std::string& how : readBacks)
        verification += (verification.empty() ? "" : "; ") + how;

    page += "<h2>Method</h2>\n<dl>\n";
    item(page, "Method",
         "overwrite of each named file's blocks in place, pass after pass, each pass with a "
         "pattern line over the whole file, then the file deleted");
    // A category of the guidelines is of whole media: every user-addressable location of it.
    item(page, "Sanitization category",
         "none: an overwrite of files is not sanitization of the media (not Clear, Purge or "
         "Destroy)");
    item(page, "Passes", passes.empty() ? "none" : passes);
    item(page, "Verification", verification.empty() ? "none" : verification);
    item(page, "Tool used (version)",
         distinct(
             runs, [](const RunFacts& r) { return r.tool; }, "not recorded"));
    item(page, "Host",
         distinct(
             runs, [](const RunFacts& r) { return r.host; }, "not recorded"));
    item(page, "User",
         distinct(
             runs, [](const RunFacts& r) { return r.user; }, "not recorded in the receipts"));
    page += "</dl>\n<p class=\"note\">" +
            htmlText(
                "What an overwrite of a file does not reach: copies that the file system or "
                "the disk keep elsewhere (a journaling or copy-on-write file system's journal "
                "and older blocks, snapshots, the blocks an SSD or flash memory remapped, "
                "tmpfs pages in swap), and every copy of the data outside these files (backups, "
                "swap, other files).") +
            "</p>\n";
}

void addReceipts(Page& page, const ReceiptCheck& check) {
    page +=
        "<h2>Receipts</h2>\n<table>\n<colgroup><col style=\"width:30%\"><col>"
        "</colgroup>\n<thead><tr><th>Receipt</th><th>Chain and signatures</th></tr>"
        "</thead>\n<tbody>\n";
    for (const ReceiptSeal& seal : check.seals)
        page += "<tr>" + pathCell(printablePath(seal.receipt)) + "<td>" + htmlText(seal.text()) +
                "</td></tr>\n";
    page += "</tbody>\n</table>\n";
}

void addFiles(Page& page, const ReceiptCheck& check) {
    page +=
        "<h2>Files</h2>\n<table>\n<colgroup><col style=\"width:26%\"><col style=\"width:9%\">"
        "<col style=\"width:23%\"><col style=\"width:8%\"><col style=\"width:14%\">"
        "<col style=\"width:20%\"></colgroup>\n"
        "<thead><tr><th>File</th><th>Bytes</th><th>Device, inode; media</th>"
        "<th>Passes</th><th>Verdict</th><th>Notes</th></tr></thead>\n<tbody>\n";
    for (const FileVerdict& file : check.files) {
        // Built from the back: first the reason and the warnings, then the read-back is put in
        // front. With no reason, warnings "a" and "b" and a read-back from the cache, the cell
        // reads "read back from the page cache only; a; b". A failed file shows its reason and
        // warnings without a read-back.
        std::string notes = file.why;
        for (const std::string& warning : file.warnings)
            notes += (notes.empty() ? "" : "; ") + warning;
        if (file.verdict != Verdict::Failed) {
            std::string readBack = readBackName(file.readBack);
            if (!notes.empty()) readBack += "; " + notes;
            notes = std::move(readBack);
        }
        // An empty device drops the inode too, since an inode number means something only on its
        // device. The media is added in either case: "8:1", 42 and "ext4" give "8:1, 42; ext4".
        std::string identity =
            file.device.empty() ? "unknown" : file.device + ", " + std::to_string(file.inode);
        if (!file.media.empty()) identity += "; " + file.media;
        // What the check found is printable already.
        page += "<tr>" + pathCell(file.path) + "<td>" + std::to_string(file.size) + "</td><td>" +
                markupEscaped(identity) + "</td><td>" + std::to_string(file.passCount) +
                "</td><td>" + htmlText(verdictName(file.verdict)) + "</td><td>" +
                markupEscaped(notes) + "</td></tr>\n";
    }
    if (check.files.empty()) page += "<tr><td colspan=\"6\">The receipts name no file.</td></tr>\n";
    page += "</tbody>\n</table>\n";
}

void addRuns(Page& page, const std::vector<RunFacts>& runs) {
    page +=
        "<h2>Runs</h2>\n<table>\n<colgroup><col style=\"width:30%\"><col style=\"width:22%\">"
        "<col style=\"width:10%\"><col><col></colgroup>\n"
        "<thead><tr><th>Receipt</th><th>Started (UTC)</th>"
        "<th>Seconds</th><th>Tool</th><th>Host</th></tr></thead>\n<tbody>\n";
    for (const RunFacts& run : runs) {
        // Stays "" when the run has no seconds, which leaves the cell blank instead of showing 0.
        // A value of 1.5 prints as 1.500; snprintf would cut a text longer than 31 characters.
        char seconds[32] = "";
        if (run.seconds) (void)std::snprintf(seconds, sizeof seconds, "%.3f", *run.seconds);
        page += "<tr>" + pathCell(printablePath(run.receipt)) + "<td>" + htmlText(run.started) +
                "</td><td>" + seconds + "</td><td>" + htmlText(run.tool) + "</td><td>" +
                htmlText(run.host) + "</td></tr>\n";
    }
    if (runs.empty())
        page += "<tr><td colspan=\"5\">No run was finished with a summary.</td></tr>\n";
    page += "</tbody>\n</table>\n";
}

void addRecord(Page& page, const CertificateFields& fields) {
    // What the receipts cannot know, given or to be filled in by hand.
    page +=
        "<div class=\"keep\">\n<h2>Record</h2>\n<table class=\"record\">\n<colgroup>"
        "<col style=\"width:18%\"><col style=\"width:32%\"><col style=\"width:18%\"><col>"
        "</colgroup>\n<tbody>\n";
    // Even entries open a row and odd ones close it, so the number of entries must stay even:
    // these six make three rows, a seventh would leave its row open. A field that was not given is
    // an empty string and prints as a blank cell, like the last three.
    const std::pair<const char*, std::string> record[] = {
        {"Organisation", fields.organisation}, {"Location", fields.location},
        {"Performed by", fields.performedBy},  {"Media destination", ""},
        {"Backups of the data", ""},           {"Data classification", ""},
    };
    // Two to a row, so that the record and the signatures fit under a short run's files.
    for (std::size_t i = 0; i < sizeof record / sizeof record[0]; ++i)
        page += std::string(i % 2 == 0 ? "<tr>" : "") + "<th>" + record[i].first + "</th><td>" +
                htmlText(record[i].second) + "</td>" + (i % 2 == 1 ? "</tr>\n" : "");
    page += "</tbody>\n</table>\n</div>\n";
}

// The block opened here closes after the note below, so that the empty rows and the text on what a
// signature proves stay on one page where they fit.
void addSignatures(Page& page) {
    page +=
        "<div class=\"keep\">\n<h2>Signatures</h2>\n<table class=\"sign\">\n<colgroup>"
        "<col style=\"width:16%\"><col><col><col style=\"width:15%\"><col></colgroup>\n"
        "<thead><tr><th></th><th>Name</th>"
        "<th>Title</th><th>Date</th><th>Signature</th></tr></thead>\n<tbody>\n"
        "<tr><th>Performed by</th><td></td><td></td><td></td><td></td></tr>\n"
        "<tr><th>Validated by</th><td></td><td></td><td></td><td></td></tr>\n"
        "</tbody>\n</table>\n";
    page += "<p class=\"note\">" +
            htmlText(
                "The check proves that the receipts are well formed and that each file's "
                "passes are its plan's. It cannot prove that qxshred wrote the receipts; a "
                "signature verified with a key proves only that the key's holder signed them. "
                "It cannot prove that the disk kept what was written (see the warnings).") +
            "</p>\n</div>\n";
}

// The one order of sections for both callers. addHead opens the html and body elements that the
// last line closes, so it has to come first.
void addPage(Page& page, const ReceiptCheck& check, const std::vector<RunFacts>& runs, bool strict,
             const CertificateFields& fields) {
    addHead(page, check, strict);
    addMethod(page, check, runs);
    addReceipts(page, check);
    addFiles(page, check);
    addRuns(page, runs);
    addRecord(page, fields);
    addSignatures(page);
    page += "</body>\n</html>\n";
}

}  // namespace

std::string certificateHtml(const std::vector<ReceiptText>& receipts, const ReceiptCheck& check,
                            bool strict, const CertificateFields& fields) {
    std::string text;
    Page page(text);
    addPage(page, check, runsOf(receipts), strict, fields);
    return text;
}

// Goes from early refusals to the write: key, receipts against output, check, page. Until
// file.open below, a return leaves the output unopened.
int certificateCommand(const std::vector<std::string>& paths, const std::string& output,
                       bool strict, const std::string& keyPath, const CertificateFields& fields) {
    Console console(false);
    std::optional<PublicKey> key;
    if (!readKeyOption(keyPath, console, key)) return kExitFailed;
    const bool toStandardOutput = output == "-";
    const std::string shownOutput = toStandardOutput ? "standard output" : printablePath(output);
    // Device and inode are compared rather than paths, so another spelling of the path, a hard
    // link, or standard output redirected to a receipt is recognised too. Without an identity
    // `target` is empty and no receipt is refused.
    const std::optional<FileIdentity> target =
        toStandardOutput ? os::identifyStandardOutput() : os::identifyFile(output);
    ReceiptFiles receipts;
    std::string error;
    for (const std::string& path : paths) {
        if (!receipts.add(path, error)) {
            console.message(error);
            return kExitFailed;
        }
        const std::optional<FileIdentity> read = os::identifyFile(path);
        if (target && read && target->device == read->device && target->inode == read->inode) {
            console.message(shownOutput +
                            ": is one of the receipts; the certificate goes to another file");
            return kExitUsage;
        }
    }
    CheckSettings settings;
    settings.host = os::hostName();
    if (key) settings.key = &*key;
    const ReceiptCheck check = checkReceipts(receipts.lines(), settings);
    // Asked after the check has gone through lines(): a receipt that could not be read to its end
    // ends the command here, before a page is made from a verdict on part of it.
    if (!receipts.readWhole(error)) {
        console.message(error);
        return kExitFailed;
    }
    // What the page goes to may be standard output too (/dev/stdout): a line after it would end
    // up in the page.
    const bool verdictAside = toStandardOutput || os::writtenInPlace(output);
    OutputFile file;
    std::string buffer;
    bool written = file.open(output, error);
    if (written) {
        Page page(buffer, file);
        addPage(page, check, check.summaries, strict, fields);
        // The buffer still holds what came after the last 64 KiB flush, or the whole of a short
        // page. Committed without this, the file would lack its end.
        page.flush();
        written = file.commit(error);
    }
    if (!written) {
        console.message(shownOutput + ": " + error);
        return kExitFailed;
    }
    const std::string verdict =
        shownOutput + ": certificate written; " + verdictLine(check, strict);
    if (verdictAside)
        console.message(verdict);
    else
        console.result(verdict);
    // A written certificate does not mean success: receipts that do not pass the check give both a
    // page and kExitFailed, and so does console output that was lost.
    return check.passed(strict) && console.lostOutput().empty() ? kExitOk : kExitFailed;
}

}  // namespace qxshred
