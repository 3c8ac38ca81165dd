// kivo_tester: its core in process (record decoding, read-back, and the window on a thread of its
// own, as qxshred --verify runs it), and the tool itself as a child process, sent records the
// way the module sends them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "file_fixture.h"
#include "test_support.h"
#include "tester_window.h"

namespace {

using Bytes = std::vector<unsigned char>;
using kivo_tester::TesterWindow;
using kivo_tester::Verification;
using State = Verification::State;

constexpr size_t kRecordSize = 66576;
constexpr size_t kLine = 65536;
constexpr int kPatienceMs = qxtest::ChildProcess::kPatienceMs;

Bytes patternLine(unsigned seed) {
    Bytes line(kLine);
    // Without the XOR the bytes would repeat every 256, and a comparison shifted by a multiple of
    // 256 would go unnoticed. i >> 8 runs from 0 to 255 over the line, so it differs for each
    // block: with seed 1, byte 0 is 13 and byte 256 is 12.
    for (size_t i = 0; i < kLine; ++i)
        line[i] = static_cast<unsigned char>((i * 167 + static_cast<size_t>(seed) * 13) ^ (i >> 8));
    return line;
}

// A record in the module's layout, from the documented offsets. The bytes that carry no meaning
// (after the path's zero, the padding) are not zero, so that a decoder reading them shows.
Bytes makeRecord(const std::string& path, unsigned passCount, unsigned passIndex, const Bytes& line,
                 uint64_t fileSize) {
    Bytes record(kRecordSize, 0xEE);
    std::copy(path.begin(), path.end(), record.begin());
    // A path of exactly 1024 bytes fills the field and gets no zero, which is how the tests make
    // an unterminated path. Longer paths must not be passed: their tail would run into the fields
    // behind.
    if (path.size() < 1024) record[path.size()] = 0;
    record[1024] = static_cast<unsigned char>(passCount);
    record[1025] = static_cast<unsigned char>(passIndex);
    std::copy(line.begin(), line.end(), record.begin() + 1026);
    // The size is stored with its lowest byte first: 0x123456789AB becomes AB 89 67 45 23 01 00
    // 00.
    for (int i = 0; i < 8; ++i) record[66568 + i] = static_cast<unsigned char>(fileSize >> (8 * i));
    return record;
}

// What a pass leaves: the line laid over `size` bytes.
std::string writePassFile(const std::string& path, const Bytes& line, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The line starts afresh at each multiple of 65536, so the byte at offset n is line[n %
    // 65536]. For 150000 bytes that is two whole lines and the first 18928 bytes of a third.
    for (size_t done = 0; done < size;) {
        size_t n = std::min(kLine, size - done);
        out.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return path;
}

// Inverts one byte in place, which changes it whatever its value was. The offset must lie inside
// the file: a failed read would leave the stream in an error state, and the write would then do
// nothing.
void changeByte(const std::string& path, size_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    file.read(&byte, 1);
    // The read moved the position past the byte, so it must be set back; a file stream also needs
    // a seek between reading and writing.
    file.seekp(static_cast<std::streamoff>(offset));
    byte = static_cast<char>(~byte);
    file.write(&byte, 1);
}

// As the module sends a record.
LRESULT sendRecord(const Bytes& record, ULONG_PTR dwData = 0) {
    // The window is looked up for each record, so the record goes to whichever window bears the
    // title at that moment. Once none does, the answer is 0, which tests use to see that the
    // window has gone.
    HWND window = FindWindowA(nullptr, kivo_tester::kWindowTitle);
    COPYDATASTRUCT copyData{dwData, static_cast<DWORD>(record.size()),
                            const_cast<unsigned char*>(record.data())};
    // Returns only when the window has answered, so the window's work on the record, a read-back
    // included, is over by then.
    return SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData));
}

// ---- Decoding and read-back ---------------------------------------------------------------

TEST(KivoTesterRecord, DecodesEveryFieldAndIgnoresTheBytesWithoutMeaning) {
    const Bytes line = patternLine(1);
    // The values are chosen to expose mistakes: count and index differ, so swapping them shows,
    // and the file size needs 41 bits, so a decoder that keeps only 32 fails.
    const Bytes raw = makeRecord("/data/some file.bin", 35, 34, line, 0x123456789ABull);
    kivo_tester::PassRecord record;
    ASSERT_TRUE(kivo_tester::decodeRecord(raw.data(), raw.size(), &record));
    EXPECT_EQ("/data/some file.bin", record.path);
    EXPECT_TRUE(record.pathTerminated);
    EXPECT_EQ(35u, record.passCount);
    EXPECT_EQ(34u, record.passIndex);
    EXPECT_EQ(0x123456789ABull, record.fileSize);
    EXPECT_TRUE(record.patternLine == line);
    EXPECT_EQ(kivo_tester::patternHead(line).size(), 16u);
}

TEST(KivoTesterRecord, TakesALongestPathAndFlagsAFieldWithoutZero) {
    const Bytes line = patternLine(2);
    kivo_tester::PassRecord record;
    // 1023 bytes is the longest path that leaves room for the closing zero in the 1024-byte field.
    const std::string longest(1023, 'p');
    Bytes raw = makeRecord(longest, 1, 0, line, 5);
    ASSERT_TRUE(kivo_tester::decodeRecord(raw.data(), raw.size(), &record));
    EXPECT_EQ(longest, record.path);
    EXPECT_TRUE(record.pathTerminated);

    // The byte right behind the full field is the pass count, 1. A decoder that looked for a zero
    // beyond the field would add it to the path, so both the path and the count are checked.
    raw = makeRecord(std::string(1024, 'q'), 1, 0, line, 5);
    ASSERT_TRUE(kivo_tester::decodeRecord(raw.data(), raw.size(), &record));
    EXPECT_EQ(std::string(1024, 'q'), record.path) << "read up to the field's end, not past it";
    EXPECT_FALSE(record.pathTerminated);
    EXPECT_EQ(1u, record.passCount);
}

TEST(KivoTesterRecord, RefusesAnythingButOneWholeRecord) {
    const Bytes raw = makeRecord("/x", 1, 0, patternLine(3), 1);
    kivo_tester::PassRecord record;
    // One byte less and one byte more show that the size must match exactly. The buffer holds only
    // kRecordSize bytes, so the decoder has to refuse the larger size before it reads that far.
    for (size_t size : {size_t{0}, kRecordSize - 1, kRecordSize + 1})
        EXPECT_FALSE(kivo_tester::decodeRecord(raw.data(), size, &record)) << size;
    EXPECT_FALSE(kivo_tester::decodeRecord(nullptr, kRecordSize, &record));
}

TEST(KivoTesterRecord, PatternHeadIsTheFirstEightBytesInLowerCaseHex) {
    Bytes line(kLine, 0x77);
    // The small values show that each byte gives two digits, 01 and not 1, and the large ones that
    // the letters are in lower case. The 0x77 filler would appear if more than eight bytes were
    // taken.
    const unsigned char head[] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x9F, 0xFF};
    std::copy(std::begin(head), std::end(head), line.begin());
    EXPECT_EQ("0001abcdef109fff", kivo_tester::patternHead(line));
}

// One file and the verdict expected for it. The offset is that of the first differing byte; where
// only the sizes differ, it is the length of the shorter one: 1000 bytes recorded as 1001 give
// 1000.
struct VerifyCase {
    const char* name;
    size_t fileSize;
    uint64_t recordedSize;
    std::optional<size_t> changedByte;
    State state;
    std::optional<uint64_t> mismatchOffset;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// rather than the raw bytes of the struct.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class KivoTesterVerify : public ::testing::TestWithParam<VerifyCase> {
  protected:
    qxtest::TempDir m_dir;
};

TEST_P(KivoTesterVerify, ComparesEveryByteAndTheSize) {
    const VerifyCase& c = GetParam();
    const Bytes line = patternLine(4);
    const std::string path = writePassFile(m_dir.file("f"), line, c.fileSize);
    if (c.changedByte) changeByte(path, *c.changedByte);
    Verification result = kivo_tester::verifyFile(path, line.data(), c.recordedSize);
    EXPECT_EQ(c.state, result.state);
    // Compares optionals, so an offset reported for a matching file fails the test just as a wrong
    // or absent one does.
    EXPECT_EQ(c.mismatchOffset, result.mismatchOffset);
    EXPECT_TRUE(result.error.empty()) << result.error;
    // Holds for the empty file too: the file must have been opened in one of the two ways even
    // when there is nothing to compare.
    EXPECT_NE(kivo_tester::ReadFrom::None, result.readFrom);
}

constexpr size_t kBig = 16 * kLine + 70000;  // beyond the first read of the file

// The sizes sit on and beside the borders where a read-back can go wrong: a 512-byte sector, a
// 4096-byte page, the 65536-byte line, and the end of the first large read. Direct reads work in
// whole blocks, so files that end within a block need cases of their own. The names become parts
// of test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, KivoTesterVerify,
    ::testing::Values(
        VerifyCase{"Empty", 0, 0, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"OneByte", 1, 1, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"OneByteShortOfASector", 511, 511, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"OneBytePastAPage", 4097, 4097, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"OneByteShortOfAPage", 4095, 4095, 4094, State::Mismatch, 4094},
        VerifyCase{"ShorterThanALine", 1000, 1000, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"OneByteOfASecondLine", kLine + 1, kLine + 1, std::nullopt, State::Match,
                   std::nullopt},
        VerifyCase{"TheBytePastALineChanged", kLine + 1, kLine + 1, kLine, State::Mismatch, kLine},
        VerifyCase{"OneLine", kLine, kLine, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"LinesAndAPart", 150000, 150000, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"SeveralReads", kBig, kBig, std::nullopt, State::Match, std::nullopt},
        VerifyCase{"FirstByteChanged", 150000, 150000, 0, State::Mismatch, 0},
        VerifyCase{"LastByteOfALineChanged", 150000, 150000, kLine - 1, State::Mismatch, kLine - 1},
        VerifyCase{"FirstByteOfTheSecondLineChanged", 150000, 150000, kLine, State::Mismatch,
                   kLine},
        VerifyCase{"LastByteChanged", 150000, 150000, 149999, State::Mismatch, 149999},
        VerifyCase{"ByteOfALaterReadChanged", kBig, kBig, 16 * kLine + 3, State::Mismatch,
                   16 * kLine + 3},
        VerifyCase{"FileShorterThanRecorded", 1000, 1001, std::nullopt, State::Mismatch, 1000},
        VerifyCase{"FileLongerThanRecorded", 1001, 1000, std::nullopt, State::Mismatch, 1000},
        VerifyCase{"EmptyFileRecordedWithBytes", 0, 5, std::nullopt, State::Mismatch, 0}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

TEST(KivoTesterVerifyFile, ReadsAFileThatTheModuleHoldsOpenForWriting) {
    qxtest::TempDir dir;
    const Bytes line = patternLine(5);
    const std::string path = writePassFile(dir.file("held"), line, 3000);
    // The writer allows others to read. The reader must in turn share write access when it opens
    // the file, or CreateFileA refuses it because a writer already has it open.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(State::Match, kivo_tester::verifyFile(path, line.data(), 3000).state);
    CloseHandle(writer);
}

// The read-back must see what reached the disk, not what the page cache holds: its descriptor
// is opened O_DIRECT, and what it reads says so.
TEST(KivoTesterVerifyFile, ReadsBackPastThePageCache) {
    qxtest::TempDir dir;
    const std::string path = writePassFile(dir.file("f"), patternLine(7), 10);
    kivo_tester::ReadFrom from = kivo_tester::ReadFrom::None;
    HANDLE file = kivo_tester::openForReadBack(path, from);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    // Must be read before the handle is closed, since /proc lists open descriptors only.
    const std::vector<int> flags = qxtest::descriptorFlags(path);
    CloseHandle(file);
    // Some file systems refuse O_DIRECT, and the fallback is covered by a test of its own. The
    // skip comes after CloseHandle, so that the handle is not left open.
    if (from == kivo_tester::ReadFrom::Cache) GTEST_SKIP() << "this file system refuses O_DIRECT";
    EXPECT_EQ(kivo_tester::ReadFrom::Disk, from);
    // writePassFile closed its stream when it returned, so the read-back's descriptor should be
    // the only one on the file.
    ASSERT_EQ(1u, flags.size());
    EXPECT_EQ(O_DIRECT, flags[0] & O_DIRECT) << std::oct << flags[0];
    EXPECT_STREQ("disk", kivo_tester::readFromName(from));
}

// ramfs has no disk behind its cache and refuses O_DIRECT: the read-back still compares, through
// the cache, and says so.
TEST(KivoTesterVerifyFile, AFileSystemWithoutDirectReadsFallsBackToTheCacheAndSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
    qxtest::TempDir dir;
    const std::string mountPoint = dir.file("ramfs");
    ASSERT_EQ(0, mkdir(mountPoint.c_str(), 0700));
    // Being root is not enough in some containers, where mount is still refused; that says nothing
    // about the tester, so the test is skipped.
    if (mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "ramfs cannot be mounted here: " << std::strerror(errno);
    const Bytes line = patternLine(8);
    const std::string path = writePassFile(mountPoint + "/f", line, 4097);
    const Verification result = kivo_tester::verifyFile(path, line.data(), 4097);
    // Offset 4096 is the last of the 4097 bytes and the only one on the second page, so the
    // fallback must compare a short last piece as well.
    changeByte(path, 4096);
    const Verification changed = kivo_tester::verifyFile(path, line.data(), 4097);
    ::unlink(path.c_str());
    // The file system must be unmounted before dir is destroyed, because a mount point cannot be
    // removed. The results are therefore collected first and checked afterwards.
    EXPECT_EQ(0, umount(mountPoint.c_str()));
    EXPECT_EQ(State::Match, result.state) << result.error;
    EXPECT_EQ(kivo_tester::ReadFrom::Cache, result.readFrom);
    EXPECT_EQ(State::Mismatch, changed.state);
    EXPECT_EQ(std::optional<uint64_t>(4096), changed.mismatchOffset);
}

TEST(KivoTesterVerifyFile, AMissingFileIsUnreadableWithTheReason) {
    qxtest::TempDir dir;
    const Bytes line = patternLine(6);
    Verification result = kivo_tester::verifyFile(dir.file("missing"), line.data(), 10);
    // A file that cannot be opened counts as failed but is kept apart from a mismatch: there is no
    // offset to give, and the error names the call that failed.
    EXPECT_EQ(State::Unreadable, result.state);
    EXPECT_TRUE(result.failed());
    EXPECT_FALSE(result.mismatchOffset);
    EXPECT_NE(std::string::npos, result.error.find("CreateFileA")) << result.error;
}

// ---- The window ---------------------------------------------------------------------------

// A private window folder for the test process and the children it starts.
class WindowFolderTest : public qxtest::FileTest {
  protected:
    // The file's name is the window title with each byte written as two hex digits: 6b for k, 69
    // for i, and so on. A change of the title needs a change here.
    std::string socketFile() const {
        return m_dir.file("windows") + "/6b69766f5f746573746572.sock";  // "kivo_tester"
    }

    // The base class is built first, so m_dir already has its path here. The variable is set
    // before a test body opens a window or starts a child, and it is put back before the folder is
    // removed, as members of the derived class are destroyed first.
    const qxtest::ScopedEnvironment m_environment{{{"QX_WINDOW_DIR", m_dir.file("windows")}}};
};

using KivoTesterWindow = WindowFolderTest;

TEST_F(KivoTesterWindow, OnAThreadOfItsOwnReportsEachPassUntilStopped) {
    TesterWindow::Options options;
    options.verify = true;
    std::vector<kivo_tester::PassReport> reports;  // written on the window's thread
    // The callback appends to reports without a lock. That holds because the test reads the vector
    // only after join(), when the window's thread has ended. The vector is also declared before
    // the window, so it outlives it.
    TesterWindow window(options, [&](const kivo_tester::PassReport& r) { reports.push_back(r); });
    ASSERT_TRUE(window.start());

    const Bytes line = patternLine(7);
    const std::string good = writePassFile(m_dir.file("good"), line, 100000);
    const std::string bad = writePassFile(m_dir.file("bad"), line, 100000);
    changeByte(bad, 77777);
    EXPECT_EQ(TRUE, sendRecord(makeRecord(good, 3, 4, line, 100000)));
    EXPECT_EQ(TRUE, sendRecord(makeRecord(bad, 3, 5, line, 100000)));
    // Both records have been answered by now, since sendRecord waits for the reply; the stop
    // cannot cut off either of them.
    window.stop();
    TesterWindow::Summary summary = window.join();

    EXPECT_EQ(TesterWindow::End::Stopped, summary.end);
    EXPECT_EQ(2u, summary.passes);
    EXPECT_EQ(1u, summary.matched);
    EXPECT_EQ(1u, summary.failed);
    // A single failed pass decides the exit code, however many others matched.
    EXPECT_EQ(1, summary.exitCode());
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(good, reports[0].record.path);
    EXPECT_EQ(4u, reports[0].record.passIndex);
    EXPECT_EQ(State::Match, reports[0].verification.state);
    EXPECT_EQ(State::Mismatch, reports[1].verification.state);
    EXPECT_EQ(std::optional<uint64_t>(77777), reports[1].verification.mismatchOffset);
    // After join() the title must be free again and its socket file gone, so that a later window
    // can take the name.
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kivo_tester::kWindowTitle));
    EXPECT_FALSE(qxtest::fileExists(socketFile()));
}

TEST_F(KivoTesterWindow, EndsAfterCountRecordsAndStillAnswersTheLast) {
    TesterWindow::Options options;
    options.count = 2;
    unsigned passes = 0;
    TesterWindow window(options, [&](const kivo_tester::PassReport&) { ++passes; });
    ASSERT_TRUE(window.start());
    // Verification is off, so the path is never opened and the file need not exist.
    const Bytes record = makeRecord("/not/read", 1, 0, patternLine(8), 0);
    EXPECT_EQ(TRUE, sendRecord(record));
    // The second record reaches the count that ends the window, yet its sender must still get
    // TRUE: the reply has to go out before the window closes.
    EXPECT_EQ(TRUE, sendRecord(record));
    TesterWindow::Summary summary = window.join();  // no stop(): it ends by itself
    EXPECT_EQ(TesterWindow::End::Count, summary.end);
    EXPECT_EQ(2u, passes);
    EXPECT_EQ(0, summary.exitCode()) << "nothing verified, nothing failed";
    // The window has closed, so the lookup finds nothing and the send gives 0.
    EXPECT_EQ(0, sendRecord(record));
}

TEST_F(KivoTesterWindow, EndsAfterTheTimeoutWithoutARecord) {
    TesterWindow::Options options;
    options.timeoutMs = 150;
    TesterWindow window(options, [](const kivo_tester::PassReport&) {});
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.start());
    EXPECT_EQ(TesterWindow::End::Timeout, window.join().end);
    // Only a lower bound is checked, as a busy machine may be late by any amount. The 10 ms below
    // the 150 allow for the coarseness of timers.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(140));
}

// Another program's WM_TIMER with the idle timer's number is no idle time that has run out.
TEST_F(KivoTesterWindow, AForeignTimerMessageDoesNotEndTheWindow) {
    // Runs without a timeout and with one of ten minutes, which cannot run out during the test; an
    // early end could then only come from the foreign message.
    for (unsigned timeoutMs : {0u, 600000u}) {
        SCOPED_TRACE(timeoutMs);
        TesterWindow::Options options;
        options.timeoutMs = timeoutMs;
        unsigned passes = 0;
        TesterWindow window(options, [&](const kivo_tester::PassReport&) { ++passes; });
        ASSERT_TRUE(window.start());
        HWND hwnd = FindWindowA(nullptr, kivo_tester::kWindowTitle);
        ASSERT_NE(nullptr, hwnd);
        SendMessageA(hwnd, WM_TIMER, 1, 0);
        // The reply shows that the window survived the timer message, which was sent and answered
        // before this record.
        EXPECT_EQ(TRUE, sendRecord(makeRecord("/t", 1, 0, patternLine(18), 1)))
            << "the window still takes records";
        window.stop();
        EXPECT_EQ(TesterWindow::End::Stopped, window.join().end);
        EXPECT_EQ(1u, passes);
    }
}

TEST_F(KivoTesterWindow, AStopBeforeTheWindowExistsEndsItAtOnce) {
    TesterWindow window(TesterWindow::Options{}, [](const kivo_tester::PassReport&) {});
    // The request comes before there is a thread or a window to receive it, so it has to be
    // remembered. start() still succeeds, and join() returns without a record or a second stop().
    window.stop();
    ASSERT_TRUE(window.start());
    TesterWindow::Summary summary = window.join();
    EXPECT_EQ(TesterWindow::End::Stopped, summary.end);
    EXPECT_EQ(0u, summary.passes);
}

TEST_F(KivoTesterWindow, ASecondWindowOfTheTitleCannotStart) {
    TesterWindow first(TesterWindow::Options{}, [](const kivo_tester::PassReport&) {});
    ASSERT_TRUE(first.start());
    TesterWindow second(TesterWindow::Options{}, [](const kivo_tester::PassReport&) {});
    EXPECT_FALSE(second.start());
    // join() may also be called after a failed start; its summary then carries the reason.
    TesterWindow::Summary summary = second.join();
    EXPECT_EQ(TesterWindow::End::CreateFailed, summary.end);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), summary.createError);
    EXPECT_EQ(TRUE, sendRecord(makeRecord("/x", 1, 0, patternLine(9), 0))) << "the first goes on";
}

TEST_F(KivoTesterWindow, AMessageThatIsNoRecordIsRefusedAndNotCounted) {
    TesterWindow::Options options;
    // With a count of one, a refused message that was counted would end the window early, and the
    // proper record below would find nobody to answer it.
    options.count = 1;
    unsigned passes = 0;
    std::vector<kivo_tester::RejectedMessage> rejected;
    // The last callback receives messages that are no records; the third argument is not needed
    // here and stays empty.
    TesterWindow window(
        options, [&](const kivo_tester::PassReport&) { ++passes; }, {},
        [&](const kivo_tester::RejectedMessage& m) { rejected.push_back(m); });
    ASSERT_TRUE(window.start());
    EXPECT_EQ(FALSE, sendRecord(Bytes(10, 1), 99));
    EXPECT_EQ(TRUE, sendRecord(makeRecord("/x", 1, 0, patternLine(10), 0)));
    TesterWindow::Summary summary = window.join();
    EXPECT_EQ(TesterWindow::End::Count, summary.end);
    EXPECT_EQ(1u, summary.rejected);
    EXPECT_EQ(1u, passes);
    ASSERT_EQ(1u, rejected.size());
    // The size and the dwData come through as sent, so a report can say what arrived instead of a
    // record.
    EXPECT_EQ(10u, rejected[0].cbData);
    EXPECT_EQ(99u, rejected[0].dwData);
}

TEST_F(KivoTesterWindow, APathFieldWithoutZeroFailsVerification) {
    TesterWindow::Options options;
    options.verify = true;
    options.count = 1;
    std::string error;
    TesterWindow window(options,
                        [&](const kivo_tester::PassReport& r) { error = r.verification.error; });
    ASSERT_TRUE(window.start());
    // The 1024 bytes fill the path field without a zero, so the end of the path is unknown. The
    // pass is still answered with TRUE, but it counts as failed and says why.
    EXPECT_EQ(TRUE, sendRecord(makeRecord(std::string(1024, 'z'), 1, 0, patternLine(11), 0)));
    TesterWindow::Summary summary = window.join();
    EXPECT_EQ(1u, summary.failed);
    EXPECT_FALSE(error.empty());
}

// ---- The tool -------------------------------------------------------------------------------

// kivo_tester as a child process.
class TesterProcess : public qxtest::ChildProcess {
  public:
    // KIVO_TESTER_PATH is a macro that the build must define. Standard error goes to errorFile;
    // the test that needs it closed passes an empty name.
    TesterProcess(const std::vector<std::string>& args, const std::string& errorFile)
        : ChildProcess(KIVO_TESTER_PATH, args, errorFile) {}
};

class KivoTesterTool : public WindowFolderTest {
  protected:
    // Starts the tool and waits for its ready line.
    std::unique_ptr<TesterProcess> startReady(const std::vector<std::string>& args) {
        auto process = std::make_unique<TesterProcess>(args, errorFile());
        // Waiting for this line keeps the order right: the window exists once it is printed, so
        // the records that follow find it.
        std::optional<std::string> ready = process->readLine();
        EXPECT_EQ(std::optional<std::string>(R"({"event":"ready","title":"kivo_tester"})"), ready);
        return process;
    }
    // For a tool that writes its lines to a file.
    static void waitForWindow() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        // Looks every 10 ms and gives up silently after the patience has run out. The sendRecord
        // that follows then gets 0 and fails its own check.
        while (!FindWindowA(nullptr, kivo_tester::kWindowTitle) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string errorFile() const { return m_dir.file("stderr.txt"); }
    std::string errorOutput() const {
        Bytes bytes = qxtest::readFile(errorFile());
        return std::string(bytes.begin(), bytes.end());
    }
};

nlohmann::ordered_json parse(const std::optional<std::string>& line) {
    EXPECT_TRUE(line.has_value());
    // A missing line is parsed as "null", so the test reports the failed expectation and goes on.
    // The ordered type keeps the keys as they were written, which the check of their order relies
    // on.
    return nlohmann::ordered_json::parse(line.value_or("null"));  // throws on invalid UTF-8
}

TEST_F(KivoTesterTool, WritesOneLinePerRecordAndEndsAfterCount) {
    auto tester = startReady({"--count", "2"});
    const Bytes line = patternLine(12);
    const std::string path = m_dir.file("shredded.bin");
    EXPECT_EQ(TRUE, sendRecord(makeRecord(path, 3, 4, line, 150000)));
    EXPECT_EQ(TRUE, sendRecord(makeRecord(path, 3, 34, line, 150000)));

    nlohmann::ordered_json first = parse(tester->readLine());
    std::vector<std::string> keys;
    for (const auto& item : first.items()) keys.push_back(item.key());
    // The order of the keys is compared too, so adding, dropping or moving a field of the tool's
    // output fails here.
    EXPECT_EQ((std::vector<std::string>{"event", "path", "passCount", "passIndex", "fileSize",
                                        "patternHead", "verified", "mismatchOffset"}),
              keys);
    EXPECT_EQ("pass", first["event"]);
    EXPECT_EQ(path, first["path"]);
    EXPECT_EQ(3, first["passCount"]);
    EXPECT_EQ(4, first["passIndex"]);
    EXPECT_EQ(150000, first["fileSize"]);
    EXPECT_EQ(kivo_tester::patternHead(line), first["patternHead"]);
    EXPECT_TRUE(first["verified"].is_null()) << "not asked to verify";
    EXPECT_TRUE(first["mismatchOffset"].is_null());
    EXPECT_EQ(34, parse(tester->readLine())["passIndex"]);

    // Reads up to the end of the output, so nothing may follow the end line.
    EXPECT_EQ(tester->remainingLines(),
              std::vector<std::string>{R"({"event":"end","passes":2,"failed":0})"});
    EXPECT_EQ(0, tester->wait());
    EXPECT_FALSE(qxtest::fileExists(socketFile())) << "the window is destroyed at the end";
}

struct ToolVerifyCase {
    const char* name;
    size_t fileSize;
    std::optional<size_t> changedByte;
    bool verified;
    std::optional<uint64_t> mismatchOffset;
    int exitCode;
};

void PrintTo(const ToolVerifyCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from GoogleTest's Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KivoTesterToolVerify : public KivoTesterTool,
                             public ::testing::WithParamInterface<ToolVerifyCase> {};

TEST_P(KivoTesterToolVerify, ReadsTheFileBackWhileTheSenderWaits) {
    const ToolVerifyCase& c = GetParam();
    auto tester = startReady({"--verify", "--count", "1"});
    const Bytes line = patternLine(13);
    const std::string path = writePassFile(m_dir.file("pass.bin"), line, c.fileSize);
    // As if something changed the file after the pass and before the check.
    if (c.changedByte) changeByte(path, *c.changedByte);
    // The reply comes only after the read-back, so the file must be complete, with its changed
    // byte, before this line.
    EXPECT_EQ(TRUE, sendRecord(makeRecord(path, 1, 0, line, c.fileSize)));

    nlohmann::ordered_json pass = parse(tester->readLine());
    EXPECT_EQ(c.verified, pass["verified"]);
    if (c.mismatchOffset)
        EXPECT_EQ(*c.mismatchOffset, pass["mismatchOffset"]);
    else
        EXPECT_TRUE(pass["mismatchOffset"].is_null());
    EXPECT_EQ(c.exitCode, tester->wait());
}

// The changed byte 70001 lies in the second line, at 70001 - 65536 = 4465 within it; the reported
// offset must count from the start of the file, not of the line.
INSTANTIATE_TEST_SUITE_P(
    Files, KivoTesterToolVerify,
    ::testing::Values(ToolVerifyCase{"Matching", 150000, std::nullopt, true, std::nullopt, 0},
                      ToolVerifyCase{"Empty", 0, std::nullopt, true, std::nullopt, 0},
                      ToolVerifyCase{"OneByteChanged", 150000, 70001, false, 70001, 1}),
    [](const ::testing::TestParamInfo<ToolVerifyCase>& info) { return info.param.name; });

TEST_F(KivoTesterTool, AnUnreadableFileFailsWithTheReason) {
    auto tester = startReady({"--verify", "--count", "1"});
    EXPECT_EQ(TRUE, sendRecord(makeRecord(m_dir.file("gone"), 1, 0, patternLine(14), 10)));
    nlohmann::ordered_json pass = parse(tester->readLine());
    // False and not null: null stands for a run that was not asked to verify, while here the check
    // was asked for and failed.
    EXPECT_EQ(false, pass["verified"]);
    EXPECT_TRUE(pass["mismatchOffset"].is_null());
    EXPECT_TRUE(pass.contains("error"));
    EXPECT_EQ(1, tester->wait());
}

TEST_F(KivoTesterTool, APathThatIsNotUtf8IsWrittenWithReplacementsAndStillRead) {
    auto tester = startReady({"--verify", "--count", "1"});
    const Bytes line = patternLine(15);
    const std::string name = "caf\xC3\xA9-\xFF\xFE.bin";  // valid é, then two invalid bytes
    const std::string path = writePassFile(m_dir.file(name), line, 2000);
    EXPECT_EQ(TRUE, sendRecord(makeRecord(path, 1, 0, line, 2000)));
    nlohmann::ordered_json pass = parse(tester->readLine());
    // Each of the two invalid bytes becomes one replacement character, EF BF BD in UTF-8, and the
    // valid é before them is kept.
    EXPECT_EQ(m_dir.file("caf\xC3\xA9-\xEF\xBF\xBD\xEF\xBF\xBD.bin"), pass["path"]);
    // Another file whose bad bytes differ reads the same under "path": "pathHex" tells them apart.
    const std::string hex = pass.value("pathHex", "");
    // The hex covers the whole path, the folder included, at two digits a byte.
    EXPECT_EQ(2 * path.size(), hex.size()) << hex;
    const std::string nameHex = "2f636166c3a92dfffe2e62696e";  // "/" and the name
    // Compares the tail only, as the folder's name changes from run to run. The minimum keeps the
    // start at 0 when hex is shorter than expected, for instance empty, where substr would
    // otherwise throw.
    EXPECT_EQ(nameHex, hex.substr(hex.size() - std::min(hex.size(), nameHex.size()))) << hex;
    EXPECT_EQ(true, pass["verified"]) << "the path reached the file functions byte for byte";
    EXPECT_EQ(0, tester->wait());
}

// A path of exactly `length` bytes in `folder`, through folders made for it.
std::string pathOfLength(const std::string& folder, size_t length) {
    std::string path = folder;
    // A single name may hold 255 bytes on common Linux file systems, so the length is spread over
    // folders of 201 bytes, slash included. From an 18-byte folder to 1023 the gap is 1005: four
    // rounds leave 201, filled by a slash and a 200-byte file name. The length must leave room for
    // a slash and at least one letter.
    while (length - path.size() > 201) {
        path += "/" + std::string(200, 'd');
        EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << std::strerror(errno);
    }
    return path + "/" + std::string(length - path.size() - 1, 'f');
}

struct FullFieldCase {
    const char* name;
    size_t fileLength;  // of the path of the file shredded
    size_t recorded;    // bytes of it in the record: the module keeps 1023 at most
    bool verified;
    bool cannotBeVerified;  // said in "error"; else an error only when not verified
};

void PrintTo(const FullFieldCase& c, std::ostream* os) { *os << c.name; }

class KivoTesterToolFullField : public KivoTesterTool,
                                public ::testing::WithParamInterface<FullFieldCase> {};

// The module cuts a longer path to the field's 1023 bytes: the file at the cut path is not the
// one shredded, and a mismatch there would be a false report.
TEST_P(KivoTesterToolFullField, APathThatMayBeCutIsVerifiedOnlyWhenItsFileMatches) {
    const FullFieldCase& c = GetParam();
    auto tester = startReady({"--verify", "--count", "1"});
    const Bytes line = patternLine(17);
    const std::string path = writePassFile(pathOfLength(m_dir.path(), c.fileLength), line, 3000);
    // substr does what the module's cut does. With a recorded length equal to the path's own, the
    // full path goes out unchanged.
    EXPECT_EQ(TRUE, sendRecord(makeRecord(path.substr(0, c.recorded), 1, 0, line, 3000)));
    nlohmann::ordered_json pass = parse(tester->readLine());
    EXPECT_EQ(c.verified, pass["verified"]);
    EXPECT_TRUE(pass["mismatchOffset"].is_null());
    const std::string error = pass.value("error", "");
    // The error must be there exactly when the pass is not verified; the next check tells the
    // doubtful path from an ordinary unreadable file.
    EXPECT_EQ(c.verified, error.empty()) << pass;
    EXPECT_EQ(c.cannotBeVerified, error.find("cannot be verified") != std::string::npos) << pass;
    EXPECT_EQ(c.verified ? 0 : 1, tester->wait());
}

// At 1023 bytes the field is full, and the tester cannot tell a whole path from a cut one: a match
// settles it, anything else stays open. At 1022 the path is known to be whole, so a missing file
// is simply unreadable.
INSTANTIATE_TEST_SUITE_P(
    Paths, KivoTesterToolFullField,
    ::testing::Values(FullFieldCase{"ExactlyTheFieldsLength", 1023, 1023, true, false},
                      FullFieldCase{"CutByTheModule", 1500, 1023, false, true},
                      // Not full: a path that names no file is unreadable, as any other.
                      FullFieldCase{"ShorterNamesNoFile", 1500, 1022, false, false}),
    [](const ::testing::TestParamInfo<FullFieldCase>& info) { return info.param.name; });

TEST_F(KivoTesterTool, EndsAfterTheTimeoutWithoutARecord) {
    auto started = std::chrono::steady_clock::now();
    // The option takes seconds, with fractions: 0.3 is 300 ms. The clock was started before the
    // process, so the measured time can only be longer than the timeout, and 290 leaves a little
    // room for rounding.
    auto tester = startReady({"--timeout", "0.3"});
    EXPECT_EQ(tester->remainingLines(),
              std::vector<std::string>{R"({"event":"end","passes":0,"failed":0})"});
    EXPECT_EQ(0, tester->wait());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
    EXPECT_FALSE(qxtest::fileExists(socketFile()));
}

// A signal to send after one record, and what must come of it: the end line and exit code follow
// from whether that record's file was changed, not from the signal.
struct SignalCase {
    const char* name;
    int signal;
    bool corrupt;
    int exitCode;
    std::string endLine;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class KivoTesterToolSignal : public KivoTesterTool,
                             public ::testing::WithParamInterface<SignalCase> {};

TEST_P(KivoTesterToolSignal, EndsOnTheSignalWithTheVerdictSoFar) {
    const SignalCase& c = GetParam();
    auto tester = startReady({"--verify"});
    const Bytes line = patternLine(16);
    const std::string path = writePassFile(m_dir.file("p"), line, 5000);
    if (c.corrupt) changeByte(path, 4999);
    EXPECT_EQ(TRUE, sendRecord(makeRecord(path, 1, 0, line, 5000)));
    // The pass line is read before the signal goes out, so the record has been reported by then
    // and the end line must count it.
    EXPECT_TRUE(tester->readLine().has_value());
    tester->signal(c.signal);
    EXPECT_EQ(tester->remainingLines(), std::vector<std::string>{c.endLine});
    EXPECT_EQ(c.exitCode, tester->wait());
    EXPECT_FALSE(qxtest::fileExists(socketFile())) << "the window is destroyed on a signal too";
}

INSTANTIATE_TEST_SUITE_P(Signals, KivoTesterToolSignal,
                         ::testing::Values(SignalCase{"InterruptAfterAMatch", SIGINT, false, 0,
                                                      R"({"event":"end","passes":1,"failed":0})"},
                                           SignalCase{"TerminateAfterAMismatch", SIGTERM, true, 1,
                                                      R"({"event":"end","passes":1,"failed":1})"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return info.param.name;
                         });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the start of what standard error says
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class KivoTesterToolUsage : public KivoTesterTool,
                            public ::testing::WithParamInterface<UsageCase> {};

TEST_P(KivoTesterToolUsage, RefusesBadArgumentsWithExitCodeTwo) {
    // Started directly and not through startReady, which would expect a ready line that a refused
    // command line never prints.
    TesterProcess tester(GetParam().args, errorFile());
    EXPECT_TRUE(tester.remainingLines().empty()) << "no window, so no ready line";
    EXPECT_EQ(2, tester.wait());
    // rfind with position 0 can match only at the start, so this checks the prefix without
    // comparing the rest of the text.
    EXPECT_EQ(errorOutput().rfind(GetParam().message, 0), 0u) << errorOutput();
}

// The numbers lie just outside the limits: 1000000001 is one above the largest count. 2147484
// seconds are 2147484000 ms, more than the 2147483647 that a signed 32-bit number holds. "nan" and
// "inf" are here because common number parsers accept them.
INSTANTIATE_TEST_SUITE_P(
    Arguments, KivoTesterToolUsage,
    ::testing::Values(
        UsageCase{"CountZero",
                  {"--count", "0"},
                  "kivo_tester: --count: '0' is not a record count: give a whole number from 1 "
                  "to 1000000000\n"},
        UsageCase{"CountNotANumber", {"--count", "many"}, "kivo_tester: --count: 'many'"},
        UsageCase{"CountNegative", {"--count", "-3"}, "kivo_tester: --count: '-3'"},
        UsageCase{"CountTooLarge", {"--count", "1000000001"}, "kivo_tester: --count: '1000000001'"},
        UsageCase{"TimeoutZero", {"--timeout", "0"}, "kivo_tester: --timeout: '0' is not a time"},
        UsageCase{"TimeoutNegative", {"--timeout", "-1"}, "kivo_tester: --timeout: '-1'"},
        UsageCase{"TimeoutNan", {"--timeout", "nan"}, "kivo_tester: --timeout: 'nan'"},
        UsageCase{"TimeoutInfinite", {"--timeout", "inf"}, "kivo_tester: --timeout: 'inf'"},
        UsageCase{"TimeoutTooLong", {"--timeout", "2147484"}, "kivo_tester: --timeout: '2147484'"},
        UsageCase{"UnknownOption", {"--fast"}, "kivo_tester: "},
        UsageCase{"StrayArgument", {"file.bin"}, "kivo_tester: "},
        UsageCase{"OutputWithoutFile", {"--output"}, "kivo_tester: "},
        UsageCase{"OutputUnwritable",
                  {"--output", "/nonexistent-dir/out.jsonl"},
                  "kivo_tester: cannot open /nonexistent-dir/out.jsonl"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(KivoTesterTool, WritesToTheOutputFileInstead) {
    // Taken as the one word it is, brackets and all.
    const std::string output = m_dir.file("[out,put].jsonl");
    TesterProcess tester({"--count", "1", "--output", output}, errorFile());
    waitForWindow();  // the ready line goes to the file
    EXPECT_EQ(TRUE, sendRecord(makeRecord("/p", 2, 6, patternLine(17), 9)));
    EXPECT_TRUE(tester.remainingLines().empty()) << "nothing on standard output";
    EXPECT_EQ(0, tester.wait());

    Bytes bytes = qxtest::readFile(output);
    std::string text(bytes.begin(), bytes.end());
    // The three lines are ready, pass and end. This must hold before the lines are cut apart
    // below, as the searches rely on finding each line break.
    ASSERT_EQ(3, std::count(text.begin(), text.end(), '\n'));
    // Drops the first line, then cuts the rest at its first line break, which leaves the pass
    // line.
    std::string second = text.substr(text.find('\n') + 1);
    second.resize(second.find('\n'));
    EXPECT_EQ(R"({"event":"ready","title":"kivo_tester"})", text.substr(0, text.find('\n')));
    EXPECT_EQ(6, parse(second)["passIndex"]);
}

TEST_F(KivoTesterTool, ALineThatCannotBeWrittenFailsTheRun) {
    // /dev/full opens normally but refuses each write with "no space left", so the failure appears
    // when a line is written and not when the file is opened. The timeout ends the run even if the
    // tool were to carry on.
    TesterProcess tester({"--timeout", "5", "--output", "/dev/full"}, errorFile());
    EXPECT_TRUE(tester.remainingLines().empty());
    EXPECT_EQ(1, tester.wait());
    EXPECT_NE(std::string::npos, errorOutput().find("kivo_tester: cannot write to /dev/full"))
        << errorOutput();
}

// A closed standard error would be reused for the output file, and the tool's messages would land
// among its lines.
TEST_F(KivoTesterTool, WithStandardErrorClosedTheOutputFileHoldsOnlyItsLines) {
    const std::string output = m_dir.file("out.jsonl");
    // The empty name leaves the child without a standard error. The system gives the lowest free
    // descriptor to the next file opened, so the output file could get number 2.
    TesterProcess tester({"--count", "1", "--output", output}, "");
    waitForWindow();
    // Makes the tool write a message while it runs. The refused message does not use up the count
    // of 1, so the record after it is still taken.
    EXPECT_EQ(FALSE, sendRecord(Bytes(10, 0x42)));  // no record: the tool says so on stderr
    EXPECT_EQ(TRUE, sendRecord(makeRecord("/p", 1, 0, patternLine(19), 9)));
    EXPECT_EQ(0, tester.wait());
    const Bytes bytes = qxtest::readFile(output);
    std::string text(bytes.begin(), bytes.end());
    std::size_t begin = 0;
    int lines = 0;
    // Walks the text from one line break to the next. A stray message would fail to parse or
    // change the number of lines, and a last piece without a line break is not counted.
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        EXPECT_NO_THROW(parse(text.substr(begin, end - begin))) << text;
        ++lines;
    }
    // Ready, pass and end: the refused message leaves no line in the output.
    EXPECT_EQ(3, lines) << text;
}

TEST_F(KivoTesterTool, VersionIsShownOnStandardOutput) {
    TesterProcess tester({"--version"}, errorFile());
    // The version must be the whole output, so the tool may not go on to open its window and print
    // a ready line.
    EXPECT_EQ(tester.remainingLines(),
              std::vector<std::string>{std::string("kivo_tester ") + QX_VERSION});
    EXPECT_EQ(0, tester.wait());
}

TEST_F(KivoTesterTool, ASecondToolCannotTakeTheWindowAndSaysSo) {
    auto first = startReady({"--count", "1"});
    TesterProcess second({}, errorFile());
    EXPECT_TRUE(second.remainingLines().empty());
    // Its own exit code, apart from 1 for a failed run and 2 for bad arguments, so a script can
    // tell that the title was taken.
    EXPECT_EQ(3, second.wait());
    EXPECT_NE(std::string::npos,
              errorOutput().find("another test window titled \"kivo_tester\" is open"))
        << errorOutput();
    // The first tool must still own the window after the second one's attempt; this record is also
    // the one that ends it.
    EXPECT_EQ(TRUE, sendRecord(makeRecord("/p", 1, 0, patternLine(18), 1)));
    EXPECT_EQ(0, first->wait());
}

}  // namespace
