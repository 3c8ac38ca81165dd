/* Linux stand-in for the window functions (user32) that qx.core and kivo_tester use.
 *
 * Included at the end of <windows.h>, which defines the base types. Every signature and constant
 * value is the documented Win32 one.
 *
 * A window with a title is a Unix-domain stream socket `<dir>/<title in lower-case hex>.sock`.
 * <dir> is $QX_WINDOW_DIR, else $XDG_RUNTIME_DIR/qx-windows, else /tmp/qx-windows-<uid>; it is
 * created with mode 0700 (last component only) when a window is created and it is missing, and
 * used only when it is a real directory, not a link, owned by the effective uid and closed to group
 * and others. Otherwise no window is found and none can be created, so no other user can pose as a
 * window or read what is sent to one. The directory is looked up anew at every call. A socket in it
 * is a window only when its file and its listener (SO_PEERCRED) belong to the effective uid: one
 * that root placed there for another user is neither found nor sent to.
 *
 * One connection carries one sent message. The sender writes a 32-byte little-endian header
 *     uint32 magic 0x4D575851 ("QXWM"), uint32 message, uint64 wParam,
 *     uint64 dwData, uint32 cbData, uint32 sending thread's Linux thread id
 * then cbData bytes, and reads back an int64 result. The receiver learns the sending process
 * from the connection's peer credentials (qxposix_message_sender). For messages other than
 * WM_COPYDATA, dwData carries lParam as a plain value and cbData is 0. A connection closed before a
 * full header (the probe of FindWindowA) is ignored by the receiver.
 *
 * Departures from Windows, all deliberate:
 * - GetMessageA returns a message sent from another thread or process (as WM_COPYDATA or the
 *   message sent) instead of dispatching it itself; DispatchMessageA calls the window procedure
 *   and sends its result back as the reply. A thread that calls GetMessageA again without
 *   dispatching such a message replies 0 to it.
 * - Order of retrieval: posted messages, then WM_QUIT, then sent messages, then WM_TIMER.
 * - No WM_NCCREATE/WM_CREATE is sent, and DestroyWindow sends WM_DESTROY only.
 * - Titles are unique: creating a second window with the title of a live one fails with
 *   ERROR_ALREADY_EXISTS. A window created without a title has no socket: it is reached only
 *   through its handle, by the threads of this process.
 * - FindWindowA with a class name finds only windows of this process; windows of other processes
 *   carry no class.
 * - GetMessageA accepts only 0, 0 as message range.
 * - PostMessageA reaches windows of this process only.
 * - A sender that takes more than 5 s in all to deliver one message (stalled or trickling), or
 *   announces more than 64 MiB, has its connection dropped (its SendMessageA returns 0).
 * - DispatchMessageA calls a timer procedure only for a timer that the calling thread set with
 *   SetTimer, the procedure it registered for that window and id; every other WM_TIMER, and every
 *   message received from another thread or process, goes to the window procedure as data.
 * - Sockets of windows left at exit() are removed; a socket left by a killed process is replaced by
 *   the next window of that title.
 */
#ifndef QX_POSIX_QX_WINUSER_H
#define QX_POSIX_QX_WINUSER_H

/* ---- Messages -------------------------------------------------------------------------------- */

#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_COPYDATA 0x004A
#define WM_TIMER 0x0113
#define WM_USER 0x0400

/* Window-long index of the value an application keeps with its window. */
#define GWLP_USERDATA (-21)

#define CW_USEDEFAULT ((int)0x80000000)
#define WS_OVERLAPPED 0x00000000L

/* ---- Error codes of the window functions ----------------------------------------------------- */

#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50
#endif
#ifndef ERROR_ALREADY_EXISTS
#define ERROR_ALREADY_EXISTS 183
#endif
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_WINDOW_OF_OTHER_THREAD 1408
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_TIMEOUT 1460
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_CLASS_HAS_WINDOWS 1412
#define ERROR_INVALID_INDEX 1413

/* ---- Types ----------------------------------------------------------------------------------- */

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData; /* a value of the sender's choice */
    DWORD cbData;     /* bytes at lpData */
    PVOID lpData;     /* the data, valid while the message is handled */
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;  /* the window procedure of every window of the class */
    int cbClsExtra;       /* not used here */
    int cbWndExtra;       /* not used here */
    HINSTANCE hInstance;  /* not used here */
    HICON hIcon;          /* not used here */
    HCURSOR hCursor;      /* not used here */
    HBRUSH hbrBackground; /* not used here */
    LPCSTR lpszMenuName;  /* not used here */
    LPCSTR lpszClassName; /* the name CreateWindowExA looks for */
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagMSG {
    HWND hwnd; /* the window, or NULL for WM_QUIT and thread timers */
    UINT message;
    WPARAM wParam;
    LPARAM lParam; /* WM_COPYDATA: a COPYDATASTRUCT*, valid until DispatchMessageA returns */
    DWORD time;    /* milliseconds of a monotonic clock at retrieval */
    POINT pt;      /* always 0, 0: there is no pointer */
} MSG, *PMSG, *LPMSG;

/* ---- Functions (user32) ---------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif
QXPOSIX_API_BEGIN

/* Finds a window by title: the handle when its socket accepts a connection, else NULL. */
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) QXPOSIX_NAME(FindWindowA);

/* Delivers a message and waits for the window to handle it, however long that takes (unless
 * qxposix_set_send_timeout bounds the whole call). A window of the calling thread has its
 * procedure called directly. Returns the procedure's result, or 0 when the message could not be
 * delivered or answered. */
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
    QXPOSIX_NAME(SendMessageA);

/* Queues a message for a window of this process, from any thread; FALSE for an unknown window. */
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
    QXPOSIX_NAME(PostMessageA);

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) QXPOSIX_NAME(RegisterClassA);
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance)
    QXPOSIX_NAME(UnregisterClassA);

/* Creates a window of a registered class, owned by the calling thread; only lpClassName and
 * lpWindowName matter. NULL when the title is taken by a live window, the window directory is
 * refused, or the socket cannot be made (GetLastError says which). */
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam) QXPOSIX_NAME(CreateWindowExA);

/* Only from the owning thread: sends WM_DESTROY, removes the socket, kills the window's timers and
 * drops its posted messages. */
BOOL WINAPI DestroyWindow(HWND hWnd) QXPOSIX_NAME(DestroyWindow);
BOOL WINAPI IsWindow(HWND hWnd) QXPOSIX_NAME(IsWindow);

/* Waits for a message for the calling thread's windows (hWnd NULL) or one of them. Returns 0 for
 * WM_QUIT, -1 for a bad argument, otherwise nonzero. */
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
    QXPOSIX_NAME(GetMessageA);
BOOL WINAPI TranslateMessage(const MSG* lpMsg) QXPOSIX_NAME(TranslateMessage);
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) QXPOSIX_NAME(DispatchMessageA);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
    QXPOSIX_NAME(DefWindowProcA);

/* Makes the calling thread's GetMessageA return 0 with wParam nExitCode. Safe in a signal handler
 * on a thread that has already called another window function. */
void WINAPI PostQuitMessage(int nExitCode) QXPOSIX_NAME(PostQuitMessage);

/* A timer of a window of the calling thread; setting the id of a running one restarts it. */
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
    QXPOSIX_NAME(SetTimer);
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) QXPOSIX_NAME(KillTimer);

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
    QXPOSIX_NAME(SetWindowLongPtrA);
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) QXPOSIX_NAME(GetWindowLongPtrA);

QXPOSIX_API_END
#ifdef __cplusplus
}
#endif

#endif /* QX_POSIX_QX_WINUSER_H */
