// ulm.zor's writer, seen from outside: each case runs zor_child (a fresh process, so the level and
// the log file are read anew) and reads the lines it left in the log file or on standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qxtest::TempDir;

std::string readText(const std::string& path) {
    std::vector<unsigned char> bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size()) ADD_FAILURE() << "text does not end with a newline";
    return lines;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

enum Field { kTime, kKind, kComponent, kFunction, kPlace, kSeverity, kCode, kText, kFieldCount };

::testing::AssertionResult wellFormed(const std::string& line) {
    static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
    static const std::regex number(R"(-?\d+)");
    static const std::regex place(R"(.*:-?\d+)");
    std::vector<std::string> f = splitFields(line);
    if (f.size() != kFieldCount)
        return ::testing::AssertionFailure() << f.size() << " fields in: " << line;
    if (line.find('\r') != std::string::npos)
        return ::testing::AssertionFailure() << "raw carriage return in: " << line;
    if (!std::regex_match(f[kTime], time))
        return ::testing::AssertionFailure() << "bad time in: " << line;
    if (!std::regex_match(f[kPlace], place))
        return ::testing::AssertionFailure() << "bad file:line in: " << line;
    bool trace = f[kKind] == "TRC" && f[kSeverity] == "-" && f[kCode] == "-";
    bool report = f[kKind] == "SDS" && std::regex_match(f[kSeverity], number) &&
                  std::regex_match(f[kCode], number);
    if (!trace && !report)
        return ::testing::AssertionFailure() << "bad kind, severity or code in: " << line;
    return ::testing::AssertionSuccess();
}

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
    TempDir dir;
    std::string log = dir.file("zor.log");
    std::string errPath = dir.file("stderr.txt");

    int run(const std::vector<std::string>& script) {
        std::string command = quote(ZOR_CHILD_PATH);
        for (const std::string& arg : script) command += " " + quote(arg);
        command += " 2>" + quote(errPath);
#if defined(_WIN32)
        // cmd.exe strips one pair of quotes around a command line that starts with a quote.
        command = "\"" + command + "\"";
#endif
        return std::system(command.c_str());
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

  private:
    static std::string quote(const std::string& arg) {
        // Shell metacharacters reach zor_child as "~" escapes; see there. cmd.exe gives a
        // backslash no meaning, and Windows paths are made of them.
#if defined(_WIN32)
        EXPECT_EQ(arg.find_first_of("\"%!"), std::string::npos) << arg;
#else
        EXPECT_EQ(arg.find_first_of("\"$`\\%!"), std::string::npos) << arg;
#endif
        return "\"" + arg + "\"";
    }
};

TEST_F(ZorWriter, LineHasEightFieldsInTheirOrder) {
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
    EXPECT_EQ(std::vector<std::string>(trace.begin() + 1, trace.end()), expectedTrace);

    std::vector<std::string> report = splitFields(lines[1]);
    std::vector<std::string> expectedReport = {
        "SDS", "QX", "kivo_types::enumToString", "src/other.cpp:7", "5", "11504", "went wrong"};
    EXPECT_EQ(std::vector<std::string>(report.begin() + 1, report.end()), expectedReport);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), without the local time zone.
long long daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

TEST_F(ZorWriter, TimeIsUtcWhateverTheLocalZone) {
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
    long long written = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    EXPECT_GE(written, static_cast<long long>(before) - 60);
    EXPECT_LE(written, static_cast<long long>(after) + 60);
}

struct EscapeCase {
    const char* name;
    const char* given;  // in zor_child's "~" notation
    const char* written;
};

TEST_F(ZorWriter, EveryFieldEscapesBackslashTabNewlineAndReturn) {
    const EscapeCase cases[] = {
        {"backslash", "a~bb", R"(a\\b)"},
        {"tab", "a~tb", R"(a\tb)"},
        {"newline", "a~nb", R"(a\nb)"},
        {"carriage return", "a~rb", R"(a\rb)"},
        {"backslash before t", "~bt", R"(\\t)"},
        {"all four", "~b~t~n~r~r~n", R"(\\\t\n\r\r\n)"},
        {"none", "C:/plain path", "C:/plain path"},
    };
    std::vector<std::string> script = {"env", "ZOR_LOG_FILE=" + log};
    for (const EscapeCase& c : cases) {
        std::vector<std::string> record = {"sds",   c.given, "9", c.given,
                                           c.given, "1",     "2", c.given};
        script.insert(script.end(), record.begin(), record.end());
    }
    ASSERT_EQ(run(script), 0);

    std::vector<std::string> lines = logLines();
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

struct LevelScript {
    const char* name;
    std::vector<std::string> steps;    // after ZOR_LOG_FILE is set
    std::vector<std::string> enabled;  // texts of the "levels" lines, in order
};

TEST_F(ZorWriter, LevelComesFromTheEnvironmentOnceOrFromTheCall) {
    const std::vector<std::string> upTo1 = {"level -1", "level 0", "level 1"};
    const std::vector<std::string> upTo2 = {"level -1", "level 0", "level 1", "level 2"};
    const std::vector<std::string> upTo4 = {"level -1", "level 0", "level 1",
                                            "level 2",  "level 3", "level 4"};
    std::vector<std::string> twiceUpTo2 = upTo2;
    twiceUpTo2.insert(twiceUpTo2.end(), upTo2.begin(), upTo2.end());

    const LevelScript cases[] = {
        {"unset", {"unset", "ZOR_TRACE_LEVEL", "levels"}, {}},
        {"empty", {"env", "ZOR_TRACE_LEVEL=", "levels"}, {}},
        {"zero", {"env", "ZOR_TRACE_LEVEL=0", "levels"}, {}},
        {"one", {"env", "ZOR_TRACE_LEVEL=1", "levels"}, upTo1},
        {"four", {"env", "ZOR_TRACE_LEVEL=4", "levels"}, upTo4},
        {"not a number", {"env", "ZOR_TRACE_LEVEL=abc", "levels"}, {}},
        {"trailing junk", {"env", "ZOR_TRACE_LEVEL=2x", "levels"}, {}},
        {"negative", {"env", "ZOR_TRACE_LEVEL=-3", "levels"}, {}},
        {"too large", {"env", "ZOR_TRACE_LEVEL=99999999999999999999", "levels"}, {}},
        {"read once",
         {"env", "ZOR_TRACE_LEVEL=2", "levels", "env", "ZOR_TRACE_LEVEL=5", "levels"},
         twiceUpTo2},
        {"call overrides environment", {"env", "ZOR_TRACE_LEVEL=1", "level", "4", "levels"}, upTo4},
        {"call turns off what the environment set",
         {"env", "ZOR_TRACE_LEVEL=2", "levels", "level", "0", "levels"},
         upTo2},
    };
    for (const LevelScript& c : cases) {
        SCOPED_TRACE(c.name);
        log = dir.file(std::string("levels-") + std::to_string(&c - cases) + ".log");
        std::vector<std::string> script = {"env", "ZOR_LOG_FILE=" + log};
        script.insert(script.end(), c.steps.begin(), c.steps.end());
        ASSERT_EQ(run(script), 0);
        EXPECT_EQ(texts(logLines()), c.enabled);
    }
}

TEST_F(ZorWriter, RecordsAreAppendedToAnExistingFile) {
    const std::string earlier = "a line from before\nanother one\n";
    std::ofstream(log, std::ios::binary) << earlier;

    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "trc", "f.cpp", "1", "fn", "QX", "first"}), 0);
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "sds", "f.cpp", "2", "fn", "QX", "1", "11504",
                   "second"}),
              0);

    std::string content = readText(log);
    ASSERT_EQ(content.compare(0, earlier.size(), earlier), 0) << content;
    std::vector<std::string> added = splitLines(content.substr(earlier.size()));
    EXPECT_EQ(texts(added), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(readText(errPath), "");
}

TEST_F(ZorWriter, UnopenableFileFallsBackToStandardErrorSayingSoOnce) {
    std::string unreachable = dir.file("missing") + "/zor.log";
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + unreachable, "trc", "f.cpp", "1", "fn", "QX", "first",
                   "sds", "f.cpp", "2", "fn", "QX", "1", "11504", "second"}),
              0);

    std::vector<std::string> lines = errLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(wellFormed(lines[0]));
    EXPECT_NE(lines[0].find(unreachable), std::string::npos) << lines[0];
    EXPECT_EQ(texts({lines[1], lines[2]}), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(qxtest::fileExists(unreachable));
}

TEST_F(ZorWriter, NoFileNamedWritesToStandardErrorQuietly) {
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
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "sink", "trc", "f.cpp", "1", "fn", "QX",
                   "to the sink", "unsink", "trc", "f.cpp", "2", "fn", "QX", "to the file"}),
              0);
    EXPECT_EQ(texts(logLines()), std::vector<std::string>{"to the file"});
}

TEST_F(ZorWriter, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    ASSERT_EQ(run({"env", "ZOR_LOG_FILE=" + log, "threads", std::to_string(kThreads),
                   std::to_string(kLines)}),
              0);

    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // zor_child writes "thread T line I", a tab, 300 times the letter of T, a newline.
    static const std::regex text(R"(thread (\d+) line (\d+)\\t([a-z]+)\\n)");
    std::map<int, std::vector<int>> linesOf;
    for (const std::string& line : lines) {
        ASSERT_TRUE(wellFormed(line));
        std::string t = splitFields(line)[kText];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(t, m, text)) << t;
        int thread = std::stoi(m[1]);
        EXPECT_EQ(m[3].str(), std::string(300, static_cast<char>('a' + thread % 26)));
        linesOf[thread].push_back(std::stoi(m[2]));
    }
    ASSERT_EQ(linesOf.size(), static_cast<size_t>(kThreads));
    for (const auto& [thread, seen] : linesOf) {
        SCOPED_TRACE(thread);
        // One thread's lines keep their order.
        ASSERT_EQ(seen.size(), static_cast<size_t>(kLines));
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[i], i);
    }
}

}  // namespace
