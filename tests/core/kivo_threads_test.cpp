// Host threads that call the module at once, against the rule of one call at a time: every
// report still tells of its own thread's failure, whole, and nothing crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivo_file_fixture.h"
#include "kivo_implement.h"
#include "kivo_main.h"
#include "qx_posix.h"
#include "test_support.h"
#include "zor.h"

namespace {

using qxtest::errorText;

// Reports of every thread, with the thread that made them; trace lines only checked for form.
class ThreadSink {
  public:
    struct Report {
        std::thread::id thread;
        int code;
        int severity;
        std::string function;
        std::string text;
    };

    explicit ThreadSink(int level) {
        zor_set_trace_level(level);
        zor_set_sink(&ThreadSink::sink, this);
    }
    ~ThreadSink() {
        zor_set_sink(nullptr, nullptr);
        zor_set_trace_level(0);
    }

    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    std::vector<std::string> malformedTraces() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_malformed;
    }

  private:
    static void sink(const zor_record* record, void* context) {
        auto* self = static_cast<ThreadSink*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (record->kind == ZOR_KIND_SDS) {
            self->m_reports.push_back(Report{std::this_thread::get_id(), record->code,
                                             record->severity, record->function, record->text});
            return;
        }
        const std::string text = record->text;
        if (text.rfind("[KIVO]", 0) != 0 && text.rfind("The Final path is: ", 0) != 0)
            self->m_malformed.push_back(text);
    }

    std::mutex m_mutex;
    std::vector<Report> m_reports;
    std::vector<std::string> m_malformed;
};

using KivoThreads = qxtest::KivoFileTest;

// One thread whose every write fails on a file in the temporary folder (11501, drive 1), one
// whose every deletion fails on drive d (11502, drive 2), a few thousand calls each, traced.
TEST_F(KivoThreads, TwoHostThreadsEachGetTheirOwnReports) {
    constexpr int kCalls = 2000;
    mapDriveD();
    const std::string writeVictim = qxtest::makeFile(m_dir.file("writes"), 1000);
    qxtest::makeFile(m_dir.file("deletes"), 1000);
    kivo_main& host = kivo_main::getUniqueInstance();
    ASSERT_EQ(host.start(), KIVO_RESULT_OK);

    ThreadSink sink(3);
    std::atomic<int> writeResults{0}, deleteResults{0};
    std::thread::id writer, deleter;
    auto shred = [&](const char* plan, const char* path, QXPassIndex phase,
                     std::atomic<int>& errors, std::thread::id& self) {
        self = std::this_thread::get_id();
        ASSERT_TRUE(qxposix_set_thread_faults(plan));
        for (int i = 0; i < kCalls; ++i)
            if (host.shredFile(path, 1, phase) == KIVO_RESULT_ERROR) ++errors;
        qxposix_set_thread_faults(nullptr);
    };
    std::thread a([&] {
        shred("WriteFile:1-4294967295:112", writeVictim.c_str(), QXPASS_FIRST, writeResults,
              writer);
    });
    std::thread b([&] {
        shred("DeleteFile:1-4294967295:5", "d:\\deletes", QXPASS_REMAINING, deleteResults, deleter);
    });
    a.join();
    b.join();
    EXPECT_EQ(writeResults.load(), kCalls);
    EXPECT_EQ(deleteResults.load(), kCalls);

    const std::string writeText = errorText(1, "WriteFile", 112);
    const std::string deleteText = errorText(2, "DeleteFile", 5);
    std::map<std::thread::id, int> counts;
    for (const ThreadSink::Report& r : sink.reports()) {
        const bool mine = r.thread == writer ? r.code == 11501 && r.text == writeText
                                             : r.code == 11502 && r.text == deleteText;
        EXPECT_TRUE(mine) << r.code << " " << r.text;
        EXPECT_EQ(r.severity, 1);
        EXPECT_EQ(r.function, "kivo_implement::checkResultandReportIOError");
        ++counts[r.thread];
    }
    EXPECT_EQ(counts[writer], kCalls) << "one report per failed call";
    EXPECT_EQ(counts[deleter], kCalls) << "one report per failed call";
    EXPECT_EQ(sink.malformedTraces(), std::vector<std::string>());
    EXPECT_TRUE(qxtest::fileExists(writeVictim));
    EXPECT_TRUE(qxtest::fileExists(m_dir.file("deletes")));
    kivo_main::deleteUniqueInstance();
}

// What a failure leaves for its report is the failing thread's: a thread that has just started
// sees the state the module had at load.
TEST_F(KivoThreads, AFailureLeavesItsDetailsOnItsOwnThread) {
    setFaults("DeleteFile:1:5");
    mapDriveD();
    EXPECT_EQ(kivo_WindowsAccess::call_DeleteFile("d:\\missing"), KIVO_RESULT_ERROR);
    EXPECT_EQ(kivo_WindowsAccess::m_driveClass, 2);
    std::thread([] {
        EXPECT_EQ(kivo_WindowsAccess::m_driveClass, 0);
        EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, "");
    }).join();
    EXPECT_EQ(kivo_WindowsAccess::m_errorMsg, errorText(2, "DeleteFile", 5));
}

}  // namespace
