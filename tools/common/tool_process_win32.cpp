#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "tool_process.h"

// The process conventions on Windows: the C runtime's standard streams, the console's events.
namespace qxtool {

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

const char* nameOf(StopSignal signal) {
    // What the user pressed or did: Terminate stands for every console event but Ctrl+C.
    return signal == StopSignal::Interrupt ? "Ctrl+C" : "Ctrl+Break (or the console's closing)";
}

}  // namespace qxtool
