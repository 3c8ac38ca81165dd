// The shredding sequence, the start-up disk check and the autotest channel.
#ifndef QX_CORE_KIVO_IMPLEMENT_H
#define QX_CORE_KIVO_IMPLEMENT_H

#include <cstdint>

#include "kivo_main.h"
#include "kivo_windowsaccess.h"

class kivo_implement {
  public:
    kivo_implement() = delete;

    typedef kivo_WindowsAccess::fileHandle fileHandle;

    // Autotest mode: the test window existed at the last start. Written only by
    // checkAutoTestActivation.
    static bool autotest_requested;

    // Shreds one file: QXPASS_FIRST writes the plan's first pass and keeps the file,
    // QXPASS_REMAINING writes the others and deletes it. KIVO_RESULT_RESERVED when nothing was
    // written (another phase value); a file that was opened is always closed. A null path is
    // reported (11504) and touches nothing.
    static kivo_result shredFile(const char* aFilePath, uint8_t aPassCount, QXPassIndex aPassIndex);
    // Opens the file and takes its size; on failure nothing is left open.
    static kivo_result openFile(const char* aFilePath, fileHandle& aHandle, uint64_t& aFileSize);
    static kivo_result fillFile(fileHandle aHandle, uint64_t aFileSize, uint8_t aPassCount,
                                const char* aFilePath, QXPassIndex aPass);
    static kivo_result fillFileOnePass(fileHandle aHandle, uint64_t aFileSize, const uint8_t* aLine,
                                       const char* aFilePath, uint8_t aPassCount,
                                       uint8_t aPassIndex);
    static kivo_result resetFilePointer(fileHandle& aHandle);
    static kivo_result closeFile(fileHandle aHandle);
    static kivo_result deleteFile(const char* aFilePath);

    // The one place where a failed system call becomes a severe report: 11502 for drive
    // class 2, else 11501, with the wrapper's error text.
    static void checkResultandReportIOError(kivo_result aResult);

    // Severe report 11504 when the drive's sectors are not 512 bytes.
    static kivo_result checkDisk(const char* aRootPath);

    // Decides autotest mode from whether the window "kivo_tester" exists. Always OK.
    static kivo_result checkAutoTestActivation();
    // Sends the record of one written pass to the test window. Always OK.
    static kivo_result testFileOnePass(const char* aFilePath, uint8_t aPassCount,
                                       uint64_t aFileSize, const uint8_t* aLine,
                                       uint8_t aPassIndex);
};

#endif  // QX_CORE_KIVO_IMPLEMENT_H
