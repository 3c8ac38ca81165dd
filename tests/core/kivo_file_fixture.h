// The file fixture with a known state of the module's process-wide values: every test that
// touches files through the module starts from the same drive class and an empty error text.
#ifndef QX_TESTS_CORE_KIVO_FILE_FIXTURE_H
#define QX_TESTS_CORE_KIVO_FILE_FIXTURE_H

#include "file_fixture.h"
#include "kivo_windowsaccess.h"

namespace qxtest {

class KivoFileTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        // State of earlier calls must not decide a test's outcome.
        kivo_WindowsAccess::m_driveClass = 0;
        kivo_WindowsAccess::m_errorMsg.clear();
    }
};

}  // namespace qxtest

#endif  // QX_TESTS_CORE_KIVO_FILE_FIXTURE_H
