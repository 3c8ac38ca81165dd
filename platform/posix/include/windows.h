/* Linux stand-in for the part of the Windows API that qx.core and its tools use.
 *
 * Found as <windows.h> on Linux only, so the module calls the Windows functions by their Windows
 * names on both platforms; libqx.posix.so exports them under names of its own (QXPOSIX_NAME). It
 * declares only what the module, the tools or their tests use (and the types those declarations are
 * made of); every signature and every constant value is the documented Win32 one. The behaviour on
 * Linux is described in platform/posix/README.md.
 *
 * Usable from C and C++. DWORD and LONG are fixed at 32 bits, as on Windows: `unsigned long`
 * would be 64 bits here.
 */
#ifndef QX_POSIX_WINDOWS_H
#define QX_POSIX_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

/* ---- Base types ---------------------------------------------------------------------------- */

typedef int BOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef DWORD* LPDWORD;
typedef unsigned int UINT;
typedef char CHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;

/* Pointer-sized integers. */
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;

typedef void* HANDLE;
/* Distinct pointer types, so that one kind of handle is not passed for another. */
typedef struct qx_hwnd_tag* HWND;
typedef struct qx_hinstance_tag* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct qx_hicon_tag* HICON;
typedef HICON HCURSOR;
typedef struct qx_hbrush_tag* HBRUSH;
typedef struct qx_hmenu_tag* HMENU;

/* The struct tags are Win32's own. */
typedef struct _SECURITY_ATTRIBUTES { /* NOLINT(bugprone-reserved-identifier) */
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Asynchronous I/O is not offered; the type exists for the signatures only. */
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED; /* NOLINT(bugprone-reserved-identifier) */

#define TRUE 1
#define FALSE 0

#define WINAPI
#define CALLBACK

#define MAX_PATH 260

/* ---- File access ----------------------------------------------------------------------------- */

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define FILE_NAME_OPENED 0x8
#define VOLUME_NAME_DOS 0x0
#define VOLUME_NAME_GUID 0x1
#define VOLUME_NAME_NT 0x2
#define VOLUME_NAME_NONE 0x4

/* ---- Error codes ---------------------------------------------------------------------------- */

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_WRITE_PROTECT 19
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_DIRECTORY 267
#define ERROR_FILE_INVALID 1006
#define ERROR_IO_DEVICE 1117
#define ERROR_DISK_QUOTA_EXCEEDED 1295
#define ERROR_CANT_RESOLVE_FILENAME 1921

/* ---- Functions (kernel32) ------------------------------------------------------------------- */

/* The functions are libqx.posix.so's interface: visible outside it, whatever the visibility its
 * own sources are built with. */
#if defined(__GNUC__)
#define QXPOSIX_API_BEGIN _Pragma("GCC visibility push(default)")
#define QXPOSIX_API_END _Pragma("GCC visibility pop")
#else
#define QXPOSIX_API_BEGIN
#define QXPOSIX_API_END
#endif

/* Callers write the Windows name; the linker sees the stand-in's own, "qxposix_" before it
 * (qxposix_CreateFileA). A host, or a library that implements Windows functions on Linux, may
 * define a function of the Windows name: under that name the loader would bind the module's calls
 * to it instead of to ours. */
#if defined(__GNUC__)
#define QXPOSIX_NAME(name) __asm__("qxposix_" #name)
#else
/* cppcheck-suppress preprocessorErrorDirective ; the one compiler family this header is for */
#error "the stand-in names its functions with asm labels: build it with GCC or Clang"
#endif

#ifdef __cplusplus
extern "C" {
#endif
QXPOSIX_API_BEGIN

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
    QXPOSIX_NAME(CreateFileA);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) QXPOSIX_NAME(ReadFile);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
    QXPOSIX_NAME(WriteFile);
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) QXPOSIX_NAME(SetFilePointer);
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) QXPOSIX_NAME(GetFileSize);
BOOL WINAPI CloseHandle(HANDLE hObject) QXPOSIX_NAME(CloseHandle);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName) QXPOSIX_NAME(DeleteFileA);
BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) QXPOSIX_NAME(GetDiskFreeSpaceA);
DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) QXPOSIX_NAME(GetFinalPathNameByHandleA);
DWORD WINAPI GetLastError(void) QXPOSIX_NAME(GetLastError);
void WINAPI SetLastError(DWORD dwErrCode) QXPOSIX_NAME(SetLastError);
void WINAPI Sleep(DWORD dwMilliseconds) QXPOSIX_NAME(Sleep);

QXPOSIX_API_END
#ifdef __cplusplus
}
#endif

#if __has_include("qx_winuser.h")
#include "qx_winuser.h"
#endif

#endif /* QX_POSIX_WINDOWS_H */
