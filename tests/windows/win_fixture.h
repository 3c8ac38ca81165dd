// Pieces shared by the tests that run against Windows' own functions: a folder on the mapped
// drive D:, a known state of the module's process-wide values, and small text helpers.
#ifndef QX_TESTS_WINDOWS_WIN_FIXTURE_H
#define QX_TESTS_WINDOWS_WIN_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kivo_windowsaccess.h"
#include "test_support.h"

namespace qxwin {

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A folder of its own on drive D:, which the Wine prefix maps to a folder of the build tree;
// removed with its content. letter() lets a test spell the drive 'd' or 'D'.
class DriveDFolder {
  public:
    DriveDFolder() {
        const std::string name = "qxwin-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()) + "-" + std::to_string(++s_count);
        m_name = name;
        m_path = "D:\\" + name;
        if (!CreateDirectoryA(m_path.c_str(), nullptr))
            ADD_FAILURE() << "cannot create " << m_path << " (error " << GetLastError()
                          << "): is D: mapped? Run the tests through cmake/wine/qx-wine";
    }
    ~DriveDFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    DriveDFolder(const DriveDFolder&) = delete;
    DriveDFolder& operator=(const DriveDFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The path of a file in the folder, with the drive letter given.
    std::string file(const std::string& fileName, char letter = 'D') const {
        return std::string(1, letter) + ":\\" + m_name + "\\" + fileName;
    }
    // The folder's path on the volume, as an NT final path ends.
    std::string volumePath(const std::string& fileName) const {
        return "\\" + m_name + "\\" + fileName;
    }

  private:
    static inline int s_count = 0;
    std::string m_name;
    std::string m_path;
};

// Every test starts from the same process-wide values of the module.
class WinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kivo_WindowsAccess::m_driveClass = 0;
        kivo_WindowsAccess::m_errorMsg.clear();
    }
};

}  // namespace qxwin

#endif  // QX_TESTS_WINDOWS_WIN_FIXTURE_H
