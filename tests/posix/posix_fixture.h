// The stand-in's own tests: the shared file fixture, and the opens the code base makes.
#ifndef QX_TESTS_POSIX_FIXTURE_H
#define QX_TESTS_POSIX_FIXTURE_H

#include <windows.h>

#include <string>

#include "file_fixture.h"

namespace qxposixtest {

class PosixTest : public qxtest::FileTest {
  protected:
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
};

}  // namespace qxposixtest

#endif  // QX_TESTS_POSIX_FIXTURE_H
