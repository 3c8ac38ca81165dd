/* Fault injection of the Linux stand-in for the Windows file and disk functions.
 *
 * A plan makes chosen calls fail on purpose. It is a comma-separated list of items
 *
 *     Function:Calls:Error[:Value]
 *
 * Function  CreateFile, ReadFile, WriteFile, SetFilePointer, GetFileSize, CloseHandle,
 *           DeleteFile, GetDiskFreeSpace or GetFinalPathNameByHandle.
 * Calls     N or N-M: which calls of that function, counted from 1 since the plan was set.
 * Error     the Windows error code (decimal, unsigned 32-bit) the call fails with. The call then
 *           does nothing else, with one exception: a failing CloseHandle still closes its
 *           descriptor, so fault tests leak nothing. The failure indications are those of Windows
 *           (INVALID_HANDLE_VALUE, FALSE with a count of 0, INVALID_SET_FILE_POINTER,
 *           INVALID_FILE_SIZE with the high half untouched, 0).
 * Value     only with Error 0: the call succeeds with one value changed.
 *           WriteFile                 writes and reports only Value bytes (a short write);
 *           GetDiskFreeSpace          reports Value bytes per sector;
 *           GetFinalPathNameByHandle  returns Value as the length without filling in the
 *                                     buffer (300: the path does not fit); a Value that does
 *                                     fit comes with the real path cut to Value characters.
 *
 * The first item that names a function and covers the call applies. Example:
 *     CreateFile:1-3:32,WriteFile:2:112
 *
 * The environment variable QX_FAULTS holds the plan at start; it is read once, at the first use
 * of any faultable function. A malformed QX_FAULTS is reported once on standard error and ignored.
 */
#ifndef QX_POSIX_QX_POSIX_H
#define QX_POSIX_QX_POSIX_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the plan (NULL or "" clears it) and restarts every call counter at 0. A malformed
 * plan returns FALSE and changes nothing: the previous plan and the counters stay. */
BOOL qxposix_set_faults(const char* plan);

/* Gives the calling thread a plan of its own, with call counters of its own from 0, used for
 * its calls instead of the process's plan; "" is a plan that injects nothing, NULL gives the
 * thread back to the process's plan. Lets threads that run at once fail different calls. A
 * malformed plan returns FALSE and changes nothing. */
BOOL qxposix_set_thread_faults(const char* plan);

/* Calls of the function (named as in a plan) by all threads since the process's plan was last
 * set; 0 for an unknown name. */
unsigned qxposix_call_count(const char* function);

/* Pauses asked of Sleep by all threads since the process's plan was last set: returns how many
 * there were and copies the first `capacity` of them (milliseconds, in call order) to `pauses`.
 * The pauses still happen; this lets a test see their lengths without timing them. */
unsigned qxposix_sleeps(DWORD* pauses, unsigned capacity);

#ifdef __cplusplus
}
#endif

#endif /* QX_POSIX_QX_POSIX_H */
