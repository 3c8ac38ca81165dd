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

// What the summaries of the receipts say of the runs.
struct RunFacts {
    std::string receipt;
    std::string tool;
    std::string host;
    std::string user;  // when the receipt records it
    std::string started;
    std::optional<double> seconds;
};

std::string textField(const json& line, const char* name) {
    const auto found = line.find(name);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<RunFacts> runsOf(const std::vector<ReceiptText>& receipts) {
    std::vector<RunFacts> runs;
    for (const ReceiptText& receipt : receipts) {
        for (const std::string& text : receipt.lines) {
            // The check has judged every line; here only well-formed summaries are of interest.
            json line;
            try {
                line = json::parse(text, nullptr, false);
            } catch (const json::exception&) {
                continue;  // a number out of range throws even so
            }
            if (!line.is_object() || textField(line, "event") != "summary") continue;
            RunFacts run;
            run.receipt = receipt.name;
            run.tool = textField(line, "tool");
            run.host = textField(line, "host");
            run.user = textField(line, "user");
            run.started = textField(line, "started");
            const auto seconds = line.find("seconds");
            if (seconds != line.end() && seconds->is_number()) run.seconds = seconds->get<double>();
            runs.push_back(run);
        }
    }
    return runs;
}

// The distinct non-empty values, in the order first seen, joined by ", "; `none` when there is
// none.
template <typename Get>
std::string distinct(const std::vector<RunFacts>& runs, Get get, const char* none) {
    std::set<std::string> seen;
    std::string joined;
    for (const RunFacts& run : runs) {
        const std::string value = get(run);
        if (value.empty() || !seen.insert(value).second) continue;
        joined += (joined.empty() ? "" : ", ") + value;
    }
    return joined.empty() ? std::string(none) : joined;
}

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

const char kStyle[] = R"(
@page { margin: 15mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt;
       color: #000; margin: 0 auto; max-width: 180mm; }
h1 { font-size: 16pt; margin: 0 0 4mm; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 1px solid #000; }
.verdict { border: 2px solid #000; padding: 3mm; font-size: 12pt; font-weight: bold; }
.verdict.failed { border-style: double; border-width: 4px; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
th, td { border: 1px solid #777; padding: 1mm 1.5mm; text-align: left; vertical-align: top;
         overflow-wrap: anywhere; }
th { background: #eee; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
dl { display: grid; grid-template-columns: 45mm 1fr; gap: 1mm 3mm; margin: 0; }
dt { font-weight: bold; }
dd { margin: 0; overflow-wrap: anywhere; }
.sign td { height: 12mm; }
.note { font-size: 8.5pt; }
)";

// Text that is printable already (as the check's findings are) with &, <, >, " and ' as
// references: escaping it again would double its backslashes.
std::string markupEscaped(const std::string& printable) {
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

void item(std::string& page, const char* name, const std::string& value) {
    page += "<dt>" + htmlText(name) + "</dt><dd>" + htmlText(value) + "</dd>\n";
}

}  // namespace

std::string htmlText(const std::string& bytes) { return markupEscaped(printablePath(bytes)); }

namespace {

std::string verdictSentence(const ReceiptCheck& check, bool strict) {
    const bool passed = check.passed(strict);
    if (passed && check.passed(true))
        return "Every file was shredded as planned, each pass read back from the disk.";
    if (passed) return "Every file was shredded as planned; see each file for how it was verified.";
    if (strict && check.passed(false))
        return "Strict check failed: not every file was read back from the disk without "
               "warnings.";
    return "Not every file was shredded as planned.";
}

void addHead(std::string& page, const ReceiptCheck& check, bool strict) {
    page +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // Nothing is fetched and nothing runs: the page is whole in itself.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n"
        "<title>Certificate of sanitization</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n<h1>Certificate of sanitization</h1>\n";
    page += std::string("<p class=\"verdict") + (check.passed(strict) ? "" : " failed") + "\">" +
            htmlText(verdictSentence(check, strict)) + "</p>\n";
    if (!check.problems.empty()) {
        page += "<h2>Problems found in the receipts</h2>\n<ul>\n";
        for (const std::string& problem : check.problems)
            page += "<li>" + markupEscaped(problem) + "</li>\n";
        page += "</ul>\n";
    }
}

void addSanitization(std::string& page, const ReceiptCheck& check,
                     const std::vector<RunFacts>& runs) {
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

    page += "<h2>Sanitization</h2>\n<dl>\n";
    item(page, "Method type", "Clear");
    item(page, "Method used", "overwrite");
    item(page, "Method details",
         "each file overwritten in place pass after pass, each pass with a pattern line over the "
         "whole file, then deleted");
    item(page, "Passes", passes.empty() ? "none" : passes);
    item(page, "Verification method", verification.empty() ? "none" : verification);
    item(page, "Tool used (version)",
         distinct(
             runs, [](const RunFacts& r) { return r.tool; }, "not recorded"));
    item(page, "Host",
         distinct(
             runs, [](const RunFacts& r) { return r.host; }, "not recorded"));
    item(page, "User",
         distinct(
             runs, [](const RunFacts& r) { return r.user; }, "not recorded in the receipts"));
    page += "</dl>\n";
}

// The chain and the signature, when the receipts carry them.
void addIntegrity(std::string& page, const CertificateSeal& seal) {
    page += "<h2>Integrity of the receipts</h2>\n<dl>\n";
    item(page, "Chain head", seal.chainHead.empty() ? "not chained" : seal.chainHead);
    item(page, "Key fingerprint", seal.keyFingerprint.empty() ? "not signed" : seal.keyFingerprint);
    page += "</dl>\n";
}

void addFiles(std::string& page, const ReceiptCheck& check) {
    page +=
        "<h2>Files</h2>\n<table>\n<colgroup><col style=\"width:29%\"><col style=\"width:11%\">"
        "<col style=\"width:14%\"><col style=\"width:9%\"><col style=\"width:15%\">"
        "<col style=\"width:22%\"></colgroup>\n"
        "<thead><tr><th>File</th><th>Size (bytes)</th><th>Identity (device, inode)</th>"
        "<th>Passes</th><th>Verdict</th><th>Warnings, reason</th></tr></thead>\n<tbody>\n";
    for (const FileVerdict& file : check.files) {
        std::string notes = file.why;
        for (const std::string& warning : file.warnings)
            notes += (notes.empty() ? "" : "; ") + warning;
        if (file.verdict != Verdict::Failed) {
            std::string readBack = readBackName(file.readBack);
            if (!notes.empty()) readBack += "; " + notes;
            notes = std::move(readBack);
        }
        const std::string identity =
            file.device.empty() ? "unknown" : file.device + ", " + std::to_string(file.inode);
        // What the check found is printable already.
        page += "<tr><td>" + markupEscaped(file.path) + "</td><td>" + std::to_string(file.size) +
                "</td><td>" + markupEscaped(identity) + "</td><td>" +
                std::to_string(file.passCount) + "</td><td>" + htmlText(verdictName(file.verdict)) +
                "</td><td>" + markupEscaped(notes) + "</td></tr>\n";
    }
    if (check.files.empty()) page += "<tr><td colspan=\"6\">The receipts name no file.</td></tr>\n";
    page += "</tbody>\n</table>\n";
}

void addRuns(std::string& page, const std::vector<RunFacts>& runs) {
    page +=
        "<h2>Runs</h2>\n<table>\n<thead><tr><th>Receipt</th><th>Started (UTC)</th>"
        "<th>Seconds</th><th>Tool</th><th>Host</th></tr></thead>\n<tbody>\n";
    for (const RunFacts& run : runs) {
        char seconds[32] = "";
        if (run.seconds) (void)std::snprintf(seconds, sizeof seconds, "%.3f", *run.seconds);
        page += "<tr><td>" + htmlText(run.receipt) + "</td><td>" + htmlText(run.started) +
                "</td><td>" + seconds + "</td><td>" + htmlText(run.tool) + "</td><td>" +
                htmlText(run.host) + "</td></tr>\n";
    }
    if (runs.empty())
        page += "<tr><td colspan=\"5\">No run was finished with a summary.</td></tr>\n";
    page += "</tbody>\n</table>\n";
}

void addSignatures(std::string& page) {
    page +=
        "<h2>Signatures</h2>\n<table class=\"sign\">\n<thead><tr><th></th><th>Name</th>"
        "<th>Title</th><th>Date</th><th>Signature</th></tr></thead>\n<tbody>\n"
        "<tr><th>Sanitized by</th><td></td><td></td><td></td><td></td></tr>\n"
        "<tr><th>Validated by</th><td></td><td></td><td></td><td></td></tr>\n"
        "</tbody>\n</table>\n";
    page += "<p class=\"note\">" +
            htmlText(
                "The check proves that the receipts are well formed and that each file's "
                "passes are its plan's. It cannot prove that qxshred wrote the receipts "
                "unless they are signed, that the disk kept what was written (see the "
                "warnings), or anything about other copies of the data (backups, "
                "snapshots, swap, the file system's journal).") +
            "</p>\n";
}

}  // namespace

std::string certificateHtml(const std::vector<ReceiptText>& receipts, const ReceiptCheck& check,
                            bool strict, const CertificateSeal& seal) {
    const std::vector<RunFacts> runs = runsOf(receipts);
    std::string page;
    addHead(page, check, strict);
    addSanitization(page, check, runs);
    addIntegrity(page, seal);
    addFiles(page, check);
    addRuns(page, runs);
    addSignatures(page);
    page += "</body>\n</html>\n";
    return page;
}

// The runs' chain heads, one per run, and the key that validly signed every run, if one did.
CertificateSeal sealOf(const ReceiptCheck& check) {
    CertificateSeal seal;
    bool everyRunSigned = !check.runs.empty();
    std::string key;
    for (const RunChain& run : check.runs) {
        if (!run.intact || run.head.empty()) continue;
        if (!seal.chainHead.empty()) seal.chainHead += "; ";
        seal.chainHead += run.head;
        if (!run.signatureValid || (!key.empty() && key != run.keyFingerprint))
            everyRunSigned = false;
        key = run.keyFingerprint;
    }
    if (everyRunSigned) seal.keyFingerprint = key;
    return seal;
}

int certificateCommand(const std::vector<std::string>& paths, const std::string& output,
                       bool strict) {
    Console console(false);
    std::vector<ReceiptText> receipts;
    const bool toStandardOutput = output == "-";
    const std::string shownOutput = toStandardOutput ? "standard output" : printablePath(output);
    const std::optional<FileIdentity> target =
        toStandardOutput ? os::identifyStandardOutput() : os::identifyFile(output);
    for (const std::string& path : paths) {
        ReceiptText receipt;
        std::string error;
        if (!readReceipt(path, receipt, error)) {
            console.message(printablePath(path) + ": " + error);
            return kExitFailed;
        }
        const std::optional<FileIdentity> read = os::identifyFile(path);
        if (target && read && target->device == read->device && target->inode == read->inode) {
            console.message(shownOutput +
                            ": is one of the receipts; the certificate goes to another file");
            return kExitUsage;
        }
        receipts.push_back(std::move(receipt));
    }
    CheckSettings settings;
    settings.host = os::hostName();
    const ReceiptCheck check = checkReceipts(receipts, settings);
    const CertificateSeal seal = sealOf(check);
    std::string error;
    // What the page goes to may be standard output too (/dev/stdout): a line after it would end
    // up in the page.
    const bool verdictAside = toStandardOutput || os::writtenInPlace(output);
    if (!writeOutputFile(output, certificateHtml(receipts, check, strict, seal), error)) {
        console.message(shownOutput + ": " + error);
        return kExitFailed;
    }
    const bool passed = check.passed(strict);
    const std::string verdict =
        shownOutput + ": certificate written; " +
        (passed ? "every file was shredded as planned" : "not every file was shredded as planned");
    if (verdictAside)
        console.message(verdict);
    else
        console.result(verdict);
    return passed && console.lostOutput().empty() ? kExitOk : kExitFailed;
}

}  // namespace qxshred
