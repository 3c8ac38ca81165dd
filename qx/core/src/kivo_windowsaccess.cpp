// Wrappers of the Windows file, disk and window functions. This is the one unit of the module
// that calls them (besides the DLL entry point); on Linux <windows.h> is our POSIX stand-in's.
#include "kivo_windowsaccess.h"

#include <windows.h>

#include "kivo_error_text.h"
#include "kivo_trace.h"

#define KIVO_WA "kivo_WindowsAccess"

thread_local int32_t kivo_WindowsAccess::m_driveClass = 0;
thread_local std::string kivo_WindowsAccess::m_errorMsg;
kivo_WindowsAccess::windowHandle kivo_WindowsAccess::m_testWindowHandle = nullptr;

namespace {

constexpr int kOpenAttempts = 4;
constexpr DWORD kOpenPauseMs = 200;
constexpr DWORD kFinalPathSize = 260;

// The system's unsigned code, shown as a signed 32-bit value.
int32_t lastErrorCode() { return static_cast<int32_t>(GetLastError()); }

}  // namespace

int32_t kivo_WindowsAccess::driveClassOf(const char* aPath) {
    if (aPath[0] == 'd') return 2;
    if (aPath[0] != '\0' && aPath[1] == 'D') return 2;
    return 1;
}

void kivo_WindowsAccess::resetErrorMsg() {
    KIVO_TRACE_START(KIVO_WA, "resetErrorMsg");
    m_errorMsg.clear();  // keeps the storage for the next message
    KIVO_TRACE_END(KIVO_WA, "resetErrorMsg");
}

void kivo_WindowsAccess::makeErrorMsg(const char* aLabel, int32_t aErrorCode) {
    KIVO_TRACE_START(KIVO_WA, "makeErrorMsg");
    resetErrorMsg();
    // Built from pieces, not printf: the text holds nothing but the label and digits.
    char digits[16];
    auto appendDecimal = [&digits](std::string& out, int32_t value) {
        int64_t v = value;
        if (v < 0) {
            out += '-';
            v = -v;
        }
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (n > 0) out += digits[--n];
    };
    m_errorMsg += kivo_error_text::kDrive;
    appendDecimal(m_errorMsg, m_driveClass);
    m_errorMsg += kivo_error_text::kFunction;
    m_errorMsg += aLabel;
    m_errorMsg += kivo_error_text::kCode;
    appendDecimal(m_errorMsg, aErrorCode);
    m_errorMsg += kivo_error_text::kEnd;
    KIVO_TRACE_END(KIVO_WA, "makeErrorMsg");
}

void kivo_WindowsAccess::classifyFinalPath(fileHandle aHandle, const char* aQualifiedName) {
    char finalPath[kFinalPathSize];
    // 0 for a failed query, the size it would need when the path does not fit.
    DWORD length = GetFinalPathNameByHandleA(static_cast<HANDLE>(aHandle), finalPath,
                                             kFinalPathSize, VOLUME_NAME_NT);
    if (length < 1 || length >= kFinalPathSize) return;
    KIVO_TRACE_RAW(aQualifiedName, "The Final path is: %s.", finalPath);
    m_driveClass = driveClassOf(finalPath);
}

kivo_result kivo_WindowsAccess::failOnPath(const char* aPath, const char* aLabel) {
    int32_t code = lastErrorCode();
    m_driveClass = driveClassOf(aPath);
    makeErrorMsg(aLabel, code);
    return KIVO_RESULT_ERROR;
}

kivo_result kivo_WindowsAccess::failOnHandle(fileHandle aHandle, const char* aQualifiedName,
                                             const char* aLabel) {
    int32_t code = lastErrorCode();
    classifyFinalPath(aHandle, aQualifiedName);
    makeErrorMsg(aLabel, code);
    return KIVO_RESULT_ERROR;
}

kivo_result kivo_WindowsAccess::call_CreateFile(const char* aPath, fileHandle& aHandle) {
    KIVO_TRACE_START(KIVO_WA, "call_CreateFile");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_ERROR;
    // Another process may hold the file for a moment (a scanner, an indexer): try again.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        aHandle = CreateFileA(aPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_WRITE_THROUGH, nullptr);
        if (aHandle != INVALID_HANDLE_VALUE) {
            result = KIVO_RESULT_OK;
            break;
        }
        Sleep(kOpenPauseMs);
    }
    // The last error is the fourth attempt's, read after its pause.
    if (result != KIVO_RESULT_OK) result = failOnPath(aPath, "CreateFile");
    KIVO_TRACE_END(KIVO_WA, "call_CreateFile");
    return result;
}

kivo_result kivo_WindowsAccess::call_GetFileSize(fileHandle aHandle, uint64_t& aSize) {
    KIVO_TRACE_START(KIVO_WA, "call_GetFileSize");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_OK;
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(static_cast<HANDLE>(aHandle), &high);
    // A low half of 0xFFFFFFFF is a size unless the last error says the query failed. A size that
    // is not known must fail the shredding: taken as 0, nothing would be overwritten and the
    // remaining phase would delete the file with its data intact.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        aSize = 0;
        result = failOnHandle(aHandle, KIVO_WA "::call_GetFileSize", "GetFileSize");
    } else {
        aSize = (static_cast<uint64_t>(high) << 32) | low;
    }
    KIVO_TRACE_END(KIVO_WA, "call_GetFileSize");
    return result;
}

kivo_result kivo_WindowsAccess::call_WriteFile(fileHandle aHandle, const uint8_t* aBytes,
                                               uint32_t aCount) {
    KIVO_TRACE_START(KIVO_WA, "call_WriteFile");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_OK;
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(aHandle), aBytes, aCount, &written, nullptr)) {
        // A failed write counts as drive class 2 unless the handle's final path says otherwise.
        m_driveClass = 2;
        result = failOnHandle(aHandle, KIVO_WA "::call_WriteFile", "WriteFile");
    } else if (written != aCount) {
        classifyFinalPath(aHandle, KIVO_WA "::call_WriteFile");
        makeErrorMsg("WriteFile (count check)", 0);
        result = KIVO_RESULT_ERROR;
    }
    KIVO_TRACE_END(KIVO_WA, "call_WriteFile");
    return result;
}

kivo_result kivo_WindowsAccess::call_SetFilePointer(fileHandle aHandle) {
    KIVO_TRACE_START(KIVO_WA, "call_SetFilePointer");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_OK;
    // The new position is returned; anything but 0 means the rewind did not happen.
    if (SetFilePointer(static_cast<HANDLE>(aHandle), 0, nullptr, FILE_BEGIN) != 0)
        result = failOnHandle(aHandle, KIVO_WA "::call_SetFilePointer", "SetFilePointer");
    KIVO_TRACE_END(KIVO_WA, "call_SetFilePointer");
    return result;
}

kivo_result kivo_WindowsAccess::call_CloseHandle(fileHandle aHandle) {
    KIVO_TRACE_START(KIVO_WA, "call_CloseHandle");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_OK;
    if (!CloseHandle(static_cast<HANDLE>(aHandle)))
        result = failOnHandle(aHandle, KIVO_WA "::call_CloseHandle", "CloseHandle");
    KIVO_TRACE_END(KIVO_WA, "call_CloseHandle");
    return result;
}

kivo_result kivo_WindowsAccess::call_DeleteFile(const char* aPath) {
    KIVO_TRACE_START(KIVO_WA, "call_DeleteFile");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_OK;
    if (!DeleteFileA(aPath)) result = failOnPath(aPath, "DeleteFile");
    KIVO_TRACE_END(KIVO_WA, "call_DeleteFile");
    return result;
}

kivo_result kivo_WindowsAccess::call_GetDiskFreeSpace(const char* aRootPath,
                                                      uint32_t& aBytesPerSector) {
    KIVO_TRACE_START(KIVO_WA, "call_GetDiskFreeSpace");
    resetErrorMsg();
    kivo_result result = KIVO_RESULT_OK;
    DWORD sectorsPerCluster = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    DWORD bytesPerSector = aBytesPerSector;
    BOOL ok = GetDiskFreeSpaceA(aRootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                &totalClusters);
    aBytesPerSector = bytesPerSector;
    if (!ok) result = failOnPath(aRootPath, "GetDiskFreeSpace");
    KIVO_TRACE_END(KIVO_WA, "call_GetDiskFreeSpace");
    return result;
}

kivo_result kivo_WindowsAccess::call_FindWindow(const char* aTitle, bool& aFound) {
    KIVO_TRACE_START(KIVO_WA, "call_FindWindow");
    if (m_testWindowHandle != nullptr)
        KIVO_SEVERE(KIVO_WA, "call_FindWindow", kivo_trace::kSeverityError, kivo_trace::kCodeOther,
                    "NULL test window handle exptected at initialisation.");
    m_testWindowHandle = FindWindowA(nullptr, aTitle);
    aFound = m_testWindowHandle != nullptr;
    KIVO_TRACE_END(KIVO_WA, "call_FindWindow");
    return KIVO_RESULT_OK;
}

kivo_result kivo_WindowsAccess::call_SendMessage(const kivo_testRecord* aRecord) {
    KIVO_TRACE_START(KIVO_WA, "call_SendMessage");
    COPYDATASTRUCT copyData;
    copyData.dwData = 0;
    copyData.cbData = sizeof(kivo_testRecord);
    copyData.lpData = const_cast<kivo_testRecord*>(aRecord);
    // Returns once the window has handled the record; what it answers does not matter.
    SendMessageA(static_cast<HWND>(m_testWindowHandle), WM_COPYDATA, 0,
                 reinterpret_cast<LPARAM>(&copyData));
    KIVO_TRACE_END(KIVO_WA, "call_SendMessage");
    return KIVO_RESULT_OK;
}
