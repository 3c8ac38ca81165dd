// qx.core.dll as a host loads it at run time: Windows' loader finds everything it needs beside
// it (ulm.zor.dll and system DLLs), loading does no module work, and the interface is reached
// by its exported names.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "test_support.h"

namespace {

// The static members a host can call without an object; the names are the GNU ABI's.
using IsInstanciated = bool (*)();
using GetUniqueInstance = void* (*)();  // returns a reference, passed as an address
using DeleteUniqueInstance = int (*)();

template <typename Function>
Function lookUp(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

TEST(WinDll, LoadsWithoutModuleWorkAndRunsTheLifecycleByExportedNames) {
    ASSERT_EQ(GetModuleHandleA("qx.core.dll"), nullptr) << "this program must not link it";
    qxtest::ZorCapture capture(3);
    HMODULE library = LoadLibraryA("qx.core.dll");
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    EXPECT_TRUE(capture.records().empty()) << "loading the library traced or reported";

    auto isInstanciated = lookUp<IsInstanciated>(library, "_ZN9kivo_main14isInstanciatedEv");
    auto getUniqueInstance =
        lookUp<GetUniqueInstance>(library, "_ZN9kivo_main17getUniqueInstanceEv");
    auto deleteUniqueInstance =
        lookUp<DeleteUniqueInstance>(library, "_ZN9kivo_main20deleteUniqueInstanceEv");
    ASSERT_NE(isInstanciated, nullptr);
    ASSERT_NE(getUniqueInstance, nullptr);
    ASSERT_NE(deleteUniqueInstance, nullptr);

    EXPECT_FALSE(isInstanciated());
    capture.clear();
    EXPECT_NE(getUniqueInstance(), nullptr);
    // The module and this program share the one ulm.zor.dll: its trace comes through our sink.
    ASSERT_FALSE(capture.traceTexts().empty());
    EXPECT_EQ(capture.traceTexts()[0], "[KIVO]kivo_main::getUniqueInstance: start");
    DWORD spc, bytesPerSector = 0, fc, tc;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bytesPerSector, &fc, &tc));
    EXPECT_EQ(capture.reports().empty(), bytesPerSector == 512);
    EXPECT_TRUE(isInstanciated());
    EXPECT_EQ(deleteUniqueInstance(), 0);  // KIVO_RESULT_OK
    EXPECT_FALSE(isInstanciated());
    EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
