#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "tool_process.h"

// The process conventions on POSIX systems: descriptors 0 to 2, SIGPIPE, SIGINT and SIGTERM.
namespace qxtool {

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

const char* nameOf(StopSignal signal) {
    return signal == StopSignal::Interrupt ? "SIGINT" : "SIGTERM";
}

}  // namespace qxtool
