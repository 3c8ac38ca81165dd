// Fault plans: which calls fail, with what, and that a failed call leaves everything as it was.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "posix_fixture.h"

namespace qxposixtest {
namespace {

// A file of 16 'a' and a handle that may read and write it, positioned at 4.
struct Subject {
    // Build a subject before setting the plan under test. Setting a plan restarts the counters, so
    // the open and the move made here do not use up call 1.
    explicit Subject(const qxtest::TempDir& dir)
        : folder(dir.path()), path(qxtest::makeFile(dir.file("subject"), 16, 'a')) {
        handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, handle);
        EXPECT_EQ(4u, SetFilePointer(handle, 4, nullptr, FILE_BEGIN));
    }
    // The plan is cleared first because this close is a call a plan can fail too, and the handle
    // would then be reported as not closed.
    ~Subject() {
        if (handle == nullptr) return;
        qxposix_set_faults(nullptr);
        CloseHandle(handle);
    }
    std::string content() const {
        std::vector<unsigned char> bytes = qxtest::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    std::string folder;
    std::string path;
    HANDLE handle = nullptr;  // nullptr once closed by the test
};

// One function under test. The test runs fails while the plan is in force, clears the plan, then
// runs leftAlone on the same subject.
struct FaultCase {
    // The name as plans and qxposix_call_count spell it, without the final A of the calls below.
    const char* function;
    // Makes the call and says whether it gave the function's failure indication.
    std::function<bool(Subject&)> fails;
    // Checks that the failed call did nothing else.
    std::function<void(Subject&)> leftAlone;
};

// Asks for the position by moving 0 bytes from where the handle is. This is itself a
// SetFilePointer call, so it belongs after the plan is cleared.
void positionStillFour(Subject& s) {
    EXPECT_EQ(4u, SetFilePointer(s.handle, 0, nullptr, FILE_CURRENT));
}

const std::vector<FaultCase>& faultCases() {
    static const std::vector<FaultCase> cases = {
        {"CreateFile",
         [](Subject& s) {
             return CreateFileA(s.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE;
         },
         [](Subject&) {}},  // a descriptor left open shows in the fixture's count
        {"ReadFile",
         [](Subject& s) {
             char buffer[4];
             DWORD read = 7;
             return !ReadFile(s.handle, buffer, 4, &read, nullptr) && read == 0;
         },
         positionStillFour},
        {"WriteFile",
         [](Subject& s) {
             DWORD written = 7;
             return !WriteFile(s.handle, "XXXX", 4, &written, nullptr) && written == 0;
         },
         [](Subject& s) {
             positionStillFour(s);
             EXPECT_EQ(std::string(16, 'a'), s.content());
         }},
        {"SetFilePointer",
         [](Subject& s) {
             LONG high = 5;
             return SetFilePointer(s.handle, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
                    high == 5;
         },
         positionStillFour},
        {"GetFileSize",
         [](Subject& s) {
             DWORD high = 0xABCD;
             return GetFileSize(s.handle, &high) == INVALID_FILE_SIZE && high == 0xABCD;
         },
         [](Subject&) {}},
        {"CloseHandle", [](Subject& s) { return !CloseHandle(s.handle); },
         [](Subject& s) {
             // Closed all the same: the handle is gone and so is its descriptor.
             DWORD high = 0;
             EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(s.handle, &high));
             EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
             s.handle = nullptr;
         }},
        {"DeleteFile", [](Subject& s) { return !DeleteFileA(s.path.c_str()); },
         [](Subject& s) { EXPECT_TRUE(qxtest::fileExists(s.path)); }},
        {"GetDiskFreeSpace",
         [](Subject& s) {
             DWORD a = 1, b = 2, f = 3, t = 4;
             return !GetDiskFreeSpaceA(s.folder.c_str(), &a, &b, &f, &t) && a == 1 && b == 2 &&
                    f == 3 && t == 4;
         },
         [](Subject&) {}},
        {"GetFinalPathNameByHandle",
         [](Subject& s) {
             char buffer[MAX_PATH];
             std::memset(buffer, 'Z', sizeof(buffer));
             return GetFinalPathNameByHandleA(s.handle, buffer, MAX_PATH, VOLUME_NAME_NT) == 0 &&
                    buffer[0] == 'Z';
         },
         [](Subject&) {}},
        {"CreateWindowEx",
         [](Subject&) {
             static const bool registered = [] {
                 WNDCLASSA windowClass{};
                 windowClass.lpfnWndProc = DefWindowProcA;
                 windowClass.lpszClassName = "qx_fault_test";
                 return RegisterClassA(&windowClass) != 0;
             }();
             return registered && CreateWindowExA(0, "qx_fault_test", "qx fault test", 0, 0, 0, 0,
                                                  0, nullptr, nullptr, nullptr, nullptr) == nullptr;
         },
         [](Subject&) { EXPECT_EQ(nullptr, FindWindowA(nullptr, "qx fault test")); }},
    };
    return cases;
}

TEST_F(PosixTest, PlannedFailureGivesItsCodeAndDoesNothingElse) {
    // An error of 0 in a three-part item still makes the call fail, with a last error of 0. The
    // larger values check that codes above the signed 32-bit range arrive whole; 0xFFFFFFFF is the
    // largest a plan accepts.
    const DWORD codes[] = {
        ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, 0, 0x80000000u, 0xC0000005u, 0xFFFFFFFFu};
    for (const FaultCase& c : faultCases()) {
        for (DWORD code : codes) {
            // A fresh file and handle for each of the 9 * 6 = 54 rounds, since a round may close
            // the handle.
            Subject subject(m_dir);
            std::string plan = std::string(c.function) + ":1:" + std::to_string(code);
            ASSERT_TRUE(qxposix_set_faults(plan.c_str())) << plan;
            // 12345 is none of the codes, so the comparison below shows that the call set the last
            // error, also when the code is 0.
            SetLastError(12345);
            EXPECT_TRUE(c.fails(subject)) << plan;
            EXPECT_EQ(code, GetLastError()) << plan;
            EXPECT_EQ(1u, qxposix_call_count(c.function)) << plan;
            // The plan goes before leftAlone runs, so that its checks use calls without planned
            // failures.
            ASSERT_TRUE(qxposix_set_faults(nullptr));
            c.leftAlone(subject);
        }
    }
}

// Each row opens the file as often as it has errors. In "CreateFile:3:5,CreateFile:1-2:32" calls 1
// and 2 match the second item and give 32, call 3 matches the first and gives 5, and call 4 opens:
// items need not be in call order.
TEST_F(PosixTest, PlanCoversTheCallsItNames) {
    std::string path = makeFile("f");
    const struct {
        const char* plan;
        std::vector<DWORD> errors;  // last error of the CreateFile calls in turn; 0: opened
    } cases[] = {
        {"CreateFile:1:2", {2, 0, 0}},
        {"CreateFile:2-3:32", {0, 32, 32, 0, 0}},
        {"CreateFile:1-4:32", {32, 32, 32, 32, 0}},
        {"CreateFile:3:5,CreateFile:1-2:32", {32, 32, 5, 0}},
        {"CreateFile:1-2:32,CreateFile:2:5",
         {32, 32, 0}},                                 // the first item that covers a call applies
        {"WriteFile:1-9:112,DeleteFile:1:5", {0, 0}},  // other functions' items do not count
        {"", {0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(qxposix_set_faults(c.plan)) << c.plan;
        for (size_t call = 0; call < c.errors.size(); ++call) {
            // Cleared before each open so that a successful one can be compared with 0.
            SetLastError(ERROR_SUCCESS);
            HANDLE h = openReader(path);
            EXPECT_EQ(c.errors[call] == 0, h != INVALID_HANDLE_VALUE)
                << c.plan << ", call " << call + 1;
            EXPECT_EQ(c.errors[call], GetLastError()) << c.plan << ", call " << call + 1;
            if (h != INVALID_HANDLE_VALUE) {
                EXPECT_TRUE(CloseHandle(h));
            }
        }
        // Failed calls count as well: "CreateFile:1-4:32" ends at 5 although only the last call
        // opened the file.
        EXPECT_EQ(c.errors.size(), qxposix_call_count("CreateFile")) << c.plan;
    }
}

TEST_F(PosixTest, EachFunctionCountsItsOwnCalls) {
    Subject subject(m_dir);
    ASSERT_TRUE(qxposix_set_faults("CreateFile:1:2,WriteFile:2:112"));
    DWORD written = 0;
    // The first write passes because the plan names the second. The failed open in between does
    // not move the WriteFile counter, so the next write is its call 2 and fails.
    EXPECT_TRUE(WriteFile(subject.handle, "x", 1, &written, nullptr));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openReader(subject.path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(WriteFile(subject.handle, "x", 1, &written, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    EXPECT_EQ(1u, qxposix_call_count("CreateFile"));
    EXPECT_EQ(2u, qxposix_call_count("WriteFile"));
    EXPECT_EQ(0u, qxposix_call_count("DeleteFile"));
    // An unknown name and a null one both give 0.
    EXPECT_EQ(0u, qxposix_call_count("Bogus"));
    EXPECT_EQ(0u, qxposix_call_count(nullptr));
}

TEST_F(PosixTest, SettingAPlanRestartsTheCounters) {
    std::string path = makeFile("f");
    // Calls are counted without a plan too, and each round adds one open and one close.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CloseHandle(openReader(path)));
    EXPECT_EQ(3u, qxposix_call_count("CreateFile"));
    ASSERT_TRUE(qxposix_set_faults("CreateFile:1:2"));
    EXPECT_EQ(0u, qxposix_call_count("CreateFile"));
    // The restart covers functions the new plan does not name.
    EXPECT_EQ(0u, qxposix_call_count("CloseHandle"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openReader(path)) << "the plan counts from its own start";
    ASSERT_TRUE(qxposix_set_faults(""));
    HANDLE h = openReader(path);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << "an empty plan clears";
    EXPECT_TRUE(CloseHandle(h));
}

// Threads that run at once, each with a plan of its own: each fails only its own calls, counted
// from its own first call, while the process's plan holds for every other thread.
TEST_F(PosixTest, AThreadPlanHoldsForItsThreadAlone) {
    // The range runs to the largest 32-bit number, so a thread without a plan of its own gets 32
    // on all its calls here.
    ASSERT_TRUE(qxposix_set_faults("DeleteFile:1-4294967295:32"));
    // Twice the 1000 calls that the first thread's plan covers, so its results show both the
    // planned failures and what follows them.
    constexpr int kCalls = 2000;
    auto deletes = [](const char* plan, std::vector<DWORD>& codes) {
        // Null leaves the thread under the process's plan, while "" gives it an empty plan of its
        // own, which shields it from that plan.
        if (plan != nullptr) {
            ASSERT_TRUE(qxposix_set_thread_faults(plan));
        }
        for (int i = 0; i < kCalls; ++i) {
            SetLastError(0);
            // The folder does not exist, so a call no plan touches fails with 3 (path not found).
            // That keeps the three outcomes apart: 5 from the thread's plan, 32 from the
            // process's, 3 from neither.
            codes.push_back(DeleteFileA("/nonexistent-qx-folder/f") ? 0 : GetLastError());
        }
        qxposix_set_thread_faults(nullptr);
    };
    std::vector<DWORD> odd, none, process;
    // std::ref makes the threads fill these vectors rather than copies. Each vector has one writer
    // and is read only after the joins, so no lock is needed.
    std::thread a(deletes, "DeleteFile:1-1000:5", std::ref(odd));
    std::thread b(deletes, "", std::ref(none));
    std::thread c(deletes, nullptr, std::ref(process));
    a.join();
    b.join();
    c.join();
    for (int i = 0; i < kCalls; ++i) {
        // Index 999 is call 1000, the last one planned. From index 1000 on the thread's own plan
        // still shields it, so the result is 3 and not 32.
        EXPECT_EQ(odd[i], i < 1000 ? 5u : 3u) << "call " << i + 1;
        EXPECT_EQ(none[i], 3u) << "call " << i + 1;
        EXPECT_EQ(process[i], 32u) << "call " << i + 1;
    }
    EXPECT_EQ(qxposix_call_count("DeleteFile"), 3u * kCalls) << "the process counts every call";
    // Calls are numbered from 1, so a thread plan that names call 0 is refused just as a process
    // plan is.
    EXPECT_FALSE(qxposix_set_thread_faults("DeleteFile:0:5"));
}

TEST_F(PosixTest, MalformedPlanIsRejectedAndChangesNothing) {
    // Names must match exactly, ranges must start at 1 or later and not run backwards, and codes
    // are plain decimal up to 4294967295. An empty item beside a comma is refused, although a
    // wholly empty plan is accepted elsewhere.
    const char* malformed[] = {
        "Bogus:1:2",
        "createfile:1:2",
        " CreateFile:1:2",
        "CreateFile",
        "CreateFile:1",
        "CreateFile:0:2",
        "CreateFile:3-2:5",
        "CreateFile:1-2-3:5",
        "CreateFile:-2:5",
        "CreateFile:1-:5",
        "CreateFile:x:5",
        "CreateFile:1:x",
        "CreateFile:1:-5",
        "CreateFile:1:+5",
        "CreateFile:1:0x20",
        "CreateFile:1:4294967296",
        "CreateFile:1:2:3:4",
        "CreateFile:1:5:7",   // a changed value comes with error 0 only
        "CloseHandle:1:0:5",  // CloseHandle has no value to change
        "WriteFile:1:0:",
        "CreateFile:1:2,",
        ",CreateFile:1:2",
        "CreateFile:1:2,,WriteFile:1:2",
        ",",
    };
    std::string path = makeFile("f");
    for (const char* plan : malformed) {
        // The plan fails call 2 only. The open below takes call 1, so the open after the refused
        // plan fails only if both the plan and its counter survived; a restarted counter would
        // make it call 1 and let it through.
        ASSERT_TRUE(qxposix_set_faults("CreateFile:2:2"));
        HANDLE first = openReader(path);
        EXPECT_NE(INVALID_HANDLE_VALUE, first);
        EXPECT_TRUE(CloseHandle(first));
        EXPECT_FALSE(qxposix_set_faults(plan)) << plan;
        // Still the earlier plan, still at its second call.
        EXPECT_EQ(INVALID_HANDLE_VALUE, openReader(path)) << plan;
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << plan;
    }
    // The largest code accepted, one below the 4294967296 refused above.
    EXPECT_TRUE(qxposix_set_faults("CreateFile:1:4294967295"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openReader(path));
    EXPECT_EQ(0xFFFFFFFFu, GetLastError());
}

// ---- Changed values ----------------------------------------------------------------------------

TEST_F(PosixTest, ShortWriteWritesAndReportsOnlyTheValue) {
    Subject subject(m_dir);
    // A fourth part after error 0 lets the call succeed with a changed value. From position 4, the
    // first write stores 3 of 6 bytes and ends at 7; the second is capped at min(1000, 2) = 2,
    // which leaves the last 7 'a' untouched.
    ASSERT_TRUE(qxposix_set_faults("WriteFile:1:0:3,WriteFile:2:0:1000"));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(subject.handle, "XXXXXX", 6, &written, nullptr));
    EXPECT_EQ(3u, written);
    EXPECT_EQ(7u, SetFilePointer(subject.handle, 0, nullptr, FILE_CURRENT));
    EXPECT_TRUE(WriteFile(subject.handle, "YY", 2, &written, nullptr)) << "a value above the count";
    EXPECT_EQ(2u, written);
    EXPECT_EQ("aaaaXXXYYaaaaaaa", subject.content());
}

TEST_F(PosixTest, MoveGoesToThePlannedPositionAndReportsIt) {
    Subject subject(m_dir);
    ASSERT_TRUE(qxposix_set_faults("SetFilePointer:1:0:7"));
    EXPECT_EQ(7u, SetFilePointer(subject.handle, 0, nullptr, FILE_BEGIN));
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(7u, SetFilePointer(subject.handle, 0, nullptr, FILE_CURRENT))
        << "only the first call";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(subject.handle, "XX", 2, &written, nullptr));
    EXPECT_EQ("aaaaaaaXXaaaaaaa", subject.content());
}

TEST_F(PosixTest, DiskQueryReportsThePlannedSectorSize) {
    DWORD realSectors = 0, realBytes = 0, realFree = 0, realTotal = 0;
    // The real figures are taken before a plan is set, as the baseline for the fields a plan must
    // not change.
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &realSectors, &realBytes, &realFree, &realTotal));
    for (DWORD value : {4096u, 0u, 520u}) {
        std::string plan = "GetDiskFreeSpace:1:0:" + std::to_string(value);
        // Setting the plan in each round restarts the counter, so call 1 is the first query of
        // that round.
        ASSERT_TRUE(qxposix_set_faults(plan.c_str()));
        DWORD sectors = 0, bytes = 0, free = 0, total = 0;
        EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free, &total)) << plan;
        EXPECT_EQ(value, bytes) << plan;
        EXPECT_EQ(realSectors, sectors) << plan;
        // The free count is not compared, since other processes can change it between two queries.
        EXPECT_EQ(realTotal, total) << plan;
        EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free, &total));
        EXPECT_EQ(realBytes, bytes) << plan << ": only the first call";
    }
}

TEST_F(PosixTest, FinalPathReportsThePlannedLength) {
    Subject subject(m_dir);
    char buffer[MAX_PATH];
    std::memset(buffer, 'Z', sizeof(buffer));
    // 300 is more than the MAX_PATH (260) characters the buffer holds, while 5 fits.
    ASSERT_TRUE(
        qxposix_set_faults("GetFinalPathNameByHandle:1:0:300,GetFinalPathNameByHandle:2:0:5"));
    EXPECT_EQ(300u, GetFinalPathNameByHandleA(subject.handle, buffer, MAX_PATH, VOLUME_NAME_NT));
    EXPECT_EQ('Z', buffer[0]) << "a length that does not fit fills nothing in";
    EXPECT_EQ(5u, GetFinalPathNameByHandleA(subject.handle, buffer, MAX_PATH, VOLUME_NAME_NT));
    // The buffer was full of 'Z', so a string of just five characters also proves that the
    // terminator was written.
    EXPECT_EQ(subject.path.substr(0, 5), std::string(buffer));
}

// ---- QX_FAULTS ---------------------------------------------------------------------------------

// Runs the probe with QX_FAULTS set to the plan; it opens the file four times, the fourth after
// putting another plan into its own QX_FAULTS, and prints each call's last error (0: opened).
qxtest::ChildResult runProbe(const std::string& plan, const std::string& file) {
    qxtest::ChildOptions options;
    // The plan has to be in the environment before the child starts. A new process is needed for
    // each plan because the variable is read once per process.
    options.env = {{"QX_FAULTS", plan}};
    return qxtest::runChild(QX_POSIX_ENV_PROBE, {file}, options);
}

TEST_F(PosixTest, EnvironmentPlanIsReadOnceAtFirstUse) {
    std::string file = makeFile("f");
    qxtest::ChildResult run = runProbe("CreateFile:1-2:32", file);
    ASSERT_EQ(0, run.status) << run.err;
    // The plan the probe sets before its fourth open would give 5 there, so the last 0 shows that
    // the variable was not read again.
    EXPECT_EQ("32 32 0 0\n", run.out);
    EXPECT_EQ("", run.err);
}

TEST_F(PosixTest, MalformedEnvironmentPlanIsReportedOnceAndIgnored) {
    std::string file = makeFile("f");
    qxtest::ChildResult run = runProbe("CreateFile:0:32", file);
    ASSERT_EQ(0, run.status) << run.err;
    // The refused plan fails nothing, and the valid one set before the fourth open is not picked
    // up in its place.
    EXPECT_EQ("0 0 0 0\n", run.out);
    size_t first = run.err.find("QX_FAULTS");
    EXPECT_NE(std::string::npos, first) << run.err;
    // Searching from one past the first hit finds a second report if there is one.
    EXPECT_EQ(std::string::npos, run.err.find("QX_FAULTS", first + 1)) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
}

}  // namespace
}  // namespace qxposixtest
