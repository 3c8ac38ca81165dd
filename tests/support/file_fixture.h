// The fixture of the tests that reach files or windows through the Linux stand-in: a temporary
// folder, no fault plan (neither the process's nor the thread's), no drive mapping, no expected
// identity, and a check that the test left no descriptor open.
#ifndef QX_TESTS_SUPPORT_FILE_FIXTURE_H
#define QX_TESTS_SUPPORT_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qx_posix.h"
#include "test_support.h"

namespace qxtest {

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qxposix_set_faults(nullptr));
        qxposix_set_thread_faults(nullptr);
        qxposix_expect_identity(nullptr, nullptr);
        clearDrives();
        m_descriptors = openDescriptorCount();
    }

    void TearDown() override {
        qxposix_set_faults(nullptr);
        qxposix_set_thread_faults(nullptr);
        qxposix_expect_identity(nullptr, nullptr);
        clearDrives();
        EXPECT_EQ(m_descriptors, openDescriptorCount()) << "a descriptor leaked";
    }

    // A plan with a typo would silently inject nothing.
    static void setFaults(const char* plan) { ASSERT_TRUE(qxposix_set_faults(plan)) << plan; }

    // Gives the temporary folder the drive letter d, so that "d:\name" is a real file in it.
    void mapDriveD() const { setenv("QX_DRIVE_D", m_dir.path().c_str(), 1); }

    TempDir m_dir;
    int m_descriptors = -1;

  private:
    static void clearDrives() {
        for (const char* name : {"QX_DRIVE_C", "QX_DRIVE_D", "QX_DRIVE_Q"}) unsetenv(name);
    }
};

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_FILE_FIXTURE_H
