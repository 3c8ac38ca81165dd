// The one seam to the operating system: every file, disk and window call of the module goes
// through a wrapper here, which turns the system's failure indication into a kivo_result and
// leaves the drive class and the error text for the caller's severe report.
#ifndef QX_CORE_KIVO_WINDOWSACCESS_H
#define QX_CORE_KIVO_WINDOWSACCESS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kivo_main.h"
#include "kivo_pass_record.h"

class kivo_WindowsAccess {
  public:
    kivo_WindowsAccess() = delete;

    // The system's opaque handles, kept opaque here so that no unit but this one sees
    // <windows.h>.
    typedef void* fileHandle;
    typedef void* windowHandle;

    // Drive class of the calling thread's most recent failure that set one (1 or 2); 0 until
    // then, never reset. Per thread, since a wrapper and the report of its failure always run on
    // one thread: a host thread's report never carries another's state.
    static thread_local int32_t m_driveClass;
    // Text of the calling thread's most recent wrapper call: empty after success, the composed
    // message after a failure. Read it before the next wrapper call, which empties it.
    static thread_local std::string m_errorMsg;
    // Test window found by the last call_FindWindow, or null.
    static windowHandle m_testWindowHandle;

    // Opens an existing file for writing through, up to four attempts 200 ms apart. On failure
    // aHandle holds the system's invalid handle value.
    static kivo_result call_CreateFile(const char* aPath, fileHandle& aHandle);
    // A size that cannot be queried fails like any handle call (label "GetFileSize") and is
    // given as 0.
    static kivo_result call_GetFileSize(fileHandle aHandle, uint64_t& aSize);
    // KIVO_RESULT_OK only when exactly aCount bytes were written.
    static kivo_result call_WriteFile(fileHandle aHandle, const uint8_t* aBytes, uint32_t aCount);
    // Moves the file position back to 0.
    static kivo_result call_SetFilePointer(fileHandle aHandle);
    static kivo_result call_CloseHandle(fileHandle aHandle);
    static kivo_result call_DeleteFile(const char* aPath);
    static kivo_result call_GetDiskFreeSpace(const char* aRootPath, uint32_t& aBytesPerSector);

    // "On Drive (<class>) Windows function (<label>) failed: error code (<code>)."
    static void makeErrorMsg(const char* aLabel, int32_t aErrorCode);
    static void resetErrorMsg();

    // 2 when the first character is 'd' or the second is 'D', else 1; never reads past the
    // terminating zero.
    static int32_t driveClassOf(const char* aPath);

    // Always KIVO_RESULT_OK; aFound tells whether a window of that title exists.
    static kivo_result call_FindWindow(const char* aTitle, bool& aFound);
    // Sends the record to m_testWindowHandle and waits until it is handled. Always
    // KIVO_RESULT_OK: a refused or failed send is not noticed.
    static kivo_result call_SendMessage(const kivo_testRecord* aRecord);

  private:
    // The failure of a call just made: read its last error before anything else, set the drive
    // class from the path, or from the handle's final path when it is obtained, and compose the
    // text. Return KIVO_RESULT_ERROR.
    static kivo_result failOnPath(const char* aPath, const char* aLabel);
    static kivo_result failOnHandle(fileHandle aHandle, const char* aQualifiedName,
                                    const char* aLabel);
    // After a failed handle call: trace the handle's final path and take its drive class, when
    // the system gives one that fits.
    static void classifyFinalPath(fileHandle aHandle, const char* aQualifiedName);
};

#endif  // QX_CORE_KIVO_WINDOWSACCESS_H
