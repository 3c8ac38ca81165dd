// The autotest channel with real windows: a window titled "kivo_tester" on another thread (and
// the kivo_tester program) receives the record of every pass by WM_COPYDATA while the module
// waits. Everything runs on a desktop of this process's own, so that the test windows of other
// programs running at the same time are neither found nor disturbed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kivo_implement.h"
#include "kivo_pass.h"
#include "kivo_pass_record.h"
#include "kivo_pattern.h"
#include "kivo_windowsaccess.h"
#include "recording_window.h"
#include "test_support.h"
#include "win_fixture.h"

namespace {

using qxwin::DriveDFolder;

const char kTitle[] = "kivo_tester";

// Created once, before this process's first window; the main thread (which runs the module's
// calls) and every window thread work on it.
HDESK privateDesktop() {
    static const HDESK desktop = [] {
        const std::string name = "qxtest-" + std::to_string(GetCurrentProcessId());
        HDESK created = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        EXPECT_NE(created, nullptr) << "CreateDesktopA: error " << GetLastError();
        EXPECT_TRUE(SetThreadDesktop(created)) << "error " << GetLastError();
        return created;
    }();
    return desktop;
}

std::string privateDesktopName() {
    return "WinSta0\\qxtest-" + std::to_string(GetCurrentProcessId());
}

// What the window saw of one WM_COPYDATA message.
struct Received {
    ULONG_PTR dwData;
    DWORD cbData;
    kivo_testRecord record;
    DWORD threadId;
    std::vector<unsigned char> fileNow;  // the file, read while the sender waited
};

// A window titled "kivo_tester" on a thread of its own, as the test tool makes it, on this
// process's desktop; it reads the file while the sender waits.
class TestWindow {
  public:
    TestWindow() : m_window(options()) {}
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle() const { return m_window.hwnd(); }
    DWORD threadId() const { return m_threadId; }

    void close() { m_window.close(); }

    // Only after close(), or between the module's calls: the sender waits for each message.
    std::vector<Received> received() {
        const std::vector<qxtest::WindowMessage> messages = m_window.received();
        std::vector<Received> received;
        for (size_t i = 0; i < messages.size() && i < m_seen.size(); ++i) {
            Received r{};
            r.dwData = messages[i].dwData;
            r.cbData = static_cast<DWORD>(messages[i].data.size());
            if (r.cbData == sizeof(kivo_testRecord))
                std::memcpy(&r.record, messages[i].data.data(), sizeof r.record);
            r.threadId = m_seen[i].threadId;
            r.fileNow = m_seen[i].fileNow;
            received.push_back(std::move(r));
        }
        return received;
    }

  private:
    // What the window's thread saw of a message while its sender waited.
    struct Seen {
        DWORD threadId;
        std::vector<unsigned char> fileNow;
    };

    qxtest::RecordingWindow::Options options() {
        qxtest::RecordingWindow::Options options;
        options.title = kTitle;
        options.beforeCreate = [this] {
            SetThreadDesktop(privateDesktop());
            m_threadId = GetCurrentThreadId();
        };
        options.onCopyData = [this](const COPYDATASTRUCT& data) -> LRESULT {
            Seen seen{GetCurrentThreadId(), {}};
            if (data.cbData == sizeof(kivo_testRecord))
                seen.fileNow =
                    qxtest::readFile(static_cast<const kivo_testRecord*>(data.lpData)->m_filePath);
            m_seen.push_back(std::move(seen));
            return TRUE;
        };
        return options;
    }

    // Declared before the window, whose thread writes them until it is joined.
    DWORD m_threadId = 0;
    std::vector<Seen> m_seen;
    qxtest::RecordingWindow m_window;
};

// The pass positions that one phase writes, with their pattern lines, from the plan.
struct Pass {
    uint8_t position;
    uint8_t line;
};

std::vector<Pass> passesOf(uint8_t passCount, QXPassIndex phase) {
    std::vector<Pass> all;
    for (uint8_t position = kivo_pass::firstIndex; position <= kivo_pass::lastIndex; ++position) {
        uint8_t line = kivo_pass::notUsed;
        if (kivo_pass::passExptected(passCount, position, line)) all.push_back({position, line});
    }
    if (phase == QXPASS_FIRST) return {all.front()};
    return std::vector<Pass>(all.begin() + 1, all.end());
}

class WinAutotest : public qxwin::WinTest {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(privateDesktop(), nullptr);
        kivo_pattern::seedRandom();
        kivo_pattern::fillLines();
    }
    void SetUp() override {
        qxwin::WinTest::SetUp();
        kivo_implement::autotest_requested = false;
        kivo_WindowsAccess::m_testWindowHandle = nullptr;
    }
    void TearDown() override {
        kivo_implement::autotest_requested = false;
        kivo_WindowsAccess::m_testWindowHandle = nullptr;
    }

    DriveDFolder m_folder;
};

TEST_F(WinAutotest, EveryWrittenPassReachesTheWindowOnItsThreadWhileTheModuleWaits) {
    struct Row {
        uint8_t passCount;
        QXPassIndex phase;
        size_t fileSize;
    };
    const Row rows[] = {{1, QXPASS_FIRST, 70000},  {1, QXPASS_REMAINING, 70000},
                        {3, QXPASS_FIRST, 70000},  {3, QXPASS_REMAINING, 70000},
                        {35, QXPASS_FIRST, 70000}, {35, QXPASS_REMAINING, 70000},
                        {3, QXPASS_FIRST, 0},      {3, QXPASS_REMAINING, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE("passes " + std::to_string(row.passCount) + ", phase " +
                     std::to_string(row.phase) + ", size " + std::to_string(row.fileSize));
        const std::string path = qxtest::makeFile(m_folder.file("watched.bin"), row.fileSize);
        TestWindow window;
        ASSERT_NE(window.handle(), nullptr);
        ASSERT_EQ(kivo_implement::checkAutoTestActivation(), KIVO_RESULT_OK);
        ASSERT_TRUE(kivo_implement::autotest_requested);
        EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle, static_cast<void*>(window.handle()));

        qxtest::ZorCapture capture(0);
        EXPECT_EQ(kivo_implement::shredFile(path.c_str(), row.passCount, row.phase),
                  KIVO_RESULT_OK);
        window.close();
        EXPECT_TRUE(capture.reports().empty());

        const std::vector<Pass> expected = passesOf(row.passCount, row.phase);
        const std::vector<Received>& received = window.received();
        ASSERT_EQ(received.size(), expected.size());
        for (size_t i = 0; i < received.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            const Received& r = received[i];
            EXPECT_EQ(r.dwData, 0u);
            EXPECT_EQ(r.cbData, 66576u);
            EXPECT_EQ(r.threadId, window.threadId());
            EXPECT_NE(r.threadId, GetCurrentThreadId());
            EXPECT_STREQ(r.record.m_filePath, path.c_str());
            EXPECT_EQ(r.record.m_passCount, row.passCount);
            EXPECT_EQ(r.record.m_passIndex, expected[i].position);
            EXPECT_EQ(r.record.m_fileSize, row.fileSize);
            const uint8_t* line = kivo_pattern::lines + static_cast<uint32_t>(expected[i].line) *
                                                            kivo_pattern::lineLength;
            EXPECT_EQ(std::memcmp(r.record.m_patternLine, line, kivo_pattern::lineLength), 0);
            // The pass was complete on disk when the record came, and the module still waited.
            ASSERT_EQ(r.fileNow.size(), row.fileSize);
            for (size_t b = 0; b < r.fileNow.size(); ++b)
                ASSERT_EQ(r.fileNow[b], line[b % kivo_pattern::lineLength]) << "byte " << b;
        }
        EXPECT_EQ(qxtest::fileExists(path), row.phase == QXPASS_FIRST);
    }
}

TEST_F(WinAutotest, WindowClosedAfterStartLeavesThePassesAndResultsAlone) {
    const std::string path = qxtest::makeFile(m_folder.file("gone.bin"), 1000);
    TestWindow window;
    ASSERT_EQ(kivo_implement::checkAutoTestActivation(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    window.close();
    qxtest::ZorCapture capture(0);
    EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
    EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK);
    EXPECT_FALSE(qxtest::fileExists(path));
    EXPECT_TRUE(window.received().empty());
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(WinAutotest, SecondStartReportsTwiceAndDecidesAgainFromTheWindowThere) {
    std::vector<std::string> where;
    {
        TestWindow window;
        ASSERT_EQ(kivo_implement::checkAutoTestActivation(), KIVO_RESULT_OK);
        qxtest::ZorCapture capture(0);
        ASSERT_EQ(kivo_implement::checkAutoTestActivation(), KIVO_RESULT_OK);
        EXPECT_TRUE(kivo_implement::autotest_requested);
        EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle, static_cast<void*>(window.handle()));
        for (const qxtest::Record& r : capture.reports()) {
            EXPECT_EQ(r.code, 11504);
            where.push_back(r.function);
        }
    }
    EXPECT_EQ(where, (std::vector<std::string>{"kivo_implement::checkAutoTestActivation",
                                               "kivo_WindowsAccess::call_FindWindow"}));
    // The window has gone: the same two reports, and autotest mode goes off.
    qxtest::ZorCapture capture(3);
    ASSERT_EQ(kivo_implement::checkAutoTestActivation(), KIVO_RESULT_OK);
    EXPECT_EQ(capture.reports().size(), 2u);
    EXPECT_FALSE(kivo_implement::autotest_requested);
    EXPECT_EQ(kivo_WindowsAccess::m_testWindowHandle, nullptr);
    bool tracedFalse = false;
    for (const std::string& text : capture.traceTexts())
        tracedFalse =
            tracedFalse ||
            text.find("Autotest condition has been initialized to (false).") != std::string::npos;
    EXPECT_TRUE(tracedFalse);
}

// The test tool itself, started on this process's desktop, checks every pass it is sent.
TEST_F(WinAutotest, KivoTesterProgramVerifiesEveryPassOfARealShredding) {
    char self[MAX_PATH];
    const std::string exe(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
    const std::string tester = exe.substr(0, exe.find_last_of('\\') + 1) + "kivo_tester.exe";
    if (GetFileAttributesA(tester.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "kivo_tester.exe is not built";
    const std::string path = qxtest::makeFile(m_folder.file("checked.bin"), 100000);
    const std::string output = m_folder.file("tester.jsonl");

    std::string command =
        "\"" + tester + "\" --verify --count 2 --timeout 60 --output \"" + output + "\"";
    std::string desktop = privateDesktopName();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = &desktop[0];
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process))
        << "error " << GetLastError();
    CloseHandle(process.hThread);
    // Its window comes up on our desktop, where the module looks.
    bool found = false;
    for (int attempt = 0; attempt < 400 && !found; ++attempt) {
        found = FindWindowA(nullptr, kTitle) != nullptr;
        if (!found) Sleep(50);
    }
    if (!found) TerminateProcess(process.hProcess, 9);
    ASSERT_TRUE(found) << "no kivo_tester window";

    ASSERT_EQ(kivo_implement::checkAutoTestActivation(), KIVO_RESULT_OK);
    ASSERT_TRUE(kivo_implement::autotest_requested);
    // Three passes: the remaining phase writes two, and the tool ends after two records.
    EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 9);
        ADD_FAILURE() << "kivo_tester did not end after two records";
    }
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exitCode, 0u);

    const std::vector<unsigned char> bytes = qxtest::readFile(output);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_NE(lines[0].find("\"event\":\"ready\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[3], R"({"event":"end","passes":2,"failed":0})");
    const char* positions[] = {"\"passIndex\":5", "\"passIndex\":34"};
    for (int i = 0; i < 2; ++i) {
        const std::string& line = lines[1 + i];
        EXPECT_NE(line.find("\"event\":\"pass\""), std::string::npos) << line;
        EXPECT_NE(line.find(positions[i]), std::string::npos) << line;
        EXPECT_NE(line.find("\"fileSize\":100000"), std::string::npos) << line;
        EXPECT_NE(line.find("\"verified\":true"), std::string::npos) << line;
    }
}

}  // namespace
