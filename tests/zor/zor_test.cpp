// ulm.zor in this process: formatting, the records a sink sees, the level switch and sinks under
// several threads. What reaches the file writer is in zor_writer_test.cpp.
#include "zor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shown_text_cases.h"
#include "test_support.h"

namespace {

using qxtest::Record;
using qxtest::ZorCapture;

// make is a plain function pointer, so the lambdas in the table can't capture anything. A case
// builds its message when the loop calls make, right before the log call that takes it.
struct FormatCase {
    const char* name;
    intptr_t (*make)();
    std::string expected;
};

TEST(ZorFormat, TextIsFormattedWithTheCLibraryConventions) {
    // Static, because a lambda without captures can use a local of the test only if it has static
    // storage. noFormat is static for the same reason.
    static const std::string longText(100000, 'x');
    static const char* noFormat = nullptr;
    const FormatCase cases[] = {
        {"strings and ints", [] { return zor_trc_msg("[KIVO]%s::%s: \"%d\"", "c", "m", -7); },
         "[KIVO]c::m: \"-7\""},
        {"64-bit", [] { return zor_trc_msg("%lld", static_cast<long long>(INT64_MIN)); },
         "-9223372036854775808"},
#if defined(_WIN32)
        {"64-bit, Windows spelling",
         [] { return zor_trc_msg("%I64d", static_cast<long long>(1) << 40); }, "1099511627776"},
#endif
        {"width, precision, percent", [] { return zor_trc_msg("%5.2f%%|%-3c|", 3.14159, 'z'); },
         " 3.14%|z  |"},
        {"longer than any small buffer", [] { return zor_trc_msg("%s!", longText.c_str()); },
         longText + "!"},
        {"empty format", [] { return zor_trc_msg("%s", ""); }, ""},
        // Through a pointer, which the compiler's format check does not follow: a null on purpose.
        {"null format",
         [] {
             intptr_t (*const make)(const char*, ...) = zor_trc_msg;
             return make(noFormat);
         },
         ""},
        {"severe report", [] { return zor_sds_fatal(1, 11504, "size %d of %s", 512, "C:\\"); },
         "size 512 of C:\\"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZorCapture capture(0);
        // Messages from zor_trc_msg and zor_sds_fatal both go through zor_sds_log here, since a
        // severe report reaches the sink even with tracing off. One path thus checks the text of
        // either maker.
        zor_sds_log("f.cpp", 1, "fn", "QX", c.make());
        ASSERT_EQ(capture.records().size(), 1u);
        EXPECT_EQ(capture.records()[0].text, c.expected);
    }
}

TEST(ZorSink, RecordsCarryTheirFieldsUnescaped) {
    ZorCapture capture(3);
    // Holds a tab, a newline, a backslash and a carriage return. The sink must get them as they
    // are: escaping belongs to the formatted line, not to the record.
    const char* awkward = "a\tb\nc\\d\re";
    zor_trc_log("dir/unit.cpp", 42, "kivo_pass::passExptected", "QX", zor_trc_msg("%s", awkward));
    zor_sds_log("dir/other.cpp", 7, "kivo_pattern::fill", "QX", zor_sds_fatal(5, 11504, "x"));

    ASSERT_EQ(capture.records().size(), 2u);
    const Record& trace = capture.records()[0];
    EXPECT_EQ(trace.kind, ZOR_KIND_TRC);
    EXPECT_EQ(trace.file, "dir/unit.cpp");
    EXPECT_EQ(trace.line, 42);
    EXPECT_EQ(trace.function, "kivo_pass::passExptected");
    EXPECT_EQ(trace.component, "QX");
    // A trace message carries no severity or code, so both fields must read 0 and not keep values
    // from another record.
    EXPECT_EQ(trace.severity, 0);
    EXPECT_EQ(trace.code, 0);
    EXPECT_EQ(trace.text, awkward);

    const Record& report = capture.records()[1];
    EXPECT_EQ(report.kind, ZOR_KIND_SDS);
    EXPECT_EQ(report.file, "dir/other.cpp");
    EXPECT_EQ(report.line, 7);
    EXPECT_EQ(report.function, "kivo_pattern::fill");
    EXPECT_EQ(report.severity, 5);
    EXPECT_EQ(report.code, 11504);
    EXPECT_EQ(report.text, "x");
}

TEST(ZorSink, SevereReportsArriveWhateverTheLevel) {
    ZorCapture capture(0);
    EXPECT_EQ(trace_enabled(1), 0);
    zor_sds_log("f.cpp", 3, "fn", "QX", zor_sds_fatal(1, 11501, "failed"));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].code, 11501);
}

TEST(ZorSink, NullStringsAndAMissingMessageArriveAsEmptyStrings) {
    struct Seen {
        std::vector<zor_record> records;  // only the scalar fields are read afterwards
        bool allStringsSet = true;
    } seen;
    zor_set_sink(
        [](const zor_record* r, void* context) {
            auto* s = static_cast<Seen*>(context);
            // This copies the struct with its pointers, not the strings behind them. The strings
            // are therefore checked on the next lines, while the call is still running, and each
            // pointer is tested before it is dereferenced.
            s->records.push_back(*r);
            s->allStringsSet = s->allStringsSet && r->component && r->function && r->file &&
                               r->text && *r->component == '\0' && *r->function == '\0' &&
                               *r->file == '\0' && *r->text == '\0';
        },
        &seen);
    // The last argument, 0, stands where a made message would be. The record must still be
    // delivered, with empty strings in place of nulls.
    EXPECT_EQ(zor_trc_log(nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(zor_sds_log(nullptr, 0, nullptr, nullptr, 0), 0);
    // The sink's context points at the local seen, so the sink has to be taken out before the test
    // returns.
    zor_set_sink(nullptr, nullptr);

    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_TRUE(seen.allStringsSet);
    EXPECT_EQ(seen.records[0].kind, ZOR_KIND_TRC);
    EXPECT_EQ(seen.records[1].kind, ZOR_KIND_SDS);
    EXPECT_EQ(seen.records[1].severity, 0);
    EXPECT_EQ(seen.records[1].code, 0);
}

TEST(ZorSink, ReplacedSinkHearsNothingMore) {
    ZorCapture first(0);
    zor_sds_log("f.cpp", 1, "fn", "QX", zor_sds_fatal(1, 1, "to first"));
    {
        ZorCapture second(0);
        zor_sds_log("f.cpp", 2, "fn", "QX", zor_sds_fatal(1, 2, "to second"));
        ASSERT_EQ(second.records().size(), 1u);
        EXPECT_EQ(second.records()[0].text, "to second");
    }
    ASSERT_EQ(first.records().size(), 1u);
    EXPECT_EQ(first.records()[0].text, "to first");
}

struct LevelCase {
    int configured;
    int asked;
    bool enabled;
};

// A level is enabled when the configured level is above 0 and the asked level is not higher than
// it. With 3 configured, 0 is enabled; with 0 configured, 0 is not, and with -2 configured, -5 is
// off although it is lower.
TEST(ZorLevel, EnabledUpToTheConfiguredLevelAndOffAtZero) {
    const LevelCase cases[] = {
        {3, 3, true},
        {3, 1, true},
        {3, 4, false},
        {3, 0, true},
        {1, 2, false},
        {0, 0, false},
        {0, 1, false},
        {0, -1, false},
        {-2, -5, false},
        {INT_MAX, INT_MAX, true},
        {INT_MIN, INT_MIN, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "configured " << c.configured << ", asked " << c.asked);
        zor_set_trace_level(c.configured);
        EXPECT_EQ(trace_enabled(c.asked) != 0, c.enabled);
    }
    // The level is shared by the whole process, so it is set back to 0 for the tests that follow.
    zor_set_trace_level(0);
}

// Checks that the library never runs two sink calls at once, and records who wrote what.
struct ConcurrentSink {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    // Set once the swap to the other sink has returned; a call that finds it true came too late.
    std::atomic<bool> retired{false};
    std::atomic<int> callsAfterRetired{0};
    // Has no lock of its own: it relies on the library running one call at a time, and the test
    // reads it after the workers are joined.
    std::vector<std::pair<int, int>> seen;  // (thread, line) from the record's file line and text

    static void call(const zor_record* r, void* context) {
        auto* self = static_cast<ConcurrentSink*>(context);
        // fetch_add returns the count before the addition, so anything but 0 means another call is
        // still inside.
        if (self->inside.fetch_add(1) != 0) self->overlaps.fetch_add(1);
        if (self->retired.load()) self->callsAfterRetired.fetch_add(1);
        // The text is the worker's number and the file line its loop index: worker 3 at index 42
        // gives (3, 42).
        self->seen.emplace_back(std::stoi(r->text), r->line);
        self->calls.fetch_add(1);
        self->inside.fetch_sub(1);
    }
};

TEST(ZorSink, CallsAreSerialisedAndASwapTakesEffectAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    ConcurrentSink first;
    ConcurrentSink second;
    zor_set_sink(&ConcurrentSink::call, &first);

    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                zor_trc_log("t.cpp", i, "worker", "QX", zor_trc_msg("%d", t));
        });
    }
    while (first.calls.load() < 100) std::this_thread::yield();
    // The swap comes after at least 100 of the 4,000 calls have reached first, so that it can fall
    // while the workers are still writing.
    zor_set_sink(&ConcurrentSink::call, &second);
    // Must follow the swap: set earlier, it would count calls that first was still entitled to.
    first.retired = true;
    // Joined before the sink is removed, or late lines would miss second and the totals below
    // would fall short.
    for (std::thread& worker : workers) worker.join();
    zor_set_sink(nullptr, nullptr);

    EXPECT_EQ(first.overlaps.load(), 0);
    EXPECT_EQ(second.overlaps.load(), 0);
    EXPECT_EQ(first.callsAfterRetired.load(), 0);

    std::set<std::pair<int, int>> all(first.seen.begin(), first.seen.end());
    all.insert(second.seen.begin(), second.seen.end());
    // The sum shows that 8 x 500 records arrived, and the set below that they all differ. One line
    // lost and another delivered twice would still give 4,000 here, but 3,999 there.
    EXPECT_EQ(first.seen.size() + second.seen.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace

namespace {

// A sink that writes records itself gets the writer's own line, cut as snprintf cuts.
TEST(ZorFormatRecord, GivesTheWritersLineAndItsFullLength) {
    zor_record record{ZOR_KIND_SDS, "QX", "a::b", "dir\\f.cpp", 12, 1, 11501, "tab\there"};
    // A null buffer of size 0 asks for the length alone. It leaves out the terminating null, hence
    // the extra byte in line, which the resize drops again.
    const size_t length = zor_format_record(&record, nullptr, 0);
    std::string line(length + 1, '\0');
    ASSERT_EQ(zor_format_record(&record, &line[0], line.size()), length);
    line.resize(length);

    ASSERT_EQ(line.back(), '\n');
    // The time differs on every run, so the text is compared from the first tab on; of the time
    // itself, only the length is checked, against a sample of the same shape.
    const std::string afterTime = line.substr(line.find('\t'));
    EXPECT_EQ(afterTime, "\tSDS\tQX\ta::b\tdir\\\\f.cpp:12\t1\t11501\ttab\\there\n");
    EXPECT_EQ(line.size(), std::string("2026-12-22T16:19:44.123456Z").size() + afterTime.size());

    // Eight bytes hold seven characters and the null. The return value is still the full length,
    // which tells the caller that the line was cut.
    char small[8];
    EXPECT_EQ(zor_format_record(&record, small, sizeof small), length);
    EXPECT_EQ(std::string(small), line.substr(0, 7));
}

// Every field may carry a path the host was given, and the log is read on a terminal.
TEST(ZorFormatRecord, EscapesInEveryFieldWhatWouldDriveATerminalOrReorderTheLine) {
    for (const qxtest::ShownTextCase& c : qxtest::shownTextCases()) {
        SCOPED_TRACE(c.name);
        const char* given = c.given.c_str();
        zor_record record{ZOR_KIND_TRC, given, given, given, 7, 0, 0, given};
        std::string line(zor_format_record(&record, nullptr, 0) + 1, '\0');
        line.resize(zor_format_record(&record, &line[0], line.size()));
        const std::string afterTime = line.substr(line.find('\t'));
        EXPECT_EQ(afterTime, "\tTRC\t" + c.shown + "\t" + c.shown + "\t" + c.shown + ":7\t-\t-\t" +
                                 c.shown + "\n");
    }
}

}  // namespace
