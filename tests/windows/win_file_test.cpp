// The file and disk wrappers against Windows' own functions: sharing modes and the open's
// retries, NT final paths, drive letters in either case, and the system drive's sector size.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo_implement.h"
#include "kivo_pass.h"
#include "kivo_pattern.h"
#include "kivo_windowsaccess.h"
#include "test_support.h"
#include "win_fixture.h"

namespace {

using qxtest::errorText;
using qxwin::DriveDFolder;

// Someone else who has the file open for reading without sharing write access, and lets go
// after `releaseAfterMs`: a handle of this process closed by a thread, or another process.
class Holder {
  public:
    // Tests own holders through std::unique_ptr<Holder>, so the destructor must be virtual for the
    // derived one, which waits for the release, to run.
    virtual ~Holder() = default;
    // Both holders call this again from their destructors, so an implementation must accept a
    // second call after a test has already waited.
    virtual void waitUntilReleased() = 0;
};

// The file is opened in the constructor itself, not on the thread, so it is already held when the
// constructor returns; the thread only sleeps and closes the handle.
class ThreadHolder : public Holder {
  public:
    ThreadHolder(const std::string& path, DWORD releaseAfterMs) {
        // Sharing only FILE_SHARE_READ makes Windows refuse an open that asks for write access
        // with ERROR_SHARING_VIOLATION until this handle is closed.
        m_handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        // EXPECT rather than ASSERT: the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_NE(m_handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        // The lambda uses m_handle through this, so the object has to outlive the thread.
        m_thread = std::thread([this, releaseAfterMs] {
            Sleep(releaseAfterMs);
            CloseHandle(m_handle);
        });
    }
    // Joins first, because destroying a std::thread that is still joinable ends the whole program.
    ~ThreadHolder() override { waitUntilReleased(); }
    void waitUntilReleased() override {
        // After the first join the thread is no longer joinable, so a later call returns at once.
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::thread m_thread;
};

// The holder program lies beside this test program.
std::string holderProgram() {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    // Keeps everything up to and including the last backslash: "C:\t\a.exe" gives "C:\t\" and then
    // the holder's name. Without a backslash, npos + 1 wraps to 0 and the name stands alone.
    return path.substr(0, path.find_last_of('\\') + 1) + "qx_windows_holder.exe";
}

// Starts the holder program and returns once it signals that it has the file, so that a test can
// begin its attempts against a file already held.
class ProcessHolder : public Holder {
  public:
    ProcessHolder(const std::string& path, DWORD releaseAfterMs) {
        // Counts the holders of this process; with the process id it gives each its own event
        // name, for example "Local\qx-holder-1234-1", so one holder's signal cannot be taken for
        // another's.
        static int count = 0;
        const std::string eventName = "Local\\qx-holder-" + std::to_string(GetCurrentProcessId()) +
                                      "-" + std::to_string(++count);
        // A manual-reset event, not signalled at first. It is created before the program starts,
        // so the name on the command line already exists by then.
        HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
        // The quotes keep a path with spaces as one argument. The order is program, file,
        // milliseconds, event name.
        std::string command = "\"" + holderProgram() + "\" \"" + path + "\" " +
                              std::to_string(releaseAfterMs) + " " + eventName;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &m_process)) {
            ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
        } else {
            // Only the process handle is needed later, for the wait and the exit code.
            CloseHandle(m_process.hThread);
            // Waiting for the process as well ends the wait early if the program exits without
            // signalling: the result is then WAIT_OBJECT_0 + 1 and the check fails at once instead
            // of after 20 seconds. If both are signalled, the lower index, the event, is reported.
            HANDLE waits[2] = {held, m_process.hProcess};
            EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0)
                << "the holder did not take the file";
        }
        CloseHandle(held);
    }
    ~ProcessHolder() override {
        waitUntilReleased();
        // m_process starts zeroed, so a null handle here means that the program was never started.
        if (m_process.hProcess != nullptr) CloseHandle(m_process.hProcess);
    }
    void waitUntilReleased() override {
        // m_waited keeps the wait and the exit code check to one time, although the destructor
        // calls this again after a test has done so.
        if (m_process.hProcess == nullptr || m_waited) return;
        m_waited = true;
        EXPECT_EQ(WaitForSingleObject(m_process.hProcess, 20000), WAIT_OBJECT_0);
        // Starts at a value other than 0, so that a failed GetExitCodeProcess does not look like
        // success.
        DWORD code = 99;
        GetExitCodeProcess(m_process.hProcess, &code);
        EXPECT_EQ(code, 0u) << "the holder failed";
    }

  private:
    PROCESS_INFORMATION m_process{};
    bool m_waited = false;
};

using HolderFactory = std::function<std::unique_ptr<Holder>(const std::string&, DWORD)>;

struct HolderKind {
    const char* name;
    HolderFactory make;
};

const HolderKind kHolders[] = {
    {"a handle of this process",
     [](const std::string& p, DWORD ms) { return std::make_unique<ThreadHolder>(p, ms); }},
    {"another process",
     [](const std::string& p, DWORD ms) { return std::make_unique<ProcessHolder>(p, ms); }},
};

class WinFile : public qxwin::WinTest {
  protected:
    DriveDFolder m_folder;
};

// With a hold of 300 ms and pauses of 200 ms, attempts come at about 0, 200 and 400 ms, so the
// third would be the first to find the file free. The lower limit of 190 ms proves one pause and
// leaves 10 ms for timer inaccuracy.
TEST_F(WinFile, OpenSucceedsOnALaterAttemptOnceTheHolderLetsGo) {
    for (const HolderKind& kind : kHolders) {
        SCOPED_TRACE(kind.name);
        const std::string path = qxtest::makeFile(m_folder.file("held.bin"), 1000);
        // A value set beforehand, so that the check after the open shows that success leaves the
        // class alone even when earlier attempts failed.
        kivo_WindowsAccess::m_driveClass = 2;
        kivo_WindowsAccess::fileHandle handle = nullptr;
        std::unique_ptr<Holder> holder = kind.make(path, 300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kivo_WindowsAccess::call_CreateFile(path.c_str(), handle), KIVO_RESULT_OK);
        // At least the first attempt met the holder and paused.
        EXPECT_GE(qxwin::millisecondsSince(start), 190.0);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, "");
        EXPECT_EQ(kivo_WindowsAccess::m_driveClass, 2);
        holder->waitUntilReleased();
        EXPECT_EQ(kivo_WindowsAccess::call_CloseHandle(handle), KIVO_RESULT_OK);
    }
}

TEST_F(WinFile, HolderWhoKeepsTheFileFailsEveryAttemptWithASharingViolation) {
    // The same file by two spellings: only the lower-case drive letter gives drive class 2.
    struct Row {
        char letter;
        int32_t drive;
        int code;
    };
    // In both rows the reported code is 11500 plus the drive class.
    const Row rows[] = {{'d', 2, 11502}, {'D', 1, 11501}};
    for (const HolderKind& kind : kHolders) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.name) + ", drive letter " + row.letter);
            const std::string path = qxtest::makeFile(m_folder.file("kept.bin"), 1000, 0x33);
            // Long enough for all four attempts and their pauses.
            std::unique_ptr<Holder> holder = kind.make(path, 1500);
            const std::string spelled = m_folder.file("kept.bin", row.letter);
            qxtest::ZorCapture capture(0);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(kivo_implement::shredFile(spelled.c_str(), 3, QXPASS_FIRST),
                      KIVO_RESULT_ERROR);
            // Four pauses make 800 ms; 10 ms are allowed for timer inaccuracy. The hold of 1500 ms
            // outlasts them.
            EXPECT_GE(qxwin::millisecondsSince(start), 790.0);  // four pauses of 200 ms
            // The attempts together give a single report, not one for each.
            ASSERT_EQ(capture.reports().size(), 1u);
            EXPECT_EQ(capture.reports()[0].code, row.code);
            EXPECT_EQ(capture.reports()[0].text,
                      errorText(row.drive, "CreateFile", ERROR_SHARING_VIOLATION));
            // The next round makes the same file again, which needs write access that the holder
            // would still refuse.
            holder->waitUntilReleased();
            // The open failed, so no pass was written and the 1000 bytes keep their first value.
            EXPECT_EQ(qxtest::readFile(path), std::vector<unsigned char>(1000, 0x33));
        }
    }
}

TEST_F(WinFile, OpenFileMayBeReadByOthersButNeitherWrittenNorDeleted) {
    const std::string path = qxtest::makeFile(m_folder.file("open.bin"), 100, 0x44);
    kivo_WindowsAccess::fileHandle handle = nullptr;
    ASSERT_EQ(kivo_WindowsAccess::call_CreateFile(path.c_str(), handle), KIVO_RESULT_OK);

    // The reader must share write access itself, because the module's handle already has it; with
    // FILE_SHARE_READ alone this open would fail whatever the module allows.
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    char buffer[100];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 100u);
    CloseHandle(reader);

    // This open shares everything, so the refusal can only come from the sharing mode of the
    // handle already open.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    // Deleting needs delete access, which the module's handle does not share; after that handle is
    // closed, the same file can be deleted.
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    EXPECT_EQ(kivo_WindowsAccess::call_CloseHandle(handle), KIVO_RESULT_OK);
    EXPECT_EQ(kivo_WindowsAccess::call_DeleteFile(path.c_str()), KIVO_RESULT_OK);
    EXPECT_FALSE(qxtest::fileExists(path));
}

// A handle the module did not open for writing makes a real failed write, whose final path the
// system gives in NT form: "\Device\HarddiskVolumeN\...", whose second character is a 'D'.
TEST_F(WinFile, FailedWriteTracesTheNtFinalPathAndTakesItsDriveClass) {
    qxtest::TempDir onDriveC;
    struct Row {
        const char* drive;
        std::string path;
        std::string tail;  // the final path after its volume
    };
    // The tail is the path without its drive: substr(2) turns "C:\t\ro.bin" into "\t\ro.bin". Both
    // rows expect class 2, even the one on C:, since the class comes from the NT path and not from
    // the drive letter.
    const Row rows[] = {
        {"D:", m_folder.file("ro.bin"), m_folder.volumePath("ro.bin")},
        {"C:", onDriveC.file("ro.bin"), onDriveC.file("ro.bin").substr(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive);
        ASSERT_TRUE(qxwin::startsWith(row.path, row.drive)) << row.path;
        qxtest::makeFile(row.path, 10);
        HANDLE readOnly = CreateFileA(row.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
        // Set to 1 so that the 2 expected below must have been put there by the failed write.
        kivo_WindowsAccess::m_driveClass = 1;
        const uint8_t bytes[4] = {1, 2, 3, 4};
        qxtest::ZorCapture capture(3);
        EXPECT_EQ(kivo_WindowsAccess::call_WriteFile(readOnly, bytes, 4), KIVO_RESULT_ERROR);
        EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, errorText(2, "WriteFile", ERROR_ACCESS_DENIED));
        EXPECT_EQ(kivo_WindowsAccess::m_driveClass, 2);
        std::vector<std::string> finalPaths;
        for (const std::string& text : capture.traceTexts())
            if (qxwin::startsWith(text, "The Final path is: ")) finalPaths.push_back(text);
        // Stops the test here if the line is missing, as the next step reads the first element.
        ASSERT_EQ(finalPaths.size(), 1u);
        // The prefix is 19 characters long, and the length less 20 also drops the closing full
        // stop: a line of 50 characters gives a path of 30.
        const std::string finalPath = finalPaths[0].substr(19, finalPaths[0].size() - 20);
        EXPECT_TRUE(qxwin::startsWith(finalPath, "\\Device\\HarddiskVolume")) << finalPath;
        EXPECT_TRUE(qxwin::endsWith(finalPath, row.tail)) << finalPath;
        EXPECT_TRUE(qxwin::endsWith(finalPaths[0], "."));
        CloseHandle(readOnly);
    }
}

// A failed write takes drive class 2 first; only a final path that fits would replace it.
TEST_F(WinFile, FailedWriteWhoseFinalPathDoesNotFitKeepsClass2WithoutATraceLine) {
    // Deeper than the 8-bit functions reach; the 16-bit ones with the \\?\ form make it.
    std::wstring path = L"\\\\?\\" + std::wstring(m_folder.path().begin(), m_folder.path().end());
    for (int level = 0; level < 6; ++level) {
        // Each level adds a backslash and 45 equal letters, 'a' to 'f'. Six levels make 6 * 46 =
        // 276 characters, more than MAX_PATH (260), while each name stays within the 255 a file
        // system allows.
        path += L"\\" + std::wstring(45, static_cast<wchar_t>(L'a' + level));
        // CreateDirectoryW makes only the last directory of a path, so the levels are created one
        // after the other.
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << "error " << GetLastError();
    }
    path += L"\\deep.bin";
    // CREATE_NEW makes the file, yet the handle gets read access only, so the write below is
    // refused with ERROR_ACCESS_DENIED.
    HANDLE readOnly =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    kivo_WindowsAccess::m_driveClass = 1;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    qxtest::ZorCapture capture(3);
    EXPECT_EQ(kivo_WindowsAccess::call_WriteFile(readOnly, bytes, 4), KIVO_RESULT_ERROR);
    EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, errorText(2, "WriteFile", ERROR_ACCESS_DENIED));
    EXPECT_EQ(kivo_WindowsAccess::m_driveClass, 2);
    for (const std::string& text : capture.traceTexts())
        EXPECT_FALSE(qxwin::startsWith(text, "The Final path is: ")) << text;
    CloseHandle(readOnly);
}

TEST_F(WinFile, CloseOfAHandleThatNamesNothingFailsWithoutAFinalPath) {
    // Handle values are multiples of 4 counted up from the bottom; this one is far above them.
    kivo_WindowsAccess::fileHandle handle = reinterpret_cast<void*>(uintptr_t{0x00FFFFF0});
    qxtest::ZorCapture capture(3);
    EXPECT_EQ(kivo_WindowsAccess::call_CloseHandle(handle), KIVO_RESULT_ERROR);
    // No failure has set a drive class yet.
    EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, errorText(0, "CloseHandle", ERROR_INVALID_HANDLE));
    // Unlike a failed write, a failed close sets no class 2 on the way.
    EXPECT_EQ(kivo_WindowsAccess::m_driveClass, 0);
    for (const std::string& text : capture.traceTexts())
        EXPECT_FALSE(qxwin::startsWith(text, "The Final path is: ")) << text;
}

TEST_F(WinFile, BothSpellingsOfTheDriveLetterShredTheSameRealFile) {
    kivo_pattern::seedRandom();
    kivo_pattern::fillLines();
    for (char letter : {'d', 'D'}) {
        SCOPED_TRACE(std::string("drive letter ") + letter);
        // The file is made and read by this path while the module is given the other variable, so
        // the content check proves that both name one file. Each round makes it anew, because the
        // remaining phase deletes it.
        const std::string path = qxtest::makeFile(m_folder.file("both.bin"), 70000);
        const std::string spelled = m_folder.file("both.bin", letter);
        qxtest::ZorCapture capture(0);
        // Three passes perform positions 4, 5 and 34; the first phase writes position 4.
        ASSERT_EQ(kivo_implement::shredFile(spelled.c_str(), 3, QXPASS_FIRST), KIVO_RESULT_OK);
        const std::vector<unsigned char> content = qxtest::readFile(path);
        ASSERT_EQ(content.size(), 70000u);
        const uint8_t* line = kivo_pattern::lines + 4 * kivo_pattern::lineLength;
        for (size_t i = 0; i < content.size(); ++i)
            ASSERT_EQ(content[i], line[i % kivo_pattern::lineLength]) << "byte " << i;
        ASSERT_EQ(kivo_implement::shredFile(spelled.c_str(), 3, QXPASS_REMAINING), KIVO_RESULT_OK);
        EXPECT_FALSE(qxtest::fileExists(path));
        EXPECT_TRUE(capture.reports().empty());
    }
}

// Byte k * 65,536 + j holds byte j of the line of the last pass written, through real writes.
TEST_F(WinFile, EachPhaseLeavesTheLineOfItsLastPassOverTheWholeFile) {
    kivo_pattern::seedRandom();
    kivo_pattern::fillLines();
    // Three passes perform positions 4, 5 and 34, whose lines are 4, 5 and 34.
    struct Phase {
        QXPassIndex phase;
        uint8_t lastLine;
    };
    const Phase phases[] = {{QXPASS_FIRST, 4}, {QXPASS_REMAINING, 34}};
    // The sizes lie around the line length of 65,536: an empty file, one byte, one less, exact,
    // one more (a second block of a single byte), and a longer partial block of 34,464 bytes.
    for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 100000u}) {
        // Made once for each size, outside the phase loop, since the remaining phase carries on
        // with the file that the first phase left.
        const std::string path = qxtest::makeFile(m_folder.file("sized.bin"), size, 0x11);
        for (const Phase& p : phases) {
            SCOPED_TRACE("size " + std::to_string(size) + ", phase " + std::to_string(p.phase));
            // The remaining phase deletes the file: look at it while the module waits.
            std::vector<unsigned char> content;
            if (p.phase == QXPASS_REMAINING) {
                // Sharing read and write lets the module open the file and write its passes, while
                // leaving out FILE_SHARE_DELETE makes its deletion fail, so the finished content
                // can still be read.
                HANDLE keep =
                    CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
                ASSERT_NE(keep, INVALID_HANDLE_VALUE);
                qxtest::ZorCapture capture(0);
                // Deleting fails while another handle does not share deletion.
                EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 3, p.phase), KIVO_RESULT_ERROR);
                ASSERT_EQ(capture.reports().size(), 1u);
                EXPECT_EQ(capture.reports()[0].text,
                          errorText(1, "DeleteFile", ERROR_SHARING_VIOLATION));
                // Has to come before the deletion below, which would otherwise fail with the same
                // sharing violation.
                CloseHandle(keep);
                content = qxtest::readFile(path);
                EXPECT_EQ(kivo_WindowsAccess::call_DeleteFile(path.c_str()), KIVO_RESULT_OK);
            } else {
                ASSERT_EQ(kivo_implement::shredFile(path.c_str(), 3, p.phase), KIVO_RESULT_OK);
                content = qxtest::readFile(path);
            }
            // The passes must neither lengthen nor shorten the file. For size 0 this is the whole
            // check, as the loop below does not run.
            ASSERT_EQ(content.size(), size);
            const uint8_t* line = kivo_pattern::lines + p.lastLine * kivo_pattern::lineLength;
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(content[i], line[i % kivo_pattern::lineLength]) << "byte " << i;
        }
    }
}

TEST_F(WinFile, MissingFileIsReportedWithTheDriveClassOfItsSpelling) {
    struct Row {
        char letter;
        int32_t drive;
        int code;
    };
    for (const Row& row : {Row{'d', 2, 11502}, Row{'D', 1, 11501}}) {
        SCOPED_TRACE(std::string("drive letter ") + row.letter);
        const std::string path = m_folder.file("missing.bin", row.letter);
        qxtest::ZorCapture capture(0);
        EXPECT_EQ(kivo_implement::shredFile(path.c_str(), 1, QXPASS_FIRST), KIVO_RESULT_ERROR);
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].code, row.code);
        EXPECT_EQ(capture.reports()[0].text,
                  errorText(row.drive, "CreateFile", ERROR_FILE_NOT_FOUND));
        // The failed open must not have created the file.
        EXPECT_FALSE(qxtest::fileExists(path));
    }
}

TEST_F(WinFile, SystemDriveAnswersWithItsOwnSectorSize) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                  &totalClusters));
    // Starts at 0, so a matching value must have come from the wrapper.
    uint32_t reported = 0;
    EXPECT_EQ(kivo_WindowsAccess::call_GetDiskFreeSpace("C:\\", reported), KIVO_RESULT_OK);
    EXPECT_EQ(reported, bytesPerSector);
    EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, "");

    // The start-up check passes on a system drive of 512-byte sectors, and says so otherwise.
    qxtest::ZorCapture capture(0);
    const kivo_result checked = kivo_implement::checkDisk("C:\\");
    if (bytesPerSector == 512) {
        EXPECT_EQ(checked, KIVO_RESULT_OK);
        EXPECT_TRUE(capture.reports().empty());
    } else {
        EXPECT_EQ(checked, KIVO_RESULT_ERROR);
        EXPECT_EQ(capture.reports().size(), 1u);
    }
}

TEST_F(WinFile, DriveThatDoesNotExistFailsTheDiskQuery) {
    const DWORD drives = GetLogicalDrives();
    char letter = 0;
    // Bit 0 of the mask stands for A: and bit 25 for Z:, and a clear bit means that the letter is
    // free. The search runs from Z down to E and keeps the first free letter.
    for (char c = 'Z'; c > 'D' && letter == 0; --c)
        if ((drives & (1u << (c - 'A'))) == 0) letter = c;
    ASSERT_NE(letter, 0) << "every drive letter is taken";
    const std::string root = std::string(1, letter) + ":\\";
    DWORD spc, bps, fc, tc;
    ASSERT_FALSE(GetDiskFreeSpaceA(root.c_str(), &spc, &bps, &fc, &tc));
    // Windows' own error code is the expected one; it is read straight after the failed query,
    // before another call can replace it.
    const DWORD expected = GetLastError();

    uint32_t reported = 0;
    qxtest::ZorCapture capture(0);
    EXPECT_EQ(kivo_implement::checkDisk(root.c_str()), KIVO_RESULT_ERROR);
    ASSERT_EQ(capture.reports().size(), 1u);
    // The letter is upper case and not D, and the report carries drive class 1, as its text does.
    EXPECT_EQ(capture.reports()[0].code, 11501);
    EXPECT_EQ(capture.reports()[0].text, errorText(1, "GetDiskFreeSpace", expected));
    EXPECT_EQ(kivo_WindowsAccess::call_GetDiskFreeSpace(root.c_str(), reported), KIVO_RESULT_ERROR);
}

}  // namespace
