// qxshred --certificate: receipts of real runs made into one page, its text escaped, and the page
// rendered and printed by a real browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "certificate.h"
#include "qxshred_run_fixture.h"
#include "shown_text_cases.h"

namespace qxshred_run {
namespace {

TEST(CertificateText, EscapesMarkupAndShowsEveryBadByte) {
    const struct {
        const char* name;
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

TEST_F(QxshredRecords, TheCertificateNeverReplacesAReceiptAndNeedsItsOutput) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    ASSERT_EQ(run({"--report", receipt, "-n", "1", file}).status, 0);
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

std::string withoutSpace(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

// The page as a person gets it: printed to PDF by headless Chromium, read back by pdftotext.
TEST_F(QxshredRecords, ABrowserPrintsEveryFileNameAndTheVerdict) {
    const std::string chromium = "/usr/bin/chromium";
    const std::string pdftotext = "/usr/bin/pdftotext";
    if (access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    if (access(pdftotext.c_str(), X_OK) != 0) GTEST_SKIP() << "pdftotext is not installed";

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

    const std::string pdf = dir.file("cert.pdf");
    std::vector<std::string> browser = {"--headless",
                                        "--disable-gpu",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + dir.file("profile"),
                                        "--no-pdf-header-footer",
                                        "--print-to-pdf=" + pdf};
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) browser.insert(browser.begin(), "--no-sandbox");
    browser.push_back("file://" + html);
    {
        qxtest::ChildProcess child(chromium, browser, dir.file("chromium.txt"));
        child.remainingLines();
        ASSERT_EQ(child.wait(), 0) << readText(dir.file("chromium.txt"));
    }
    const std::string text = dir.file("cert.txt");
    {
        qxtest::ChildProcess child(pdftotext, {"-enc", "UTF-8", pdf, text},
                                   dir.file("pdftotext.txt"));
        child.remainingLines();
        ASSERT_EQ(child.wait(), 0) << readText(dir.file("pdftotext.txt"));
    }
    // A long cell wraps wherever it must: spaces and line ends say nothing here.
    const std::string printed = withoutSpace(readText(text));
    for (const std::string& shown :
         {std::string("x<y&z.bin"), std::string("caf\\xE9\\xFF.bin"),
          std::string("invoice\\xE2\\x80\\xAEtxt.exe"), std::string("gone"),
          std::string("Noteveryfilewasshreddedasplanned.")})
        EXPECT_TRUE(contains(printed, shown)) << shown << "\n" << readText(text);
}

}  // namespace
}  // namespace qxshred_run
