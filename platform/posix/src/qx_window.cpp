// Windows of the Linux stand-in: each titled window is a Unix-domain socket in a private
// directory, and each thread that uses windows has a queue of its own (qx_winuser.h says what is
// emulated and what is not).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx_fail.h"
#include "qx_fault.h"
#include "qx_posix.h"

using qxposix::fail;
using qxposix::Fault;
using qxposix::Function;
using qxposix::nextCall;

namespace {

constexpr uint32_t kMagic = 0x4D575851;  // "QXWM"
// magic, message, wParam, dwData (or lParam), cbData, the sending thread's id.
constexpr size_t kHeaderSize = 32;
constexpr size_t kReplySize = 8;
// A message bigger than this is not a window message but a mistake or an attack.
constexpr uint32_t kMaxPayload = 64u << 20;
// A receiver reads a message on its own message thread; a sender, stalled or trickling, must not
// hold it for longer than this per message.
constexpr int kStallMs = 5000;
constexpr UINT kTimerMinimumMs = 10;  // USER_TIMER_MINIMUM
constexpr UINT kTimerMaximumMs = 0x7FFFFFFF;

// ---- Small helpers ----------------------------------------------------------------------------

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void putLE(unsigned char* p, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getLE(const unsigned char* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd;
};

// No deadline: a sender waits for its reply as long as the receiver's window procedure runs.
constexpr uint64_t kNoDeadline = UINT64_MAX;

// qxposix_set_send_timeout: 0 waits for every reply as long as it takes, as on Windows.
std::atomic<DWORD> g_sendTimeoutMs{0};

bool passed(uint64_t deadline) { return deadline != kNoDeadline && nowMs() >= deadline; }

// Waits until `fd` is ready for `events`; false on an error or once `deadline` (nowMs()) has
// passed, never earlier.
bool waitReady(int fd, short events, uint64_t deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline != kNoDeadline) {
            const uint64_t now = nowMs();
            if (now >= deadline) return false;
            timeout = static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX));
        }
        pollfd pfd{fd, events, 0};
        const int ready = poll(&pfd, 1, timeout);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Writes everything; false when the peer goes away, on an error, or at `deadline`, which bounds
// the whole write, so that a peer that never reads cannot hold the writer. MSG_NOSIGNAL because
// a receiver that went away must not kill us.
bool sendAll(int fd, const void* data, size_t size, uint64_t deadline) {
    const auto* p = static_cast<const unsigned char*>(data);
    // A blocking descriptor is written without waiting, so that the poll below keeps the deadline.
    const int flags = MSG_NOSIGNAL | (deadline == kNoDeadline ? 0 : MSG_DONTWAIT);
    while (size > 0) {
        ssize_t n = send(fd, p, size, flags);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        if (!waitReady(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

// Reads exactly `size` bytes; false on end of stream, on an error, or at `deadline`, which bounds
// the whole read, so that a peer trickling bytes cannot hold the reader longer than a stalled one.
bool recvAll(int fd, void* data, size_t size, uint64_t deadline) {
    auto* p = static_cast<unsigned char*>(data);
    // A blocking descriptor is read without waiting, so that the poll below keeps the deadline.
    const int flags = deadline == kNoDeadline ? 0 : MSG_DONTWAIT;
    while (size > 0) {
        ssize_t n = recv(fd, p, size, flags);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!waitReady(fd, POLLIN, deadline)) return false;
    }
    return true;
}

// Bounds the next blocking connect on `fd` by `deadline`: a connect to a listener whose backlog
// is full waits for room as long as SO_SNDTIMEO says. False once the deadline has passed.
bool limitConnect(int fd, uint64_t deadline) {
    const uint64_t now = nowMs();
    if (now >= deadline) return false;
    const uint64_t left = deadline - now;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(left / 1000);
    limit.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// ---- The window directory and socket names -----------------------------------------------------

std::string windowDirectoryPath() {
    const char* explicitDir = getenv("QX_WINDOW_DIR");
    std::string dir;
    if (explicitDir && *explicitDir) {
        dir = explicitDir;
    } else {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime)
            dir = std::string(runtime) + "/qx-windows";
        else
            dir = "/tmp/qx-windows-" + std::to_string(geteuid());
    }
    // A trailing slash would make lstat follow a link.
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Why the last titled CreateWindowExA failed, for qxposix_window_failure; "" when it did not.
std::mutex g_failureMutex;
std::string g_failure;

void noteWindowFailure(const std::string& why) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failure = why;
}

// Why nobody but this user could be kept from placing or reading sockets in the directory; ""
// when it is trusted.
std::string directoryDistrust(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0)
        return "the window folder " + dir + " cannot be examined: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "the window folder " + dir + " is not a folder";
    if (st.st_uid != geteuid())
        return "the window folder " + dir + " belongs to another user (uid " +
               std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "the window folder " + dir + " may be read or changed by other users (mode " + mode +
               "); only a folder of the user's own that nobody else may enter is used";
    }
    return "";
}

// The directory is trusted only when nobody else can place or read sockets in it.
bool directoryTrusted(const std::string& dir) { return directoryDistrust(dir).empty(); }

// The trusted window directory, made when it is missing and `create` is set; "" otherwise, with
// the reason in *error.
std::string windowDirectory(bool create, DWORD* error) {
    std::string dir = windowDirectoryPath();
    struct stat st {};
    if (create && lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            const int code = errno;
            *error = code == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
            noteWindowFailure("the window folder " + dir +
                              " cannot be made: " + std::strerror(code));
            return "";
        }
    }
    const std::string distrust = directoryDistrust(dir);
    if (!distrust.empty()) {
        *error = ERROR_ACCESS_DENIED;
        if (create) noteWindowFailure(distrust);
        return "";
    }
    return dir;
}

std::string socketPath(const std::string& dir, const char* title) {
    static const char kHex[] = "0123456789abcdef";
    std::string path = dir + "/";
    for (const char* p = title; *p; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        path += kHex[byte >> 4];
        path += kHex[byte & 0xF];
    }
    return path + ".sock";
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connection to the socket at `path`; with `probe`, one that never waits for a busy receiver,
// else one that waits for room in a full backlog until `deadline`.
Fd connectTo(const std::string& path, bool probe, uint64_t deadline = kNoDeadline) {
    sockaddr_un address{};
    if (!socketAddress(path, &address)) return Fd();
    int flags = SOCK_STREAM | SOCK_CLOEXEC | (probe ? SOCK_NONBLOCK : 0);
    Fd fd(socket(AF_UNIX, flags, 0));
    if (!fd.valid()) return Fd();
    const bool bounded = !probe && deadline != kNoDeadline;
    for (;;) {
        if (bounded && !limitConnect(fd.get(), deadline)) return Fd();
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (errno == EINTR) continue;
        // A full backlog (EAGAIN) still means that someone listens.
        if (probe && errno == EAGAIN) return fd;
        // The kernel's wait ends on its own tick, which may come just before the deadline.
        if (bounded && errno == EAGAIN) continue;
        return Fd();
    }
}

bool socketListening(const std::string& path) { return connectTo(path, true).valid(); }

// Our folder keeps other users out, but root can still place a socket in it, or a process of ours
// can hand its listener on to another user: a window is one only when both the socket file and
// its listener are ours.
bool socketFileOurs(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

bool listenerOurs(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == geteuid();
}

// A connection to the window at `path`, checked to be ours before a byte is sent; with `probe`,
// one that never waits for a busy receiver (whose listener then cannot be asked), else one made
// by `deadline`.
Fd connectToWindow(const std::string& path, bool probe, uint64_t deadline = kNoDeadline) {
    if (!socketFileOurs(path)) return Fd();
    Fd fd = connectTo(path, probe, deadline);
    if (!fd.valid()) return fd;
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    bool connected = getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    if ((connected || !probe) && !listenerOurs(fd.get())) return Fd();
    return fd;
}

bool windowListening(const std::string& path) { return connectToWindow(path, true).valid(); }

// ---- Windows, queues and the handle table ------------------------------------------------------

struct Queue;

struct Window {
    bool remote = false;
    std::string directory;  // where the socket lives, checked again before each send
    std::string path;       // the socket; "" for a window without a title
    // The rest belongs to windows of this process.
    std::string title;
    std::string className;
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    int listenFd = -1;    // owner thread only
    dev_t socketDev = 0;  // identity of the socket file we bound, so that we never
    ino_t socketIno = 0;  // remove the socket of a later window of the same title
    std::atomic<bool> destroying{false};
    std::atomic<LONG_PTR> userData{0};
};

struct Posted {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    uint64_t due;
    TIMERPROC proc;
};

// A message received from a sender that waits for its reply.
struct Inbound {
    Fd connection;
    // Who sent it: the process as the kernel gives it for the connection, the thread as the
    // sender says.
    DWORD senderProcess = 0;
    DWORD senderThread = 0;
    std::vector<unsigned char> data;
    COPYDATASTRUCT copyData{};
    MSG msg{};
};

struct Queue {
    Queue() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    ~Queue() {
        if (wakeRead >= 0) close(wakeRead);
        if (wakeWrite >= 0) close(wakeWrite);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Only write() and atomics: callable from a signal handler.
    void wake() const {
        int saved = errno;
        char byte = 1;
        ssize_t ignored = write(wakeWrite, &byte, 1);  // a full pipe is already awake
        (void)ignored;
        errno = saved;
    }
    void drainWake() const {
        char buffer[64];
        while (read(wakeRead, buffer, sizeof buffer) > 0) {
        }
    }

    int wakeRead = -1;
    int wakeWrite = -1;
    std::mutex mutex;  // guards posted: other threads post
    std::deque<Posted> posted;
    std::atomic<bool> quit{false};
    std::atomic<int> quitCode{0};
    // The owner thread's alone.
    std::vector<Timer> timers;
    std::unique_ptr<Inbound> inbound;
};

struct WindowClass {
    WNDPROC proc;
    ATOM atom;
    unsigned windows;
};

struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    std::map<std::string, uintptr_t> remoteByPath;  // one handle per socket found
    std::map<std::string, WindowClass> classes;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
    UINT_PTR nextThreadTimer = 0x7FF0;
};

// Never destroyed: threads may still tidy up their windows while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

HWND toHandle(uintptr_t value) { return reinterpret_cast<HWND>(value); }
uintptr_t fromHandle(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

std::shared_ptr<Window> lookup(HWND hwnd) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(fromHandle(hwnd));
    return it == r.windows.end() ? nullptr : it->second;
}

// Closes the listening socket and removes its file, unless the file is no longer ours.
void closeSocket(Window& window) {
    if (window.listenFd < 0) return;
    close(window.listenFd);
    window.listenFd = -1;
    struct stat st {};
    if (lstat(window.path.c_str(), &st) == 0 && st.st_dev == window.socketDev &&
        st.st_ino == window.socketIno)
        unlink(window.path.c_str());
}

void replyTo(Inbound& inbound, LRESULT result) {
    unsigned char reply[kReplySize];
    putLE(reply, static_cast<uint64_t>(static_cast<int64_t>(result)), kReplySize);
    // Eight bytes fit into the buffer of a connection that carried nothing our way: never wait
    // for room.
    sendAll(inbound.connection.get(), reply, sizeof reply, nowMs());
    inbound.connection.reset();
}

// Per-thread state. The raw pointer is what a signal handler may read.
thread_local Queue* t_queue = nullptr;
// The sent message whose procedure runs on this thread now (qxposix_message_sender), or null.
thread_local const Inbound* t_handling = nullptr;

struct ThreadState {
    std::shared_ptr<Queue> queue;

    // The windows of a thread go with it, as on Windows; their procedures are not called any more.
    ~ThreadState() {
        if (!queue) return;
        if (queue->inbound) replyTo(*queue->inbound, 0);
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto it = r.windows.begin(); it != r.windows.end();) {
            Window& w = *it->second;
            if (!w.remote && w.owner == queue) {
                closeSocket(w);
                auto cls = r.classes.find(w.className);
                if (cls != r.classes.end() && cls->second.windows > 0) --cls->second.windows;
                it = r.windows.erase(it);
            } else {
                ++it;
            }
        }
        t_queue = nullptr;
    }
};

thread_local ThreadState t_state;

Queue& myQueue() {
    if (!t_state.queue) {
        t_state.queue = std::make_shared<Queue>();
        t_queue = t_state.queue.get();
    }
    return *t_state.queue;
}

// A window of this process owned by the calling thread, or null with the last error set
// (`otherThread` for a window of another thread: functions differ in what they say then).
std::shared_ptr<Window> myWindow(HWND hwnd, DWORD otherThread = ERROR_WINDOW_OF_OTHER_THREAD) {
    std::shared_ptr<Window> window = lookup(hwnd);
    if (!window || window->remote) return fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    if (window->owner.get() != &myQueue()) return fail(otherThread, nullptr);
    return window;
}

// Reads one message from a fresh connection. False for the probe of FindWindowA and for anything
// malformed; both are simply closed.
bool receive(Inbound& inbound) {
    // One deadline for the whole message, header and payload.
    const uint64_t deadline = nowMs() + kStallMs;
    unsigned char header[kHeaderSize];
    if (!recvAll(inbound.connection.get(), header, sizeof header, deadline)) return false;
    if (getLE(header, 4) != kMagic) return false;
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (getsockopt(inbound.connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
        peerSize != sizeof peer)
        return false;
    inbound.senderProcess = static_cast<DWORD>(peer.pid);
    inbound.senderThread = static_cast<DWORD>(getLE(header + 28, 4));
    auto message = static_cast<UINT>(getLE(header + 4, 4));
    uint64_t wParam = getLE(header + 8, 8);
    uint64_t dwData = getLE(header + 16, 8);
    auto cbData = static_cast<uint32_t>(getLE(header + 24, 4));
    if (cbData > kMaxPayload || (message != WM_COPYDATA && cbData != 0)) return false;
    inbound.data.resize(cbData);
    if (cbData > 0 && !recvAll(inbound.connection.get(), inbound.data.data(), cbData, deadline))
        return false;
    inbound.msg.message = message;
    inbound.msg.wParam = static_cast<WPARAM>(wParam);
    if (message == WM_COPYDATA) {
        inbound.copyData.dwData = static_cast<ULONG_PTR>(dwData);
        inbound.copyData.cbData = cbData;
        inbound.copyData.lpData = cbData ? inbound.data.data() : nullptr;
        inbound.msg.lParam = reinterpret_cast<LPARAM>(&inbound.copyData);
    } else {
        inbound.msg.lParam = static_cast<LPARAM>(dwData);
    }
    return true;
}

void fillMsg(MSG* msg, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    msg->hwnd = hwnd;
    msg->message = message;
    msg->wParam = wParam;
    msg->lParam = lParam;
    msg->time = static_cast<DWORD>(nowMs());
    msg->pt.x = 0;
    msg->pt.y = 0;
}

}  // namespace

// ---- Sending side -----------------------------------------------------------------------------

extern "C" HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    if (!lpWindowName) return nullptr;
    Registry& r = registry();
    if (lpClassName) {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& [handle, window] : r.windows)
            if (!window->remote && !window->path.empty() && window->className == lpClassName &&
                window->title == lpWindowName && !window->destroying)
                return toHandle(handle);
        return nullptr;
    }
    DWORD error = 0;
    std::string dir = windowDirectory(false, &error);
    if (dir.empty()) return nullptr;
    std::string path = socketPath(dir, lpWindowName);
    if (!windowListening(path)) return nullptr;

    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [handle, window] : r.windows)
        if (!window->remote && window->path == path) return toHandle(handle);
    auto known = r.remoteByPath.find(path);
    if (known != r.remoteByPath.end()) return toHandle(known->second);
    auto window = std::make_shared<Window>();
    window->remote = true;
    window->directory = dir;
    window->path = path;
    uintptr_t handle = r.nextHandle;
    r.nextHandle += 0x10;
    r.windows[handle] = window;
    r.remoteByPath[path] = handle;
    return toHandle(handle);
}

extern "C" LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Window> window = lookup(hWnd);
    if (!window) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // To a window of our own thread, as on Windows: a plain call.
    if (!window->remote && window->owner.get() == t_queue)
        return window->proc(hWnd, Msg, wParam, lParam);
    if (window->path.empty()) return fail(ERROR_NOT_SUPPORTED, 0);
    if (!directoryTrusted(window->directory)) return fail(ERROR_ACCESS_DENIED, 0);

    unsigned char header[kHeaderSize] = {};
    const void* payload = nullptr;
    uint32_t size = 0;
    uint64_t dwData = static_cast<uint64_t>(lParam);
    if (Msg == WM_COPYDATA) {
        const auto* copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!copyData || (copyData->cbData && !copyData->lpData) || copyData->cbData > kMaxPayload)
            return fail(ERROR_INVALID_PARAMETER, 0);
        dwData = copyData->dwData;
        size = copyData->cbData;
        payload = copyData->lpData;
    }
    putLE(header, kMagic, 4);
    putLE(header + 4, Msg, 4);
    putLE(header + 8, wParam, 8);
    putLE(header + 16, dwData, 8);
    putLE(header + 24, size, 4);
    putLE(header + 28, static_cast<uint64_t>(gettid()), 4);

    const DWORD patience = g_sendTimeoutMs.load();
    // One deadline for the whole call: a receiver that never takes the connection, never reads
    // the message or never answers holds the sender no longer than one that is slow to answer.
    const uint64_t deadline = patience == 0 ? kNoDeadline : nowMs() + patience;
    Fd connection = connectToWindow(window->path, false, deadline);
    unsigned char reply[kReplySize];
    if (!connection.valid() || !sendAll(connection.get(), header, sizeof header, deadline) ||
        (size && !sendAll(connection.get(), payload, size, deadline)) ||
        !recvAll(connection.get(), reply, sizeof reply, deadline))
        return fail(passed(deadline) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE, 0);
    return static_cast<LRESULT>(static_cast<int64_t>(getLE(reply, kReplySize)));
}

extern "C" BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd) {
        Queue& q = myQueue();
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            q.posted.push_back(Posted{nullptr, Msg, wParam, lParam});
        }
        q.wake();
        return TRUE;
    }
    Registry& r = registry();
    // Under the table's lock, so that DestroyWindow cannot miss a message posted meanwhile.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(fromHandle(hWnd));
    if (it == r.windows.end()) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    if (it->second->remote) return fail(ERROR_NOT_SUPPORTED, FALSE);
    Queue& q = *it->second->owner;
    {
        std::lock_guard<std::mutex> queueLock(q.mutex);
        q.posted.push_back(Posted{hWnd, Msg, wParam, lParam});
    }
    q.wake();
    return TRUE;
}

// ---- Classes and windows ----------------------------------------------------------------------

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc)
        return fail(ERROR_INVALID_PARAMETER, 0);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.classes.count(lpWndClass->lpszClassName)) return fail(ERROR_CLASS_ALREADY_EXISTS, 0);
    ATOM atom = r.nextAtom++;
    r.classes[lpWndClass->lpszClassName] = WindowClass{lpWndClass->lpfnWndProc, atom, 0};
    return atom;
}

extern "C" BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
    if (!lpClassName) return fail(ERROR_INVALID_PARAMETER, FALSE);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(lpClassName);
    if (it == r.classes.end()) return fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    if (it->second.windows > 0) return fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
    r.classes.erase(it);
    return TRUE;
}

namespace {

// Binds and listens on the window's socket. Holds a lock on the directory meanwhile, so that two
// creators cannot both take one stale socket for dead and replace it.
bool openSocket(Window& window, DWORD* error) {
    sockaddr_un address{};
    if (!socketAddress(window.path, &address)) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    Fd dirLock(open(window.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dirLock.valid() || flock(dirLock.get(), LOCK_EX) != 0) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    auto bindSocket = [&] {
        return bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    if (!bindSocket()) {
        if (errno != EADDRINUSE) {
            *error = ERROR_ACCESS_DENIED;
            return false;
        }
        // Only a socket that nobody listens on is replaced: one left by a receiver that died.
        struct stat st {};
        if (lstat(window.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
            socketListening(window.path)) {
            *error = ERROR_ALREADY_EXISTS;
            // A window listening there says it all; anything else is only in the way.
            if (lstat(window.path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
                noteWindowFailure(window.path +
                                  " is in the way of the window's socket: it is no socket "
                                  "(remove it if nothing of yours needs it)");
            return false;
        }
        if (unlink(window.path.c_str()) != 0 || !bindSocket()) {
            *error = ERROR_ACCESS_DENIED;
            return false;
        }
    }
    struct stat st {};
    if (listen(fd.get(), SOMAXCONN) != 0 || lstat(window.path.c_str(), &st) != 0) {
        unlink(window.path.c_str());
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    window.socketDev = st.st_dev;
    window.socketIno = st.st_ino;
    window.listenFd = fd.release();
    return true;
}

}  // namespace

extern "C" HWND WINAPI CreateWindowExA(DWORD, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD, int,
                                       int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
    const Fault fault = nextCall(Function::CreateWindowEx);
    if (fault.kind == Fault::Fail) {
        if (lpWindowName) noteWindowFailure("");  // the code says it all
        return fail(fault.error, nullptr);
    }
    Registry& r = registry();
    auto window = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto cls = lpClassName ? r.classes.find(lpClassName) : r.classes.end();
        if (cls == r.classes.end()) return fail(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
        window->className = lpClassName;
        window->proc = cls->second.proc;
    }
    myQueue();
    window->owner = t_state.queue;

    if (lpWindowName) {
        DWORD error = 0;
        noteWindowFailure("");
        window->title = lpWindowName;
        window->directory = windowDirectory(true, &error);
        if (window->directory.empty()) return fail(error, nullptr);
        window->path = socketPath(window->directory, lpWindowName);
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            for (const auto& entry : r.windows) {
                const Window& other = *entry.second;
                if (!other.remote && other.path == window->path && !other.destroying)
                    return fail(ERROR_ALREADY_EXISTS, nullptr);
            }
        }
        if (!openSocket(*window, &error)) return fail(error, nullptr);
    }

    std::lock_guard<std::mutex> lock(r.mutex);
    auto cls = r.classes.find(window->className);
    if (cls == r.classes.end()) {  // unregistered by another thread meanwhile
        closeSocket(*window);
        return fail(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    ++cls->second.windows;
    uintptr_t handle = r.nextHandle;
    r.nextHandle += 0x10;
    r.windows[handle] = window;
    return toHandle(handle);
}

extern "C" BOOL WINAPI DestroyWindow(HWND hWnd) {
    std::shared_ptr<Window> window = myWindow(hWnd, ERROR_ACCESS_DENIED);
    if (!window) return FALSE;
    if (window->destroying.exchange(true)) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // Senders that come from now on fail at once instead of waiting for a window that is going.
    closeSocket(*window);
    window->proc(hWnd, WM_DESTROY, 0, 0);

    Queue& q = myQueue();
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                  [&](const Timer& t) { return t.hwnd == hWnd; }),
                   q.timers.end());
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.windows.erase(fromHandle(hWnd));
    auto cls = r.classes.find(window->className);
    if (cls != r.classes.end() && cls->second.windows > 0) --cls->second.windows;
    std::lock_guard<std::mutex> queueLock(q.mutex);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [&](const Posted& p) { return p.hwnd == hWnd; }),
                   q.posted.end());
    return TRUE;
}

extern "C" BOOL WINAPI IsWindow(HWND hWnd) {
    std::shared_ptr<Window> window = lookup(hWnd);
    if (!window) return FALSE;
    if (!window->remote) return !window->destroying;
    return directoryTrusted(window->directory) && windowListening(window->path);
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    std::shared_ptr<Window> window = lookup(hWnd);
    if (!window || window->remote)
        return fail(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE, 0);
    if (nIndex != GWLP_USERDATA) return fail(ERROR_INVALID_INDEX, 0);
    return window->userData.exchange(dwNewLong);
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    std::shared_ptr<Window> window = lookup(hWnd);
    if (!window || window->remote)
        return fail(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE, 0);
    if (nIndex != GWLP_USERDATA) return fail(ERROR_INVALID_INDEX, 0);
    return window->userData.load();
}

// ---- The message loop -------------------------------------------------------------------------

namespace {

// The first posted message for `hwnd` (for any window when null), taken out of the queue.
bool takePosted(Queue& q, HWND hwnd, MSG* msg) {
    std::lock_guard<std::mutex> lock(q.mutex);
    auto it = std::find_if(q.posted.begin(), q.posted.end(),
                           [&](const Posted& p) { return !hwnd || p.hwnd == hwnd; });
    if (it == q.posted.end()) return false;
    fillMsg(msg, it->hwnd, it->message, it->wParam, it->lParam);
    q.posted.erase(it);
    return true;
}

// What a wait of the message loop watches: the wake pipe first, then the listening socket of
// each of the thread's windows (of `hwnd` alone when given), with the window beside it.
struct Listeners {
    std::vector<pollfd> fds;
    std::vector<HWND> windows;
};

Listeners listenersOf(const Queue& q, HWND hwnd) {
    Listeners listeners{{pollfd{q.wakeRead, POLLIN, 0}}, {nullptr}};
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [handle, window] : r.windows) {
        if (window->remote || window->owner.get() != &q || window->listenFd < 0) continue;
        if (hwnd && toHandle(handle) != hwnd) continue;
        listeners.fds.push_back(pollfd{window->listenFd, POLLIN, 0});
        listeners.windows.push_back(toHandle(handle));
    }
    return listeners;
}

// Milliseconds until the next timer of `hwnd` (of any window when null) is due; -1 for none.
int timeUntilTimer(const Queue& q, HWND hwnd) {
    uint64_t now = nowMs();
    int timeout = -1;
    for (const Timer& t : q.timers) {
        if (hwnd && t.hwnd != hwnd) continue;
        uint64_t wait = t.due > now ? t.due - now : 0;
        if (timeout < 0 || wait < static_cast<uint64_t>(timeout))
            timeout = static_cast<int>(std::min<uint64_t>(wait, kTimerMaximumMs));
    }
    return timeout;
}

// How long a window waits before it tries again to take a message it could not take for want of
// descriptors or memory: the sender waits meanwhile, and the loop does not spin.
constexpr int kAcceptBackoffMs = 100;

// Said once per process on standard error: a loop that cannot take its messages looks hung.
void reportAcceptFailure(int error) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    (void)std::fprintf(stderr,
                       "qx_posix: a window cannot take the messages sent to it (%s); it waits "
                       "and tries again\n",
                       std::strerror(error));
}

// A message sent to a window whose listener the wait found ready; its sender waits in q.inbound
// for the reply.
bool takeReceived(Queue& q, const Listeners& listeners, MSG* msg) {
    for (size_t i = 1; i < listeners.fds.size(); ++i) {
        if (!listeners.fds[i].revents) continue;
        auto inbound = std::make_unique<Inbound>();
        inbound->connection =
            Fd(accept4(listeners.fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!inbound->connection.valid()) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                reportAcceptFailure(error);
                // The sender stays queued on the listener until a descriptor is free again.
                poll(nullptr, 0, kAcceptBackoffMs);
            }
            continue;
        }
        if (!receive(*inbound)) continue;
        inbound->msg.hwnd = listeners.windows[i];
        inbound->msg.time = static_cast<DWORD>(nowMs());
        *msg = inbound->msg;
        q.inbound = std::move(inbound);
        return true;
    }
    return false;
}

// A timer of `hwnd` (of any window when null) that is due, with its next time set.
bool takeDueTimer(Queue& q, HWND hwnd, MSG* msg) {
    uint64_t now = nowMs();
    for (Timer& t : q.timers) {
        if ((hwnd && t.hwnd != hwnd) || t.due > now) continue;
        t.due = now + t.interval;
        fillMsg(msg, t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        return true;
    }
    return false;
}

}  // namespace

extern "C" BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) return fail(ERROR_INVALID_PARAMETER, -1);
    if (wMsgFilterMin != 0 || wMsgFilterMax != 0) return fail(ERROR_NOT_SUPPORTED, -1);
    Queue& q = myQueue();
    if (hWnd && !myWindow(hWnd)) return -1;
    // A message fetched but never dispatched still owes its sender an answer.
    if (q.inbound) {
        replyTo(*q.inbound, 0);
        q.inbound.reset();
    }
    for (;;) {
        if (takePosted(q, hWnd, lpMsg)) return lpMsg->message != WM_QUIT;
        if (q.quit.exchange(false)) {
            fillMsg(lpMsg, nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode.load()), 0);
            return FALSE;
        }
        Listeners listeners = listenersOf(q, hWnd);
        int ready = poll(listeners.fds.data(), listeners.fds.size(), timeUntilTimer(q, hWnd));
        if (ready < 0) {
            if (errno == EINTR) continue;  // a signal handler may have posted WM_QUIT
            return fail(ERROR_NOT_ENOUGH_MEMORY, -1);
        }
        if (listeners.fds[0].revents) {
            q.drainWake();
            continue;
        }
        if (takeReceived(q, listeners, lpMsg) || takeDueTimer(q, hWnd, lpMsg)) return TRUE;
    }
}

extern "C" BOOL WINAPI TranslateMessage(const MSG*) {
    return FALSE;  // there are no key messages to translate
}

extern "C" LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    Queue& q = myQueue();
    // Taken out of the queue first: the procedure may run a message loop of its own.
    std::unique_ptr<Inbound> inbound;
    if (q.inbound && q.inbound->msg.hwnd == lpMsg->hwnd &&
        q.inbound->msg.message == lpMsg->message && q.inbound->msg.wParam == lpMsg->wParam &&
        q.inbound->msg.lParam == lpMsg->lParam)
        inbound = std::move(q.inbound);

    LRESULT result = 0;
    // Only a timer this thread set has its procedure called, and only the one it registered: a
    // message's lParam is anybody's value, a received one the sender's.
    TIMERPROC timerProc = nullptr;
    if (!inbound && lpMsg->message == WM_TIMER) {
        auto timer = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) {
            return t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam;
        });
        if (timer != q.timers.end()) timerProc = timer->proc;
    }
    // A procedure that runs a message loop of its own handles other messages meanwhile.
    const Inbound* const outer = t_handling;
    t_handling = inbound.get();
    if (timerProc) {
        timerProc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, static_cast<DWORD>(nowMs()));
    } else if (lpMsg->hwnd) {
        std::shared_ptr<Window> window = lookup(lpMsg->hwnd);
        if (window && !window->remote && window->owner.get() == &q)
            result = window->proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
        else
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    t_handling = outer;
    if (inbound) replyTo(*inbound, result);
    return result;
}

extern "C" LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    if (Msg == WM_CLOSE) DestroyWindow(hWnd);
    return 0;
}

extern "C" void WINAPI PostQuitMessage(int nExitCode) {
    Queue* q = t_queue ? t_queue : &myQueue();
    q->quitCode.store(nExitCode);
    q->quit.store(true);
    q->wake();
}

// ---- Timers -----------------------------------------------------------------------------------

extern "C" UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse,
                                    TIMERPROC lpTimerFunc) {
    if (hWnd && !myWindow(hWnd, ERROR_ACCESS_DENIED)) return 0;
    Queue& q = myQueue();
    UINT interval = std::clamp(uElapse, kTimerMinimumMs, kTimerMaximumMs);
    uint64_t due = nowMs() + interval;
    for (Timer& t : q.timers) {
        if (t.hwnd == hWnd && t.id == nIDEvent) {
            t.interval = interval;
            t.due = due;
            t.proc = lpTimerFunc;
            return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
        }
    }
    if (!hWnd) {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        nIDEvent = r.nextThreadTimer++;
    }
    q.timers.push_back(Timer{hWnd, nIDEvent, interval, due, lpTimerFunc});
    return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

extern "C" BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    Queue& q = myQueue();
    auto it = std::find_if(q.timers.begin(), q.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == q.timers.end()) return fail(ERROR_INVALID_PARAMETER, FALSE);
    q.timers.erase(it);
    return TRUE;
}

extern "C" void qxposix_set_send_timeout(DWORD milliseconds) {
    g_sendTimeoutMs.store(milliseconds);
}

extern "C" BOOL qxposix_message_sender(DWORD* processId, DWORD* threadId) {
    const Inbound* inbound = t_handling;
    if (processId) *processId = inbound ? inbound->senderProcess : 0;
    if (threadId) *threadId = inbound ? inbound->senderThread : 0;
    return inbound != nullptr;
}

extern "C" size_t qxposix_window_failure(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    if (buffer != nullptr && size > 0) {
        const size_t copied = std::min(size - 1, g_failure.size());
        std::memcpy(buffer, g_failure.data(), copied);
        buffer[copied] = '\0';
    }
    return g_failure.size();
}
