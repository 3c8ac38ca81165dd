/* Fault injection of the Linux stand-in for the Windows file and disk functions.
 *
 * A plan makes chosen calls fail on purpose. It is a comma-separated list of items
 *
 *     Function:Calls:Error[:Value]
 *
 * Function  CreateFile, ReadFile, WriteFile, SetFilePointer, GetFileSize, CloseHandle,
 *           DeleteFile, GetDiskFreeSpace, GetFinalPathNameByHandle or CreateWindowEx (which
 *           then makes no window, as a Windows without a display refuses one with 1400).
 * Calls     N or N-M: which calls of that function, counted from 1 since the plan was set.
 * Error     the Windows error code (decimal, unsigned 32-bit) the call fails with. The call then
 *           does nothing else, with one exception: a failing CloseHandle still closes its
 *           descriptor, so fault tests leak nothing. The failure indications are those of Windows
 *           (INVALID_HANDLE_VALUE, FALSE with a count of 0, INVALID_SET_FILE_POINTER,
 *           INVALID_FILE_SIZE with the high half untouched, 0).
 * Value     only with Error 0: the call succeeds with one value changed.
 *           WriteFile                 writes and reports only Value bytes (a short write);
 *           SetFilePointer            moves to position Value instead of the one asked for, and
 *                                     reports it (a rewind that lands elsewhere);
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
QXPOSIX_API_BEGIN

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

/* ---- Extensions for hosts that must be sure of the file they name (not part of Windows) ---- */

/* What tells a file from another that later takes its name or its inode number. */
typedef struct QXPOSIX_FILE_IDENTITY {
    unsigned long long device; /* st_dev */
    unsigned long long inode;  /* st_ino */
    /* Birth time (statx STATX_BTIME) when hasBirth, else the time of the last change of status
     * (st_ctim), in nanoseconds since 1970. */
    long long bornNs;
    int hasBirth;
} QXPOSIX_FILE_IDENTITY;

/* The identity of the file that `path` names, following symbolic links and mapping drive paths
 * as CreateFileA does. FALSE, with the Windows error code in the last error, when it cannot be
 * examined. */
BOOL qxposix_identify(const char* path, QXPOSIX_FILE_IDENTITY* identity);

/* From now until it is cleared, the calling thread's CreateFileA and DeleteFileA of exactly
 * `path` (the same bytes) act only on a file of this identity: CreateFileA fails with
 * ERROR_FILE_INVALID, before anything is written, when the file it opened has another, and
 * DeleteFileA fails with ERROR_FILE_INVALID, deleting nothing, when the name names another file.
 * (Without a birth time, DeleteFileA compares the device and inode only: the caller's own writes
 * since the open have moved the change time.)
 * Other paths and other threads are not affected. A NULL `path` or `identity` clears it. */
BOOL qxposix_expect_identity(const char* path, const QXPOSIX_FILE_IDENTITY* identity);

/* The POSIX path that the Windows path `path` names here, as every function of the stand-in maps
 * it: "X:\rest" and "X:/rest" under the folder of QX_DRIVE_X (C: defaults to "/"), with ".."
 * never climbing above the drive's root; any other path unchanged. Returns the length without the
 * terminating zero and fills `buffer` when it has room for the path and its zero; returns the
 * size needed, zero included, when it has not; 0 with ERROR_PATH_NOT_FOUND in the last error for
 * a drive that is not mapped. */
DWORD qxposix_map_path(const char* path, char* buffer, DWORD capacity);

/* Asks the kernel to drop the clean cached pages of the open file (POSIX_FADV_DONTNEED), so that
 * the reads that follow come from the disk as far as the kernel lets them: for a reader whose
 * file system refuses FILE_FLAG_NO_BUFFERING. Pages still dirty stay. FALSE, with the Windows
 * error code in the last error, for a handle that is not open. */
BOOL qxposix_drop_cache(HANDLE file);

/* The errno that the stand-in reports as the Windows error code `error` (ENOSPC for
 * ERROR_DISK_FULL, ENOENT for a missing file or folder, EACCES for a denial), so that a Linux
 * user can be told a failure in the system's own words; 0 for a code that stands for no errno
 * (a sharing violation, a short write, an error of the caller's own). */
int qxposix_errno_of(DWORD error);

/* From now on, a SendMessageA to a window of another thread or process takes at most
 * `milliseconds` in all, as SendMessageTimeout does: to connect to the window, to hand it the
 * message and to get its reply, and fails with ERROR_TIMEOUT after that; 0 (the start) waits as
 * long as the window takes, as SendMessageA does on Windows. For hosts that send to windows they
 * do not own, which may never take, read or answer a message. */
void qxposix_set_send_timeout(DWORD milliseconds);

/* ---- Extension for hosts that explain a window that cannot be made (not part of Windows) ---- */

/* Why the last CreateWindowExA with a title in this process failed, when the error code alone
 * does not say it: an untrusted window folder, or a file in the way of the window's socket, in
 * words naming the path ("the window folder /tmp/w may be read or changed by other users (mode
 * 0755)"). Copied as snprintf does (at most `size` - 1 characters and a terminating zero);
 * returns the text's full length, 0 when the last such call did not fail for such a reason. */
size_t qxposix_window_failure(char* buffer, size_t size);

/* ---- Extension for windows that take messages from some senders only (not part of Windows) --- */

/* Who sent the message whose window procedure runs on the calling thread now: the process as the
 * kernel gives it for the message's connection (its peer credentials), and the thread (its Linux
 * thread id) as the sending process says, which only that process can vouch for. FALSE, both 0,
 * when the message was not sent from another thread: posted, a timer, or a SendMessageA of the
 * window's own thread, which calls the procedure directly. */
BOOL qxposix_message_sender(DWORD* processId, DWORD* threadId);

QXPOSIX_API_END
#ifdef __cplusplus
}
#endif

#endif /* QX_POSIX_QX_POSIX_H */
