// One stand-in per process: the module (in libqx.core.so), the host and its tools call the same
// libqx.posix.so, so one fault plan counts every caller's calls once, in the order they come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "file_fixture.h"
#include "kivo_main.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

class OneStandIn : public qxtest::FileTest {
  protected:
    void SetUp() override {
        qxtest::FileTest::SetUp();
        // No test window is found there: the module runs without its autotest channel.
        setenv("QX_WINDOW_DIR", m_dir.file("no-windows").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QX_WINDOW_DIR");
        qxtest::FileTest::TearDown();
    }
};

TEST_F(OneStandIn, TheModuleCountsItsCallsInTheHostsPlan) {
    const std::string path = qxtest::makeFile(m_dir.file("f.bin"), 4096, 'k');
    // The host's own open is call 1; the module's four attempts to open are calls 2 to 5.
    setFaults("CreateFile:2-5:5");
    HANDLE own = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, own);
    ASSERT_TRUE(CloseHandle(own));

    kivo_main& module = kivo_main::getUniqueInstance();
    module.start();
    EXPECT_EQ(KIVO_RESULT_ERROR, module.shredFile(path.c_str(), 3, QXPASS_FIRST));
    EXPECT_EQ(5u, qxposix_call_count("CreateFile"));
    DWORD pauses[8] = {};
    EXPECT_EQ(4u, qxposix_sleeps(pauses, 8)) << "the module's pauses between its attempts";
    EXPECT_EQ(Bytes(4096, 'k'), qxtest::readFile(path));

    // Call 6 is past the plan.
    EXPECT_EQ(KIVO_RESULT_OK, module.shredFile(path.c_str(), 3, QXPASS_FIRST));
    EXPECT_EQ(6u, qxposix_call_count("CreateFile"));
    EXPECT_NE(Bytes(4096, 'k'), qxtest::readFile(path));
    module.stop();
    kivo_main::deleteUniqueInstance();
}

bool hasLineStartingWith(const std::string& text, const std::string& start) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (text.compare(begin, start.size(), start) == 0) return true;
        begin = end + 1;
    }
    return false;
}

// qxshred's read-back and the module open the same files through one counter: calls 3 to 6 are
// the module's four attempts at one.bin's remaining phase (1 and 2 are the first phase's open
// and read-back). With a stand-in of its own in the module, they would be two.bin's first phase
// and the read-back's third open.
TEST_F(OneStandIn, QxshredsReadBackAndTheModuleShareOnePlan) {
    const std::string one = qxtest::makeFile(m_dir.file("one.bin"), 5000, 'o');
    const std::string two = qxtest::makeFile(m_dir.file("two.bin"), 5000, 't');
    qxtest::ChildOptions options;
    options.folder = m_dir.path();
    options.env = {{"ZOR_TRACE_LEVEL", "0"},
                   {"ZOR_LOG_FILE", std::nullopt},
                   {"QX_WINDOW_DIR", m_dir.file("windows")},
                   {"QX_FAULTS", "GetDiskFreeSpace:1:0:512,CreateFile:3-6:5"}};
    const qxtest::ChildResult run = qxtest::runChild(
        QXSHRED_PATH, {"--passes", "3", "--verify", "one.bin", "two.bin"}, options);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_TRUE(hasLineStartingWith(run.out, "one.bin\tfirst\t3\tKIVO_RESULT_OK\tverified"))
        << run.out;
    EXPECT_TRUE(hasLineStartingWith(run.out, "one.bin\tremaining\t3\tKIVO_RESULT_ERROR"))
        << run.out;
    EXPECT_TRUE(hasLineStartingWith(run.out, "two.bin\tfirst\t3\tKIVO_RESULT_OK\tverified"))
        << run.out;
    EXPECT_TRUE(hasLineStartingWith(run.out, "two.bin\tremaining\t3\tKIVO_RESULT_OK\tverified"))
        << run.out;
    // Under its own name again: the renames that wiped it are undone.
    EXPECT_TRUE(qxtest::fileExists(one)) << "a failed remaining phase keeps its file";
    EXPECT_FALSE(qxtest::fileExists(m_dir.file("0")));
    EXPECT_FALSE(qxtest::fileExists(two));
}

}  // namespace
