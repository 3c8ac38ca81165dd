// The receipt check alone: a good receipt against the module's own plan and pattern lines, every
// kind of tampering with the problem it must raise, phases matched across receipts and runs, the
// verdicts, and receipts read safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "certificate.h"
#include "file_identity.h"
#include "json_text.h"
#include "kivo_pattern.h"
#include "os.h"
#include "pass_plan.h"
#include "receipt.h"
#include "receipt_check.h"
#include "signing.h"
#include "test_support.h"

namespace qxshred {
namespace {

using Lines = std::vector<std::string>;

// The first 8 bytes of a pattern line as the module fills it, in hex.
std::string moduleHead(unsigned pattern) {
    // The local static makes the seeding and filling run once in the process, in that order, so a
    // head read for a pass line and one read later for comparison come from the same filled table.
    // Filling again between two calls could change lines that depend on the random seed.
    static const bool filled = [] {
        kivo_pattern::seedRandom();
        kivo_pattern::fillLines();
        return true;
    }();
    (void)filled;
    std::string hex;
    for (unsigned i = 0; i < 8; ++i) {
        // Two hex digits and the terminator. The format pads to two digits, so a byte of 5 gives
        // "05" and the 8 bytes always make a head of 16 characters.
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x",
                            kivo_pattern::lines[pattern * kivo_pattern::lineLength + i]);
        hex += two;
    }
    return hex;
}

// Pattern lines run from 0 to 34. The wrong head is tried on each of them too, so a comparison
// that accepted anything would not go unnoticed.
TEST(PassPlan, HeadsAreThoseOfTheModulesLinesAndPositionsThoseOfItsPlan) {
    for (unsigned k = 0; k < 35; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(isHeadOfLine(k, moduleHead(k)));
        EXPECT_FALSE(isHeadOfLine(k, "0000000000000001"));
    }
    // Three passes take positions 4, 5 and 34, not 0, 1 and 2. The default shredding below and the
    // expected problem texts are built on these three numbers.
    EXPECT_EQ(planPositions(3), (std::vector<unsigned>{4, 5, 34}));
    EXPECT_EQ(planPositions(1), std::vector<unsigned>{0});
    EXPECT_EQ(planPositions(35).size(), 35u);
    // A plan has 1 to 35 passes. Counts on either side of that range give no positions at all,
    // instead of being cut to the nearest valid plan.
    EXPECT_TRUE(planPositions(0).empty());
    EXPECT_TRUE(planPositions(36).empty());
}

// A shredding of one file with three passes, its lines as qxshred writes them.
struct Shredding {
    // The default path, with the device and inode below, is what ties the passes and file lines of
    // one shredding together. Tests that need a second file change the inode, and usually the path
    // as well.
    std::string path = "/srv/f";
    std::string device = "8:1";
    std::uint64_t inode = 12;
    // The first entry is the pass of the first phase and the rest are the remaining phase. The
    // length is also written as the pass count, so changing this list changes the plan that the
    // lines claim.
    std::vector<unsigned> positions = {4, 5, 34};
    // Each pass line reports this many bytes, so a summary has to count passes times size: 3 x
    // 70000 = 210000 for the default.
    std::uint64_t size = 70000;
    // Left unset, it stands for a run without --verify, whose best verdict is "written but not
    // read back". Set to true, it still needs `readFrom` to be "disk" before the strict check
    // passes.
    std::optional<bool> verified;
    std::string readFrom;
    std::vector<std::string> warnings;

    // The pass count comes from `positions` and the head from the module's table, so the line
    // agrees with the plan for any position taken from that list. A test that wants a wrong line
    // changes it afterwards.
    std::string pass(unsigned position) const {
        PassEvent p;
        p.path = path;
        p.identity.device = device;
        p.identity.inode = inode;
        p.passCount = static_cast<unsigned>(positions.size());
        p.passIndex = position;
        p.patternHead = moduleHead(position);
        p.size = size;
        p.seconds = 0.25;
        p.verified = verified;
        // An ordered object keeps its fields in the order they were added when it is dumped.
        // `readFrom` is not set through the event but appended here, and an empty value leaves the
        // field out altogether.
        nlohmann::ordered_json line = toJson(p);
        if (!readFrom.empty()) line["readFrom"] = readFrom;
        return line.dump();
    }
    // The result is always success. Tests of failed phases either change the field in the finished
    // line or build a FileEvent of their own.
    std::string file(const char* phase, const char* state) const {
        FileEvent f;
        f.path = path;
        f.phase = phase;
        f.result = "KIVO_RESULT_OK";
        f.state = state;
        f.warnings = warnings;
        return toJson(f).dump();
    }
    // A phase is its passes followed by the file line that closes it. After the first phase the
    // file is still there, hence "kept"; `positions` must not be empty here.
    Lines firstPhase() const { return {pass(positions[0]), file("first", "kept")}; }
    Lines remainingPhase() const {
        Lines lines;
        // Starts at 1 because position 0 of the list was written by the first phase. For the
        // default this gives the passes at 5 and 34, then the line saying that the file is
        // deleted.
        for (std::size_t i = 1; i < positions.size(); ++i) lines.push_back(pass(positions[i]));
        lines.push_back(file("remaining", "deleted"));
        return lines;
    }
};

// The counts are taken as given and not worked out from any lines, so the caller must pass numbers
// that fit, or the check reports the summary as well. Tests with a resumed run pass a later start
// than the default for the second run.
std::string summary(std::size_t files, std::size_t shredded, std::size_t kept, std::uint64_t bytes,
                    const std::string& started = "2026-12-23T23:00:00.000Z") {
    SummaryEvent s;
    s.tally.files = files;
    s.tally.shredded = shredded;
    s.tally.kept = kept;
    s.tally.bytesWritten = bytes;
    s.tool = "qxshred 1";
    // The test that looks for a file still at its path sets the same host "h" in its settings, so
    // this value and that one must stay equal.
    s.host = "h";
    s.started = started;
    return toJson(s).dump();
}

// Keeps the order of the parts and of the lines in each, which matters because line numbers and
// chain links depend on it.
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// `lines` chained as qxshred chains them, a run ending at each summary. The chain's fields are
// put in as text, so that a line keeps whatever a test made of it (a key twice, a NUL).
Lines chained(const Lines& lines) {
    // `head` holds the hash that the next line must name as "prev", and `first` says whether the
    // next line begins a run.
    Lines out;
    std::string head;
    bool first = true;
    for (const std::string& line : lines) {
        // A line that is not wrapped in braces has no place for the fields and goes out untouched.
        // Its hash still becomes the head, so the line after it links to it, and `first` is left
        // alone, so a stray line at the start does not use up the beginning of the run.
        if (line.size() < 2 || line.front() != '{' || line.back() != '}') {
            out.push_back(line);
            head = sha256Hex(line);
            continue;
        }
        std::string fields;
        // The first line of a run has no line before it to name, so it carries a new run id and
        // its "prev" is the hash of that id. The chain is thereby bound to the run and not just to
        // the text of its lines.
        if (first) {
            const std::string run = newRunId();
            fields = ",\"run\":\"" + run + "\"";
            head = sha256Hex(run);
        }
        // Looked for as text because the line may deliberately be bad JSON. It works on dumped
        // lines, which have no spaces around the colon; after a summary the next line starts a new
        // run.
        first = line.find("\"event\":\"summary\"") != std::string::npos;
        // The closing brace is taken off, the fields are appended and the brace is put back:
        // {"a":1} becomes {"a":1,"run":"R","prev":"H"} at the start of a run and
        // {"a":1,"prev":"H"} later on.
        std::string text = line.substr(0, line.size() - 1);
        text += fields;
        text += ",\"prev\":\"" + head + "\"}";
        out.push_back(text);
        // The hash is taken over the finished line with its own "prev" in it, so each link covers
        // the whole run up to that point.
        head = sha256Hex(out.back());
    }
    return out;
}

// A receipt of `lines`, chained.
ReceiptText receipt(const Lines& lines, const std::string& name = "r.jsonl") {
    // The name is what problems begin with, as in "r.jsonl:4:", so a test with two receipts gives
    // each its own.
    ReceiptText text;
    text.name = name;
    text.lines = chained(lines);
    return text;
}

// A receipt of `lines` as they are.
ReceiptText unchained(const Lines& lines, const std::string& name = "r.jsonl") {
    // For lines that already carry a chain, such as those of a signed receipt. Chaining them again
    // would append a second "prev" to each and hide the damage a test had done.
    ReceiptText text;
    text.name = name;
    text.lines = lines;
    return text;
}

// Six lines: first pass, first file line, two remaining passes, remaining file line, summary. The
// byte count assumes three passes, so a shredding with another number of positions needs a summary
// of its own.
Lines goodLines(const Shredding& s = Shredding()) {
    return concat({s.firstPhase(), s.remainingPhase(), {summary(1, 1, 0, 3 * s.size)}});
}

// Every problem and verdict line, to look for one.
std::string everything(const ReceiptCheck& check) {
    // Problems come first, then the verdicts, one to a line, so a test can search for a text
    // without knowing which of the two lists it lands in. It is also printed when an expectation
    // fails.
    std::string text;
    for (const std::string& problem : check.problems) text += problem + "\n";
    for (const FileVerdict& file : check.files) text += file.line() + "\n";
    return text;
}

// Four receipts that differ in a single respect each show what the strict form of `passed` adds:
// passes read back from the disk, and no warnings.
TEST(ReceiptCheck, AWholeShreddingPassesWithItsVerdict) {
    ReceiptCheck check = checkReceipts({receipt(goodLines())});
    EXPECT_TRUE(check.passed(false)) << everything(check);
    // The strict form refuses a receipt that is otherwise without a problem, because its passes
    // carry no sign of having been read back.
    EXPECT_FALSE(check.passed(true));  // not read back
    ASSERT_EQ(check.files.size(), 1u);
    EXPECT_EQ(check.files[0].line(),
              "/srv/f: shredded with 3 of 3 passes, written but not read back (no --verify)");

    Shredding disk;
    disk.verified = true;
    disk.readFrom = "disk";
    check = checkReceipts({receipt(goodLines(disk))});
    EXPECT_TRUE(check.passed(true)) << everything(check);
    EXPECT_EQ(check.files[0].line(),
              "/srv/f: shredded with 3 of 3 passes, each read back from the disk and matched");

    // The passes are still marked verified, but a match read from the cache says nothing about
    // what reached the disk, so the verdict falls back to NotReadBack.
    Shredding cache = disk;
    cache.readFrom = "cache";
    check = checkReceipts({receipt(goodLines(cache))});
    EXPECT_TRUE(check.passed(false));
    EXPECT_FALSE(check.passed(true));
    EXPECT_EQ(check.files[0].verdict, Verdict::NotReadBack);

    // Copied from the disk case, so the warnings alone keep the strict check from passing.
    Shredding warned = disk;
    // The second warning holds control bytes that a terminal would obey. The verdict line must
    // show them as text, so the expectation below looks for \x1B and \x07 spelled out, with the
    // two warnings joined by "; ".
    warned.warnings = {"tmpfs: the file may be in swap", "\x1b]0;x\x07"};
    check = checkReceipts({receipt(goodLines(warned))});
    EXPECT_TRUE(check.passed(false));
    EXPECT_FALSE(check.passed(true));
    EXPECT_EQ(check.files[0].verdict, Verdict::Warned);
    EXPECT_NE(check.files[0].line().find("; with warnings: tmpfs: the file may be in swap; "
                                         "\\x1B]0;x\\x07"),
              std::string::npos);
}

// One line of the good receipt changed, removed or added, and the problem it must raise.
struct Tampering {
    const char* name;
    // Gets the six plain lines before they are chained. The chain is then built over the changed
    // lines and holds, so the problem has to be found in what the lines say.
    std::function<void(Lines&)> change;
    // A part of the expected text is enough; a change may raise further problems, and those are
    // not looked at.
    const char* problem;
};

// Parses the line, sets the field and dumps it again. An existing field keeps its place and a new
// one goes to the end; a line that is not JSON makes the parse throw, so tests that need broken
// text edit the string directly.
void setField(Lines& lines, std::size_t index, const char* field, const nlohmann::json& value) {
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(lines[index]);
    line[field] = value;
    lines[index] = line.dump();
}

// A pass line moved to another position, with the pattern line and head of that position.
void movePass(Lines& lines, std::size_t index, unsigned position) {
    // The three fields move together, so the line agrees with itself and what is left to object to
    // is the position. With "passIndex" alone changed, the pattern line would disagree as well.
    setField(lines, index, "passIndex", position);
    setField(lines, index, "patternIndex", position);
    setField(lines, index, "patternHead", moduleHead(position));
}

class ReceiptTampered : public ::testing::TestWithParam<Tampering> {};

TEST_P(ReceiptTampered, RaisesItsOwnProblem) {
    Lines lines = goodLines();
    // The change must come before `receipt`, which chains what it is given. Done afterwards, the
    // edit would break the chain and the test would no longer show that the contents are checked.
    GetParam().change(lines);
    const ReceiptCheck check = checkReceipts({receipt(lines)});
    EXPECT_FALSE(check.passed(false));
    EXPECT_NE(everything(check).find(GetParam().problem), std::string::npos) << everything(check);
}

// Lines of the good receipt: 0 first pass (4), 1 first file, 2-3 remaining passes (5, 34),
// 4 remaining file, 5 summary.
INSTANTIATE_TEST_SUITE_P(
    Changes, ReceiptTampered,
    ::testing::Values(
        Tampering{"PassRemoved", [](Lines& l) { l.erase(l.begin() + 3); },
                  "r.jsonl:4: /srv/f: remaining phase succeeded with positions 5; the plan of 3 "
                  "passes has 5, 34"},
        Tampering{"PassRemovedAndSummaryFixed",
                  [](Lines& l) {
                      // Removes the pass at 34, which moves the summary from index 4 + 1 to 4. Its
                      // byte count is then set to the two passes left, 2 x 70000 = 140000, so the
                      // summary agrees and the plan must reveal the gap.
                      l.erase(l.begin() + 3);
                      setField(l, 4, "bytesWritten", 140000);
                  },
                  "succeeded with positions 5; the plan"},
        Tampering{"PassDoubledInsteadOfAnother", [](Lines& l) { l[3] = l[2]; },
                  "with positions 5, 5; the plan"},
        Tampering{"PassLineDuplicated", [](Lines& l) { l.insert(l.begin() + 2, l[2]); },
                  "with positions 5, 5, 34; the plan"},
        Tampering{"PositionsCountedFromZero",
                  [](Lines& l) {
                      // Indexes 0, 2 and 3 are the three pass lines. They become positions 0, 1
                      // and 2, each with the right pattern and head, which is a believable
                      // shredding except that a plan of 3 passes uses 4, 5 and 34.
                      movePass(l, 0, 0);
                      movePass(l, 2, 1);
                      movePass(l, 3, 2);
                  },
                  "r.jsonl:1: position 0 is not in the plan of 3 passes"},
        Tampering{"PositionsOneAfterAnother", [](Lines& l) { movePass(l, 3, 6); },
                  "r.jsonl:4: position 6 is not in the plan of 3 passes"},
        Tampering{"PassPositionOutOfRange", [](Lines& l) { setField(l, 3, "passIndex", 35); },
                  "position 35 is not in the plan"},
        Tampering{"FirstPhaseAtTheSecondPosition", [](Lines& l) { movePass(l, 0, 5); },
                  "first phase succeeded with positions 5; the plan of 3 passes has 4"},
        Tampering{"RemainingPhaseRewritesTheFirstPosition", [](Lines& l) { movePass(l, 3, 4); },
                  "remaining phase succeeded with positions 5, 4; the plan of 3 passes has 5, 34"},
        Tampering{"PatternIndexNotThePlans", [](Lines& l) { setField(l, 3, "patternIndex", 3); },
                  "pattern line 3, the plan writes line 34 at position 34"},
        Tampering{"PatternHeadOfZerosOnAFixedLine",
                  [](Lines& l) { setField(l, 0, "patternHead", "0000000000000000"); },
                  "r.jsonl:1: \"patternHead\" is not the first 8 bytes of pattern line 4"},
        Tampering{"PatternHeadOfARandomLine",
                  [](Lines& l) { setField(l, 3, "patternHead", "0123456789abcdef"); },
                  "is not the first 8 bytes of pattern line 34"},
        Tampering{"PassOverPartOfTheFile", [](Lines& l) { setField(l, 3, "bytes", 100); },
                  "the pass did not cover the file"},
        Tampering{"PassOfAnotherInode", [](Lines& l) { setField(l, 3, "inode", 13); },
                  "a pass of another file or pass count than the first of its phase"},
        Tampering{"VerificationFailed", [](Lines& l) { setField(l, 3, "verified", false); },
                  "the pass at position 34 failed verification"},
        Tampering{"ResultTurnedToError",
                  [](Lines& l) { setField(l, 4, "result", "KIVO_RESULT_ERROR"); },
                  "/srv/f: not shredded as planned: remaining phase failed (KIVO_RESULT_ERROR)"},
        Tampering{"FileStillThere", [](Lines& l) { setField(l, 4, "state", "kept"); },
                  "remaining phase succeeded but the file is kept"},
        Tampering{"SummaryCountChanged", [](Lines& l) { setField(l, 5, "shredded", 2); },
                  "r.jsonl:6: the summary says shredded 2, the lines above show 1"},
        Tampering{"SummaryByteCountChangedAlone",
                  [](Lines& l) { setField(l, 5, "bytesWritten", 210001); },
                  "the summary says bytesWritten 210001, the lines above show 210000"},
        Tampering{"SummaryRemoved", [](Lines& l) { l.pop_back(); },
                  "r.jsonl:5: no summary at the end: the run was cut short"},
        Tampering{"StartedNotATime", [](Lines& l) { setField(l, 5, "started", "not a time"); },
                  "\"started\" is not an RFC 3339 date and time"},
        Tampering{"StartedOnTheThirtiethOfFebruary",
                  [](Lines& l) { setField(l, 5, "started", "2026-02-30T10:00:00Z"); },
                  "\"started\" is not an RFC 3339 date and time"},
        Tampering{"NegativeSeconds", [](Lines& l) { setField(l, 2, "seconds", -1); },
                  "r.jsonl:3: \"seconds\" is not a number of seconds of 0 or more"},
        Tampering{"SizeAsText", [](Lines& l) { setField(l, 2, "size", "70000"); },
                  "\"size\" is not a whole number of 0 or more"},
        Tampering{"NegativeSize", [](Lines& l) { setField(l, 2, "size", -70000); },
                  "\"size\" is not a whole number of 0 or more"},
        Tampering{"DuplicateKey", [](Lines& l) { l[0].insert(l[0].size() - 1, ",\"inode\":13"); },
                  "r.jsonl:1: the key \"inode\" is there twice"},
        Tampering{"NulInAPath",
                  [](Lines& l) { setField(l, 4, "path", std::string("/srv/f\0x", 8)); },
                  "the path is empty or holds a NUL character"},
        Tampering{"EventThatSetsTheTerminalsTitle",
                  [](Lines& l) { setField(l, 1, "event", "\x1b]0;owned\x07\xc2\x9b"); },
                  "unknown event \"\\x1B]0;owned\\x07\\xC2\\x9B\""},
        Tampering{"LineCut", [](Lines& l) { l[2].resize(l[2].size() / 2); },
                  "r.jsonl:3: not JSON (at byte"},
        Tampering{"NotAnObject", [](Lines& l) { l.insert(l.begin(), "[1,2]"); },
                  "r.jsonl:1: not a JSON object"},
        Tampering{"EmptyLine", [](Lines& l) { l.insert(l.begin() + 1, ""); },
                  "r.jsonl:2: not JSON"},
        Tampering{"NumberBeyondADouble", [](Lines& l) { l[5].insert(1, "\"x\":1e999999,"); },
                  "r.jsonl:6: a number out of range"}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

// The two phases are joined although the second names the file as "/srv/./f", and it must not
// matter which receipt is given first.
TEST(ReceiptCheck, AFirstPhaseAndItsResumeFormOneAccountInAnyOrderAndSpelling) {
    const Shredding s;
    Shredding spelled = s;
    spelled.path = "/srv/./f";
    // One file seen, none shredded, one kept, and the bytes of a single pass: 70000. The resumed
    // run below then counts the file as shredded with the other 140000.
    const Lines first = concat({s.firstPhase(), {summary(1, 0, 1, s.size)}});
    const Lines resumed = concat(
        {spelled.remainingPhase(), {summary(1, 1, 0, 2 * s.size, "2026-12-24T08:00:00.000Z")}});
    // In order, reversed, and both runs in one receipt. In the last case the chain starts anew
    // after the first summary, so one receipt holds two runs.
    for (const auto& receipts :
         {std::vector<ReceiptText>{receipt(first, "a"), receipt(resumed, "b")},
          std::vector<ReceiptText>{receipt(resumed, "b"), receipt(first, "a")},
          std::vector<ReceiptText>{receipt(concat({first, resumed}))}}) {
        const ReceiptCheck check = checkReceipts(receipts);
        EXPECT_TRUE(check.passed(false)) << everything(check);
        EXPECT_EQ(check.files.size(), 1u) << everything(check);
    }
    // A remaining phase on its own fails even though its own lines are in order, and the verdict
    // shows the path as that receipt spelled it.
    EXPECT_NE(
        everything(checkReceipts({receipt(resumed)}))
            .find("/srv/./f: not shredded as planned: its first phase is not in the receipts"),
        std::string::npos);
    // A first phase on its own leaves the file in place, and the verdict says which half is absent
    // from the receipts.
    EXPECT_NE(everything(checkReceipts({receipt(first)}))
                  .find("kept after its first phase; its remaining passes are not in the receipts"),
              std::string::npos);
}

TEST(ReceiptCheck, TwoFilesOfOneNameAreTwoAccountsAndAFailedFileIsNamed) {
    // The same name shredded twice: the second time a new file (another inode).
    Shredding later;
    // Path and device stay the same, so the inode is what keeps the new first phase from being
    // added to the account that is already finished.
    later.inode = 99;
    const Lines lines = concat(
        {goodLines(), later.firstPhase(), {summary(1, 0, 1, later.size, "2026-12-24T00:00:00Z")}});
    const ReceiptCheck check = checkReceipts({receipt(lines)});
    ASSERT_EQ(check.files.size(), 2u) << everything(check);
    // The first account must not suffer from the second. The second fails because its remaining
    // passes are nowhere in the receipt, and one failed file is enough for the whole check not to
    // pass.
    EXPECT_NE(check.files[0].verdict, Verdict::Failed);
    EXPECT_EQ(check.files[1].verdict, Verdict::Failed);
    EXPECT_FALSE(check.passed(false));

    // Built by hand because the helper above writes successful file lines. The phase failed before
    // any pass, so the file is "untouched" and no pass line goes before it.
    FileEvent failed;
    failed.path = "/srv/g";
    failed.phase = "first";
    failed.result = "KIVO_RESULT_ERROR";
    failed.state = "untouched";
    failed.reports.push_back({1, 11501, "On Drive (1) Windows function (CreateFile) failed."});
    SummaryEvent s;
    s.tally.files = 1;
    s.tally.failed = 1;
    s.started = "2026-12-23T23:00:00Z";
    const ReceiptCheck one = checkReceipts({receipt({toJson(failed).dump(), toJson(s).dump()})});
    // A failure that the receipt reports openly is not a problem of the receipt. It shows up as
    // the verdict of the file instead, so problems and failed files have to be looked at
    // separately.
    EXPECT_TRUE(one.problems.empty()) << everything(one);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(one.files[0].line(),
              "/srv/g: not shredded as planned: first phase failed (KIVO_RESULT_ERROR)");
}

// The receipt says the file was deleted while a real file with the same device and inode stands at
// the path. The lines agree with each other, so this can be found by looking at the disk alone.
TEST(ReceiptCheck, AFileWithTheDeletedFilesIdentityStillAtItsPathFails) {
    qxtest::TempDir dir;
    const std::string path = dir.file("never-touched");
    std::ofstream(path) << std::string(70000, 'x');
    const std::optional<FileIdentity> identity = os::identifyFile(path);
    // An assertion and not an expectation, because the identity is dereferenced just below.
    ASSERT_TRUE(identity);
    Shredding s;
    s.path = path;
    s.device = identity->device;
    s.inode = identity->inode;
    CheckSettings here;
    // The disk is looked at when the host in the settings is the one in the summary. On another
    // machine, a file at the same path would say nothing about the one that was shredded.
    here.host = "h";  // the summary's host
    ReceiptCheck check = checkReceipts({receipt(goodLines(s))}, here);
    EXPECT_FALSE(check.passed(false));
    EXPECT_NE(everything(check).find("is still at its path"), std::string::npos)
        << everything(check);

    CheckSettings elsewhere;
    elsewhere.host = "another";
    // The same receipt passes with another host, although the file is still there: the path is not
    // held against a run made elsewhere.
    EXPECT_TRUE(checkReceipts({receipt(goodLines(s))}, elsewhere).passed(false));
}

TEST(ReceiptCheck, AfterTwentyProblemsOfAReceiptTheRestAreCounted) {
    // These lines have no braces, so chaining leaves them as they are. The first byte already
    // cannot start JSON, hence "at byte 1" in the first problem.
    Lines garbage(100, "\x01\x02 binary");
    const ReceiptCheck check = checkReceipts({receipt(garbage, "b.bin")});
    // The extra entry is the closing line that counts the rest: 101 problems less the 20 shown
    // leaves 81.
    ASSERT_EQ(check.problems.size(), kMaxProblemsShown + 1);
    EXPECT_EQ(check.problems[0], "b.bin:1: not JSON (at byte 1)");
    // 100 lines and the missing summary, 20 of them shown.
    EXPECT_EQ(check.problems.back(), "b.bin: and 81 more problems");
}

TEST(ReceiptCheck, ALineOverOneMebibyteIsAProblemNotAnAllocation) {
    qxtest::TempDir dir;
    const std::string path = dir.file("long.jsonl");
    const Lines good = chained(goodLines());
    {
        // The inner block closes the stream before the file is read; otherwise the last lines
        // might still be in its buffer.
        std::ofstream out(path, std::ios::binary);
        // The long line is put second and is three times the limit. It is made of opening
        // brackets, which would also nest very deeply if they were ever parsed.
        out << good[0] << "\n" << std::string(3 * kMaxReceiptLine, '[') << "\n";
        for (std::size_t i = 1; i < good.size(); ++i) out << good[i] << "\n";
    }
    ReceiptText text;
    std::string error;
    ASSERT_TRUE(readReceipt(path, text, error)) << error;
    ASSERT_EQ(text.lines.size(), good.size() + 1);
    // The long line leaves an empty one in its place, so the lines after it keep their numbers in
    // messages. `overlong` counts from 1, so index 1 is recorded as 2.
    EXPECT_EQ(text.lines[1], "");
    EXPECT_EQ(text.overlong, std::vector<std::size_t>{2});
    const ReceiptCheck check = checkReceipts({text});
    ASSERT_FALSE(check.problems.empty());
    const std::string expected = ":2: a line longer than 1 MiB, not read";
    // Compares the end of the message because it begins with the full path of a temporary folder,
    // which differs from run to run.
    EXPECT_EQ(check.problems[0].substr(check.problems[0].size() - expected.size()), expected);

    // A folder: not a regular file (Windows does not even open it).
    EXPECT_FALSE(readReceipt(dir.path(), text, error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(readReceipt(dir.file("none"), text, error));
}

// Ed25519 as RFC 8032 gives its first example: the seed, its public key and the signature of
// the empty message.
// The lines of `receipt` as a file holds them, each ended by a newline.
std::string textOf(const ReceiptText& receipt) {
    std::string text;
    for (const std::string& line : receipt.lines) text += line + "\n";
    return text;
}

// What a check found, its seals too, to compare two checks of the same receipts.
std::string found(const ReceiptCheck& check) {
    // Adds the seals and the number of summaries to the text, so two checks that agree on problems
    // and verdicts but differ in those still compare as different.
    std::string text = everything(check);
    for (const ReceiptSeal& seal : check.seals) text += seal.receipt + ": " + seal.text() + "\n";
    text += std::to_string(check.summaries.size()) + " summaries\n";
    return text;
}

// Receipts read from their files in pieces (and read again where their runs came out of order)
// are found as the same receipts held whole.
TEST(ReceiptRead, FromItsFileInPiecesAsFromItsText) {
    // Each case is checked twice, once from files and once from text in memory, and the two
    // results must be the same text. What the result is does not matter here, so broken receipts
    // can be among the cases.
    const Shredding s;
    Shredding warned = s;
    warned.warnings = {std::string(100000, 'w')};  // a line over a piece of the file
    const Lines first = concat({s.firstPhase(), {summary(1, 0, 1, s.size)}});
    const Lines resumed =
        concat({s.remainingPhase(), {summary(1, 1, 0, 2 * s.size, "2026-12-24T08:00:00.000Z")}});
    const std::string good = textOf(receipt(goodLines()));
    const struct {
        const char* name;
        std::vector<std::string> texts;
    } cases[] = {
        {"one run", {good}},
        {"no newline at its end", {good.substr(0, good.size() - 1)}},
        {"a line longer than a piece", {textOf(receipt(goodLines(warned)))}},
        {"a line over 1 MiB", {good + std::string(kMaxReceiptLine + 1, '[') + "\n" + good}},
        {"the later run given first", {textOf(receipt(resumed)), textOf(receipt(first))}},
        {"runs out of order in one receipt",
         {textOf(receipt(resumed)) + textOf(receipt(first)) + "{\n"}},
        {"nothing in it", {""}},
    };
    qxtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        std::vector<ReceiptText> held;
        for (const std::string& text : c.texts) {
            // The name is made from the number of paths so far, before this one is added: 0.jsonl,
            // then 1.jsonl.
            paths.push_back(dir.file(std::to_string(paths.size()) + ".jsonl"));
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before it is opened for the check.
            std::ofstream(paths.back(), std::ios::binary) << text;
            // The held copy gets the file's path as its name. Problems begin with that name, so
            // any other would make the two results differ for no real reason.
            held.push_back(receiptFromText(paths.back(), text));
        }
        ReceiptFiles files;
        std::string error;
        ASSERT_TRUE(files.open(paths, error)) << error;
        const ReceiptCheck streamed = checkReceipts(files.lines());
        // Asked after the check, once the lines have been drawn from the files. A read that
        // stopped early could otherwise look like a shorter receipt.
        EXPECT_TRUE(files.readWhole(error)) << error;
        EXPECT_EQ(found(streamed), found(checkReceipts(held)));
    }
}

// Lines that are other lines when they are read again, as a receipt rewritten meanwhile.
class RewrittenLines : public ReceiptLines {
  public:
    // Holds two versions of one receipt. The first is given out until someone seeks, and the
    // second from then on.
    RewrittenLines(ReceiptText first, ReceiptText again)
        : m_first(std::move(first)), m_again(std::move(again)) {}
    const std::string& name() const override { return m_first.name; }
    bool next(std::string& line, bool& overlong) override {
        // The choice depends on whether a seek has happened and not on where it went, so going
        // back to the very first line also gives the second version.
        const ReceiptText& text = m_sought ? m_again : m_first;
        if (m_next >= text.lines.size()) return false;
        line = text.lines[m_next++];
        overlong = false;
        return true;
    }
    // A position here is the index of the next line, not a byte offset. That is enough because the
    // reader hands positions back to `seek` without needing to know what they count.
    std::uint64_t position() const override { return m_next; }
    bool seek(std::uint64_t position) override {
        m_sought = true;
        m_next = static_cast<std::size_t>(position);
        return true;
    }
    std::string error() const override { return m_error; }
    // Called by the check when what it reads again is not what it read before. The text is kept so
    // that the test can ask for it through `error`.
    void changed() override { m_error = "changed while it was read"; }

  private:
    ReceiptText m_first, m_again;
    bool m_sought = false;
    std::size_t m_next = 0;
    std::string m_error;
};

// The phases of a run read again are the lines read first, or the check is void: a receipt
// swapped under the check cannot have its chain checked in one and its phases taken from another.
TEST(ReceiptRead, ARunThatReadsOtherwiseTheSecondTimeMakesTheCheckVoid) {
    const Shredding s;
    const ReceiptText first = receipt(concat({s.firstPhase(), {summary(1, 0, 1, s.size)}}), "a");
    const ReceiptText resumed = receipt(
        concat({s.remainingPhase(), {summary(1, 1, 0, 2 * s.size, "2026-12-24T08:00:00.000Z")}}),
        "b");
    // The unchanged round is the control: reading a run again must raise no error when it gives
    // the same lines, and the check must pass.
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten);
        ReceiptText again = resumed;
        // Nine seconds is still a valid value and the line's own "prev" is untouched, so the line
        // looks fine by itself. It shows up because the text is no longer what was read the first
        // time.
        if (rewritten) setField(again.lines, 0, "seconds", 9);
        RewrittenLines later(resumed, again);
        ReceiptTextLines earlier(first);
        // The later run is given first, so its phases have to wait until the earlier one is known
        // and are then read again. In the right order there might be no second reading to test.
        const ReceiptCheck check = checkReceipts({&later, &earlier});
        EXPECT_EQ(later.error(), rewritten ? "changed while it was read" : "");
        // The error belongs to the receipt that changed; the other one stays without any.
        EXPECT_EQ(earlier.error(), "");
        if (!rewritten) {
            EXPECT_TRUE(check.passed(false)) << everything(check);
        }
    }
}

// Phases whose runs must be taken in another order than they were read are found as in that
// order: each problem once (not once more for phases taken before the order was known), and no
// more shown than a receipt shows.
TEST(ReceiptCheck, RunsGivenOutOfOrderAreFoundAsInOrder) {
    Lines later;
    // Five more than are shown, so that the cut-off and the count after it are tested along with
    // the order.
    const std::size_t files = kMaxProblemsShown + 5;
    for (std::size_t i = 0; i < files; ++i) {
        Shredding s;
        s.path = "/srv/f" + std::to_string(i);
        s.inode = 100 + i;
        Lines remaining = s.remainingPhase();
        // Passes 5 and 34 change places while the file line stays last. Each file then has exactly
        // one thing wrong with it, which makes 25 problems for 25 files.
        std::swap(remaining[0], remaining[1]);  // positions 34, 5
        later = concat({later, s.firstPhase(), remaining});
    }
    later.push_back(summary(files, files, 0, 3 * files * Shredding().size, "2026-12-24T08:00:00Z"));
    // A good shredding with an earlier start. Its one purpose is to give the check a run that
    // belongs before those of the other receipt.
    Shredding other;
    other.path = "/srv/other";
    other.inode = 7;
    const ReceiptText a = receipt(goodLines(other), "a");
    const ReceiptText b = receipt(later, "b");
    const ReceiptCheck inOrder = checkReceipts({a, b});
    ASSERT_EQ(inOrder.problems.size(), kMaxProblemsShown + 1) << everything(inOrder);
    EXPECT_EQ(inOrder.problems[0],
              "b:5: /srv/f0: remaining phase succeeded with positions 34, 5; the plan of 3 passes "
              "has 5, 34");
    // 25 problems less the 20 shown leaves 5. Counting phases once when they are read and again
    // when they are put in order would make this number larger.
    EXPECT_EQ(inOrder.problems.back(), "b: and 5 more problems");
    // The same receipts the other way round. The list of problems, their lines and the verdicts
    // must be equal, the order of the output included.
    const ReceiptCheck outOfOrder = checkReceipts({b, a});
    EXPECT_EQ(outOfOrder.problems, inOrder.problems);
    EXPECT_EQ(outOfOrder.lineProblems, inOrder.lineProblems);
    EXPECT_EQ(everything(outOfOrder), everything(inOrder));
}

// A page of many files is written in pieces as it is made: what arrives is the page made whole.
TEST(CertificateWritten, InPiecesIsThePageMadeWhole) {
    Lines lines;
    // With 1000 files of three passes, the summary below has to count 1000 x 3 x 70000 = 210000000
    // bytes for the receipt to agree with itself.
    const std::size_t files = 1000;  // a page of some pieces
    for (std::size_t i = 0; i < files; ++i) {
        Shredding s;
        s.path = "/srv/f" + std::to_string(i);
        s.inode = 100 + i;
        lines = concat({lines, s.firstPhase(), s.remainingPhase()});
    }
    lines.push_back(summary(files, files, 0, files * 3 * Shredding().size));
    qxtest::TempDir dir;
    const std::string path = dir.file("r.jsonl");
    // The receipt is named by its path, as the command will name it, since the page made in memory
    // has to match the written one to the last character.
    const std::string text = textOf(receipt(lines, path));
    std::ofstream(path, std::ios::binary) << text;
    const std::string page = dir.file("c.html");
    EXPECT_EQ(certificateCommand({path}, page, false), 0);
    const std::vector<ReceiptText> held = {receiptFromText(path, text)};
    CheckSettings settings;
    // The command runs on this machine, so the check done here is given this machine's host name
    // as well.
    settings.host = os::hostName();
    const std::string whole = certificateHtml(held, checkReceipts(held, settings), false);
    // More than 131072 bytes. A smaller page might go out in one piece, and the comparison below
    // would then prove nothing about joining pieces.
    EXPECT_GT(whole.size(), std::size_t{2} * 64 * 1024);
    std::ifstream written(page, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), whole);
    // The page is to be found under its final name alone; no file with ".new" at the end may be
    // left beside it after a success.
    EXPECT_FALSE(qxtest::fileExists(page + ".new"));
}

TEST(Signing, KeysSignAsTheStandardSaysAndTheirFilesReadBack) {
    PrivateKey key;
    // The seed and the public key are 32 bytes each, held raw and not as hex. They are set by hand
    // here so that signing can be compared with a published example.
    key.seed = *fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    key.publicKey.bytes =
        *fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string signature = key.sign("");
    // Ed25519 signatures are deterministic, so the 64 bytes can be compared exactly. A scheme with
    // a random part could only be verified.
    EXPECT_EQ(toHex(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc"
              "61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(key.publicKey.verifies("", signature));
    EXPECT_FALSE(key.publicKey.verifies("x", signature));
    // The fingerprint is the hash of the 32 raw key bytes, not of the PEM text, so it does not
    // change with the format of the key file.
    EXPECT_EQ(key.publicKey.fingerprint(), sha256Hex(key.publicKey.bytes));
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::string error;
    // PEM carries the seed alone: the public key read back is the one the seed makes.
    const std::optional<PrivateKey> back = parsePrivateKey(privateKeyText(key), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->seed, key.seed);
    EXPECT_EQ(back->publicKey.bytes, key.publicKey.bytes);
    EXPECT_EQ(parsePublicKey(publicKeyText(key.publicKey), error)->bytes, key.publicKey.bytes);
    EXPECT_EQ(
        publicKeyText(key.publicKey),
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="
        "\n-----END PUBLIC KEY-----\n");

    // The files of an earlier --keygen still read, and one whose halves do not belong together
    // is refused.
    const std::string earlier = "qxshred-ed25519-private\n" + toHex(key.seed) + "\n";
    // The earlier format has three lines: a label, the seed in hex and the public key in hex.
    // Unlike PEM it stores both halves, so they can disagree, which is tried below.
    const std::optional<PrivateKey> old =
        parsePrivateKey(earlier + toHex(key.publicKey.bytes) + "\n", error);
    ASSERT_TRUE(old) << error;
    EXPECT_EQ(old->seed, key.seed);
    EXPECT_EQ(
        parsePublicKey("qxshred-ed25519-public " + toHex(key.publicKey.bytes) + "\n", error)->bytes,
        key.publicKey.bytes);
    std::string generatedError;
    // The generated key lends its public half to the old seed. Both halves are well formed by
    // themselves, so the refusal must come from deriving the public key and comparing.
    const std::optional<PrivateKey> other = generateKey(generatedError);
    ASSERT_TRUE(other) << generatedError;
    EXPECT_FALSE(parsePrivateKey(earlier + toHex(other->publicKey.bytes) + "\n", error));
    EXPECT_EQ(error, "holds a public key that is not its private key's");
    // A PEM key of another algorithm (X25519), or cut short, is no key.
    for (const std::string& text :
         {std::string(
              "-----BEGIN PRIVATE "
              "KEY-----\nMC4CAQAwBQYDK2VuBCIEIBERERERERERERERERERERERERERERERERERERERERER\n-----"
              "END PRIVATE "
              "KEY-----\n"),
          privateKeyText(key).substr(0, 60)}) {
        // Both texts begin like a private key in PEM. One holds a complete key of another
        // algorithm, the other ends in the middle of its base64, and both get the same message.
        EXPECT_FALSE(parsePrivateKey(text, error)) << text;
        EXPECT_EQ(error, "is not an Ed25519 private key in PEM (PKCS#8)");
    }
    // A private key given where the public one belongs gets a message of its own, so the user
    // learns which file to give.
    EXPECT_FALSE(parsePublicKey(privateKeyText(key), error));
    EXPECT_EQ(error, "is a private key: give the public one (KEY.pub)");
    // The label is right, but "12" is one byte where a public key has 32.
    EXPECT_FALSE(parsePublicKey("qxshred-ed25519-public 12\n", error));
}

// Key pairs of RFC 8032's examples, a different one at each call. Only the test of generateKey
// makes a key: under Wine, libgcrypt's first poll of the system for entropy can crash the
// wineserver, and every program of the run with it.
PrivateKey knownKey() {
    static const char* const pairs[][2] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
    };
    // Shared by all callers in the process. The first three calls give the three pairs and the
    // fourth starts over, so two calls in a row always give different keys, which is what the
    // wrong-key tests rely on.
    static std::size_t next = 0;
    const char* const* pair = pairs[next++ % (sizeof pairs / sizeof pairs[0])];
    PrivateKey key;
    key.seed = *fromHex(pair[0]);
    key.publicKey.bytes = *fromHex(pair[1]);
    return key;
}

// Two runs of one receipt as qxshred writes them: lines 1 to 6 the good shredding, signed by
// `key` (line 7), then lines 8 to 14 the same of another file.
PrivateKey freshKey() { return knownKey(); }

// Built anew in each test that uses it, so a test may damage the lines freely. The key stays with
// the receipt so that a change can sign a whole new run.
struct SignedReceipt {
    PrivateKey key;
    Lines lines;
    Lines otherRun;  // a run of the same file, elsewhere

    // The key is set in the initializer list because `run` signs with it, and the body calls `run`
    // straight away.
    SignedReceipt() : key(freshKey()) {
        lines = run(goodLines());
        Shredding g;
        g.path = "/srv/g";
        g.inode = 13;
        const Lines second = run(goodLines(g));
        lines.insert(lines.end(), second.begin(), second.end());
        // The same six plain lines under the same key, but with a run of its own. Its lines look
        // right in every field except those of the chain, which makes them good material for
        // splicing.
        otherRun = run(goodLines());
    }
    Lines run(const Lines& plain) const {
        // A new chain for each call, so each call makes a separate run even when the plain lines
        // are the same.
        ReceiptChain chain;
        Lines out;
        for (const std::string& line : plain) {
            // The chain returns the line as it goes into a file, with a newline at its end. Lines
            // are held without one, so the last character is dropped.
            const std::string text = chain.next(nlohmann::ordered_json::parse(line));
            out.push_back(text.substr(0, text.size() - 1));
        }
        // Asked for after the last plain line, because the signature covers the head that the
        // chain has reached by then. The result is six lines and the signature: seven.
        const std::string signature = chain.signatureLine(key);
        out.push_back(signature.substr(0, signature.size() - 1));
        return out;
    }
};

TEST(ReceiptChain, AChainedAndSignedReceiptPassesWithItsKeyAndTellsEachRunsHead) {
    const SignedReceipt s;
    // Without a key in the settings a signed receipt passes too; a key adds the demand that each
    // run be signed with it.
    EXPECT_TRUE(checkReceipts({unchained(s.lines)}).passed(false));
    CheckSettings withKey;
    withKey.key = &s.key.publicKey;
    const ReceiptCheck check = checkReceipts({unchained(s.lines)}, withKey);
    EXPECT_TRUE(check.passed(false)) << everything(check);
    ASSERT_EQ(check.runs.size(), 2u);
    EXPECT_EQ(check.runs[0].firstLine, 1u);
    EXPECT_EQ(check.runs[0].lastLine, 7u);
    EXPECT_EQ(check.runs[1].firstLine, 8u);
    // The head of a run is the hash of its summary, index 5, and not of the signature line that
    // follows. The signature is made over the run and so cannot be part of what it signs.
    EXPECT_EQ(check.runs[0].head, sha256Hex(s.lines[5]));
    EXPECT_EQ(check.runs[0].keyFingerprint, s.key.publicKey.fingerprint());
    EXPECT_TRUE(check.runs[1].signatureValid);
}

// One change to the signed receipt and the problem it must raise, the first broken line named.
struct ChainTampering {
    const char* name;
    // Works on lines that are already chained and signed, unlike the changes further up. The
    // damage stays visible to the check because nothing is chained again.
    std::function<void(SignedReceipt&)> change;
    bool withKey;  // checked with --key and the receipt's own public key
    const char* problem;
};

class ChainTampered : public ::testing::TestWithParam<ChainTampering> {};

TEST_P(ChainTampered, RaisesItsOwnProblem) {
    SignedReceipt s;
    // Copied before the change, since some changes replace the key in `s`. The check must go on
    // trusting the key the receipt had at first.
    const PublicKey trusted = s.key.publicKey;
    GetParam().change(s);
    CheckSettings settings;
    if (GetParam().withKey) settings.key = &trusted;
    const ReceiptCheck check = checkReceipts({unchained(s.lines)}, settings);
    EXPECT_FALSE(check.passed(false));
    EXPECT_NE(everything(check).find(GetParam().problem), std::string::npos) << everything(check);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChainTampered,
    ::testing::Values(
        ChainTampering{"LineRemoved", [](SignedReceipt& s) { s.lines.erase(s.lines.begin() + 1); },
                       false,
                       "r.jsonl:2: the chain is broken: \"prev\" is not the SHA-256 of line 1 "
                       "(a line removed, moved, changed or put in here)"},
        ChainTampering{"TwoLinesSwapped",
                       [](SignedReceipt& s) { std::swap(s.lines[2], s.lines[3]); }, false,
                       "r.jsonl:3: the chain is broken: \"prev\" is not the SHA-256 of line 2"},
        ChainTampering{"FieldEdited",
                       [](SignedReceipt& s) {
                           setField(s.lines, 2, "seconds", 0.5);  // still a good pass line
                       },
                       false, "r.jsonl:4: the chain is broken"},
        ChainTampering{"LineSplicedFromAnotherRun",
                       [](SignedReceipt& s) { s.lines[3] = s.otherRun[3]; }, false,
                       "r.jsonl:4: the chain is broken"},
        ChainTampering{"FirstLineRemoved", [](SignedReceipt& s) { s.lines.erase(s.lines.begin()); },
                       false,
                       "r.jsonl:1: the chain is broken: no line before this one begins its run"},
        ChainTampering{"RunIdChanged",
                       [](SignedReceipt& s) { setField(s.lines, 0, "run", std::string(32, 'a')); },
                       false,
                       "r.jsonl:1: the chain is broken: \"prev\" is not the SHA-256 of the run id"},
        ChainTampering{"LineAfterTheSignature",
                       [](SignedReceipt& s) { s.lines.insert(s.lines.begin() + 7, s.lines[5]); },
                       false, "r.jsonl:8: the chain is broken: a line after the signature"},
        ChainTampering{"LastLineEditedBeforeTheSignature",
                       [](SignedReceipt& s) { setField(s.lines, 5, "host", "elsewhere"); }, false,
                       "r.jsonl:7: the chain is broken"},
        ChainTampering{"SignatureBeforeTheSummary",
                       [](SignedReceipt& s) { std::swap(s.lines[5], s.lines[6]); }, false,
                       "r.jsonl:6: a signature line that does not follow its run's summary"},
        ChainTampering{"SignatureRemoved",
                       [](SignedReceipt& s) { s.lines.erase(s.lines.begin() + 6); }, true,
                       "r.jsonl:1: lines 1 to 6 are not covered by a valid signature of the key "
                       "given (the run is not signed)"},
        ChainTampering{"WrongKey",
                       [](SignedReceipt& s) {
                           // The run is made again from start to end with another key, so its
                           // chain and its signature both hold. What is wrong is that the key is
                           // not the one given to the check.
                           s.key = knownKey();
                           s.lines = s.run(goodLines());
                       },
                       true, "r.jsonl:7: signed by another key (fingerprint "},
        ChainTampering{"TrustedKeyPutInAForeignSignature",
                       [](SignedReceipt& s) {
                           // Saved before the key is replaced, to be written over the foreign one
                           // afterwards.
                           const std::string trusted = toHex(s.key.publicKey.bytes);
                           s.key = knownKey();
                           s.lines = s.run(goodLines());
                           // Key and fingerprint now both name the trusted key and agree with each
                           // other. The signature itself is still the other key's, so comparing
                           // names is not enough and it has to be verified.
                           setField(s.lines, 6, "publicKey", trusted);
                           setField(s.lines, 6, "key", sha256Hex(*fromHex(trusted)));
                       },
                       true, "r.jsonl:7: the signature does not verify over the lines of its run"},
        ChainTampering{"SignatureOfAnotherRun",
                       [](SignedReceipt& s) {
                           // A real signature of the right key, but over the other run's head.
                           // Moving just this field leaves the key fields correct, so the mismatch
                           // must come from the run it was made for.
                           nlohmann::ordered_json other =
                               nlohmann::ordered_json::parse(s.otherRun[6]);
                           setField(s.lines, 6, "signature", other["signature"]);
                       },
                       true, "r.jsonl:7: the signature does not verify"},
        ChainTampering{"LineRemovedFromASignedRun",
                       [](SignedReceipt& s) { s.lines.erase(s.lines.begin() + 2); }, true,
                       "r.jsonl:1: lines 1 to 6 are not covered by a valid signature of the key "
                       "given (its chain is broken)"},
        ChainTampering{"ReceiptWithoutTheChain", [](SignedReceipt& s) { s.lines = goodLines(); },
                       false,
                       "r.jsonl:1: the receipt has no chain of lines (\"run\" and \"prev\"): it "
                       "was written by an older qxshred, and this one checks only chained "
                       "receipts"}),
    [](const ::testing::TestParamInfo<ChainTampering>& info) {
        return std::string(info.param.name);
    });

// A run read twice, signed and checked with its key: each way of replaying it is named by the
// lines of the copy and the place it was read first.
struct Replay {
    const char* name;
    // Arranges the runs of one signed receipt into the receipts to check. No line is altered, so
    // chains and signatures hold and the repetition itself must be noticed.
    std::function<std::vector<ReceiptText>(const SignedReceipt&)> receipts;
    const char* problem;
};

class ReceiptReplayed : public ::testing::TestWithParam<Replay> {};

TEST_P(ReceiptReplayed, IsAProblemNamedByItsLines) {
    const SignedReceipt s;
    CheckSettings withKey;
    withKey.key = &s.key.publicKey;
    const ReceiptCheck check = checkReceipts(GetParam().receipts(s), withKey);
    EXPECT_FALSE(check.passed(false)) << everything(check);
    EXPECT_NE(everything(check).find(GetParam().problem), std::string::npos) << everything(check);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReceiptReplayed,
    ::testing::Values(
        Replay{"ReceiptConcatenatedWithItself",
               [](const SignedReceipt& s) {
                   return std::vector<ReceiptText>{unchained(concat({s.lines, s.lines}))};
               },
               "r.jsonl:15: lines 15 to 21 are run "},
        Replay{"OneRunTwiceInOneReceipt",
               [](const SignedReceipt& s) {
                   // The seven lines of the first run, its signature included, so the copy at the
                   // end is a complete and validly signed run.
                   const Lines first(s.lines.begin(), s.lines.begin() + 7);
                   return std::vector<ReceiptText>{unchained(concat({s.lines, first}))};
               },
               " again, read already from r.jsonl:1: each run is checked once"},
        Replay{"ReceiptGivenTwice",
               [](const SignedReceipt& s) {
                   // Both receipts have the same name here. Giving the same one twice must not
                   // count as two shreddings, so the second run is reported by its lines, 8 to 14,
                   // as well.
                   return std::vector<ReceiptText>{unchained(s.lines), unchained(s.lines)};
               },
               "r.jsonl:8: lines 8 to 14 are run "},
        Replay{"RunCopiedIntoAnotherReceipt",
               [](const SignedReceipt& s) {
                   const Lines second(s.lines.begin() + 7, s.lines.end());
                   return std::vector<ReceiptText>{unchained(s.lines, "a.jsonl"),
                                                   unchained(second, "b.jsonl")};
               },
               "b.jsonl:1: lines 1 to 7 are run "}),
    [](const ::testing::TestParamInfo<Replay>& info) { return std::string(info.param.name); });

TEST(ReceiptReplayed, TwoRunsOfOneFileAreNoReplay) {
    // Two runs of their own over the same lines, as when a file of one name is shredded twice.
    const SignedReceipt s;
    CheckSettings withKey;
    withKey.key = &s.key.publicKey;
    // Each call to `run` makes its own run id and chain, and that is what tells these runs apart
    // from a copy: the file, the passes and the times in them are the same.
    const ReceiptCheck check =
        checkReceipts({unchained(concat({s.run(goodLines()), s.run(goodLines())}))}, withKey);
    EXPECT_TRUE(check.passed(false)) << everything(check);
}

}  // namespace
}  // namespace qxshred
