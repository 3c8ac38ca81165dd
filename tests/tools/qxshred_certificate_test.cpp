// qxshred --certificate: receipts of real runs made into one page, its text escaped, and the page
// rendered and printed by a real browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "certificate.h"
#include "qxshred_run_fixture.h"
#include "shown_text_cases.h"

namespace qxshred_run {
namespace {

// Each row pairs raw bytes with the exact text expected. Markup characters turn into entities and
// well-formed UTF-8 passes unchanged, while malformed bytes and control characters become a
// backslash, an x and two upper-case hex digits. A bad sequence is escaped byte by byte, never as
// a whole: E2 82 cut off at the end gives \xE2\x82.
TEST(CertificateText, EscapesMarkupAndShowsEveryBadByte) {
    const struct {
        const char* name;
        // A std::string, not a char pointer, because the last row ends in a NUL byte. That row
        // passes its length, 8, so the NUL counts as input and must come out as \x00.
        std::string in;
        std::string out;
    } cases[] = {
        {"markup", "<b a=\"1\" c='2'>&amp;</b>",
         "&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;"},
        {"valid UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a byte that starts nothing",
         "a\xFF"
         "b",
         "a\\xFFb"},
        {"a lone continuation byte", "\x80", "\\x80"},
        {"a cut sequence at the end", "x\xE2\x82", "x\\xE2\\x82"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"controls", std::string("\x1B]0;t\x07\x7F\0", 8), "\\x1B]0;t\\x07\\x7F\\x00"},
    };
    // EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the streamed name
    // tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.out, qxshred::htmlText(c.in)) << c.name;
}

// The page shows a name as every line for a person does: a bidirectional override would
// otherwise reorder the cell it stands in.
TEST(CertificateText, EscapesWhatTheConsoleEscapes) {
    for (const qxtest::ShownTextCase& c : qxtest::shownTextCases())
        EXPECT_EQ(qxshred::htmlText(c.given), c.shown) << c.name;
}

// A name chosen to break out of its cell, a receipt's name and the words given for the page,
// through the page as the check gives them.
TEST(CertificatePage, HoldsNoMarkupFromTheReceiptsOrTheWordsGiven) {
    qxshred::ReceiptCheck check;
    qxshred::FileVerdict file;
    file.path = "/x/</td><script>alert(1)</script><img src=http://example.invalid/a>";
    file.verdict = qxshred::Verdict::Failed;
    file.why = "not shredded";
    check.files.push_back(file);
    qxshred::ReceiptSeal seal;
    seal.receipt = "r<1>.jsonl";
    seal.runs = 1;
    check.seals.push_back(seal);
    const std::vector<qxshred::ReceiptText> receipts = {qxshred::receiptFromText(
        "r<1>.jsonl", "{\"event\":\"summary\",\"tool\":\"qxshred <9>\",\"host\":\"h&h\"}\n")};

    const std::string page =
        qxshred::certificateHtml(receipts, check, false, {"<b>O&amp;</b>", "L\xE2\x80\xAE", "P'"});
    for (const char* absent :
         {"<script", "<img", "<link", "<iframe", "url(", "@import", "<b>", "\xE2\x80\xAE"})
        EXPECT_EQ(std::string::npos, page.find(absent)) << absent;
    // Nothing to fetch: no tag names a source.
    EXPECT_FALSE(std::regex_search(page, std::regex("<[^>]*\\b(src|href|srcset)\\s*=")));
    for (const char* present :
         {"&lt;/<wbr>td&gt;&lt;script&gt;", "qxshred &lt;9&gt;", "h&amp;h", "r&lt;1&gt;.jsonl",
          "Not every file was shredded as planned.", "chain intact; not signed", "@page",
          "&lt;b&gt;O&amp;amp;&lt;/b&gt;", "L\\xE2\\x80\\xAE", "P&#39;"})
        EXPECT_NE(std::string::npos, page.find(present)) << present;
}

// A name's cell breaks after a separator, and no break falls inside an escape: a line ending in
// "caf\" above one starting "xE9" shows another name, and pdftotext reads such a cell's lines
// apart, around the next cell's words.
TEST(CertificatePage, BreaksAPathOnlyWhereItsEscapesStayWhole) {
    const std::string e = "<span class=\"escape\">";
    const struct {
        const char* name;
        std::string path;  // printable, as the check gives it
        std::string cell;
    } cases[] = {
        {"escaped bytes", "/d/caf\\xE9\\xFF.bin",
         "/<wbr>d/<wbr>caf" + e + "\\xE9</span>" + e + "\\xFF</span>.bin"},
        {"Windows separators and a tab", "C:\\\\d\\\\a\\tb",
         "C:" + e + "\\\\</span><wbr>d" + e + "\\\\</span><wbr>a" + e + "\\t</span>b"},
        {"a backslash before letters that look like an escape", "/\\\\\\\\xE9",
         "/<wbr>" + e + "\\\\</span><wbr>" + e + "\\\\</span><wbr>xE9"},
        {"markup", "/a<b>&", "/<wbr>a&lt;b&gt;&amp;"},
    };
    for (const auto& c : cases) {
        qxshred::ReceiptCheck check;
        qxshred::FileVerdict file;
        file.path = c.path;
        check.files.push_back(file);
        const std::string page = qxshred::certificateHtml({}, check, false, {});
        EXPECT_NE(page.find("<td class=\"path\">" + c.cell + "</td>"), std::string::npos)
            << c.name << "\n"
            << page.substr(page.find("<h2>Files"));
    }
}

// Exit status 2 stands for a usage error in all three refusals: an output that is also an input, a
// missing --output, and --output without --certificate. Each leaves the existing files as they
// were.
TEST_F(QxshredRecords, TheCertificateNeverReplacesAReceiptAndNeedsItsOutput) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    ASSERT_EQ(run({"--report", receipt, "-n", "1", file}).status, 0);
    // The receipt's text is kept to prove that the refused run neither emptied nor rewrote it.
    const std::string before = readText(receipt);
    Outcome r = run({"--certificate", receipt, "--output", receipt});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "is one of the receipts")) << r.err;
    EXPECT_EQ(before, readText(receipt));
    r = run({"--certificate", receipt});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "--output")) << r.err;
    const std::string other = qxtest::makeFile(dir.file("other"), 100);
    EXPECT_EQ(run({"--output", dir.file("c.html"), other}).status, 2);
    EXPECT_EQ(qxtest::readFile(other).size(), 100u) << "a usage error touches nothing";
}

// An output that is no regular file of its own is written where it is: the page arrives there,
// and the name stays what it was, never renamed over.
TEST_F(QxshredRecords, AnOutputThatIsNoFileOfItsOwnIsWrittenInPlace) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    ASSERT_EQ(run({"--report", receipt, "-n", "1", file}).status, 0);
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader waits already, so that the writer's open does not block; the page fits the pipe.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string toOutput = dir.file("to-output");
    ASSERT_EQ(symlink("/proc/self/fd/1", toOutput.c_str()), 0);  // /dev/stdout's look-alike
    const std::string toNull = dir.file("to-null");
    ASSERT_EQ(symlink("/dev/null", toNull.c_str()), 0);

    const struct {
        std::string output;
        bool pageOnStandardOutput;
        std::string link;  // what the name still says, "" for the FIFO
    } cases[] = {
        {"-", true, ""},
        {toOutput, true, "/proc/self/fd/1"},
        {toNull, false, "/dev/null"},
        {fifo, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const Outcome r = run({"--certificate", receipt, "--output", c.output});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "certificate written")) << r.err;
        const std::string first = r.out.empty() ? "" : r.out.front();
        const std::string last = r.out.empty() ? "" : r.out.back();
        if (c.pageOnStandardOutput) {
            EXPECT_EQ(first, "<!DOCTYPE html>");
            EXPECT_EQ(last, "</html>") << "nothing follows the page";
        } else {
            EXPECT_TRUE(r.out.empty()) << first;
        }
        EXPECT_FALSE(qxtest::fileExists(c.output + ".new"));
        if (c.output == "-") continue;
        struct stat info {};
        EXPECT_EQ(lstat(c.output.c_str(), &info), 0);
        if (c.link.empty()) {
            EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "renamed over";
            continue;
        }
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "renamed over";
        char text[64] = {};
        (void)readlink(c.output.c_str(), text, sizeof text - 1);
        EXPECT_EQ(text, c.link);
    }
    std::string piped(8192, '\0');
    const ssize_t got = read(reader, &piped[0], piped.size());
    close(reader);
    ASSERT_GT(got, 0);
    EXPECT_EQ(piped.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(piped.find("</html>"), std::string::npos);
}

// The parameter is unsigned char because isspace is undefined for negative values other than EOF,
// which bytes of UTF-8 text above 7F would be where char is signed.
std::string withoutSpace(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

const char kChromium[] = "/usr/bin/chromium";
const char kPdftotext[] = "/usr/bin/pdftotext";
const char kPdftoppm[] = "/usr/bin/pdftoppm";

bool canPrint() { return access(kChromium, X_OK) == 0 && access(kPdftotext, X_OK) == 0; }

struct Printed {
    std::string text;  // as pdftotext reads it
    int pages = 0;
};

// `html` printed to PDF by headless Chromium with its default header and footer (the page's
// own margins must keep them off), read back by pdftotext; page 1 also as a PNG named
// `picture` in the test's working folder, for a person to look at.
Printed printPage(const qxtest::TempDir& dir, const std::string& html, const std::string& picture) {
    const std::string pdf = html + ".pdf";
    std::vector<std::string> browser = {"--headless",
                                        "--disable-gpu",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + dir.file("profile"),
                                        "--print-to-pdf=" + pdf};
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) browser.insert(browser.begin(), "--no-sandbox");
    browser.push_back("file://" + html);
    Printed printed;
    {
        qxtest::ChildProcess child(kChromium, browser, dir.file("chromium.txt"));
        child.remainingLines();
        EXPECT_EQ(child.wait(), 0) << readText(dir.file("chromium.txt"));
    }
    const std::string text = html + ".txt";
    {
        qxtest::ChildProcess child(kPdftotext, {"-enc", "UTF-8", pdf, text},
                                   dir.file("pdftotext.txt"));
        child.remainingLines();
        EXPECT_EQ(child.wait(), 0) << readText(dir.file("pdftotext.txt"));
    }
    printed.text = readText(text);
    // pdftotext ends every page with a form feed.
    printed.pages = static_cast<int>(std::count(printed.text.begin(), printed.text.end(), '\f'));
    if (access(kPdftoppm, X_OK) == 0) {
        qxtest::ChildProcess child(kPdftoppm,
                                   {"-png", "-r", "60", "-f", "1", "-singlefile", pdf, picture},
                                   dir.file("pdftoppm.txt"));
        child.remainingLines();
        EXPECT_EQ(child.wait(), 0) << readText(dir.file("pdftoppm.txt"));
    }
    return printed;
}

// The page as a person gets it: printed to PDF by headless Chromium, read back by pdftotext.
TEST_F(QxshredRecords, ABrowserPrintsEveryFileNameAndTheVerdict) {
    if (!canPrint()) GTEST_SKIP() << "chromium or pdftotext is not installed";

    const std::vector<std::string> names = {"x<y&z.bin", "caf\xE9\xFF.bin",
                                            "invoice\xE2\x80\xAEtxt.exe"};
    std::vector<std::string> args = {"--report", receipt, "--verify", "-n", "2"};
    for (const std::string& name : names) args.push_back(qxtest::makeFile(dir.file(name), 5000));
    ASSERT_EQ(run(args).status, 0) << run(args).err;
    // A second receipt, of a file that was not there, makes the verdict a failure.
    const std::string second = dir.file("second.jsonl");
    ASSERT_EQ(run({"--report", second, "-n", "1", dir.file("gone")}).status, 1);

    const std::string html = dir.file("cert.html");
    const Outcome made = run({"--certificate", receipt, second, "--output", html});
    EXPECT_EQ(made.status, 1) << made.err;
    EXPECT_FALSE(contains(readText(html), "\xE2\x80\xAE"))
        << "a bidirectional override reached the page";

    // A long cell wraps wherever it must: spaces and line ends say nothing here.
    const std::string printed = withoutSpace(printPage(dir, html, "certificate-failed").text);
    for (const std::string& shown :
         {std::string("x<y&z.bin"), std::string("caf\\xE9\\xFF.bin"),
          std::string("invoice\\xE2\\x80\\xAEtxt.exe"), std::string("gone"),
          std::string("Noteveryfilewasshreddedasplanned.")})
        EXPECT_TRUE(contains(printed, shown)) << shown << "\n" << printed;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
}

// Each kind of receipt an auditor meets, through --check-report and --certificate alike: what the
// shredding came to, apart from whether the receipt is whole and whose key signed it.
TEST_F(QxshredRecords, EachReceiptIsToldForWhatItIsOnTheCheckAndThePage) {
    const std::string key = dir.file("k");
    const std::string wrong = dir.file("wrong");
    ASSERT_EQ(run({"--keygen", key}).status, 0);
    ASSERT_EQ(run({"--keygen", wrong}).status, 0);
    auto shred = [&](const std::string& name, const std::string& file,
                     std::vector<std::string> options) {
        std::string made = dir.file(name + ".jsonl");
        std::vector<std::string> args = {"--report", made, "-n", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(qxtest::makeFile(file, 4096));
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return made;
    };
    const std::string signedRun = shred("signed", dir.file("a"), {"--verify", "--sign-key", key});
    // tmpfs, where the overwrite is read back but the warning stands.
    const std::string shm = "/dev/shm/qxshred-certificate-" + std::to_string(getpid());
    const bool haveTmpfs = access("/dev/shm", W_OK) == 0;
    const std::string tmpfs =
        haveTmpfs ? shred("tmpfs", shm, {"--verify", "--sign-key", key}) : std::string();
    const std::string unverified = shred("unverified", dir.file("b"), {"--sign-key", key});
    const std::string unsignedRun = shred("unsigned", dir.file("c"), {"--verify"});

    // One value of the first pass line changed: its own hash no longer is the next line's "prev".
    std::vector<std::string> lines = linesOf(signedRun);
    ASSERT_GE(lines.size(), 4u);
    const std::string broken = dir.file("broken.jsonl");
    const std::size_t seconds = lines[0].find("\"seconds\":");
    ASSERT_NE(seconds, std::string::npos);
    lines[0].insert(seconds + 10, "1");
    writeLines(broken, lines);
    // The signature's first digit changed.
    lines = linesOf(signedRun);
    const std::string forged = dir.file("forged.jsonl");
    const std::size_t signature = lines.back().find("\"signature\":\"");
    ASSERT_NE(signature, std::string::npos);
    char& digit = lines.back()[signature + 13];
    digit = digit == '0' ? '1' : '0';
    writeLines(forged, lines);
    const std::string signatureLine = std::to_string(lines.size());

    const std::string readBack = "every file was shredded as planned and read back from the disk";
    const std::string caveats =
        "every file was shredded as planned, 1 of 1 with warnings or not read back from the disk";
    const std::string notAsPlanned = "not every file was shredded as planned";
    const std::string doNotHold = "; the receipts' chain or signatures do not hold";
    const std::string verified = "chain intact; signature verified with the key ";
    const struct {
        const char* name;
        std::string receipt;
        std::string key;  // for --key, "" for none
        bool strict;
        int status;
        std::string last;  // the check's last line
        std::string seal;  // the receipt's line, after its name
        std::string headline;
    } cases[] = {
        {"read back, key checked", signedRun, key, false, 0, readBack, verified,
         "Every file was shredded as planned and read back from the disk."},
        {"read back, key not checked", signedRun, "", true, 0, readBack,
         "chain intact; signed, key not checked",
         "Every file was shredded as planned and read back from the disk."},
        {"tmpfs", tmpfs, key, false, 0, caveats, verified,
         "Every file was shredded as planned, with warnings or without read-back"},
        {"tmpfs, strict", tmpfs, key, true, 1, "--strict: " + caveats, verified,
         "The strict check fails on these."},
        {"no --verify", unverified, key, false, 0, caveats, verified,
         "with warnings or without read-back from the disk for: " + dir.file("b")},
        {"broken chain", broken, "", false, 1, readBack + doNotHold,
         "chain broken at line 2; signed, key not checked", "do not hold"},
        {"signature changed", forged, key, false, 1, readBack + doNotHold,
         "chain intact; signature invalid at line " + signatureLine, "do not hold"},
        {"wrong key", signedRun, wrong, false, 1, readBack + doNotHold,
         "chain intact; signed at line " + signatureLine + " by another key", "do not hold"},
        {"unsigned, key given", unsignedRun, key, false, 1, readBack + doNotHold,
         "chain intact; not signed", "do not hold"},
        {"unsigned", unsignedRun, "", false, 0, readBack, "chain intact; not signed",
         "Every file was shredded as planned and read back from the disk."},
    };
    const std::string keyFingerprint = [&] {
        const Outcome r = run({"--check-report", "--key", key + ".pub", signedRun});
        const std::string& line = r.out.size() >= 2 ? r.out[r.out.size() - 2] : "";
        const std::size_t at = line.find("with the key ");
        return at == std::string::npos ? std::string() : line.substr(at + 13);
    }();
    ASSERT_EQ(keyFingerprint.size(), 64u);
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        if (c.receipt.empty()) continue;  // no tmpfs here
        std::vector<std::string> args = {"--check-report", c.receipt};
        if (!c.key.empty()) args.insert(args.end(), {"--key", c.key + ".pub"});
        if (c.strict) args.push_back("--strict");
        const Outcome check = run(args);
        EXPECT_EQ(check.status, c.status) << check.err;
        ASSERT_GE(check.out.size(), 2u) << check.err;
        EXPECT_EQ(check.out.back(), c.last);
        const std::string sealLine = check.out[check.out.size() - 2];
        EXPECT_EQ(sealLine.rfind(c.receipt + ": " + c.seal, 0), 0u) << sealLine;
        if (c.seal == verified) {
            // The key given, by its fingerprint, ends the line.
            EXPECT_EQ(sealLine.size(), c.receipt.size() + 2 + verified.size() + 64);
            EXPECT_EQ(sealLine.substr(sealLine.size() - 64), keyFingerprint);
        }

        args[0] = "--certificate";
        const std::string html = dir.file("row" + std::to_string(row) + ".html");
        args.insert(args.end(), {"--output", html});
        const Outcome made = run(args);
        EXPECT_EQ(made.status, c.status) << made.err;
        EXPECT_EQ(made.out, Lines{html + ": certificate written; " + c.last}) << made.err;
        const std::string page = readText(html);
        for (const std::string& words :
             {c.headline, c.seal, std::string("not sanitization of the media")})
            EXPECT_TRUE(contains(page, words)) << words;
        EXPECT_FALSE(contains(page, "<dd>Clear</dd>"));
        EXPECT_TRUE(contains(page, "(id " + std::to_string(geteuid()) + ")")) << "who ran it";
        EXPECT_TRUE(contains(page, ", serial ")) << "the media";
        if (!canPrint()) continue;
        const Printed printed = printPage(dir, html, "certificate-" + std::to_string(row));
        EXPECT_EQ(printed.pages, 1) << printed.text;
        const std::string text = withoutSpace(printed.text);
        for (const std::string& words : {c.headline, c.seal})
            EXPECT_TRUE(contains(text, withoutSpace(words))) << words << "\n" << printed.text;
        if (c.seal == verified) {
            EXPECT_TRUE(contains(text, keyFingerprint)) << printed.text;
        }
        EXPECT_FALSE(contains(printed.text, "file://")) << "the browser's own footer";
    }
    (void)unlink(shm.c_str());  // shredded already, unless the run failed
}

}  // namespace
}  // namespace qxshred_run
