// qxshred run as a child process on real files, the way a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "qxshred_child.h"
#include "test_support.h"
#include "tester_window.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using qxtest::EnvList;

// Every run sees a fixed start-up disk check (512-byte sectors), so that its output does not
// depend on the disk the tests run on; a test's own plan comes after it.
const char* const kSectorPlan = qxtest::kQxshredSectorPlan;

std::string readText(const std::string& path) {
    const Bytes bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Lines without their ends; a console program on Windows ends them with CR LF.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::size_t stop = end;
        if (stop > begin && text[stop - 1] == '\r') --stop;
        lines.push_back(text.substr(begin, stop - begin));
        begin = end + 1;
    }
    return lines;
}

// A text as the log file holds it.
std::string escapedForLog(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab - begin));
        if (tab == std::string::npos) return fields;
        begin = tab + 1;
    }
}

// A path as qxshred shows it; the tests' own paths hold no control characters.
std::string shownPath(const std::string& path) { return escapedForLog(path); }

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : splitLines(text))
        if (contains(line, part)) found.push_back(line);
    return found;
}

using ChildRun = qxtest::ChildResult;
using qxtest::Stream;

class Qxshred : public ::testing::Test {
  protected:
    qxtest::TempDir dir;
    const std::string log = dir.file("zor.log");

    // Runs qxshred with `args`, without tracing, log file or window of the caller, and with the
    // variables of `env` set (or removed, for a value of nullopt) on top.
    ChildRun run(const std::vector<std::string>& args, const EnvList& env = {}) {
        return runWith(args, env, Stream{}, Stream{});
    }

    // As run(), with standard output and error sent where `out` and `err` say, and another
    // program before qxshred's name when `wrapper` names one.
    ChildRun runWith(const std::vector<std::string>& args, const EnvList& env, const Stream& out,
                     const Stream& err, const std::vector<std::string>& wrapper = {}) {
        qxtest::ChildOptions options;
        options.env = childEnvironment(env);
        options.out = out;
        options.err = err;
        std::vector<std::string> all(wrapper.empty() ? wrapper.begin() : wrapper.begin() + 1,
                                     wrapper.end());
        if (!wrapper.empty()) all.push_back(QXSHRED_PATH);
        all.insert(all.end(), args.begin(), args.end());
        ChildRun result =
            qxtest::runChild(wrapper.empty() ? QXSHRED_PATH : wrapper.front(), all, options);
        result.err = withoutWarnings(result.err);
        return result;
    }

    // The warnings of the assurance check before a run depend on the disk the tests run on (a
    // solid-state disk, a /tmp in memory); qxshred_receipt_test checks them.
    static std::string withoutWarnings(const std::string& text) {
        if (!contains(text, ": warning: ")) return text;
        std::string kept;
        for (const std::string& line : splitLines(text))
            if (!contains(line, ": warning: ")) kept += line + "\n";
        return kept;
    }

    EnvList childEnvironment(const EnvList& env) const {
        // No window is ever found there, so autotest mode stays off.
        return qxtest::qxshredEnvironment(dir.file("no-windows"), env);
    }

    std::string errPath() const { return dir.file("stderr.txt"); }

    static std::string faults(const std::string& plan) {
        return std::string(kSectorPlan) + "," + plan;
    }

    static std::string resultLine(const std::string& path, const char* phase, unsigned passes,
                                  const char* result) {
        return shownPath(path) + "\t" + phase + "\t" + std::to_string(passes) + "\t" + result;
    }
};

TEST_F(Qxshred, ShredsEveryFileInBothPhasesAndTouchesNothingElse) {
    const std::vector<std::size_t> sizes = {0, 1, 65537, 100000};
    std::vector<std::string> files;
    std::vector<std::string> expected;
    for (std::size_t size : sizes) {
        files.push_back(qxtest::makeFile(dir.file("f" + std::to_string(size)), size));
        expected.push_back(resultLine(files.back(), "first", 35, "KIVO_RESULT_OK"));
        expected.push_back(resultLine(files.back(), "remaining", 35, "KIVO_RESULT_OK"));
    }
    const std::string bystander = qxtest::makeFile(dir.file("bystander"), 70000, 0x33);

    const ChildRun r = run(files);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(splitLines(r.out), expected);
    EXPECT_EQ(r.err, "");
    for (const std::string& file : files) EXPECT_FALSE(qxtest::fileExists(file)) << file;
    EXPECT_EQ(qxtest::readFile(bystander), Bytes(70000, 0x33));
}

// Worker processes on both systems: each file's two lines in order, whatever the interleaving.
TEST_F(Qxshred, TwoWorkersShredEveryFileWithEachFilesLinesInOrder) {
    std::vector<std::string> files;
    std::vector<std::string> expected;
    for (const char* name : {"a", "b", "c", "d"}) {
        files.push_back(qxtest::makeFile(dir.file(name), 70000));
        expected.push_back(resultLine(files.back(), "first", 3, "KIVO_RESULT_OK"));
        expected.push_back(resultLine(files.back(), "remaining", 3, "KIVO_RESULT_OK"));
    }
    std::vector<std::string> args = {"--jobs", "2", "-n", "3"};
    args.insert(args.end(), files.begin(), files.end());

    const ChildRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = splitLines(r.out);
    // A file's first line comes before its second, and sorting keeps each pair in that order.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto first = std::find(lines.begin(), lines.end(), expected[2 * i]);
        const auto second = std::find(lines.begin(), lines.end(), expected[2 * i + 1]);
        EXPECT_LT(first, second) << files[i];
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    for (const std::string& file : files) EXPECT_FALSE(qxtest::fileExists(file)) << file;
}

struct PhaseCase {
    std::vector<std::string> options;
    unsigned passes;
    std::vector<const char*> phases;  // the phases run, in order
    bool kept;
};

// CTest shows a case by what it runs, not by its bytes.
void PrintTo(const PhaseCase& c, std::ostream* os) {
    for (const std::string& option : c.options) *os << option << ' ';
}

class QxshredPhase : public Qxshred, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(QxshredPhase, RunsThePhasesAskedFor) {
    const PhaseCase& c = GetParam();
    const std::string file = qxtest::makeFile(dir.file("f"), 1000);
    std::vector<std::string> args = c.options;
    args.push_back("--remove=unlink");  // both phases under the one name
    args.push_back(file);
    std::vector<std::string> expected;
    for (const char* phase : c.phases)
        expected.push_back(resultLine(file, phase, c.passes, "KIVO_RESULT_OK"));

    const ChildRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(r.out), expected);
    EXPECT_EQ(qxtest::fileExists(file), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, QxshredPhase,
    ::testing::Values(PhaseCase{{"--phase", "first"}, 35, {"first"}, true},
                      PhaseCase{{"--phase", "remaining"}, 35, {"remaining"}, false},
                      PhaseCase{{"--phase", "both", "-n", "3"}, 3, {"first", "remaining"}, false},
                      PhaseCase{{"--passes", "1"}, 1, {"first", "remaining"}, false},
                      PhaseCase{{"--passes=2", "--phase=remaining"}, 2, {"remaining"}, false}));

TEST_F(Qxshred, FirstPhaseOfThreePassesLeavesTheFileAllFiftyFive) {
    const std::string file = qxtest::makeFile(dir.file("f"), 70000);
    const ChildRun r = run({"--passes", "3", "--phase", "first", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(70000, 0x55));
}

TEST_F(Qxshred, FirstPhaseOf35PassesLeavesTheRandomLineOverTheFile) {
    const std::size_t line = 65536;
    const std::string a = qxtest::makeFile(dir.file("a"), 100000, 0x00);
    const std::string b = qxtest::makeFile(dir.file("b"), 100000, 0xFF);
    const ChildRun r = run({"--phase", "first", a, b});
    ASSERT_EQ(r.status, 0) << r.err;

    const Bytes content = qxtest::readFile(a);
    ASSERT_EQ(content.size(), 100000u);
    // One line, laid over the file again from its first byte.
    EXPECT_TRUE(std::equal(content.begin() + line, content.end(), content.begin()));
    // Random bytes: neither the old content nor one value repeated.
    std::vector<bool> seen(256, false);
    for (unsigned char byte : content) seen[byte] = true;
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);
    // The same line for every file, whatever it held before.
    EXPECT_EQ(qxtest::readFile(b), content);
}

TEST_F(Qxshred, MissingFileIsNamedAndTheOthersAreStillShredded) {
    const std::string before = qxtest::makeFile(dir.file("before"), 5000);
    const std::string missing = dir.file("missing");
    const std::string after = qxtest::makeFile(dir.file("after"), 5000);

    const ChildRun r = run({before, missing, after});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qxtest::fileExists(before));
    EXPECT_FALSE(qxtest::fileExists(after));
    EXPECT_FALSE(qxtest::fileExists(missing));
    // Found missing before the module is given it, which then never sees it.
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{resultLine(before, "first", 35, "KIVO_RESULT_OK"),
                                        resultLine(before, "remaining", 35, "KIVO_RESULT_OK"),
                                        resultLine(after, "first", 35, "KIVO_RESULT_OK"),
                                        resultLine(after, "remaining", 35, "KIVO_RESULT_OK")}));
    EXPECT_EQ(linesWith(r.err, shownPath(missing)),
              std::vector<std::string>{"qxshred: " + shownPath(missing) + ": no such file"})
        << r.err;
    EXPECT_TRUE(linesWith(r.err, shownPath(before)).empty()) << r.err;
    EXPECT_TRUE(linesWith(r.err, shownPath(after)).empty()) << r.err;
}

TEST_F(Qxshred, QuietShowsErrorsOnly) {
    const std::string good = qxtest::makeFile(dir.file("good"), 100);
    const std::string missing = dir.file("missing");
    const ChildRun r = run({"-q", good, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(qxtest::fileExists(good));
    EXPECT_FALSE(linesWith(r.err, shownPath(missing)).empty()) << r.err;
}

struct UsageCase {
    std::vector<std::string> options;
    bool withFile;        // whether a file is named after the options
    std::string message;  // part of what standard error says
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const std::string& option : c.options) *os << option << ' ';
}

class QxshredUsage : public Qxshred, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(QxshredUsage, IsRefusedBeforeAnyFileIsTouched) {
    const UsageCase& c = GetParam();
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    std::vector<std::string> args = c.options;
    if (c.withFile) args.push_back(file);

    const ChildRun r = run(args, {{"ZOR_LOG_FILE", log}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
    // The module was never loaded into action: not even its start-up was traced or reported.
    EXPECT_FALSE(qxtest::fileExists(log));
}

INSTANTIATE_TEST_SUITE_P(
    Usage, QxshredUsage,
    ::testing::Values(
        UsageCase{{"-n", "0"}, true, "'0' is not a pass count"},
        UsageCase{{"--passes", "36"}, true, "'36' is not a pass count"},
        UsageCase{{"-n", "abc"}, true, "'abc' is not a pass count"},
        UsageCase{{"--passes=-1"}, true, "'-1' is not a pass count"},
        // The module keeps 8 bits: 291 must not pass for 35.
        UsageCase{{"--passes=291"}, true, "'291' is not a pass count"},
        UsageCase{{"--passes=3x"}, true, "'3x' is not a pass count"},
        UsageCase{{"--passes=+5"}, true, "'+5' is not a pass count"},
        UsageCase{{"--passes=0x3"}, true, "'0x3' is not a pass count"},
        UsageCase{{"--passes=000"}, true, "'000' is not a pass count"},
        // A mistyped option never becomes a file name.
        UsageCase{{"-5"}, true, "unknown option '-5'"},
        UsageCase{{"--passes="}, true, "pass count"},
        UsageCase{{"--phase", "second"}, true, "'second' is not a phase"},
        // shred's habit, --remove FILE: refused, and the file stays as it is.
        UsageCase{{"--remove"}, true, "is not a way to remove"},
        UsageCase{{"--remove=shred"}, true, "'shred' is not a way to remove"},
        // -u is one way to remove: beside another, neither is taken.
        UsageCase{{"-u", "--remove=unlink"}, true, "give one of them"},
        UsageCase{{"--remove=wipe", "-u"}, true, "give one of them"},
        UsageCase{{"--unknown"}, true, "--unknown"},
        // -q and --dry-run show no progress: --progress would say the opposite.
        UsageCase{{"--progress", "-q"}, true, "--progress does not go with --quiet"},
        UsageCase{{"--dry-run", "--progress"}, true, "--progress does not go with --dry-run"},
        UsageCase{{}, false, "no FILE given"}, UsageCase{{"-n", "3"}, false, "no FILE given"}));

TEST_F(Qxshred, HelpAndVersionAnswerOnStandardOutput) {
    const ChildRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"--passes", "--phase", "--trace", "--quiet", "--version", "FILE...",
                             "deletes the file", "symbolic link", "hard links", "\\\\"})
        EXPECT_TRUE(contains(help.out, part)) << part;
    EXPECT_EQ(help.err, "");

    const ChildRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(splitLines(version.out),
              std::vector<std::string>{std::string("qxshred ") + QX_VERSION});
}

struct TraceCase {
    const char* name;
    std::vector<std::string> options;
    std::optional<std::string> level;  // ZOR_TRACE_LEVEL
    bool traced;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class QxshredTrace : public Qxshred, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(QxshredTrace, TraceLinesGoToTheLogFileInTheLibraryFormat) {
    const TraceCase& c = GetParam();
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    std::vector<std::string> args = c.options;
    args.push_back("--remove=unlink");  // both phases under the one name
    args.push_back(file);

    const ChildRun r = run(args, {{"ZOR_LOG_FILE", log}, {"ZOR_TRACE_LEVEL", c.level}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(splitLines(r.out).size(), 2u);
    const std::vector<std::string> traces = linesWith(readText(log), "\tTRC\t");
    if (!c.traced) {
        EXPECT_TRUE(traces.empty());
        return;
    }
    ASSERT_FALSE(traces.empty());
    for (const std::string& line : traces) {
        const std::vector<std::string> fields = splitFields(line);
        ASSERT_EQ(fields.size(), 8u) << line;
        EXPECT_EQ(fields[2], "QX") << line;
        EXPECT_EQ(fields[5], "-") << line;
        EXPECT_EQ(fields[6], "-") << line;
    }
    const std::string entry = "Shredding of file (" + escapedForLog(file) + "), nb of passes (35).";
    EXPECT_EQ(linesWith(readText(log), entry).size(), 2u);  // one per phase
}

INSTANTIATE_TEST_SUITE_P(Trace, QxshredTrace,
                         ::testing::Values(TraceCase{"Option", {"--trace"}, std::nullopt, true},
                                           TraceCase{"OptionOverLevel0", {"--trace"}, "0", true},
                                           TraceCase{"Level3", {}, "3", true},
                                           TraceCase{"Level0", {}, "0", false},
                                           TraceCase{"Unset", {}, std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// A log that cannot be opened at once (a FIFO nobody reads) must not hold the shredding: the
// library says so once on standard error and writes the lines there instead.
TEST_F(Qxshred, LogFifoWithoutReaderNeitherBlocksNorStopsTheShredding) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    const std::string fifo = dir.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Under timeout(1), so that a run that blocks fails instead of holding the tests.
    const ChildRun r = runWith({"--trace", "-n", "3", file}, {{"ZOR_LOG_FILE", fifo}}, Stream{},
                               Stream{}, {"timeout", "60"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(file));
    EXPECT_EQ(splitLines(r.out).size(), 2u);
    EXPECT_TRUE(contains(r.err, fifo)) << r.err;
    EXPECT_FALSE(linesWith(r.err, "\tTRC\t").empty());
}
#endif

TEST_F(Qxshred, TraceLinesGoToStandardErrorWithoutLogFile) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    const ChildRun r = run({"--trace", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(linesWith(r.err, "\tTRC\t").empty());
    EXPECT_TRUE(linesWith(r.out, "\tTRC\t").empty());
}

// Failures are injected through the fault plans of the Linux stand-in.
#if !defined(_WIN32)
struct FaultCase {
    const char* name;
    const char* plan;
    const char* text;          // the report's text
    const char* words;         // what qxshred says before it
    const char* failedPhase;   // the phase of the first file that fails
    bool firstFileWasWritten;  // the failure came after the passes
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class QxshredFault : public Qxshred, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(QxshredFault, FailedCallIsShownWithTheFileAndTheOthersGoOn) {
    const FaultCase& c = GetParam();
    const std::string hit = qxtest::makeFile(dir.file("hit"), 2000, 0x21);
    const std::string next = qxtest::makeFile(dir.file("next"), 2000, 0x21);

    // The module's report is on the line with -v only (see qxshred_words_test), after the
    // system's own words for the error.
    const ChildRun r =
        run({"-v", "-n", "3", hit, next}, {{"QX_FAULTS", faults(c.plan)}, {"ZOR_LOG_FILE", log}});
    EXPECT_EQ(r.status, 1);
    // The failing file stays under its name (one wiped before the remaining phase is put back);
    // the call after it is not faulted, so the next file is shredded.
    ASSERT_TRUE(qxtest::fileExists(hit));
    EXPECT_FALSE(qxtest::fileExists(dir.file("0")));
    EXPECT_EQ(qxtest::readFile(hit).size(), 2000u);
    EXPECT_EQ(qxtest::readFile(hit) == Bytes(2000, 0x21), !c.firstFileWasWritten);
    EXPECT_FALSE(contains(r.err, "it is left as")) << r.err;
    EXPECT_FALSE(qxtest::fileExists(next));

    const std::vector<std::string> shown = linesWith(r.err, c.text);
    ASSERT_EQ(shown.size(), 1u) << r.err;
    EXPECT_TRUE(contains(shown[0], hit)) << shown[0];
    EXPECT_TRUE(contains(shown[0], c.failedPhase)) << shown[0];
    EXPECT_TRUE(contains(shown[0], c.words)) << shown[0];
    EXPECT_TRUE(linesWith(r.err, next).empty()) << r.err;
    EXPECT_FALSE(contains(r.err, "\tSDS\t")) << r.err;
    EXPECT_TRUE(contains(r.out, resultLine(hit, c.failedPhase, 3, "KIVO_RESULT_ERROR"))) << r.out;

    // The log file keeps the report as the library would have written it.
    const std::vector<std::string> logged = linesWith(readText(log), "\tSDS\t");
    ASSERT_EQ(logged.size(), 1u);
    const std::vector<std::string> fields = splitFields(logged[0]);
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[5], "1");
    EXPECT_EQ(fields[6], "11501");
    EXPECT_EQ(fields[7], c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QxshredFault,
    ::testing::Values(
        FaultCase{"DiskFull", "WriteFile:1:112",
                  "On Drive (1) Windows function (WriteFile) failed: error code (112).",
                  "No space left on device (Windows error 112, report 11501: ", "first", false},
        FaultCase{"DeleteDenied", "DeleteFile:1:5",
                  "On Drive (1) Windows function (DeleteFile) failed: error code (5).",
                  "Permission denied (Windows error 5, report 11501: ", "remaining", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qxshred, StartUpReportIsShownWithoutFailingTheRun) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100);
    const ChildRun r = run({file}, {{"QX_FAULTS", "GetDiskFreeSpace:1:0:4096"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(qxtest::fileExists(file));
    const std::vector<std::string> shown = linesWith(r.err, "found sector size (4096)");
    ASSERT_EQ(shown.size(), 1u) << r.err;
    EXPECT_TRUE(contains(shown[0], "start-up")) << shown[0];
}

// Where no window can be made (as under a Wine without a display), only the runs that need the
// records of qxshred's own window are refused, naming that window; the others go on without it.
TEST_F(Qxshred, OnlyARunThatNeedsItsOwnWindowIsRefusedWhereNoneCanBeMade) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;  // the one line on standard error, "" for none
    } cases[] = {
        {{"-n", "2"}, 0, ""},
        {{"-n", "2", "--jobs", "2"}, 0, ""},
        {{"-n", "2", "--phase", "first"}, 0, ""},
        {{"-n", "2", "--report", "R"},
         1,
         "qxshred: --report: qxshred's own test window cannot be created (error 1400); no file "
         "was touched"},
        {{"-n", "2", "--verify"},
         1,
         "qxshred: --verify: qxshred's own test window cannot be created (error 1400); no file "
         "was touched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string own = std::to_string(&c - cases);  // each case's files of its own
        const std::string receipt = dir.file("r" + own + ".jsonl");
        const std::vector<std::string> files = {qxtest::makeFile(dir.file("a" + own), 3000, 0x21),
                                                qxtest::makeFile(dir.file("b" + own), 3000, 0x21)};
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(arg == "R" ? receipt : arg);
        args.insert(args.end(), files.begin(), files.end());
        const ChildRun r = run(args, {{"QX_FAULTS", faults("CreateWindowEx:1-99:1400")}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, *c.said == '\0' ? std::string() : c.said + std::string("\n"));
        const bool kept = c.status != 0 || c.args.back() == "first";
        for (const std::string& file : files) {
            ASSERT_EQ(qxtest::fileExists(file), kept) << file;
            if (kept) {
                EXPECT_EQ(qxtest::readFile(file) != Bytes(3000, 0x21), c.status == 0) << file;
            }
        }
        EXPECT_TRUE(!qxtest::fileExists(receipt) || qxtest::readFile(receipt).empty());
    }
}
#endif  // !_WIN32

TEST_F(Qxshred, VerifyReadsEveryPassBack) {
    const std::vector<std::size_t> sizes = {0, 70000};
    std::vector<std::string> files;
    std::vector<std::string> expected;
    for (std::size_t size : sizes) {
        files.push_back(qxtest::makeFile(dir.file("f" + std::to_string(size)), size));
        for (const char* phase : {"first", "remaining"})
            expected.push_back(resultLine(files.back(), phase, 35, "KIVO_RESULT_OK") +
                               "\tverified");
    }
    std::vector<std::string> args = {"--verify"};
    args.insert(args.end(), files.begin(), files.end());

    const ChildRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(r.out), expected);
    EXPECT_EQ(r.err, "");
    for (const std::string& file : files) EXPECT_FALSE(qxtest::fileExists(file)) << file;
}

#if !defined(_WIN32)
TEST_F(Qxshred, PassThatCannotBeReadBackFailsItsFile) {
    const std::string hit = qxtest::makeFile(dir.file("hit"), 1000, 0x21);
    const std::string next = qxtest::makeFile(dir.file("next"), 1000, 0x21);
    // Only the read-back reads: the first read of all fails, the module writes undisturbed.
    const ChildRun r =
        run({"--verify", "-n", "3", hit, next}, {{"QX_FAULTS", faults("ReadFile:1:5")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{
                  resultLine(hit, "first", 3, "KIVO_RESULT_OK") + "\tverify-failed",
                  resultLine(next, "first", 3, "KIVO_RESULT_OK") + "\tverified",
                  resultLine(next, "remaining", 3, "KIVO_RESULT_OK") + "\tverified"}));
    // Kept as the first pass left it, for a look at what went wrong.
    EXPECT_EQ(qxtest::readFile(hit), Bytes(1000, 0x55));
    EXPECT_FALSE(qxtest::fileExists(next));
    const std::vector<std::string> shown = linesWith(r.err, "cannot be read back");
    ASSERT_EQ(shown.size(), 1u) << r.err;
    EXPECT_TRUE(contains(shown[0], hit)) << shown[0];
    EXPECT_TRUE(linesWith(r.err, next).empty()) << r.err;
}

TEST_F(Qxshred, APhaseThatFailedGetsNoVerdictItDidNotMake) {
    const std::string one = qxtest::makeFile(dir.file("one.bin"), 1000, 0x21);
    const std::string two = qxtest::makeFile(dir.file("two.bin"), 1000, 0x21);
    // The module and the read-back open one.bin five times; then all four opens of two.bin's
    // first phase fail, and nothing of it is read back.
    const ChildRun r =
        run({"--verify", "-n", "3", one, two}, {{"QX_FAULTS", faults("CreateFile:6-9:5")}});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[2], resultLine(two, "first", 3, "KIVO_RESULT_ERROR"));
    EXPECT_EQ(qxtest::readFile(two), Bytes(1000, 0x21));
}
#endif  // !_WIN32

// With --test-window the module would find either window: --verify refuses. Without it, the run
// has a window of its own that nobody else sees, and the other one receives nothing.
TEST_F(Qxshred, VerifyBesideAnotherTestWindowRefusesOnlyWhereItWouldSeeIt) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "--test-window" : "private");
        const std::string windows = dir.file("windows");
        const std::string file = qxtest::makeFile(dir.file("f"), 1000, 0x21);
        ChildRun r{};
        {
            qxtest::ScopedEnvironment scoped({{"QX_WINDOW_DIR", windows}});
            kivo_tester::TesterWindow other(kivo_tester::TesterWindow::Options{},
                                            [](const kivo_tester::PassReport&) {});
            ASSERT_TRUE(other.start());
            std::vector<std::string> args = {"-n", "3", "--verify", file};
            if (shared) args.insert(args.begin(), "--test-window");
            r = run(args, {{"QX_WINDOW_DIR", windows}});
            other.stop();
            EXPECT_EQ(other.join().passes, 0u);
        }
        if (shared) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(contains(r.err, "another test window")) << r.err;
            EXPECT_EQ(qxtest::readFile(file), Bytes(1000, 0x21));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.out, "\tremaining\t3\tKIVO_RESULT_OK\tverified")) << r.out;
            EXPECT_FALSE(qxtest::fileExists(file));
        }
    }
}

struct PassCountCase {
    const char* word;
    unsigned passes;
};

void PrintTo(const PassCountCase& c, std::ostream* os) { *os << c.word; }

class QxshredPassCount : public Qxshred, public ::testing::WithParamInterface<PassCountCase> {};

TEST_P(QxshredPassCount, IsReadAsDecimal) {
    const PassCountCase& c = GetParam();
    const std::string file = qxtest::makeFile(dir.file("f"), 1000);
    const ChildRun r = run({"--passes", c.word, "--phase", "remaining", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(r.out),
              std::vector<std::string>{resultLine(file, "remaining", c.passes, "KIVO_RESULT_OK")});
}

INSTANTIATE_TEST_SUITE_P(Counts, QxshredPassCount,
                         ::testing::Values(PassCountCase{"035", 35}, PassCountCase{"0035", 35},
                                           PassCountCase{"010", 10}, PassCountCase{"09", 9},
                                           PassCountCase{"1", 1}));

#if !defined(_WIN32)
// ---- Hostile and unlucky conditions (POSIX names, descriptors and signals)
// -----------------------

struct OperandCase {
    const char* name;
    std::string word;                 // the FILE operand, a name in the working folder
    std::string shown;                // how the result line writes it
    std::vector<std::string> decoys;  // other files there, which must stay as they are
};

void PrintTo(const OperandCase& c, std::ostream* os) { *os << c.name; }

class QxshredOperand : public Qxshred, public ::testing::WithParamInterface<OperandCase> {};

TEST_P(QxshredOperand, ShredsTheFileNamedAndNoOther) {
    const OperandCase& c = GetParam();
    const std::string folder = dir.file("work");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const auto inFolder = [&](const std::string& name) { return folder + "/" + name; };
    const std::string file = qxtest::makeFile(inFolder(c.word), 3000, 0x21);
    for (const std::string& decoy : c.decoys) qxtest::makeFile(inFolder(decoy), 3000, 0x21);

    qxtest::ChildProcess child(QXSHRED_PATH, {"-n", "3", "--phase", "first", "--", c.word},
                               errPath(), folder);
    const std::vector<std::string> lines = child.remainingLines();
    EXPECT_EQ(child.wait(), 0) << readText(errPath());
    EXPECT_EQ(lines, std::vector<std::string>{c.shown + "\tfirst\t3\tKIVO_RESULT_OK"});
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x55)) << "the file named was shredded";
    for (const std::string& decoy : c.decoys)
        EXPECT_EQ(qxtest::readFile(inFolder(decoy)), Bytes(3000, 0x21)) << decoy;
}

INSTANTIATE_TEST_SUITE_P(
    Words, QxshredOperand,
    ::testing::Values(OperandCase{"Brackets", "[notes]", "[notes]", {"notes"}},
                      OperandCase{"BracketsWithComma", "[a,b]", "[a,b]", {"a", "b", "a,b"}},
                      OperandCase{"EmptyBrackets", "[]", "[]", {}},
                      OperandCase{"Comma", "a,b", "a,b", {"a", "b"}},
                      OperandCase{"Equals", "--passes=1", "--passes=1", {}},
                      OperandCase{"LeadingDash", "-n", "-n", {}},
                      OperandCase{"TwoDashes", "--", "--", {}},
                      OperandCase{"Spaces", " two  spaces ", " two  spaces ", {"two", "spaces"}},
                      OperandCase{"LineFeed", "line\nfeed", "line\\nfeed", {"line", "feed"}},
                      OperandCase{"NotUtf8", "caf\xE9\xFF", "caf\\xE9\\xFF", {}},
                      // A backslash and a tab must not be shown alike.
                      OperandCase{"BackslashT", "a\\tb", "a\\\\tb", {"a\tb"}},
                      OperandCase{"Tab", "a\tb", "a\\tb", {"a\\tb"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qxshred, AWordLikeAnOptionBeforeTheMarkIsRefused) {
    const std::string folder = dir.file("work");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = qxtest::makeFile(folder + "/-x", 3000, 0x21);
    qxtest::ChildProcess child(QXSHRED_PATH, {"-x"}, errPath(), folder);
    EXPECT_TRUE(child.remainingLines().empty());
    EXPECT_EQ(child.wait(), 2);
    EXPECT_TRUE(contains(readText(errPath()), "unknown option '-x'")) << readText(errPath());
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
}

struct StreamCase {
    const char* name;
    Stream out;    // where standard output goes
    Stream err;    // where standard error goes
    bool logFile;  // trace lines go to ZOR_LOG_FILE rather than standard error
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class QxshredClosedStream : public Qxshred, public ::testing::WithParamInterface<StreamCase> {};

// A closed descriptor would be reused for the next file opened (the file being shredded, or the
// log), and what qxshred writes to that stream would land in it.
TEST_P(QxshredClosedStream, NothingIsWrittenIntoAFileOpenedLater) {
    const StreamCase& c = GetParam();
    const std::string file = qxtest::makeFile(dir.file("f"), 70000, 0x21);
    EnvList env;
    if (c.logFile) env.push_back({"ZOR_LOG_FILE", log});

    const ChildRun r = runWith({"--trace", "-n", "3", "--phase", "first", file}, env, c.out, c.err);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(70000, 0x55));
    if (!c.logFile) return;
    const std::vector<std::string> lines = splitLines(readText(log));
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_TRUE(contains(line, "\tTRC\t")) << line;
}

INSTANTIATE_TEST_SUITE_P(Streams, QxshredClosedStream,
                         ::testing::Values(StreamCase{"OutputClosed", Stream::closed(),
                                                      Stream::file("/dev/null"), true},
                                           StreamCase{"ErrorClosed", Stream::file("/dev/null"),
                                                      Stream::closed(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qxshred, AReaderThatGoesAwayDoesNotCutTheShreddingShort) {
    // Far more trace text than a pipe holds, so that writes fail while passes are written.
    const std::string file = qxtest::makeFile(dir.file("f"), 1 << 20, 0x21);
    qxtest::ChildOptions options;
    options.env = childEnvironment({});
    options.err = Stream::output();
    qxtest::ChildProcess child(QXSHRED_PATH, {"--trace", "-n", "35", file}, options);
    EXPECT_TRUE(child.readLine().has_value());
    child.closeOutput();  // as `| head -1` does
    EXPECT_EQ(child.wait(), 1) << "output was lost";
    EXPECT_FALSE(qxtest::fileExists(file)) << "shredded to the end and deleted";
}

TEST_F(Qxshred, AFullStandardOutputFailsTheRunButNotTheShredding) {
    const std::string file = qxtest::makeFile(dir.file("f"), 5000, 0x21);
    const ChildRun r = runWith({file}, {}, Stream::file("/dev/full"), Stream{});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qxtest::fileExists(file));
    EXPECT_TRUE(contains(r.err, "output was lost (standard output: ")) << r.err;
}

TEST_F(Qxshred, AnUnmappedDriveGetsAHint) {
    const ChildRun r = run({"d:\\secret.txt"}, {{"QX_DRIVE_D", std::nullopt}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "d:\\\\secret.txt: drive D: is not mapped here")) << r.err;
    EXPECT_TRUE(contains(r.err, "set QX_DRIVE_D to the folder")) << r.err;
}

struct SignalCase {
    const char* name;
    int signal;
    bool twice;
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class QxshredSignal : public Qxshred, public ::testing::WithParamInterface<SignalCase> {};

// The test window holds the module in the middle of the first file's passes (it waits for the
// answer to each record) while the signals arrive, so that they fall inside a shredding.
TEST_P(QxshredSignal, FinishesTheFileOrSaysWhatIsLeftPartlyOverwritten) {
    const SignalCase& c = GetParam();
    constexpr std::size_t kSize = 3 << 20;
    const std::vector<std::string> files = {qxtest::makeFile(dir.file("a"), kSize, 0x21),
                                            qxtest::makeFile(dir.file("b"), kSize, 0x21),
                                            qxtest::makeFile(dir.file("c"), kSize, 0x21)};
    const std::string windows = dir.file("windows");
    qxtest::ScopedEnvironment scoped(childEnvironment({{"QX_WINDOW_DIR", windows}}));

    // In the remaining phase of file a.
    qxtest::PassHold hold(
        [](const kivo_tester::PassRecord& record) { return record.passIndex == 5; });
    ASSERT_TRUE(hold.start());

    qxtest::ChildProcess child(
        QXSHRED_PATH, {"--test-window", "-n", "35", files[0], files[1], files[2]}, errPath());
    ASSERT_TRUE(hold.waitUntilHeld());
    child.signal(c.signal);
    EXPECT_TRUE(qxtest::waitForText(errPath(), "first; the files after it are left untouched"))
        << readText(errPath());
    if (c.twice) child.signal(c.signal);
    if (!c.twice) hold.release();
    const std::vector<std::string> lines = child.remainingLines();
    const int status = child.wait();
    hold.release();

    EXPECT_EQ(status, c.status);
    const std::string err = readText(errPath());
    if (c.twice) {
        EXPECT_EQ(lines,
                  std::vector<std::string>{resultLine(files[0], "first", 35, "KIVO_RESULT_OK")});
        // Its name was wiped before its remaining phase: it is named as it is now.
        EXPECT_TRUE(contains(err, "again: stopped at once; " + files[0] + ", now named " +
                                      dir.file("0") + ", is left partly overwritten"))
            << err;
        EXPECT_FALSE(qxtest::fileExists(files[0]));
        EXPECT_EQ(qxtest::readFile(dir.file("0")).size(), kSize);
    } else {
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_FALSE(qxtest::fileExists(files[0])) << "the file begun was finished";
        EXPECT_TRUE(contains(err, "qxshred: shredded: " + files[0] + "\n")) << err;
        for (std::size_t i = 1; i < files.size(); ++i)
            EXPECT_TRUE(contains(err, "qxshred: left untouched: " + files[i] + "\n")) << err;
    }
    for (std::size_t i = 1; i < files.size(); ++i)
        EXPECT_EQ(qxtest::readFile(files[i]), Bytes(kSize, 0x21)) << files[i];
}

INSTANTIATE_TEST_SUITE_P(Signals, QxshredSignal,
                         ::testing::Values(SignalCase{"InterruptOnce", SIGINT, false, 130},
                                           SignalCase{"TerminateOnce", SIGTERM, false, 143},
                                           SignalCase{"InterruptTwice", SIGINT, true, 130},
                                           SignalCase{"TerminateTwice", SIGTERM, true, 143}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif  // !_WIN32

}  // namespace
