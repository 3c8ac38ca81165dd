// The shredding sequence: open, write the plan's passes over the whole file in place, rewind
// after each, close, and in the remaining-passes phase delete. Every failed system call is
// reported once, right where it happened; the first failure ends the sequence.
#include "kivo_implement.h"

#include <cstring>
#include <memory>
#include <new>

#include "kivo_pass.h"
#include "kivo_pattern.h"
#include "kivo_trace.h"

#define KIVO_IM "kivo_implement"

bool kivo_implement::autotest_requested = false;

namespace {
const char kTestWindowTitle[] = "kivo_tester";
constexpr uint32_t kExpectedSectorSize = 512;
}  // namespace

kivo_result kivo_implement::shredFile(const char* aFilePath, uint8_t aPassCount,
                                      QXPassIndex aPassIndex) {
    KIVO_TRACE_START(KIVO_IM, "shredFile");
    // No system call may see a null path, and no trace line may format one.
    if (aFilePath == nullptr) {
        KIVO_SEVERE(KIVO_IM, "shredFile", kivo_trace::kSeverityError, kivo_trace::kCodeOther,
                    "No file path given.");
        KIVO_TRACE(KIVO_IM, "shredFile", "Result (%s).",
                   kivo_toString::enumToString(KIVO_RESULT_ERROR));
        KIVO_TRACE_END(KIVO_IM, "shredFile");
        return KIVO_RESULT_ERROR;
    }
    KIVO_TRACE(KIVO_IM, "shredFile", "Shredding of file (%s), nb of passes (%d).", aFilePath,
               aPassCount);
    fileHandle handle = nullptr;
    uint64_t fileSize = 0;
    // Reported, not enforced: the plan answers for an invalid count, and nothing is written.
    kivo_pass::countRangeCheck(aPassCount);

    kivo_result result = openFile(aFilePath, handle, fileSize);
    if (result == KIVO_RESULT_OK) {
        result = fillFile(handle, fileSize, aPassCount, aFilePath, aPassIndex);
        // Closed whatever the passes did; a failed pass keeps its own result.
        kivo_result closed = closeFile(handle);
        if (result == KIVO_RESULT_OK) result = closed;
        if (result == KIVO_RESULT_OK && aPassIndex == QXPASS_REMAINING)
            result = deleteFile(aFilePath);
    }
    KIVO_TRACE(KIVO_IM, "shredFile", "Result (%s).", kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "shredFile");
    return result;
}

kivo_result kivo_implement::openFile(const char* aFilePath, fileHandle& aHandle,
                                     uint64_t& aFileSize) {
    KIVO_TRACE_START(KIVO_IM, "openFile");
    kivo_result result = kivo_WindowsAccess::call_CreateFile(aFilePath, aHandle);
    checkResultandReportIOError(result);
    KIVO_TRACE(KIVO_IM, "openFile", "File (%s), opening for writing result (%s).", aFilePath,
               kivo_toString::enumToString(result));
    if (result == KIVO_RESULT_OK) {
        result = kivo_WindowsAccess::call_GetFileSize(aHandle, aFileSize);
        checkResultandReportIOError(result);
        KIVO_TRACE(KIVO_IM, "openFile", "File (%s), found file size (" KIVO_FMT_I64D ").",
                   aFilePath, static_cast<long long>(aFileSize));
        // A file of unknown size is left as it is; a failed open leaves nothing open.
        if (result != KIVO_RESULT_OK) closeFile(aHandle);
    }
    KIVO_TRACE_END(KIVO_IM, "openFile");
    return result;
}

kivo_result kivo_implement::fillFile(fileHandle aHandle, uint64_t aFileSize, uint8_t aPassCount,
                                     const char* aFilePath, QXPassIndex aPass) {
    KIVO_TRACE_START(KIVO_IM, "fillFile");
    KIVO_TRACE(KIVO_IM, "fillFile", "Entry: aPassCount (%d).", aPassCount);
    kivo_result result = KIVO_RESULT_RESERVED;
    // Positions the plan performs, counted whether this phase writes them or not: the
    // remaining-passes phase finds the first pass again this way and skips it.
    uint8_t performed = 0;
    for (uint8_t aPassIndex = kivo_pass::firstIndex; aPassIndex <= kivo_pass::lastIndex;
         ++aPassIndex) {
        KIVO_TRACE(KIVO_IM, "fillFile", "Pass index is (%d).", aPassIndex);
        uint8_t patternIndex = kivo_pass::notUsed;
        if (!kivo_pass::passExptected(aPassCount, aPassIndex, patternIndex)) continue;
        const bool written = (aPass == QXPASS_FIRST && performed == kivo_pass::firstIndex) ||
                             (aPass == QXPASS_REMAINING && performed != 0);
        if (written) {
            const uint8_t* line =
                kivo_pattern::lines + static_cast<size_t>(patternIndex) * kivo_pattern::lineLength;
            result = fillFileOnePass(aHandle, aFileSize, line, aFilePath, aPassCount, aPassIndex);
            if (result != KIVO_RESULT_OK) break;
        }
        ++performed;
    }
    // One pass has nothing after its first: the remaining phase is complete at once.
    if (result == KIVO_RESULT_RESERVED && aPass == QXPASS_REMAINING && aPassCount == 1)
        result = KIVO_RESULT_OK;
    KIVO_TRACE_END(KIVO_IM, "fillFile");
    return result;
}

kivo_result kivo_implement::fillFileOnePass(fileHandle aHandle, uint64_t aFileSize,
                                            const uint8_t* aLine, const char* aFilePath,
                                            uint8_t aPassCount, uint8_t aPassIndex) {
    KIVO_TRACE_START(KIVO_IM, "fillFileOnePass");
    uint64_t written = 0;
    kivo_result result = KIVO_RESULT_OK;
    // The line is laid over the file again and again, always from its first byte.
    while (written < aFileSize) {
        const uint64_t left = aFileSize - written;
        const uint32_t block = left < kivo_pattern::lineLength ? static_cast<uint32_t>(left)
                                                               : kivo_pattern::lineLength;
        result = kivo_WindowsAccess::call_WriteFile(aHandle, aLine, block);
        checkResultandReportIOError(result);
        written += block;
        if (result != KIVO_RESULT_OK) break;
    }
    if (result == KIVO_RESULT_OK) result = resetFilePointer(aHandle);
    if (autotest_requested && result == KIVO_RESULT_OK)
        result = testFileOnePass(aFilePath, aPassCount, aFileSize, aLine, aPassIndex);
    KIVO_TRACE(KIVO_IM, "fillFileOnePass", "Result (%s).", kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "fillFileOnePass");
    return result;
}

kivo_result kivo_implement::resetFilePointer(fileHandle& aHandle) {
    KIVO_TRACE_START(KIVO_IM, "resetFilePointer");
    kivo_result result = kivo_WindowsAccess::call_SetFilePointer(aHandle);
    checkResultandReportIOError(result);
    KIVO_TRACE(KIVO_IM, "resetFilePointer", "Result (%s).", kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "resetFilePointer");
    return result;
}

kivo_result kivo_implement::closeFile(fileHandle aHandle) {
    KIVO_TRACE_START(KIVO_IM, "closeFile");
    kivo_result result = kivo_WindowsAccess::call_CloseHandle(aHandle);
    checkResultandReportIOError(result);
    KIVO_TRACE(KIVO_IM, "closeFile", "Result (%s).", kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "closeFile");
    return result;
}

kivo_result kivo_implement::deleteFile(const char* aFilePath) {
    KIVO_TRACE_START(KIVO_IM, "deleteFile");
    kivo_result result = kivo_WindowsAccess::call_DeleteFile(aFilePath);
    checkResultandReportIOError(result);
    KIVO_TRACE(KIVO_IM, "deleteFile", "Deletion of file (%s), result (%s).", aFilePath,
               kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "deleteFile");
    return result;
}

void kivo_implement::checkResultandReportIOError(kivo_result aResult) {
    KIVO_TRACE_START_AS(KIVO_IM "::checkResultandReportIOError", KIVO_IM, "reportSevereIOError");
    if (aResult == KIVO_RESULT_ERROR) {
        const int code = kivo_WindowsAccess::m_driveClass == 2 ? kivo_trace::kCodeIoErrorDriveD
                                                               : kivo_trace::kCodeIoError;
        // The text is the whole report, passed as a value: a built text is never a format.
        KIVO_SEVERE_RAW(KIVO_IM "::checkResultandReportIOError", kivo_trace::kSeverityError, code,
                        "%s", kivo_WindowsAccess::m_errorMsg.c_str());
    }
    KIVO_TRACE_END_AS(KIVO_IM "::checkResultandReportIOError", KIVO_IM, "reportSevereIOError");
}

kivo_result kivo_implement::checkDisk(const char* aRootPath) {
    KIVO_TRACE_START(KIVO_IM, "checkDisk");
    KIVO_TRACE(KIVO_IM, "checkDisk", "Checking for drive (%s).", aRootPath);
    uint32_t bytesPerSector = 0;
    kivo_result result = kivo_WindowsAccess::call_GetDiskFreeSpace(aRootPath, bytesPerSector);
    checkResultandReportIOError(result);
    if (result == KIVO_RESULT_OK) {
        KIVO_TRACE(KIVO_IM, "checkDisk",
                   "For drive (%s), GetDiskFreeSpace function returned numberOfBytesPerSector "
                   "(%d).",
                   aRootPath, static_cast<int>(bytesPerSector));
        if (bytesPerSector != kExpectedSectorSize) {
            KIVO_SEVERE(KIVO_IM, "checkDisk", kivo_trace::kSeverityError, kivo_trace::kCodeOther,
                        "For drive (%s), found sector size (%d), but exptected is (%d).", aRootPath,
                        static_cast<int>(bytesPerSector), static_cast<int>(kExpectedSectorSize));
            result = KIVO_RESULT_ERROR;
        }
    }
    KIVO_TRACE(KIVO_IM, "checkDisk", "Result (%s).", kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "checkDisk");
    return result;
}

kivo_result kivo_implement::checkAutoTestActivation() {
    KIVO_TRACE_START(KIVO_IM, "checkAutoTestActivation");
    if (autotest_requested)
        KIVO_SEVERE(KIVO_IM, "checkAutoTestActivation", kivo_trace::kSeverityError,
                    kivo_trace::kCodeOther,
                    "Wrong \"\"testing requested\"\" condition at initialisation.");
    bool found = false;
    kivo_result result = kivo_WindowsAccess::call_FindWindow(kTestWindowTitle, found);
    autotest_requested = found;
    KIVO_TRACE(KIVO_IM, "checkAutoTestActivation",
               "Autotest condition has been initialized to (%s).",
               kivo_toString::enumToString(autotest_requested));
    KIVO_TRACE_END(KIVO_IM, "checkAutoTestActivation");
    return result;
}

kivo_result kivo_implement::testFileOnePass(const char* aFilePath, uint8_t aPassCount,
                                            uint64_t aFileSize, const uint8_t* aLine,
                                            uint8_t aPassIndex) {
    KIVO_TRACE_START(KIVO_IM, "testFileOnePass");
    if (!autotest_requested)
        KIVO_SEVERE(KIVO_IM, "testFileOnePass", kivo_trace::kSeverityError, kivo_trace::kCodeOther,
                    "Precondition: autotest_requested condition should be true.");
    // 66,576 bytes: too big for the stack of every host thread, so each thread has one on the
    // heap, made at its first record. Zeroed so that nothing of this process's memory travels
    // to the other side; a path too long for the field is cut to fit with its terminating zero.
    static thread_local std::unique_ptr<kivo_testRecord> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) kivo_testRecord);
    if (!buffer) {
        KIVO_SEVERE(KIVO_IM, "testFileOnePass", kivo_trace::kSeverityError, kivo_trace::kCodeOther,
                    "No memory for the test record.");
        KIVO_TRACE_END(KIVO_IM, "testFileOnePass");
        return KIVO_RESULT_OK;
    }
    kivo_testRecord& record = *buffer;
    std::memset(&record, 0, sizeof(record));  // in place: a zeroed copy would be on the stack
    std::size_t pathLength = std::strlen(aFilePath);
    if (pathLength >= sizeof(record.m_filePath)) pathLength = sizeof(record.m_filePath) - 1;
    std::memcpy(record.m_filePath, aFilePath, pathLength);
    record.m_filePath[pathLength] = '\0';
    std::memcpy(record.m_patternLine, aLine, sizeof(record.m_patternLine));
    record.m_passIndex = aPassIndex;
    record.m_passCount = aPassCount;
    record.m_fileSize = aFileSize;
    kivo_result result = kivo_WindowsAccess::call_SendMessage(&record);
    KIVO_TRACE(KIVO_IM, "testFileOnePass", "Result (%s).", kivo_toString::enumToString(result));
    KIVO_TRACE_END(KIVO_IM, "testFileOnePass");
    return result;
}
