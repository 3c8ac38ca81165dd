#include "tool_process.h"

#include <atomic>
#include <cerrno>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace qxtool {

#if defined(_WIN32)

bool openNullOnClosedStandardDescriptors() {
    // The C runtime keeps descriptors 0 to 2 for the standard streams even without a handle, so
    // no file can become one of them; a stream without a handle only fails its writes. It gets
    // the null device anyway, so that it behaves as on POSIX systems.
    struct Stream {
        std::FILE* file;
        const char* mode;
    };
    const Stream streams[] = {{stdin, "r"}, {stdout, "w"}, {stderr, "w"}};
    for (int fd = 0; fd < 3; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        if (std::freopen("NUL", streams[fd].mode, streams[fd].file) == nullptr) return false;
    }
    return true;
}

void ignoreBrokenPipe() {}

void writeToStandardError(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

namespace {
std::atomic<StopSignals::Handler*> g_consoleHandler{nullptr};

BOOL WINAPI onConsoleControl(DWORD event) {
    StopSignals::Handler* handler = g_consoleHandler.load();
    if (handler == nullptr) return FALSE;
    (*handler)(event == CTRL_C_EVENT ? StopSignal::Interrupt : StopSignal::Terminate);
    return TRUE;
}
}  // namespace

StopSignals::StopSignals(Handler onStop) : m_onStop(std::move(onStop)) {
    g_consoleHandler.store(&m_onStop);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    g_consoleHandler.store(nullptr);
}

#else

bool openNullOnClosedStandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the one just found closed: those below it are open.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    return true;
}

void ignoreBrokenPipe() { (void)signal(SIGPIPE, SIG_IGN); }  // fails only for a bad number

void writeToStandardError(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

StopSignals::StopSignals(Handler onStop) : m_onStop(std::move(onStop)) {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    m_thread = std::thread([this] {
        for (;;) {
            int number = 0;
            if (sigwait(&m_signals, &number) != 0) continue;
            if (m_finished.load()) return;
            m_onStop(number == SIGINT ? StopSignal::Interrupt : StopSignal::Terminate);
        }
    });
}

StopSignals::~StopSignals() {
    m_finished.store(true);
    // Wakes sigwait, which takes the signal: it is blocked, so it ends nothing.
    pthread_kill(m_thread.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    m_thread.join();
}

#endif

const char* nameOf(StopSignal signal) {
#if defined(_WIN32)
    // What the user pressed or did: Terminate stands for every console event but Ctrl+C.
    return signal == StopSignal::Interrupt ? "Ctrl+C" : "Ctrl+Break (or the console's closing)";
#else
    return signal == StopSignal::Interrupt ? "SIGINT" : "SIGTERM";
#endif
}

}  // namespace qxtool
