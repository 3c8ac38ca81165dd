// A temporary folder, no fault plan, no drive mapping, and a check that no descriptor leaked.
#ifndef QX_TESTS_POSIX_FIXTURE_H
#define QX_TESTS_POSIX_FIXTURE_H

#include <windows.h>

#include <cstdlib>
#include <string>

#include "qx_posix.h"
#include "test_support.h"

namespace qxposixtest {

class PosixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qxposix_set_faults(nullptr));
        clearDrives();
        m_descriptors = qxtest::openDescriptorCount();
    }

    void TearDown() override {
        qxposix_set_faults(nullptr);
        clearDrives();
        EXPECT_EQ(m_descriptors, qxtest::openDescriptorCount()) << "a descriptor leaked";
    }

    static void clearDrives() {
        for (const char* name : {"QX_DRIVE_C", "QX_DRIVE_D", "QX_DRIVE_Q"}) unsetenv(name);
    }

    std::string makeFile(const std::string& name, size_t size = 16, unsigned char fill = 'a') {
        return qxtest::makeFile(m_dir.file(name), size, fill);
    }

    // As the module opens a file to shred it.
    static HANDLE openWriter(const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_WRITE_THROUGH, nullptr);
    }

    // As a tool reads a file back.
    static HANDLE openReader(const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Current 64-bit position of the handle.
    static unsigned long long position(HANDLE handle) {
        LONG high = 0;
        DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
        return (static_cast<unsigned long long>(static_cast<DWORD>(high)) << 32) | low;
    }

    qxtest::TempDir m_dir;
    int m_descriptors = -1;
};

}  // namespace qxposixtest

#endif  // QX_TESTS_POSIX_FIXTURE_H
