// The autotest channel against a real test window in this process: the record of every written
// pass as the window receives it, the file read back while the module waits for the reply, a
// window that goes away, a start made twice, and a window folder that others could reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kivo_file_fixture.h"
#include "kivo_implement.h"
#include "kivo_main.h"
#include "kivo_pattern.h"
#include "kivo_windowsaccess.h"
#include "recording_window.h"
#include "test_support.h"
#include "tester_window.h"

namespace kivo_tester {
// Lets a failed expectation name the state instead of dumping its bytes.
void PrintTo(Verification::State state, std::ostream* os) {
    switch (state) {
        case Verification::State::NotRequested:
            *os << "NotRequested";
            return;
        case Verification::State::Match:
            *os << "Match";
            return;
        case Verification::State::Mismatch:
            *os << "Mismatch";
            return;
        case Verification::State::Unreadable:
            *os << "Unreadable";
            return;
        case Verification::State::Unverifiable:
            *os << "Unverifiable";
            return;
    }
    *os << "State(" << static_cast<int>(state) << ")";
}
}  // namespace kivo_tester

namespace {

namespace fs = std::filesystem;
using kivo_tester::PassRecord;
using kivo_tester::PassReport;
using kivo_tester::TesterWindow;
using kivo_tester::Verification;
using qxtest::Record;
using qxtest::ZorCapture;
using State = Verification::State;

constexpr size_t kLine = 65536;
constexpr unsigned char kFill = 0x5A;  // what a file holds before it is shredded
constexpr const char* kTitle = "kivo_tester";

const uint8_t* line(unsigned k) { return kivo_pattern::lines + static_cast<size_t>(k) * kLine; }

// Positions that the plan performs for the pass counts these tests use.
std::vector<unsigned> planRow(unsigned count) {
    switch (count) {
        case 1:
            return {0};
        case 3:
            return {4, 5, 34};
        case 35: {
            std::vector<unsigned> all;
            for (unsigned i = 0; i <= 34; ++i) all.push_back(i);
            return all;
        }
        default:
            ADD_FAILURE() << "no row for " << count;
            return {};
    }
}

// The positions that one phase writes, in the order they are written.
std::vector<unsigned> phaseRow(unsigned count, QXPassIndex phase) {
    std::vector<unsigned> row = planRow(count);
    if (row.empty()) return row;
    if (phase == QXPASS_FIRST) return {row.front()};
    return std::vector<unsigned>(row.begin() + 1, row.end());
}

std::vector<unsigned> passIndexes(const std::vector<PassReport>& reports) {
    std::vector<unsigned> indexes;
    indexes.reserve(reports.size());
    for (const PassReport& r : reports) indexes.push_back(r.record.passIndex);
    return indexes;
}

bool holdsLine(const PassRecord& record, unsigned k) {
    return record.patternLine.size() == kLine &&
           std::memcmp(record.patternLine.data(), line(k), kLine) == 0;
}

// Index of the first byte that is not byte (offset mod 65,536) of line k, -1 when none; a file
// of another size counts as a mismatch at its size.
long contentMismatch(const std::string& path, uint64_t size, unsigned k) {
    const std::vector<unsigned char> content = qxtest::readFile(path);
    if (content.size() != size) return static_cast<long>(content.size());
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i] != line(k)[i % kLine]) return static_cast<long>(i);
    return -1;
}

// The test window as QA runs it, on a thread of its own, keeping every report it makes.
class TestWindow {
  public:
    explicit TestWindow(bool verify)
        : m_window(optionsFor(verify), [this](const PassReport& report) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_reports.push_back(report);
          }) {}

    bool start() { return m_window.start(); }
    // Destroys the window and waits for its thread.
    void close() {
        if (m_closed) return;
        m_window.stop();
        m_summary = m_window.join();
        m_closed = true;
    }
    const TesterWindow::Summary& summary() const { return m_summary; }

    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }
    // Reports from the `from`-th on.
    std::vector<PassReport> since(size_t from) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (from >= m_reports.size()) return {};
        return std::vector<PassReport>(m_reports.begin() + static_cast<long>(from),
                                       m_reports.end());
    }

  private:
    static TesterWindow::Options optionsFor(bool verify) {
        TesterWindow::Options options;
        options.verify = verify;
        return options;
    }

    // Declared before the window, whose thread writes into them until it is joined.
    std::mutex m_mutex;
    std::vector<PassReport> m_reports;
    TesterWindow m_window;
    TesterWindow::Summary m_summary;
    bool m_closed = false;
};

// Inverts one byte of a file through a handle of its own, as another program would.
void corruptByte(const std::string& path, uint64_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    file.get(byte);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(byte ^ 0xFF));
    file.flush();
    EXPECT_TRUE(file.good()) << "cannot change byte " << offset << " of " << path;
}

// A file at the end of nested folders, `length` bytes of path in all, every name within
// NAME_MAX.
std::string deepPath(const std::string& base, size_t length) {
    std::string path = base;
    while (length - path.size() > 256) path += "/" + std::string(200, 'd');
    path += "/" + std::string(length - path.size() - 1, 'f');
    fs::create_directories(fs::path(path).parent_path());
    return path;
}

struct ExpectedReport {
    std::string function;
    std::string text;
};

const ExpectedReport kWrongCondition{
    "kivo_implement::checkAutoTestActivation",
    "[KIVO]kivo_implement::checkAutoTestActivation: \"Wrong \"\"testing requested\"\" condition "
    "at initialisation.\""};
const ExpectedReport kHandleNotNull{
    "kivo_WindowsAccess::call_FindWindow",
    "[KIVO]kivo_WindowsAccess::call_FindWindow: \"NULL test window handle exptected at "
    "initialisation.\""};
const ExpectedReport kNotRequested{
    "kivo_implement::testFileOnePass",
    "[KIVO]kivo_implement::testFileOnePass: \"Precondition: autotest_requested condition should "
    "be true.\""};

void expectReports(const ZorCapture& capture, const std::vector<ExpectedReport>& expected) {
    const std::vector<Record> reports = capture.reports();
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "report " << i);
        EXPECT_EQ(reports[i].function, expected[i].function);
        EXPECT_EQ(reports[i].text, expected[i].text);
        EXPECT_EQ(reports[i].component, "QX");
        EXPECT_EQ(reports[i].severity, 1);
        EXPECT_EQ(reports[i].code, 11504);
    }
}

size_t countTraces(const ZorCapture& capture, const std::string& text) {
    const std::vector<std::string> lines = capture.traceTexts();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

const std::string kSendTried =
    "[KIVO]kivo_implement::testFileOnePass: \"Result (KIVO_RESULT_OK).\"";

// Every test gets a private window folder of its own, so that no kivo_tester of the user can
// receive its records, and starts with autotest mode as the module is at load.
class KivoAutotest : public qxtest::KivoFileTest {
  protected:
    void SetUp() override {
        // This thread's message queue lives as long as the thread: make it before counting.
        KillTimer(nullptr, 0);
        qxtest::KivoFileTest::SetUp();
        const char* saved = getenv("QX_WINDOW_DIR");
        if (saved) m_savedWindowDir = saved;
        m_windowDir = m_dir.file("windows");
        ASSERT_EQ(mkdir(m_windowDir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(m_windowDir.c_str(), 0700), 0);  // whatever the umask
        setenv("QX_WINDOW_DIR", m_windowDir.c_str(), 1);
        resetAutotest();
        kivo_pattern::seedRandom();
        kivo_pattern::fillLines();
    }

    void TearDown() override {
        resetAutotest();
        if (m_savedWindowDir)
            setenv("QX_WINDOW_DIR", m_savedWindowDir->c_str(), 1);
        else
            unsetenv("QX_WINDOW_DIR");
        qxtest::KivoFileTest::TearDown();
    }

    static void resetAutotest() {
        kivo_implement::autotest_requested = false;
        kivo_WindowsAccess::m_testWindowHandle = nullptr;
    }

    // A second name for the file, so that its content can be read after the module deleted it.
    std::string keepContent(const std::string& path) {
        std::string link = m_dir.file("kept-" + std::to_string(m_links++));
        fs::create_hard_link(path, link);
        return link;
    }

    std::string m_windowDir;
    std::optional<std::string> m_savedWindowDir;
    int m_links = 0;
};

// ---- one record per written pass --------------------------------------------------------------

TEST_F(KivoAutotest, EachWrittenPassSendsItsRecordAndTheFileReadsBackRight) {
    TestWindow window(true);
    ASSERT_TRUE(window.start());
    kivo_main host;
    ZorCapture capture(0);
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);

    size_t expectedPasses = 0;
    for (unsigned count : {1u, 3u, 35u}) {
        // Empty, shorter than a line, and the line laid over the file twice with a cut end.
        for (uint64_t size : {uint64_t{0}, uint64_t{1000}, uint64_t{100000}}) {
            const std::string path = qxtest::makeFile(
                m_dir.file("victim-" + std::to_string(count) + "-" + std::to_string(size)), size,
                kFill);
            for (QXPassIndex phase : {QXPASS_FIRST, QXPASS_REMAINING}) {
                SCOPED_TRACE(testing::Message()
                             << count << " passes, " << size << " bytes, phase " << phase);
                const size_t before = window.count();
                EXPECT_EQ(host.shredFile(path.c_str(), count, phase), KIVO_RESULT_OK);
                const std::vector<PassReport> got = window.since(before);
                const std::vector<unsigned> expected = phaseRow(count, phase);
                expectedPasses += expected.size();
                EXPECT_EQ(passIndexes(got), expected);
                for (const PassReport& r : got) {
                    SCOPED_TRACE(testing::Message() << "pass " << r.record.passIndex);
                    EXPECT_EQ(r.record.path, path);
                    EXPECT_TRUE(r.record.pathTerminated);
                    EXPECT_EQ(r.record.passCount, count);
                    EXPECT_EQ(r.record.fileSize, size);
                    EXPECT_TRUE(holdsLine(r.record, r.record.passIndex))
                        << "the whole line the pass wrote";
                    EXPECT_EQ(r.verification.state, State::Match)
                        << r.verification.mismatchOffset.value_or(0) << " " << r.verification.error;
                }
                EXPECT_EQ(qxtest::fileExists(path), phase == QXPASS_FIRST);
            }
        }
    }
    EXPECT_TRUE(capture.reports().empty());
    window.close();
    EXPECT_EQ(window.summary().passes, expectedPasses);
    EXPECT_EQ(window.summary().matched, expectedPasses);
    EXPECT_EQ(window.summary().rejected, 0u);
}

// A host thread with a small stack (64 KiB, less than one record) shreds in autotest mode: the
// record is not on its stack, and every pass still arrives.
TEST_F(KivoAutotest, AThreadWithASmallStackSendsEveryRecord) {
    TestWindow window(false);
    ASSERT_TRUE(window.start());
    kivo_main host;
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    const std::string path = qxtest::makeFile(m_dir.file("victim"), 1000, kFill);
    struct Call {
        kivo_main* host;
        const std::string* path;
        kivo_result results[2];
    } call{&host, &path, {KIVO_RESULT_RESERVED, KIVO_RESULT_RESERVED}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t{64} * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* c = static_cast<Call*>(argument);
                      c->results[0] = c->host->shredFile(c->path->c_str(), 3, QXPASS_FIRST);
                      c->results[1] = c->host->shredFile(c->path->c_str(), 3, QXPASS_REMAINING);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(call.results[0], KIVO_RESULT_OK);
    EXPECT_EQ(call.results[1], KIVO_RESULT_OK);
    EXPECT_EQ(passIndexes(window.since(0)), planRow(3));
    EXPECT_FALSE(qxtest::fileExists(path));
}

TEST_F(KivoAutotest, APassThatFailsToWriteOrRewindSendsNoRecord) {
    const struct {
        const char* plan;
        unsigned count;
        QXPassIndex phase;
        std::vector<unsigned> sent;  // one block per pass: WriteFile call N is pass N's
    } cases[] = {
        {"WriteFile:1:112", 35, QXPASS_FIRST, {}},
        {"WriteFile:1:0:10", 35, QXPASS_FIRST, {}},  // a short write
        {"SetFilePointer:1:5", 35, QXPASS_FIRST, {}},
        {"WriteFile:2:112", 3, QXPASS_REMAINING, {5}},
        {"SetFilePointer:2:5", 3, QXPASS_REMAINING, {5}},
    };
    TestWindow window(true);
    ASSERT_TRUE(window.start());
    kivo_main host;
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.plan << ", " << c.count << " passes, phase " << c.phase);
        const std::string path = qxtest::makeFile(m_dir.file("victim"), 1000, kFill);
        setFaults(c.plan);
        ZorCapture capture(0);
        const size_t before = window.count();
        EXPECT_EQ(host.shredFile(path.c_str(), c.count, c.phase), KIVO_RESULT_ERROR);
        const std::vector<PassReport> got = window.since(before);
        EXPECT_EQ(passIndexes(got), c.sent);
        for (const PassReport& r : got)
            EXPECT_EQ(r.verification.state, State::Match) << "a pass before the failure";
        ASSERT_EQ(capture.reports().size(), 1u) << "only the failed call's own report";
        EXPECT_NE(capture.reports()[0].code, 11504);
        EXPECT_TRUE(qxtest::fileExists(path));
        fs::remove(path);
    }
}

TEST_F(KivoAutotest, AWindowClosedAfterStartChangesNoPassOrResult) {
    TestWindow window(true);
    ASSERT_TRUE(window.start());
    kivo_main host;
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    window.close();
    ASSERT_EQ(FindWindowA(nullptr, kTitle), nullptr);

    const uint64_t size = 100000;
    for (unsigned count : {1u, 3u, 35u}) {
        SCOPED_TRACE(testing::Message() << count << " passes");
        const std::string path = qxtest::makeFile(m_dir.file("victim"), size, kFill);
        const std::string kept = keepContent(path);
        ZorCapture capture(3);
        EXPECT_EQ(host.shredFile(path.c_str(), count, QXPASS_FIRST), KIVO_RESULT_OK);
        EXPECT_EQ(contentMismatch(kept, size, planRow(count).front()), -1);
        EXPECT_EQ(host.shredFile(path.c_str(), count, QXPASS_REMAINING), KIVO_RESULT_OK);
        EXPECT_FALSE(qxtest::fileExists(path));
        EXPECT_EQ(contentMismatch(kept, size, planRow(count).back()), -1);
        EXPECT_EQ(countTraces(capture, kSendTried), count) << "every pass still tries its send";
        EXPECT_TRUE(capture.reports().empty());
        fs::remove(kept);
    }
    EXPECT_TRUE(kivo_implement::autotest_requested) << "only a start decides the mode";
    EXPECT_EQ(window.summary().passes, 0u);
    EXPECT_EQ(window.summary().rejected, 0u);
}

// ---- paths that do not fit the record ---------------------------------------------------------

TEST_F(KivoAutotest, APathTooLongForTheRecordIsCutWithItsZero) {
    TestWindow window(false);  // a cut path names no file to read back
    ASSERT_TRUE(window.start());
    kivo_main host;
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    for (size_t length : {size_t{1023}, size_t{1024}, size_t{1500}}) {
        SCOPED_TRACE(testing::Message() << length << " bytes of path");
        const std::string path = qxtest::makeFile(
            deepPath(m_dir.file("deep" + std::to_string(length)), length), 1000, kFill);
        ASSERT_EQ(path.size(), length);
        ASSERT_TRUE(qxtest::fileExists(path));
        ZorCapture capture(0);
        for (QXPassIndex phase : {QXPASS_FIRST, QXPASS_REMAINING}) {
            const size_t before = window.count();
            EXPECT_EQ(host.shredFile(path.c_str(), 3, phase), KIVO_RESULT_OK);
            const std::vector<PassReport> got = window.since(before);
            EXPECT_EQ(passIndexes(got), phaseRow(3, phase));
            for (const PassReport& r : got) {
                SCOPED_TRACE(testing::Message() << "pass " << r.record.passIndex);
                EXPECT_TRUE(r.record.pathTerminated);
                EXPECT_EQ(r.record.path, path.substr(0, 1023));
                // The fields right after the path field: a copy running past it lands here.
                EXPECT_EQ(r.record.passCount, 3u);
                EXPECT_TRUE(holdsLine(r.record, r.record.passIndex));
                EXPECT_EQ(r.record.fileSize, 1000u);
            }
        }
        EXPECT_FALSE(qxtest::fileExists(path)) << "the module itself uses the whole path";
        EXPECT_TRUE(capture.reports().empty());
    }
}

// ---- nothing of the process's memory travels --------------------------------------------------

// Offset of the first byte from `begin` up to `end` that is not zero; `end` when all are.
size_t firstNonZero(const std::vector<unsigned char>& bytes, size_t begin, size_t end) {
    for (size_t at = begin; at < end; ++at)
        if (bytes[at] != 0) return at;
    return end;
}

TEST_F(KivoAutotest, NoByteAfterThePathsZeroOrInThePaddingCarriesAnything) {
    // The record as it travels: the path field of 1,024 bytes, the pass count and index, the
    // line, 6 bytes of padding, and the 8-byte size.
    constexpr size_t kPathField = 1024;
    constexpr size_t kPaddingBegin = 1026 + kLine;
    constexpr size_t kPaddingEnd = 66568;
    constexpr size_t kRecord = 66576;
    qxtest::RecordingWindow window;  // keeps every record's bytes as they arrive
    ASSERT_NE(window.hwnd(), nullptr);
    kivo_main host;
    ZorCapture capture(0);
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    // A long path first fills the path field: the short one after it must not carry its rest.
    const std::vector<std::string> paths = {
        qxtest::makeFile(deepPath(m_dir.file("long"), 1000), 10, kFill),
        qxtest::makeFile(m_dir.file("short"), 10, kFill)};
    for (const std::string& path : paths)
        EXPECT_EQ(host.shredFile(path.c_str(), 1, QXPASS_FIRST), KIVO_RESULT_OK);

    std::vector<std::vector<unsigned char>> records;
    for (const qxtest::WindowMessage& message : window.received()) records.push_back(message.data);
    ASSERT_EQ(records.size(), paths.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<unsigned char>& bytes = records[i];
        ASSERT_EQ(bytes.size(), kRecord);
        const size_t zero = paths[i].size();
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(zero)), paths[i]);
        EXPECT_EQ(firstNonZero(bytes, zero, kPathField), kPathField) << "record " << i;
        EXPECT_EQ(firstNonZero(bytes, kPaddingBegin, kPaddingEnd), kPaddingEnd) << "record " << i;
    }
    EXPECT_TRUE(capture.reports().empty());
}

// ---- the read-back catches a wrong file -------------------------------------------------------

TEST_F(KivoAutotest, TheReadBackFindsAByteChangedAfterThePass) {
    const uint64_t size = 100000;
    const unsigned corrupted = 5;  // the first remaining pass of three; pass 34 rewrites it all
    for (uint64_t offset :
         {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536}, uint64_t{99999}}) {
        SCOPED_TRACE(testing::Message() << "byte " << offset);
        resetAutotest();
        struct Seen {
            unsigned passIndex;
            Verification verification;
        };
        std::mutex mutex;
        std::vector<Seen> seen;
        // What the test window cannot do: touch the file between the pass and its read-back.
        qxtest::RecordingWindow::Options options;
        options.onCopyData = [&](const COPYDATASTRUCT& data) -> LRESULT {
            PassRecord record;
            if (!kivo_tester::decodeRecord(data.lpData, data.cbData, &record)) return FALSE;
            if (record.passIndex == corrupted) corruptByte(record.path, offset);
            Verification verification =
                kivo_tester::verifyFile(record.path, record.patternLine.data(), record.fileSize);
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(Seen{record.passIndex, verification});
            return TRUE;
        };
        qxtest::RecordingWindow window(options);
        ASSERT_NE(window.hwnd(), nullptr);
        kivo_main host;
        ASSERT_EQ(host.start(), KIVO_RESULT_OK);
        ASSERT_TRUE(kivo_implement::autotest_requested);

        const std::string path = qxtest::makeFile(m_dir.file("victim"), size, kFill);
        ZorCapture capture(0);
        EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
        EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK)
            << "the module does not look at the reply";
        EXPECT_FALSE(qxtest::fileExists(path));
        EXPECT_TRUE(capture.reports().empty());

        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(seen.size(), 3u);
        const unsigned order[] = {4, 5, 34};
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << seen[i].passIndex);
            EXPECT_EQ(seen[i].passIndex, order[i]);
            const Verification& v = seen[i].verification;
            if (seen[i].passIndex == corrupted) {
                EXPECT_EQ(v.state, State::Mismatch);
                EXPECT_EQ(v.mismatchOffset, std::optional<uint64_t>(offset));
            } else {
                EXPECT_EQ(v.state, State::Match) << v.mismatchOffset.value_or(0) << " " << v.error;
            }
        }
    }
}

// ---- the module writes through -----------------------------------------------------------------

// Status flags of every descriptor of this process open for writing on the file `path` names.
std::vector<int> writerFlags(const std::string& path) {
    std::vector<int> found;
    for (int flags : qxtest::descriptorFlags(path))
        if ((flags & O_ACCMODE) != O_RDONLY) found.push_back(flags);
    return found;
}

// While the module waits in its send, its descriptor is still open: each pass reaches the disk
// before the module goes on, because the file is opened writing through (O_DSYNC).
TEST_F(KivoAutotest, TheModulesDescriptorWritesThroughWhileItWaitsForTheWindow) {
    std::mutex mutex;
    std::vector<std::vector<int>> seen;
    std::string path = m_dir.file("victim");
    qxtest::RecordingWindow::Options options;
    options.onCopyData = [&](const COPYDATASTRUCT&) -> LRESULT {
        std::vector<int> flags = writerFlags(path);
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(flags);
        return TRUE;
    };
    qxtest::RecordingWindow window(options);
    ASSERT_NE(window.hwnd(), nullptr);
    kivo_main host;
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    qxtest::makeFile(path, 10000, kFill);
    EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
    EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 3u);
    for (const std::vector<int>& flags : seen) {
        ASSERT_EQ(flags.size(), 1u) << "the module's one descriptor for writing";
        EXPECT_EQ(flags[0] & O_ACCMODE, O_WRONLY);
        EXPECT_EQ(flags[0] & O_DSYNC, O_DSYNC) << std::oct << flags[0];
    }
}

// While the module holds the file, another opener that would write, or would keep writers out,
// is refused; a reader that lets writers in (the read-back) is not.
TEST_F(KivoAutotest, AnotherWriterIsRefusedWhileTheModuleHoldsTheFile) {
    const struct {
        const char* name;
        DWORD access;
        DWORD share;
        bool refused;
    } openers[] = {
        {"writer sharing writes", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"writer", GENERIC_WRITE, FILE_SHARE_READ, true},
        {"reader keeping writers out", GENERIC_READ, FILE_SHARE_READ, true},
        {"reader sharing writes", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    };
    std::mutex mutex;
    std::vector<std::string> outcomes;  // per record, per opener: "name: opened" or the error
    const std::string path = m_dir.file("victim");
    qxtest::RecordingWindow::Options options;
    options.onCopyData = [&](const COPYDATASTRUCT&) -> LRESULT {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& opener : openers) {
            HANDLE h = CreateFileA(path.c_str(), opener.access, opener.share, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            const DWORD error = GetLastError();
            outcomes.push_back(std::string(opener.name) + ": " +
                               (h != INVALID_HANDLE_VALUE ? "opened" : std::to_string(error)));
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        return TRUE;
    };
    qxtest::RecordingWindow window(options);
    ASSERT_NE(window.hwnd(), nullptr);
    kivo_main host;
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    qxtest::makeFile(path, 10000, kFill);
    EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
    EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK);

    std::vector<std::string> expected;
    for (int record = 0; record < 3; ++record)
        for (const auto& opener : openers)
            expected.push_back(
                std::string(opener.name) + ": " +
                (opener.refused ? std::to_string(ERROR_SHARING_VIOLATION) : std::string("opened")));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(outcomes, expected);
}

// ---- start made again, and the reports of the channel -----------------------------------------

TEST_F(KivoAutotest, ASecondStartReportsTheStateItFindsAndDecidesAnew) {
    const struct {
        const char* name;
        bool windowStays;
    } cases[] = {{"window still there", true}, {"window gone", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetAutotest();
        TestWindow window(false);
        ASSERT_TRUE(window.start());
        kivo_main host;
        {
            ZorCapture capture(0);
            ASSERT_EQ(host.start(), KIVO_RESULT_OK);
            EXPECT_TRUE(capture.reports().empty());
        }
        ASSERT_TRUE(kivo_implement::autotest_requested);
        ASSERT_NE(kivo_WindowsAccess::m_testWindowHandle, nullptr);
        if (!c.windowStays) window.close();

        ZorCapture capture(3);
        EXPECT_EQ(host.start(), KIVO_RESULT_OK);
        expectReports(capture, {kWrongCondition, kHandleNotNull});
        EXPECT_EQ(kivo_implement::autotest_requested, c.windowStays);
        EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle,
                  static_cast<void*>(FindWindowA(nullptr, kTitle)));
        EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle == nullptr, !c.windowStays);

        const std::string path = qxtest::makeFile(m_dir.file("victim"), 1000, kFill);
        capture.clear();
        const size_t before = window.count();
        EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
        EXPECT_EQ(passIndexes(window.since(before)),
                  c.windowStays ? std::vector<unsigned>{4} : std::vector<unsigned>{});
        EXPECT_EQ(countTraces(capture, kSendTried), c.windowStays ? 1u : 0u);
        EXPECT_TRUE(capture.reports().empty());
        fs::remove(path);
    }
}

TEST_F(KivoAutotest, WithoutAWindowAtStartNothingIsEverSent) {
    kivo_main host;
    {
        ZorCapture capture(3);
        EXPECT_EQ(host.start(), KIVO_RESULT_OK);
        EXPECT_EQ(countTraces(capture,
                              "[KIVO]kivo_implement::checkAutoTestActivation: \"Autotest condition "
                              "has been initialized to (false).\""),
                  1u);
        EXPECT_TRUE(capture.reports().empty());
    }
    {
        ZorCapture capture(0);
        EXPECT_EQ(host.start(), KIVO_RESULT_OK);
        EXPECT_TRUE(capture.reports().empty()) << "a second start after none found";
    }
    EXPECT_FALSE(kivo_implement::autotest_requested);
    EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle, nullptr);

    // A window that comes after the start gets nothing.
    TestWindow window(false);
    ASSERT_TRUE(window.start());
    const std::string path = qxtest::makeFile(m_dir.file("victim"), 1000, kFill);
    ZorCapture capture(3);
    EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
    EXPECT_EQ(host.shredFile(path.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK);
    for (const std::string& text : capture.traceTexts())
        EXPECT_EQ(text.find("testFileOnePass"), std::string::npos) << text;
    window.close();
    EXPECT_EQ(window.summary().passes, 0u);
    EXPECT_EQ(window.summary().rejected, 0u);
}

TEST_F(KivoAutotest, ARecordSentOutsideAutotestModeIsReportedAndStillSent) {
    TestWindow window(false);
    ASSERT_TRUE(window.start());
    bool found = false;
    ASSERT_EQ(kivo_WindowsAccess::call_FindWindow(kTitle, found), KIVO_RESULT_OK);
    ASSERT_TRUE(found);
    ASSERT_FALSE(kivo_implement::autotest_requested);

    const std::string path = "/no such folder/file";
    const uint64_t size = 0x123456789AULL;  // beyond 32 bits: all eight bytes travel
    ZorCapture capture(0);
    EXPECT_EQ(kivo_implement::testFileOnePass(path.c_str(), 3, size, line(5), 5), KIVO_RESULT_OK);
    expectReports(capture, {kNotRequested});

    const std::vector<PassReport> got = window.since(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record.path, path);
    EXPECT_EQ(got[0].record.passCount, 3u);
    EXPECT_EQ(got[0].record.passIndex, 5u);
    EXPECT_EQ(got[0].record.fileSize, size);
    EXPECT_TRUE(holdsLine(got[0].record, 5));
}

// ---- the window folder ------------------------------------------------------------------------

TEST_F(KivoAutotest, AWindowInAFolderOpenToOthersIsNotFound) {
    TestWindow window(false);
    ASSERT_TRUE(window.start());  // its socket lives in the folder
    kivo_main host;
    for (mode_t mode : {0777, 0770, 0707, 0750, 0705, 0701, 0710}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        ASSERT_EQ(chmod(m_windowDir.c_str(), mode), 0);
        resetAutotest();
        EXPECT_EQ(host.start(), KIVO_RESULT_OK);
        EXPECT_FALSE(kivo_implement::autotest_requested);
        EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle, nullptr);
    }
    // The same window, once nobody else can reach it.
    ASSERT_EQ(chmod(m_windowDir.c_str(), 0700), 0);
    resetAutotest();
    EXPECT_EQ(host.start(), KIVO_RESULT_OK);
    EXPECT_TRUE(kivo_implement::autotest_requested);
}

}  // namespace
