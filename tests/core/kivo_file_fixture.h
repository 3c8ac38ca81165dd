// A temporary folder, a clean fault plan and a known drive class for every test that touches
// files, and the check that no test leaves a descriptor open.
#ifndef QX_TESTS_CORE_KIVO_FILE_FIXTURE_H
#define QX_TESTS_CORE_KIVO_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kivo_windowsaccess.h"
#include "qx_posix.h"
#include "test_support.h"

namespace qxtest {

class KivoFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qxposix_set_faults(""));
        unsetenv("QX_DRIVE_D");
        // Process-wide state of earlier calls must not decide a test's outcome.
        kivo_WindowsAccess::m_driveClass = 0;
        kivo_WindowsAccess::m_errorMsg.clear();
        m_descriptors = openDescriptorCount();
    }

    void TearDown() override {
        qxposix_set_faults("");
        unsetenv("QX_DRIVE_D");
        EXPECT_EQ(openDescriptorCount(), m_descriptors) << "a descriptor was left open";
    }

    // A plan with a typo would silently inject nothing.
    static void setFaults(const char* plan) { ASSERT_TRUE(qxposix_set_faults(plan)) << plan; }

    // Gives the temporary folder the drive letter d, so that "d:\name" is a real file in it.
    void mapDriveD() { setenv("QX_DRIVE_D", m_dir.path().c_str(), 1); }

    TempDir m_dir;
    int m_descriptors = 0;
};

// The error text that a failed wrapper leaves.
inline std::string errorText(int32_t drive, const std::string& label, const std::string& code) {
    return "On Drive (" + std::to_string(drive) + ") Windows function (" + label +
           ") failed: error code (" + code + ").";
}

}  // namespace qxtest

#endif  // QX_TESTS_CORE_KIVO_FILE_FIXTURE_H
