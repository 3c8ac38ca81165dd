// The file and disk wrappers on real files, with real and injected failures: result, error
// text, drive class before and after, and their trace lines.
#include "kivo_windowsaccess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kivo_error_text.h"
#include "kivo_file_fixture.h"
#include "qx_posix.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxtest::errorText;
using qxtest::ZorCapture;
using WA = kivo_WindowsAccess;

// Runs the file and disk wrappers through success and failure and checks the result, the text in
// m_errorMsg and the class in m_driveClass. Both fields belong to the class and outlive a call, so
// many tests plant a stale text or class first to show what the wrapper changed. Failures come
// from real conditions or from a plan given to setFaults, and a ZorCapture alive around the call
// collects its trace lines. One large table feeds a parameterised test; the tests after it look
// closer at retries, line order and single wrappers.
const std::string kPrefix = "[KIVO]kivo_WindowsAccess::";
const std::string kFinalPathLine = "The Final path is: ";

// Shares reading only, so while this handle is open a second open for writing gets error 32;
// OpenHeldBySecondWriter and OpensWhenTheOtherWriterLetsGo rely on that. OPEN_EXISTING means the
// caller must have made the file first.
HANDLE openForWriting(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_WRITE_THROUGH, nullptr);
}

// A handle value the stand-in never gave out.
HANDLE bogusHandle() { return reinterpret_cast<HANDLE>(uintptr_t{0x7FFC}); }

// The full trace of a wrapper that succeeds: the reset of the error text on entry is nested
// between the wrapper's own start and end, and nothing else is traced.
std::vector<std::string> wrapperLines(const std::string& wrapper) {
    return {kPrefix + wrapper + ": start", kPrefix + "resetErrorMsg: start",
            kPrefix + "resetErrorMsg: end", kPrefix + wrapper + ": end"};
}

// ---- drive classification ---------------------------------------------------------------------

TEST(KivoDriveClass, FirstLowerDOrSecondUpperD) {
    // Class 2 needs a small d as first character or a capital D as second; everything else is 1.
    // So "D:\" is 1, its second character being a colon, while "\Device" is 2 through its second
    // character, though it names no drive d.
    const struct {
        const char* path;
        int32_t drive;
    } cases[] = {
        {"d:\\x", 2},
        {"d", 2},
        {"xD", 2},
        {"dD", 2},
        {"C:\\", 1},
        {"c:\\", 1},
        {"", 1},
        {"D", 1},
        {"D:\\", 1},
        {"/tmp/qxtest/f", 1},
        {"\\Device\\HarddiskVolume3\\f", 2},
        {"Dd", 1},
        {"x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WA::driveClassOf(c.path), c.drive);
    }
}

TEST(KivoDriveClass, ReadsNothingPastTheTerminatingZero) {
    // The D sits where a second character would be, behind the end of an empty string. Code that
    // looked at it without checking the first character would answer 2.
    const char empty[] = {'\0', 'D'};
    EXPECT_EQ(WA::driveClassOf(empty), 1);
}

// ---- error text -------------------------------------------------------------------------------

TEST(KivoErrorText, PiecesAndSignedCode) {
    const struct {
        int32_t drive;
        const char* label;
        int32_t code;
        const char* text;
    } cases[] = {
        {2, "WriteFile", 112,
         "On Drive (2) Windows function (WriteFile) failed: error code (112)."},
        {1, "CreateFile", 0, "On Drive (1) Windows function (CreateFile) failed: error code (0)."},
        {0, "WriteFile (count check)", 0,
         "On Drive (0) Windows function (WriteFile (count check)) failed: error code (0)."},
        {1, "DeleteFile", -1,
         "On Drive (1) Windows function (DeleteFile) failed: error code (-1)."},
        {1, "CloseHandle", INT32_MIN,
         "On Drive (1) Windows function (CloseHandle) failed: error code (-2147483648)."},
        {1, "SetFilePointer", INT32_MAX,
         "On Drive (1) Windows function (SetFilePointer) failed: error code (2147483647)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // makeErrorMsg takes only the label and the code; the drive in the text comes from this
        // field, so it has to be set before the call.
        WA::m_driveClass = c.drive;
        // The new text must replace this one, not be appended to it.
        WA::m_errorMsg = "left over from before";
        ZorCapture capture(3);
        WA::makeErrorMsg(c.label, c.code);
        EXPECT_EQ(WA::m_errorMsg, c.text);
        EXPECT_EQ(WA::m_driveClass, c.drive);
        // makeErrorMsg empties the old text through resetErrorMsg, so the reset's two lines appear
        // inside its own.
        const std::vector<std::string> expected = {
            kPrefix + "makeErrorMsg: start", kPrefix + "resetErrorMsg: start",
            kPrefix + "resetErrorMsg: end", kPrefix + "makeErrorMsg: end"};
        EXPECT_EQ(capture.traceTexts(), expected);
        EXPECT_TRUE(capture.reports().empty());
        // What a host reads back is what was put in.
        kivo_error_text::Parts parts;
        // Round trip through the parser. The label "WriteFile (count check)" has brackets of its
        // own, so a parser that ended the label at the first closing bracket would lose part of
        // it.
        ASSERT_TRUE(kivo_error_text::parse(WA::m_errorMsg, parts));
        EXPECT_EQ(parts.driveClass, c.drive);
        EXPECT_EQ(parts.label, c.label);
        EXPECT_EQ(parts.code, c.code);
    }
}

// The parser takes only the exact form makeErrorMsg writes, so a number must be spelled as it
// would be printed: no leading zero, no plus sign, not empty. 2147483648 is one above INT32_MAX
// and is refused rather than wrapped to a negative code.
TEST(KivoErrorText, ParsingRefusesEveryOtherText) {
    for (const char* text : {
             "",
             "On Drive (1) Windows function (CreateFile) failed: error code (2)",    // no end
             "On Drive (1) Windows function (CreateFile) failed: error code (2).x",  // after it
             "On Drive (01) Windows function (CreateFile) failed: error code (2).",  // zero
             "On Drive (1) Windows function (CreateFile) failed: error code (+2).",
             "On Drive (1) Windows function (CreateFile) failed: error code (2147483648).",
             "On Drive () Windows function (CreateFile) failed: error code (2).",
             "Drive (1) Windows function (CreateFile) failed: error code (2).",
             "a severe report of another kind",
         }) {
        kivo_error_text::Parts parts;
        EXPECT_FALSE(kivo_error_text::parse(text, parts)) << text;
    }
}

TEST(KivoErrorText, ResetEmptiesAndKeepsTheStorage) {
    // A long label with the longest possible code gives a text of about ninety characters, too
    // long for a string's inline buffer, so there is real storage to keep.
    WA::makeErrorMsg("WriteFile (count check)", INT32_MIN);
    const size_t capacity = WA::m_errorMsg.capacity();
    ZorCapture capture(3);
    WA::resetErrorMsg();
    EXPECT_TRUE(WA::m_errorMsg.empty());
    // An equal capacity shows that the text was emptied in place; swapping in a new string would
    // have dropped the storage.
    EXPECT_EQ(WA::m_errorMsg.capacity(), capacity);
    const std::vector<std::string> expected = {kPrefix + "resetErrorMsg: start",
                                               kPrefix + "resetErrorMsg: end"};
    EXPECT_EQ(capture.traceTexts(), expected);
    for (const qxtest::Record& r : capture.records()) {
        EXPECT_EQ(r.function, "kivo_WindowsAccess::resetErrorMsg");
        EXPECT_EQ(r.component, "QX");
    }
}

// ---- the failure table ------------------------------------------------------------------------

// What a case works on: an existing file of 100 bytes, and a handle open for writing on it.
struct Subject {
    std::string dir;
    std::string file;
    // Closed by the test body after the case, unless the case has closed it itself and set it to
    // null.
    HANDLE handle;
};

// One row of the table: the state before the call, the call, and what must be seen afterwards. The
// test body reads the fields; the rows hold no checks of their own beyond those in their helpers.
struct FailureCase {
    const char* name;
    const char* wrapper;  // method name, for its start and end lines
    // Plan entries are separated by commas and read function, call number or range, error code.
    // "CreateFile:1-3:32,CreateFile:4:5" fails the first three opens with 32 and the fourth with
    // 5. Code 0 with a further number lets the call succeed but report that number:
    // "WriteFile:1:0:10" claims 10 bytes written.
    const char* faults;
    // Differs from driveAfter in the rows where the wrapper must set the class. Where the two are
    // equal, the wrapper must leave the class alone, so keep this difference when adding a row.
    int32_t driveBefore;
    // A plain function pointer, so a lambda in the table cannot capture; whatever a case needs has
    // to come in through Subject.
    kivo_result (*call)(Subject&);
    kivo_result result;
    const char* label;  // nullptr: the text stays empty
    // The code as the text prints it, read as signed 32 bits: an injected 4294967295 appears as -1
    // and 2147483648 as -2147483648.
    long long code;
    int32_t driveAfter;
    bool finalPathLine;
};

kivo_result openPath(const std::string& path) {
    // Starts as null, which differs from INVALID_HANDLE_VALUE, so the check after the call proves
    // that the wrapper wrote the handle on failure.
    WA::fileHandle handle = nullptr;
    kivo_result result = WA::call_CreateFile(path.c_str(), handle);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    // Reached with a real handle only if the open succeeded against expectation; closing it keeps
    // the file from staying locked for the rest of the test.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    return result;
}

// Asks for 64 bytes, so an injected count of 10, 3 or 0 falls short and sets off the count check.
kivo_result writeSome(HANDLE handle) {
    static const uint8_t bytes[64] = {1, 2, 3};
    return WA::call_WriteFile(handle, bytes, sizeof(bytes));
}

// A write that runs into the file size limit fails for real, with EFBIG.
kivo_result writePastSizeLimit(Subject& s) {
    struct rlimit saved;
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Lowers the soft limit only. The hard limit stays where it was, so the saved value can be put
    // back without special rights.
    limited.rlim_cur = 16;
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // instead and the wrapper gets to see it.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Offset 200 lies wholly beyond the limit of 16, so not one byte fits and the write fails
    // outright; starting below the limit could give a short write instead. The table expects this
    // failure as code 223.
    SetFilePointer(s.handle, 200, nullptr, FILE_BEGIN);
    kivo_result result = writeSome(s.handle);
    // The limit holds for the whole process, so it is lifted right after the write, before other
    // output to files can run into it, and before the signal's old handling returns.
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    (void)signal(SIGXFSZ, previous);
    return result;
}

// The kernel's path of a file deeper than a final-path buffer can hold.
kivo_result writeWithLongFinalPath(Subject& s) {
    // Two folder names of 120 characters, since a single name may not exceed 255 on common file
    // systems. With separators and the file name they add 244 characters to the folder's own path;
    // the check below makes sure the sum passes 260.
    fs::path deep = fs::path(s.dir) / std::string(120, 'a') / std::string(120, 'b');
    fs::create_directories(deep);
    const std::string file = qxtest::makeFile((deep / "f").string(), 10);
    EXPECT_GT(fs::canonical(file).string().size(), 260u);
    // Works on a handle of its own, because the subject's file has a short path. It is closed
    // here, as the test body knows only the subject's handle.
    HANDLE handle = openForWriting(file);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    kivo_result result = writeSome(handle);
    CloseHandle(handle);
    return result;
}

kivo_result sizeOfSubject(Subject& s) {
    // Any value but 0 would do: it shows that the wrapper sets the size to 0 itself when the query
    // fails.
    uint64_t size = 77;
    kivo_result result = WA::call_GetFileSize(s.handle, size);
    EXPECT_EQ(size, 0u) << "a size the system did not give";
    return result;
}

kivo_result closeSubject(Subject& s) {
    kivo_result result = WA::call_CloseHandle(s.handle);
    // Null also tells the test body not to close the handle a second time.
    s.handle = nullptr;  // the stand-in lets go of the descriptor even when the close fails
    return result;
}

// Makes the subject's folder drive d, so "d:\file" is the subject's own file. The variable holds
// for the whole process, and DiskQueryUnmappedDriveD gets its error 3 only while it is not set.
void mapD(const Subject& s) { setenv("QX_DRIVE_D", s.dir.c_str(), 1); }

// Each row becomes a test of its own, named after its first field, so the names must be unique and
// made of letters, digits or underscores, as GoogleTest demands. To cover another failure, add a
// row; the checks are shared.
const FailureCase kFailures[] = {
    // The open: four attempts, then the path's class.
    {"OpenMissingFile", "call_CreateFile", "", 2,
     [](Subject& s) { return openPath(s.dir + "/missing"); }, KIVO_RESULT_ERROR, "CreateFile", 2, 1,
     false},
    {"OpenMissingFolder", "call_CreateFile", "", 0,
     [](Subject& s) { return openPath(s.dir + "/nofolder/missing"); }, KIVO_RESULT_ERROR,
     "CreateFile", 3, 1, false},
    {"OpenDirectory", "call_CreateFile", "", 0, [](Subject& s) { return openPath(s.dir); },
     KIVO_RESULT_ERROR, "CreateFile", 5, 1, false},
    {"OpenHeldBySecondWriter", "call_CreateFile", "", 0,
     [](Subject& s) { return openPath(s.file); }, KIVO_RESULT_ERROR, "CreateFile", 32, 1, false},
    {"OpenReadOnlyFile", "call_CreateFile", "", 0,
     [](Subject& s) {
         EXPECT_EQ(chmod(s.file.c_str(), 0444), 0);
         // Root is not held back by the mode bits, so as root the open would succeed despite 0444.
         // The object lives until the return and so covers the open.
         qxtest::Unprivileged unprivileged(s.dir);
         return openPath(s.file);
     },
     KIVO_RESULT_ERROR, "CreateFile", 5, 1, false},
    {"OpenMissingOnDriveD", "call_CreateFile", "", 1,
     [](Subject& s) {
         // With the drive mapped only the file is missing, which gives 2. A drive letter that
         // leads nowhere gives 3, as the next row shows.
         mapD(s);
         return openPath("d:\\missing");
     },
     KIVO_RESULT_ERROR, "CreateFile", 2, 2, false},
    {"OpenUnmappedDrive", "call_CreateFile", "", 2, [](Subject&) { return openPath("q:\\x"); },
     KIVO_RESULT_ERROR, "CreateFile", 3, 1, false},
    {"OpenInjected", "call_CreateFile", "CreateFile:1-4:1921", 2,
     [](Subject& s) { return openPath(s.dir + "/other"); }, KIVO_RESULT_ERROR, "CreateFile", 1921,
     1, false},
    {"OpenInjectedHighCode", "call_CreateFile", "CreateFile:1-4:2147483648", 0,
     [](Subject& s) { return openPath(s.dir + "/other"); }, KIVO_RESULT_ERROR, "CreateFile",
     -2147483648, 1, false},
    {"OpenInjectedAllBits", "call_CreateFile", "CreateFile:1-4:4294967295", 0,
     [](Subject& s) { return openPath(s.dir + "/other"); }, KIVO_RESULT_ERROR, "CreateFile", -1, 1,
     false},
    {"OpenCodeOfTheFourthAttempt", "call_CreateFile", "CreateFile:1-3:32,CreateFile:4:5", 0,
     [](Subject& s) { return openPath(s.dir + "/other"); }, KIVO_RESULT_ERROR, "CreateFile", 5, 1,
     false},

    // A failed write: 2, unless the final path says otherwise.
    {"WriteFails", "call_WriteFile", "WriteFile:1:112", 0,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile", 112, 1, true},
    {"WriteFailsForReal", "call_WriteFile", "", 0, writePastSizeLimit, KIVO_RESULT_ERROR,
     "WriteFile", 223, 1, true},
    {"WriteFailsFinalPathQueryFails", "call_WriteFile",
     "WriteFile:1:112,GetFinalPathNameByHandle:1:5", 1,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile", 112, 2, false},
    {"WriteFailsFinalPathTooLong", "call_WriteFile",
     "WriteFile:1:112,GetFinalPathNameByHandle:1:0:300", 1,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile", 112, 2, false},
    {"WriteFailsFinalPathOf260", "call_WriteFile",
     "WriteFile:1:112,GetFinalPathNameByHandle:1:0:260", 1,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile", 112, 2, false},
    {"WriteFailsFinalPathOf259", "call_WriteFile",
     "WriteFile:1:112,GetFinalPathNameByHandle:1:0:259", 0,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile", 112, 1, true},
    {"WriteFailsRealLongFinalPath", "call_WriteFile", "WriteFile:1:112", 1, writeWithLongFinalPath,
     KIVO_RESULT_ERROR, "WriteFile", 112, 2, false},
    {"WriteFailsInvalidHandle", "call_WriteFile", "", 0,
     [](Subject&) { return writeSome(bogusHandle()); }, KIVO_RESULT_ERROR, "WriteFile", 6, 2,
     false},

    // The count check: no last error, the class only from a final path.
    {"ShortWrite", "call_WriteFile", "WriteFile:1:0:10", 0,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile (count check)",
     0, 1, true},
    {"ShortWriteFinalPathQueryFails", "call_WriteFile",
     "WriteFile:1:0:10,GetFinalPathNameByHandle:1:5", 2,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile (count check)",
     0, 2, false},
    {"NothingWritten", "call_WriteFile", "WriteFile:1:0:0", 0,
     [](Subject& s) { return writeSome(s.handle); }, KIVO_RESULT_ERROR, "WriteFile (count check)",
     0, 1, true},

    // Rewind and close: the class only from a final path, else unchanged.
    {"RewindFails", "call_SetFilePointer", "SetFilePointer:1:131", 2,
     [](Subject& s) { return WA::call_SetFilePointer(s.handle); }, KIVO_RESULT_ERROR,
     "SetFilePointer", 131, 1, true},
    {"RewindFailsFinalPathQueryFails", "call_SetFilePointer",
     "SetFilePointer:1:131,GetFinalPathNameByHandle:1:6", 0,
     [](Subject& s) { return WA::call_SetFilePointer(s.handle); }, KIVO_RESULT_ERROR,
     "SetFilePointer", 131, 0, false},
    {"RewindInvalidHandle", "call_SetFilePointer", "", 2,
     [](Subject&) { return WA::call_SetFilePointer(bogusHandle()); }, KIVO_RESULT_ERROR,
     "SetFilePointer", 6, 2, false},
    {"CloseFails", "call_CloseHandle", "CloseHandle:1:6", 0, closeSubject, KIVO_RESULT_ERROR,
     "CloseHandle", 6, 0, false},
    {"CloseInvalidHandle", "call_CloseHandle", "", 1,
     [](Subject&) { return WA::call_CloseHandle(bogusHandle()); }, KIVO_RESULT_ERROR, "CloseHandle",
     6, 1, false},

    // Deletion and the drive query: the path's class.
    {"DeleteMissingFile", "call_DeleteFile", "", 2,
     [](Subject& s) { return WA::call_DeleteFile((s.dir + "/missing").c_str()); },
     KIVO_RESULT_ERROR, "DeleteFile", 2, 1, false},
    {"DeleteInMissingFolder", "call_DeleteFile", "", 0,
     [](Subject& s) { return WA::call_DeleteFile((s.dir + "/nofolder/x").c_str()); },
     KIVO_RESULT_ERROR, "DeleteFile", 3, 1, false},
    {"DeleteDirectory", "call_DeleteFile", "", 0,
     [](Subject& s) { return WA::call_DeleteFile(s.dir.c_str()); }, KIVO_RESULT_ERROR, "DeleteFile",
     5, 1, false},
    {"DeleteMissingOnDriveD", "call_DeleteFile", "", 1,
     [](Subject& s) {
         mapD(s);
         // The same pair as for the open: the folder is there and the file is not, hence 2, and
         // the small d gives class 2.
         return WA::call_DeleteFile("d:\\missing");
     },
     KIVO_RESULT_ERROR, "DeleteFile", 2, 2, false},
    {"DeleteInjectedOnDriveD", "call_DeleteFile", "DeleteFile:1:32", 1,
     [](Subject& s) {
         mapD(s);
         // This is the subject's existing file, not a missing one. The test body later checks that
         // it is still there, so the injected failure must not have deleted it.
         return WA::call_DeleteFile("d:\\file");
     },
     KIVO_RESULT_ERROR, "DeleteFile", 32, 2, false},
    {"DiskQueryInjected", "call_GetDiskFreeSpace", "GetDiskFreeSpace:1:21", 2,
     [](Subject&) {
         uint32_t bytes = 0;
         return WA::call_GetDiskFreeSpace("C:\\", bytes);
     },
     KIVO_RESULT_ERROR, "GetDiskFreeSpace", 21, 1, false},
    {"DiskQueryUnmappedDriveD", "call_GetDiskFreeSpace", "", 1,
     [](Subject&) {
         uint32_t bytes = 0;
         // Drive d is left unmapped here, so the query fails with 3, yet the class is 2: it is
         // judged from the path's characters and does not depend on whether the drive exists.
         return WA::call_GetDiskFreeSpace("d:\\", bytes);
     },
     KIVO_RESULT_ERROR, "GetDiskFreeSpace", 3, 2, false},

    // The size query: a handle call like the others, with a size of 0.
    {"FileSizeQueryFails", "call_GetFileSize", "GetFileSize:1:6", 2, sizeOfSubject,
     KIVO_RESULT_ERROR, "GetFileSize", 6, 1, true},
    {"FileSizeQueryFailsFinalPathQueryFails", "call_GetFileSize",
     "GetFileSize:1:5,GetFinalPathNameByHandle:1:6", 0, sizeOfSubject, KIVO_RESULT_ERROR,
     "GetFileSize", 5, 0, false},
    {"FileSizeInvalidHandle", "call_GetFileSize", "", 2,
     [](Subject&) {
         uint64_t size = 0;
         // The handle is unknown to the system, so the final path cannot be found either and the
         // class keeps the 2 it had before.
         return WA::call_GetFileSize(bogusHandle(), size);
     },
     KIVO_RESULT_ERROR, "GetFileSize", 6, 2, false},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class KivoWrapperFailure : public qxtest::KivoFileTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Prepares the subject and the stale state, makes the one call under capture, then checks result,
// class, text and trace against the row. A successful call afterwards shows how much of the
// failure lingers.
TEST_P(KivoWrapperFailure, ResultTextAndDriveClass) {
    const FailureCase& c = GetParam();

    Subject s{m_dir.path(), qxtest::makeFile(m_dir.file("file"), 100), nullptr};
    // Opened before the plan is set, so a row such as "CreateFile:1-4:1921" hits the wrapper's
    // four attempts and not this open.
    s.handle = openForWriting(s.file);
    ASSERT_NE(s.handle, INVALID_HANDLE_VALUE);
    setFaults(c.faults);
    WA::m_driveClass = c.driveBefore;
    // Shows that the text seen afterwards was made by this call.
    WA::m_errorMsg = "left over from before";

    kivo_result result;
    {
        ZorCapture capture(3);
        result = c.call(s);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(WA::m_driveClass, c.driveAfter);
        // The text must carry driveAfter, not driveBefore, so a wrapper has to settle the class
        // before it builds the message; the other order would print the stale class.
        EXPECT_EQ(WA::m_errorMsg, c.label ? errorText(c.driveAfter, c.label, c.code) : "");

        const std::vector<std::string> lines = capture.traceTexts();
        // Four is the least a wrapper traces, its own two lines and those of the reset. The
        // assertion also keeps front and back from reading an empty vector.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.front(), kPrefix + c.wrapper + ": start");
        EXPECT_EQ(lines.back(), kPrefix + c.wrapper + ": end");
        int finalPathLines = 0;
        for (const qxtest::Record& r : capture.traces()) {
            if (r.text.compare(0, kFinalPathLine.size(), kFinalPathLine) != 0) continue;
            ++finalPathLines;
            // The line is traced under the wrapper's own name, whichever wrapper asked for the
            // path.
            EXPECT_EQ(r.function, std::string("kivo_WindowsAccess::") + c.wrapper);
            EXPECT_EQ(r.component, "QX");
        }
        // The line appears only when the lookup gave a path that fits: the rows with 259
        // characters expect it, those with 260 or 300 do not.
        EXPECT_EQ(finalPathLines, c.finalPathLine ? 1 : 0);
        // Reporting is the caller's.
        EXPECT_TRUE(capture.reports().empty());
    }

    // The next successful call empties the text and leaves the class.
    setFaults("");
    uint32_t bytes = 0;
    // Success clears the text but not the class, so m_driveClass tells of the latest failure only
    // while the text is not empty.
    EXPECT_EQ(WA::call_GetDiskFreeSpace("C:\\", bytes), KIVO_RESULT_OK);
    EXPECT_EQ(WA::m_errorMsg, "");
    EXPECT_EQ(WA::m_driveClass, c.driveAfter);

    // Null after closeSubject, which has already used up the handle.
    if (s.handle != nullptr) CloseHandle(s.handle);
    // This covers the injected deletion of "d:\file" too, which names this very file.
    EXPECT_TRUE(qxtest::fileExists(s.file)) << "no failing wrapper removes the file";
    EXPECT_FALSE(qxtest::fileExists(s.dir + "/missing")) << "an open never creates";
    EXPECT_FALSE(qxtest::fileExists(s.dir + "/other")) << "an open never creates";
}

INSTANTIATE_TEST_SUITE_P(Table, KivoWrapperFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // Without this, GoogleTest would number the tests instead of naming
                             // them after their rows.
                             return std::string(info.param.name);
                         });

// ---- the open's attempts ----------------------------------------------------------------------

using KivoOpen = qxtest::KivoFileTest;

// The pauses asked of Sleep since the plan was last set, in milliseconds.
std::vector<DWORD> sleeps() {
    std::vector<DWORD> pauses(16);
    // Capped at the 16 slots of the buffer; a larger count would otherwise pad the list with zeros
    // that look like pauses.
    pauses.resize(std::min<size_t>(qxposix_sleeps(pauses.data(), 16), 16));
    return pauses;
}

// A missing file is retried like a locked one: the wrapper does not look at the error code to give
// up early. The pause follows the last attempt as well, so a failing open asks for 4 times 200, or
// 800 ms.
TEST_F(KivoOpen, MissingFileTakesFourAttemptsAndFourPauses) {
    const std::string missing = m_dir.file("missing");
    WA::fileHandle handle = nullptr;
    ZorCapture capture(3);
    EXPECT_EQ(WA::call_CreateFile(missing.c_str(), handle), KIVO_RESULT_ERROR);
    EXPECT_EQ(qxposix_call_count("CreateFile"), 4u);
    EXPECT_EQ(sleeps(), std::vector<DWORD>(4, 200)) << "a pause after every attempt";
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WA::m_errorMsg, errorText(1, "CreateFile", 2));
    EXPECT_FALSE(qxtest::fileExists(missing));
    // The failed attempts make no line of their own.
    std::vector<std::string> expected = {
        kPrefix + "call_CreateFile: start", kPrefix + "resetErrorMsg: start",
        kPrefix + "resetErrorMsg: end",     kPrefix + "makeErrorMsg: start",
        kPrefix + "resetErrorMsg: start",   kPrefix + "resetErrorMsg: end",
        kPrefix + "makeErrorMsg: end",      kPrefix + "call_CreateFile: end"};
    // The reset's lines come twice, once on entry and once inside makeErrorMsg. There is no
    // final-path line, as a failed open leaves no handle to ask about.
    EXPECT_EQ(capture.traceTexts(), expected);
}

TEST_F(KivoOpen, OpensOnALaterAttemptLeavingNothingBehind) {
    const std::string file = qxtest::makeFile(m_dir.file("file"), 10);
    // Attempts 1 and 2 fail with 32; the third is outside the range and reaches the real file.
    setFaults("CreateFile:1-2:32");
    WA::m_driveClass = 2;
    WA::fileHandle handle = nullptr;
    ZorCapture capture(3);
    EXPECT_EQ(WA::call_CreateFile(file.c_str(), handle), KIVO_RESULT_OK);
    EXPECT_EQ(qxposix_call_count("CreateFile"), 3u);
    EXPECT_EQ(sleeps(), std::vector<DWORD>(2, 200)) << "a pause after each failed attempt alone";
    EXPECT_EQ(WA::m_errorMsg, "");
    // The path itself would be class 1. The 2 survives because the class is set only once the open
    // has finally failed, not by an attempt that is retried.
    EXPECT_EQ(WA::m_driveClass, 2);
    // Exactly the lines of an open that succeeds at once, so the trace does not show that there
    // were retries.
    EXPECT_EQ(capture.traceTexts(), wrapperLines("call_CreateFile"));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
}

TEST_F(KivoOpen, OpensWhenTheOtherWriterLetsGo) {
    const std::string file = qxtest::makeFile(m_dir.file("file"), 10);
    HANDLE other = openForWriting(file);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    setFaults("");  // counts the module's attempts alone
    // Let go only once the first attempt has met the lock, well before the second one.
    std::thread release([other] {
        // Depends on the count having been reset just before: the open of the other handle would
        // otherwise end this loop at once, and the lock would be gone before the module's first
        // attempt.
        while (qxposix_call_count("CreateFile") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A quarter of the 200 ms pause, so the handle is normally closed by the time the second
        // attempt comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CloseHandle(other);
    });
    WA::fileHandle handle = nullptr;
    const kivo_result result = WA::call_CreateFile(file.c_str(), handle);
    // Joined before any check, so the other handle is closed whatever the result, and the thread
    // object is not destroyed while still joinable, which would end the process.
    release.join();
    EXPECT_EQ(result, KIVO_RESULT_OK);
    // At least two rather than exactly two, since a slow machine may need a further attempt.
    EXPECT_GE(qxposix_call_count("CreateFile"), 2u) << "the first attempt met the other writer";
    EXPECT_EQ(WA::m_errorMsg, "");
    EXPECT_EQ(WA::m_driveClass, 0);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// ---- trace lines ------------------------------------------------------------------------------

using KivoWrapperTrace = qxtest::KivoFileTest;

TEST_F(KivoWrapperTrace, FailingHandleWrapperTracesTheFinalPathBetweenItsSteps) {
    const std::string file = qxtest::makeFile(m_dir.file("file"), 10);
    // The traced path has its links resolved, so the expected one must be resolved too; the
    // temporary folder may be reached through a link.
    const std::string finalPath = fs::canonical(file).string();
    const struct {
        const char* wrapper;
        const char* faults;
        kivo_result (*call)(HANDLE);
    } cases[] = {
        {"call_SetFilePointer", "SetFilePointer:1:131",
         [](HANDLE h) { return WA::call_SetFilePointer(h); }},
        {"call_WriteFile", "WriteFile:1:112", [](HANDLE h) { return writeSome(h); }},
        {"call_WriteFile", "WriteFile:1:0:3", [](HANDLE h) { return writeSome(h); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        // A new handle for each case, so no file position or failure carries over from the case
        // before.
        HANDLE handle = openForWriting(file);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        setFaults(c.faults);
        ZorCapture capture(3);
        EXPECT_EQ(c.call(handle), KIVO_RESULT_ERROR);
        const std::string w = c.wrapper;
        // The order is the point: the final path is looked up after the reset and before
        // makeErrorMsg, because the class it yields goes into the text. The short write in the
        // last case takes the same steps as an outright failure.
        const std::vector<std::string> expected = {kPrefix + w + ": start",
                                                   kPrefix + "resetErrorMsg: start",
                                                   kPrefix + "resetErrorMsg: end",
                                                   kFinalPathLine + finalPath + ".",
                                                   kPrefix + "makeErrorMsg: start",
                                                   kPrefix + "resetErrorMsg: start",
                                                   kPrefix + "resetErrorMsg: end",
                                                   kPrefix + "makeErrorMsg: end",
                                                   kPrefix + w + ": end"};
        EXPECT_EQ(capture.traceTexts(), expected);
        const std::vector<qxtest::Record> traces = capture.traces();
        // Guards the fixed indexes below, which would read past the end if lines were missing.
        ASSERT_EQ(traces.size(), expected.size());
        // Index 3 is the final-path line. It belongs to the wrapper, while the lines around it at
        // 1 and 4 belong to the nested calls.
        EXPECT_EQ(traces[3].function, "kivo_WindowsAccess::" + w);
        EXPECT_EQ(traces[0].function, "kivo_WindowsAccess::" + w);
        EXPECT_EQ(traces[1].function, "kivo_WindowsAccess::resetErrorMsg");
        EXPECT_EQ(traces[4].function, "kivo_WindowsAccess::makeErrorMsg");
        setFaults("");
        CloseHandle(handle);
    }
}

TEST_F(KivoWrapperTrace, FailingCloseTracesTheSameStepsWithoutAFinalPath) {
    // A failed close has let go of the handle, so its final path cannot be looked up any more.
    const std::string file = qxtest::makeFile(m_dir.file("file"), 10);
    HANDLE handle = openForWriting(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    setFaults("CloseHandle:1:6");
    ZorCapture capture(3);
    EXPECT_EQ(WA::call_CloseHandle(handle), KIVO_RESULT_ERROR);
    const std::vector<std::string> expected = {
        kPrefix + "call_CloseHandle: start", kPrefix + "resetErrorMsg: start",
        kPrefix + "resetErrorMsg: end",      kPrefix + "makeErrorMsg: start",
        kPrefix + "resetErrorMsg: start",    kPrefix + "resetErrorMsg: end",
        kPrefix + "makeErrorMsg: end",       kPrefix + "call_CloseHandle: end"};
    EXPECT_EQ(capture.traceTexts(), expected);
    // The lookup was still tried once; it failed, which is why the trace has no final-path line
    // and the class cannot change.
    EXPECT_EQ(qxposix_call_count("GetFinalPathNameByHandle"), 1u);
}

TEST_F(KivoWrapperTrace, SuccessfulWrapperMakesFourLines) {
    const std::string file = qxtest::makeFile(m_dir.file("file"), 10);
    const std::string doomed = qxtest::makeFile(m_dir.file("doomed"), 10);
    // Shared by the cases through reference captures: the first one fills it, the following ones
    // use it and call_CloseHandle ends it. The cases therefore depend on their order and cannot be
    // run singly.
    WA::fileHandle handle = nullptr;
    const struct {
        const char* wrapper;
        // A std::function, since these lambdas capture local variables and would not convert to a
        // plain function pointer.
        std::function<kivo_result()> call;
    } cases[] = {
        {"call_CreateFile", [&] { return WA::call_CreateFile(file.c_str(), handle); }},
        {"call_GetFileSize",
         [&] {
             uint64_t size = 0;
             kivo_result r = WA::call_GetFileSize(handle, size);
             // Holds only because the size is asked before the write; afterwards the 64 bytes
             // would have made the file longer than 10.
             EXPECT_EQ(size, 10u);
             return r;
         }},
        {"call_WriteFile", [&] { return writeSome(handle); }},
        {"call_SetFilePointer", [&] { return WA::call_SetFilePointer(handle); }},
        {"call_CloseHandle", [&] { return WA::call_CloseHandle(handle); }},
        {"call_DeleteFile", [&] { return WA::call_DeleteFile(doomed.c_str()); }},
        {"call_GetDiskFreeSpace",
         [&] {
             uint32_t bytes = 0;
             kivo_result r = WA::call_GetDiskFreeSpace("C:\\", bytes);
             EXPECT_GT(bytes, 0u);
             return r;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapper);
        WA::m_driveClass = 2;
        // Planted anew for each case, so every wrapper has to clear a stale text itself and cannot
        // profit from the one before.
        WA::m_errorMsg = "left over from before";
        ZorCapture capture(3);
        EXPECT_EQ(c.call(), KIVO_RESULT_OK);
        EXPECT_EQ(capture.traceTexts(), wrapperLines(c.wrapper));
        for (const qxtest::Record& r : capture.records()) EXPECT_EQ(r.component, "QX");
        EXPECT_EQ(capture.records().front().function,
                  std::string("kivo_WindowsAccess::") + c.wrapper);
        EXPECT_EQ(WA::m_errorMsg, "");
        // Still 2 even for the wrappers whose path or handle would give class 1: success does not
        // touch the class.
        EXPECT_EQ(WA::m_driveClass, 2);
    }
    EXPECT_FALSE(qxtest::fileExists(doomed));
}

// ---- single wrappers --------------------------------------------------------------------------

using KivoWrapper = qxtest::KivoFileTest;

TEST_F(KivoWrapper, FileSizeUpToAndBeyondThirtyTwoBits) {
    // Values on both sides of the 32-bit border. Windows returns the size in two halves, and
    // 0xFFFFFFFF as the low half is also its error value, so that size must not be taken for a
    // failure. 0x100000001 has 1 in both halves, so losing the high one would give 1.
    const uint64_t sizes[] = {0, 1, 65537, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull};
    for (uint64_t expected : sizes) {
        SCOPED_TRACE(expected);
        const std::string file = qxtest::makeFile(m_dir.file("sparse"), 0);
        fs::resize_file(file, expected);  // sparse: no data blocks behind it
        HANDLE handle = openForWriting(file);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Not among the expected sizes, so even the empty file shows that the wrapper wrote its
        // answer.
        uint64_t size = 12345;
        EXPECT_EQ(WA::call_GetFileSize(handle, size), KIVO_RESULT_OK);
        EXPECT_EQ(size, expected);
        EXPECT_EQ(WA::m_errorMsg, "");
        // Closed before the removal, so the next round can make and open a file of the same name
        // without meeting an old handle.
        CloseHandle(handle);
        fs::remove(file);
    }
}

TEST_F(KivoWrapper, RewindReturnsToTheFirstByte) {
    const std::string file = qxtest::makeFile(m_dir.file("file"), 100, 0x00);
    HANDLE handle = openForWriting(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Already at 0: nothing to do, still a success.
    EXPECT_EQ(WA::call_SetFilePointer(handle), KIVO_RESULT_OK);
    const uint8_t a[10] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    const uint8_t b[4] = {'b', 'b', 'b', 'b'};
    EXPECT_EQ(WA::call_WriteFile(handle, a, sizeof(a)), KIVO_RESULT_OK);
    // Moves back from offset 10 to 0, so the four b bytes overwrite the first four a bytes.
    // Without it the file would begin with ten a bytes followed by the b bytes.
    EXPECT_EQ(WA::call_SetFilePointer(handle), KIVO_RESULT_OK);
    EXPECT_EQ(WA::call_WriteFile(handle, b, sizeof(b)), KIVO_RESULT_OK);
    EXPECT_EQ(WA::call_CloseHandle(handle), KIVO_RESULT_OK);
    const std::vector<unsigned char> content = qxtest::readFile(file);
    // Writing over the start must not cut the file: it keeps its 100 bytes.
    ASSERT_EQ(content.size(), 100u);
    // Twelve bytes cover the four new ones, the six left from the first write and two that were
    // never written. The length is passed because the literal holds zero bytes, at which a plain
    // conversion would stop.
    EXPECT_EQ(std::string(content.begin(), content.begin() + 12),
              std::string("bbbbaaaaaa\0\0", 12));
}

TEST_F(KivoWrapper, DiskQueryHandsBackTheSectorSize) {
    const struct {
        const char* root;
        const char* faults;
        uint32_t expected;  // 0: whatever the system says, but some
    } cases[] = {
        {"C:\\", "", 0},
        {"C:\\", "GetDiskFreeSpace:1:0:4096", 4096},
        {"d:\\", "", 0},
    };
    // Needed by the row for "d:\", which would otherwise fail with 3 as in
    // DiskQueryUnmappedDriveD.
    mapDriveD();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.root << " " << c.faults);
        setFaults(c.faults);
        // Reset for each row, so a value above 0 can only come from this query.
        uint32_t bytes = 0;
        EXPECT_EQ(WA::call_GetDiskFreeSpace(c.root, bytes), KIVO_RESULT_OK);
        if (c.expected != 0)
            EXPECT_EQ(bytes, c.expected);
        else
            EXPECT_GT(bytes, 0u);
    }
}

TEST_F(KivoWrapper, DeleteRemovesAFileOnDriveD) {
    mapDriveD();
    const std::string file = qxtest::makeFile(m_dir.file("victim"), 10);
    // Through the mapping this is the same file as the one made above, so the check on its real
    // path shows that the right file went.
    EXPECT_EQ(WA::call_DeleteFile("d:\\victim"), KIVO_RESULT_OK);
    EXPECT_FALSE(qxtest::fileExists(file));
    // The path is of class 2, yet the class stays 0, because a deletion judges the path only when
    // it fails.
    EXPECT_EQ(WA::m_driveClass, 0);
}

}  // namespace
