// ulm.zor's writer, seen from outside: each case runs zor_child (a fresh process, so the level and
// the log file are read anew) and reads the lines it left in the log file or on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "child_process.h"
#include "test_support.h"

namespace {

using qxtest::TempDir;

// The string is built from the byte range, so a zero byte in the file does not cut the text short.
std::string readText(const std::string& path) {
    std::vector<unsigned char> bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Only text up to a newline counts as a line, and the newline is dropped: "a\n\nb\n" gives "a", ""
// and "b", and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // After the loop, start is just past the last newline, so it equals the size unless a tail is
    // left over. The tail is left out of the result; ADD_FAILURE fails the test without stopping
    // it, so the caller still gets the whole lines.
    if (start != text.size()) ADD_FAILURE() << "text does not end with a newline";
    return lines;
}

// Splits at raw tabs and keeps empty fields, so N tabs give N + 1 fields and even an empty line
// gives one. A tab inside a value must therefore arrive escaped, or the fields after it shift.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The order is the column order of a written line, since these values index the result of
// splitFields. kFieldCount has to stay last: it is the expected number of columns, 8.
enum Field { kTime, kKind, kComponent, kFunction, kPlace, kSeverity, kCode, kText, kFieldCount };

::testing::AssertionResult wellFormed(const std::string& line) {
    // The patterns are static so that they are compiled once, which matters to the tests that
    // check thousands of lines. regex_match needs the whole field to match, so no anchors are
    // written.
    static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
    static const std::regex number(R"(-?\d+)");
    // The greedy start lets the file part hold colons itself: in "C:/x.cpp:42" only the last colon
    // separates the line number.
    static const std::regex place(R"(.*:-?\d+)");
    std::vector<std::string> f = splitFields(line);
    // Comes before any indexing by Field, which would run past the end of a shorter line.
    if (f.size() != kFieldCount)
        return ::testing::AssertionFailure() << f.size() << " fields in: " << line;
    // A raw newline would already have split the line and a raw tab would have changed the field
    // count, so the carriage return is the one escaped control character that needs its own check.
    if (line.find('\r') != std::string::npos)
        return ::testing::AssertionFailure() << "raw carriage return in: " << line;
    if (!std::regex_match(f[kTime], time))
        return ::testing::AssertionFailure() << "bad time in: " << line;
    if (!std::regex_match(f[kPlace], place))
        return ::testing::AssertionFailure() << "bad file:line in: " << line;
    // A trace has no severity or code and must show "-" in both places; a report must have a
    // number in both, which may be negative. A mix of the two forms is refused.
    bool trace = f[kKind] == "TRC" && f[kSeverity] == "-" && f[kCode] == "-";
    bool report = f[kKind] == "SDS" && std::regex_match(f[kSeverity], number) &&
                  std::regex_match(f[kCode], number);
    if (!trace && !report)
        return ::testing::AssertionFailure() << "bad kind, severity or code in: " << line;
    return ::testing::AssertionSuccess();
}

// Returns the last field of each line, still in its escaped form. A malformed line fails the test
// but keeps its place in the result, so a comparison with the expected texts still shows where
// things went wrong.
std::vector<std::string> texts(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        EXPECT_TRUE(wellFormed(line));
        out.push_back(splitFields(line).back());
    }
    return out;
}

// Runs zor_child with its script; its standard error goes to a file of the test's directory.
class ZorWriter : public ::testing::Test {
  protected:
    // Declared before the two paths because members are initialised in declaration order and both
    // paths are made from dir.
    TempDir dir;
    // A default only: run() does not pass it on, so a script has to name it in ZOR_LOG_FILE. Tests
    // with several cases assign a new path before each run, and logLines() reads whichever path is
    // current.
    std::string log = dir.file("zor.log");
    std::string errPath = dir.file("stderr.txt");

    // The exit status (128 + N for a signal N on POSIX systems). Arguments reach zor_child as
    // they are; it reads "~" escapes in them for the characters a test line should hold.
    int run(const std::vector<std::string>& script) {
        // Tests that call run() in a loop compare errPath with the output of one run, so they
        // count on that file starting afresh each time.
        qxtest::ChildOptions options;
        options.err = qxtest::Stream::file(errPath);
        return qxtest::runChild(ZOR_CHILD_PATH, script, options).status;
    }

    std::vector<std::string> logLines() const { return splitLines(readText(log)); }
    std::vector<std::string> errLines() const {
        std::string text = readText(errPath);
#if defined(_WIN32)
        // Standard error is a text stream there: each line end comes as CR LF.
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
        return splitLines(text);
    }
};

TEST_F(ZorWriter, LineHasEightFieldsInTheirOrder) {
    // The steps take file, line, function and component, and "sds" then severity and code, before
    // the text. The written line puts the component first and joins file and line, so the expected
    // lists below are in another order than these arguments.
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "trc", "src/unit.cpp", "42",
                   "kivo_pass::passExptected", "QX", "hello world", "sds", "src/other.cpp", "7",
                   "kivo_types::enumToString", "QX", "5", "11504", "went wrong"}),
              0);
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_TRUE(wellFormed(line));

    std::vector<std::string> trace = splitFields(lines[0]);
    std::vector<std::string> expectedTrace = {
        "TRC", "QX", "kivo_pass::passExptected", "src/unit.cpp:42", "-", "-", "hello world"};
    // The time differs from run to run, so the comparison starts at the second field.
    EXPECT_EQ(std::vector<std::string>(trace.begin() + 1, trace.end()), expectedTrace);

    std::vector<std::string> report = splitFields(lines[1]);
    std::vector<std::string> expectedReport = {
        "SDS", "QX", "kivo_types::enumToString", "src/other.cpp:7", "5", "11504", "went wrong"};
    EXPECT_EQ(std::vector<std::string>(report.begin() + 1, report.end()), expectedReport);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), without the local time zone.
long long daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of a year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
    // round down instead of towards zero.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // March is month 0 and February month 11; (153 * month + 2) / 5 is the number of days before
    // that month. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080 and the
    // result is 584388 + 135080 - 719468 = 0.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

TEST_F(ZorWriter, TimeIsUtcWhateverTheLocalZone) {
    // The child's time has to fall between this reading and the one after the run, give or take 60
    // seconds. A local time would miss that by 19800 seconds.
    std::time_t before = std::time(nullptr);
    // A zone five and a half hours east of UTC: local time would be far off.
    ASSERT_EQ(run({"env", "TZ=XYZ-05:30", "env", "ZOR_LOG_FILE=" + log, "trc", "f.cpp", "1", "fn",
                   "QX", "now"}),
              0);
    std::time_t after = std::time(nullptr);
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(wellFormed(lines[0]));

    int y, mo, d, h, mi, s;
    ASSERT_EQ(std::sscanf(splitFields(lines[0])[kTime].c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d,
                          &h, &mi, &s),
              6);
    // sscanf stopped at the decimal point, so the microseconds are dropped and the sum is in whole
    // seconds, like std::time.
    long long written = daysFromCivil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + s;
    EXPECT_GE(written, static_cast<long long>(before) - 60);
    EXPECT_LE(written, static_cast<long long>(after) + 60);
}

struct EscapeCase {
    const char* name;
    const char* given;  // in zor_child's "~" notation
    const char* written;
};

TEST_F(ZorWriter, EveryFieldEscapesBackslashTabNewlineAndReturn) {
    // "backslash before t" guards against confusion with a tab: a backslash and a t come out as
    // two backslashes and a t, a tab as one backslash and a t. Were backslashes left alone, both
    // would read the same.
    const EscapeCase cases[] = {
        {"backslash", "a~bb", R"(a\\b)"},
        {"tab", "a~tb", R"(a\tb)"},
        {"newline", "a~nb", R"(a\nb)"},
        {"carriage return", "a~rb", R"(a\rb)"},
        {"backslash before t", "~bt", R"(\\t)"},
        {"all four", "~b~t~n~r~r~n", R"(\\\t\n\r\r\n)"},
        {"none", "C:/plain path", "C:/plain path"},
    };
    // One child writes the records of the whole table, so line i of the log belongs to case i.
    std::vector<std::string> script = {"env", "ZOR_LOG_FILE=" + log};
    for (const EscapeCase& c : cases) {
        // The same value goes in as file, function, component and text, so each of these fields is
        // tested for its own escaping.
        std::vector<std::string> record = {"sds",   c.given, "9", c.given,
                                           c.given, "1",     "2", c.given};
        script.insert(script.end(), record.begin(), record.end());
    }
    ASSERT_EQ(run(script), 0);

    std::vector<std::string> lines = logLines();
    // Must hold before the loop, which uses the line's index to look up the case.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(wellFormed(lines[i]));
        std::vector<std::string> f = splitFields(lines[i]);
        std::string written = cases[i].written;
        EXPECT_EQ(f[kComponent], written);
        EXPECT_EQ(f[kFunction], written);
        EXPECT_EQ(f[kPlace], written + ":9");
        EXPECT_EQ(f[kText], written);
    }
}

// One child run per case. A "levels" step leaves one line for each level that is on at that
// moment, so a script with two such steps can show whether the level changed between them.
struct LevelScript {
    const char* name;
    std::vector<std::string> steps;    // after ZOR_LOG_FILE is set
    std::vector<std::string> enabled;  // texts of the "levels" lines, in order
    const char* refused;               // the value reported on standard error; null: nothing said
};

TEST_F(ZorWriter, LevelComesFromTheEnvironmentOnceOrFromTheCall) {
    const std::vector<std::string> upTo1 = {"level -1", "level 0", "level 1"};
    const std::vector<std::string> upTo2 = {"level -1", "level 0", "level 1", "level 2"};
    const std::vector<std::string> upTo4 = {"level -1", "level 0", "level 1",
                                            "level 2",  "level 3", "level 4"};
    const std::vector<std::string> upTo5 = {"level -1", "level 0", "level 1", "level 2",
                                            "level 3",  "level 4", "level 5"};
    std::vector<std::string> twiceUpTo2 = upTo2;
    twiceUpTo2.insert(twiceUpTo2.end(), upTo2.begin(), upTo2.end());
    const std::vector<std::string> none;

    const LevelScript cases[] = {
        {"unset", {"unset", "ZOR_TRACE_LEVEL", "levels"}, none, nullptr},
        {"empty, as unset", {"env", "ZOR_TRACE_LEVEL=", "levels"}, none, nullptr},
        {"zero", {"env", "ZOR_TRACE_LEVEL=0", "levels"}, none, nullptr},
        {"one", {"env", "ZOR_TRACE_LEVEL=1", "levels"}, upTo1, nullptr},
        {"four", {"env", "ZOR_TRACE_LEVEL=4", "levels"}, upTo4, nullptr},
        {"leading zeros", {"env", "ZOR_TRACE_LEVEL=004", "levels"}, upTo4, nullptr},
        {"largest", {"env", "ZOR_TRACE_LEVEL=2147483647", "levels"}, upTo5, nullptr},
        {"not a number", {"env", "ZOR_TRACE_LEVEL=abc", "levels"}, none, "abc"},
        {"trailing junk", {"env", "ZOR_TRACE_LEVEL=3x", "levels"}, none, "3x"},
        {"negative", {"env", "ZOR_TRACE_LEVEL=-1", "levels"}, none, "-1"},
        {"minus zero", {"env", "ZOR_TRACE_LEVEL=-0", "levels"}, none, "-0"},
        {"plus sign", {"env", "ZOR_TRACE_LEVEL=+3", "levels"}, none, "+3"},
        {"leading space", {"env", "ZOR_TRACE_LEVEL= 3", "levels"}, none, " 3"},
        {"hexadecimal", {"env", "ZOR_TRACE_LEVEL=0x3", "levels"}, none, "0x3"},
        {"one beyond the largest",
         {"env", "ZOR_TRACE_LEVEL=2147483648", "levels"},
         none,
         "2147483648"},
        {"too large",
         {"env", "ZOR_TRACE_LEVEL=99999999999999999999", "levels"},
         none,
         "99999999999999999999"},
        {"line end, escaped", {"env", "ZOR_TRACE_LEVEL=3~n", "levels"}, none, "3\\n"},
        {"read once",
         {"env", "ZOR_TRACE_LEVEL=2", "levels", "env", "ZOR_TRACE_LEVEL=5", "levels"},
         twiceUpTo2,
         nullptr},
        {"said once",
         {"env", "ZOR_TRACE_LEVEL=3x", "levels", "levels", "env", "ZOR_TRACE_LEVEL=4x", "levels"},
         none,
         "3x"},
        {"call overrides environment",
         {"env", "ZOR_TRACE_LEVEL=1", "level", "4", "levels"},
         upTo4,
         nullptr},
        // The environment is never read then, so there is nothing to say about it.
        {"call before an unreadable level",
         {"env", "ZOR_TRACE_LEVEL=3x", "level", "2", "levels"},
         upTo2,
         nullptr},
        // -1 is also what the library keeps for "not read yet": a negative call must not
        // hand the level back to the environment.
        {"negative call before the environment is read",
         {"env", "ZOR_TRACE_LEVEL=3", "level", "-1", "levels"},
         none,
         nullptr},
        {"call turns off what the environment set",
         {"env", "ZOR_TRACE_LEVEL=2", "levels", "level", "0", "levels"},
         upTo2,
         nullptr},
    };
    for (const LevelScript& c : cases) {
        SCOPED_TRACE(c.name);
        log = dir.file(std::string("levels-") + std::to_string(&c - cases) + ".log");
        std::vector<std::string> script = {"env", "ZOR_LOG_FILE=" + log};
        script.insert(script.end(), c.steps.begin(), c.steps.end());
        ASSERT_EQ(run(script), 0);
        EXPECT_EQ(texts(logLines()), c.enabled);
        std::vector<std::string> said;
        if (c.refused != nullptr)
            said.push_back(std::string("ulm.zor: ZOR_TRACE_LEVEL=") + c.refused +
                           " is not a trace level (0 to 2147483647); tracing stays off");
        EXPECT_EQ(errLines(), said);
    }
}

TEST_F(ZorWriter, RecordsAreAppendedToAnExistingFile) {
    const std::string earlier = "a line from before\nanother one\n";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the child starts. Binary mode keeps the newlines as they are for the byte comparison below.
    std::ofstream(log, std::ios::binary) << earlier;

    // Two processes in turn, so the second also has to keep what the first has written.
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "trc", "f.cpp", "1", "fn", "QX", "first"}), 0);
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "sds", "f.cpp", "2", "fn", "QX", "1", "11504",
                   "second"}),
              0);

    std::string content = readText(log);
    // Fatal, because the substr below relies on the content being at least as long as the earlier
    // text.
    ASSERT_EQ(content.compare(0, earlier.size(), earlier), 0) << content;
    std::vector<std::string> added = splitLines(content.substr(earlier.size()));
    EXPECT_EQ(texts(added), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(readText(errPath), "");
}

TEST_F(ZorWriter, UnopenableFileFallsBackToStandardErrorSayingSoOnce) {
    std::vector<std::pair<const char*, std::string>> logs = {
        {"missing folder", dir.file("missing") + "/zor.log"}};
#if !defined(_WIN32)
    // Opening must not wait for a reader that never comes.
    logs.emplace_back("FIFO without a reader", dir.file("log.fifo"));
    ASSERT_EQ(mkfifo(logs.back().second.c_str(), 0600), 0);
#endif
    for (const auto& [name, unopenable] : logs) {
        SCOPED_TRACE(name);
        std::vector<std::string> script = {"env",   "ZOR_LOG_FILE=" + unopenable,
                                           "trc",   "f.cpp",
                                           "1",     "fn",
                                           "QX",    "first",
                                           "sds",   "f.cpp",
                                           "2",     "fn",
                                           "QX",    "1",
                                           "11504", "second"};
#if !defined(_WIN32)
        // Ends a child that blocks, so that the test never hangs.
        script.insert(script.begin(), {"alarm", "20"});
#endif
        ASSERT_EQ(run(script), 0);

        std::vector<std::string> lines = errLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_FALSE(wellFormed(lines[0]));
        // Named as a field is written, its backslashes doubled (a Windows path has them).
        std::string shown;
        for (char ch : unopenable) shown += ch == '\\' ? std::string(2, ch) : std::string(1, ch);
        EXPECT_NE(lines[0].find(shown), std::string::npos) << lines[0];
        EXPECT_EQ(texts({lines[1], lines[2]}), (std::vector<std::string>{"first", "second"}));
    }
    EXPECT_FALSE(qxtest::fileExists(logs[0].second));
}

#if !defined(_WIN32)
TEST_F(ZorWriter, ALogLinkIsFollowedOnlyWhenItIsTheUsersOrRoots) {
    struct Case {
        const char* name;
        unsigned owner;  // of the link
        bool followed;
    };
    std::vector<Case> cases = {{"the user's own", static_cast<unsigned>(geteuid()), true}};
    if (geteuid() == 0) cases.push_back({"another user's", 65534, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file("target.log");
        const std::string link = dir.file("link.log");
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "before\n";
        ::unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + link, "trc", "f.cpp", "1", "fn", "QX", "line"}), 0);
        const std::vector<std::string> lines = errLines();
        if (c.followed) {
            EXPECT_EQ(texts(splitLines(readText(target).substr(7))),
                      std::vector<std::string>{"line"});
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(readText(target), "before\n");
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines[0].find("a symbolic link of another user's, which is not followed"),
                      std::string::npos)
                << lines[0];
            EXPECT_EQ(texts({lines[1]}), std::vector<std::string>{"line"});
        }
    }
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
}

// Whoever owns the log reads the paths written into it.
TEST_F(ZorWriter, AnotherUsersFileIsNotAppendedToWhicheverNameLeadsToIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root to make";
    const struct {
        const char* name;
        bool throughOwnLink;  // ZOR_LOG_FILE names a link of this user's to the file
    } cases[] = {{"named", false}, {"through the user's own link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file("theirs.log");
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "before\n";
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        std::string named = target;
        if (c.throughOwnLink) {
            named = dir.file("mine.log");
            ::unlink(named.c_str());
            ASSERT_EQ(symlink(target.c_str(), named.c_str()), 0);
        }
        ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + named, "trc", "f.cpp", "1", "fn", "QX", "first",
                       "sds", "f.cpp", "2", "fn", "QX", "1", "11504", "second"}),
                  0);
        EXPECT_EQ(readText(target), "before\n");
        const std::vector<std::string> lines = errLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_FALSE(wellFormed(lines[0]));
        EXPECT_NE(lines[0].find("a file of another user's, which is not appended to"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(texts({lines[1], lines[2]}), (std::vector<std::string>{"first", "second"}));
    }
}
#endif

TEST_F(ZorWriter, NoFileNamedWritesToStandardErrorQuietly) {
    // An empty name counts as no name. In both cases the record is the only line on standard
    // error, since nothing has failed that would need a message.
    const std::vector<std::string> ways[] = {{"unset", "ZOR_LOG_FILE"}, {"env", "ZOR_LOG_FILE="}};
    for (const std::vector<std::string>& way : ways) {
        SCOPED_TRACE(way[0]);
        std::vector<std::string> script = way;
        std::vector<std::string> record = {"trc", "f.cpp", "1", "fn", "QX", "only"};
        script.insert(script.end(), record.begin(), record.end());
        ASSERT_EQ(run(script), 0);
        EXPECT_EQ(texts(errLines()), std::vector<std::string>{"only"});
    }
}

TEST_F(ZorWriter, SinkTakesRecordsUntilRemoved) {
    // The log is named from the start, so a first record that slipped past the sink would show up
    // in it beside the second.
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "sink", "trc", "f.cpp", "1", "fn", "QX",
                   "to the sink", "unsink", "trc", "f.cpp", "2", "fn", "QX", "to the file"}),
              0);
    EXPECT_EQ(texts(logLines()), std::vector<std::string>{"to the file"});
}

// zor_child's "threads" step writes "thread T line I", a tab, 300 times the letter of T, a
// newline; checks that every line came whole and each thread's in its order.
void expectWholeLinesFromThreads(const std::vector<std::string>& lines, int threads, int each) {
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * each));
    // The tab and the newline of the text arrive escaped, so the pattern looks for a backslash
    // followed by t or n and not for the characters themselves.
    static const std::regex text(R"(thread (\d+) line (\d+)\\t([a-z]+)\\n)");
    std::map<int, std::vector<int>> linesOf;
    for (const std::string& line : lines) {
        ASSERT_TRUE(wellFormed(line));
        std::string t = splitFields(line)[kText];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(t, m, text)) << t;
        int thread = std::stoi(m[1]);
        // Thread 0 writes 300 times "a" and thread 7 "h", so a piece of another thread's line
        // inside this one would show as a wrong letter or a wrong length.
        EXPECT_EQ(m[3].str(), std::string(300, static_cast<char>('a' + thread % 26)));
        linesOf[thread].push_back(std::stoi(m[2]));
    }
    // Lines of different threads may interleave in any order. Within one thread the numbers must
    // run 0, 1, 2 and so on, which rules out lost, doubled and swapped lines.
    ASSERT_EQ(linesOf.size(), static_cast<size_t>(threads));
    for (const auto& [thread, seen] : linesOf) {
        SCOPED_TRACE(thread);
        ASSERT_EQ(seen.size(), static_cast<size_t>(each));
        for (int i = 0; i < each; ++i) EXPECT_EQ(seen[i], i);
    }
}

TEST_F(ZorWriter, LinesFromManyThreadsStayWhole) {
    // 8 threads with 500 lines each make 4000 lines of more than 300 characters, over 1.2 MB in
    // the log.
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    for (const char* flush : {"", "line"}) {
        SCOPED_TRACE(std::string("ZOR_LOG_FLUSH=") + flush);
        log = dir.file(std::string("threads-") + flush + ".log");
        ASSERT_EQ(run({"env", "ZOR_LOG_FLUSH=" + std::string(flush), "env", "ZOR_LOG_FILE=" + log,
                       "threads", std::to_string(kThreads), std::to_string(kLines)}),
                  0);
        expectWholeLinesFromThreads(logLines(), kThreads, kLines);
    }
}

struct FlushCase {
    const char* name;
    std::vector<std::string> steps;   // after ZOR_LOG_FILE is set; "die" ends like SIGKILL
    std::vector<std::string> logged;  // texts in the log afterwards, in order
};

// File, line and function are fixed, because the tests that use these helpers compare only the
// texts.
std::vector<std::string> trc(const std::string& text) {
    return {"trc", "f.cpp", "1", "fn", "QX", text};
}
std::vector<std::string> sds(const std::string& text) {
    return {"sds", "f.cpp", "2", "fn", "QX", "1", "11501", text};
}
// Flattens the parts into one argument list in the order given, as zor_child takes its steps one
// after another.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(ZorWriter, TraceLinesWaitForAFlushPointAndSevereReportsNever) {
    // Ends the child without the flush of a normal exit, so the log shows only what had been
    // written out by then.
    const std::vector<std::string> die = {"die"};
    // A trace line stays in the buffer until something flushes it; a severe report flushes at once
    // and takes the older lines along. In the "sinkwrite" case "a" waits, "b" pushes both out, and
    // "c" comes after the last flush and is lost with the process. In the "sleep" case "a" is 150
    // ms old when "b" arrives, so both are written.
    const FlushCase cases[] = {
        {"a trace line waits in the buffer", join({trc("a"), die}), {}},
        {"line mode writes each line at once",
         join({{"env", "ZOR_LOG_FLUSH=line"}, trc("a"), trc("b"), die}),
         {"a", "b"}},
        {"a severe report goes out at once with every line before it",
         join({trc("a"), trc("b"), sds("c"), die}),
         {"a", "b", "c"}},
        {"order kept across a report",
         join({trc("a"), sds("b"), trc("c"), {"flush"}, die}),
         {"a", "b", "c"}},
        {"a line older than 100 ms goes out with the next",
         join({trc("a"), {"sleep", "150"}, trc("b"), die}),
         {"a", "b"}},
        {"a sink's records handed to the writer wait likewise",
         join({{"sinkwrite"}, trc("a"), sds("b"), trc("c"), die}),
         {"a", "b"}},
        {"zor_flush", join({trc("a"), {"flush"}, die}), {"a"}},
        {"zor_set_trace_level", join({trc("a"), {"level", "0"}, die}), {"a"}},
        {"zor_set_sink", join({trc("a"), {"sink"}, die}), {"a"}},
        {"process exit", join({trc("a"), trc("b")}), {"a", "b"}},
        {"a line after the exit flush is written at once",
         join({{"atexit", "late"}, trc("a")}),
         {"a", "late"}},
#if !defined(_WIN32)
        {"a fork writes the buffer first and the child never writes it again",
         join({trc("a"), {"fork", "from child"}, trc("b"), {"flush"}, die}),
         {"a", "from child", "b"}},
#endif
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.name);
        log = dir.file(std::string("flush-") + std::to_string(&c - cases) + ".log");
        std::vector<std::string> script = {"env", "ZOR_LOG_FILE=" + log};
        script.insert(script.end(), c.steps.begin(), c.steps.end());
        // The status is not checked, because some scripts end by "die" and others by a normal
        // exit.
        run(script);  // ends by a kill when it dies
        // When nothing was flushed there may be no log file, which counts as no lines.
        std::vector<std::string> lines =
            qxtest::fileExists(log) ? logLines() : std::vector<std::string>{};
        EXPECT_EQ(texts(lines), c.logged);
        EXPECT_EQ(readText(errPath), "");
    }
}

TEST_F(ZorWriter, EverythingIsInTheFileWhenShredFileReturns) {
    const std::string target = dir.file("target.bin");
    std::ofstream(target, std::ios::binary) << std::string(100000, 'x');
    // "level" turns tracing on, and "die" follows straight after the shredding, so no flush at
    // exit can bring out lines that were still waiting. The status is nonzero because of "die".
    ASSERT_NE(run({"env", "ZOR_LOG_FILE=" + log, "level", "3", "shred", target, "die"}), 0);

    std::vector<std::string> lines = logLines();
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(wellFormed(lines.back()));
    const std::vector<std::string> last = splitFields(lines.back());
    // The closing trace line of the call is the last to be written, so finding it at the end shows
    // that nothing stayed in the buffer.
    EXPECT_EQ(last[kText], "[KIVO]kivo_main::shredFile: end");
    // Named relative to the source tree, whichever machine built it.
    EXPECT_EQ(last[kPlace].rfind("qx/core/src/kivo_main.cpp:", 0), 0u) << last[kPlace];
}

#if !defined(_WIN32)
TEST_F(ZorWriter, SevereReportIsOnDiskWhenTheCallReturns) {
    const std::string copy = dir.file("copy.log");
    // The log is copied while the child still runs: "b" has taken "a" out with it, but "c" is
    // still waiting and must not be in the copy.
    ASSERT_NE(run(join({{"env", "ZOR_LOG_FILE=" + log},
                        trc("a"),
                        sds("b"),
                        trc("c"),
                        {"snapshot", copy, "die"}})),
              0);
    EXPECT_EQ(texts(splitLines(readText(copy))), (std::vector<std::string>{"a", "b"}));
}

#if !defined(_WIN32)
TEST_F(ZorWriter, LinesThatCannotBeWrittenAreCountedForTheHost) {
    // Starts the child itself because the answer is on its standard output, which run() does not
    // return.
    const auto lost = [&](const std::string& logFile) {
        qxtest::ChildOptions options;
        options.err = qxtest::Stream::file(errPath);
        return qxtest::runChild(
                   ZOR_CHILD_PATH,
                   join(
                       {{"env", "ZOR_LOG_FILE=" + logFile}, trc("a"), sds("b"), {"flush", "lost"}}),
                   options)
            .out;
    };
    // Writes to /dev/full fail with ENOSPC, so both records are lost; the "lost" step prints their
    // number and the error code. With a normal file both numbers are 0.
    EXPECT_EQ(lost("/dev/full"), "lost 2 " + std::to_string(ENOSPC) + "\n");
    EXPECT_EQ(lost(log), "lost 0 0\n");
    EXPECT_EQ(logLines().size(), 2u);
}
#endif

TEST_F(ZorWriter, FifoWithASlowReaderGetsEveryLine) {
    const std::string fifo = dir.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, so that the child finds a reader and no end of file comes
    // before the child has written; read only once the child has filled the pipe many times.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 2000 lines of more than 300 characters are over 600000 bytes, far more than a pipe usually
    // holds, so the writer has to wait for the reader again and again.
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    // A plain int is enough, since it is read only after join(); done is atomic because the loop
    // below reads it while the other thread may be setting it.
    int status = -1;
    std::atomic<bool> done{false};
    // run() returns only when the child has ended, and the child cannot end until the pipe is
    // drained, so the two need separate threads.
    std::thread child([&] {
        status = run({"env", "ZOR_LOG_FILE=" + fifo, "threads", std::to_string(kThreads),
                      std::to_string(kLines)});
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string received;
    // A round without data does not end the loop by itself, as a slow child may still write. It
    // ends when such a round finds the child finished.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        char buffer[65536];
        // Read only after poll reports something; a failed read gives -1 and is treated like a
        // round without data.
        const ssize_t n = ready > 0 ? read(fd, buffer, sizeof buffer) : 0;
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        } else if (done) {
            break;
        }
    }
    child.join();
    close(fd);
    EXPECT_EQ(status, 0);
    expectWholeLinesFromThreads(splitLines(received), kThreads, kLines);
    EXPECT_EQ(readText(errPath), "");
}
#endif

}  // namespace
