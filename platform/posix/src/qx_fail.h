// The one way a stand-in function fails: the Windows error code goes to the thread's last error
// and the caller gets the value the Windows function fails with.
#ifndef QX_POSIX_QX_FAIL_H
#define QX_POSIX_QX_FAIL_H

#include <windows.h>

namespace qxposix {

// return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
template <typename Result>
Result fail(DWORD error, Result failed) {
    SetLastError(error);
    return failed;
}

}  // namespace qxposix

#endif  // QX_POSIX_QX_FAIL_H
