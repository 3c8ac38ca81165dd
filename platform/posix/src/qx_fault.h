// The faultable functions' side of the fault plan (qx_posix.h describes the plan itself).
#ifndef QX_POSIX_QX_FAULT_H
#define QX_POSIX_QX_FAULT_H

#include <windows.h>

namespace qxposix {

enum class Function {
    CreateFile,
    ReadFile,
    WriteFile,
    SetFilePointer,
    GetFileSize,
    CloseHandle,
    DeleteFile,
    GetDiskFreeSpace,
    GetFinalPathNameByHandle,
    CreateWindowEx,
    Count
};

struct Fault {
    enum Kind { None, Fail, Value };
    Kind kind = None;
    DWORD error = 0;  // Fail: the last error the call leaves
    DWORD value = 0;  // Value: what the call reports instead of the real value
};

// Counts one call of the function and says what the plan makes of it. Every faultable function
// calls this first, before it looks at its arguments.
Fault nextCall(Function function);

// Notes a pause asked of Sleep, for qxposix_sleeps.
void recordSleep(DWORD milliseconds);

}  // namespace qxposix

#endif  // QX_POSIX_QX_FAULT_H
