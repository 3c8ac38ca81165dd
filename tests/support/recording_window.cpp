/*
 * Runs a window on a thread of its own and records messages it receives. The constructor starts
 * the thread and returns once creation has been tried. The window procedure finds the object
 * through the window's user data and appends messages to a list under a mutex, which received()
 * copies out. Destroying the window ends the message loop, and close() or the destructor joins the
 * thread.
 */
#include "recording_window.h"

#include <future>
#include <utility>

namespace qxtest {
namespace {

constexpr const char* kClassName = "qxtest_recording_window";

HINSTANCE thisModule() {
#ifdef _WIN32
    return GetModuleHandleA(nullptr);
#else
    return nullptr;  // the stand-in has no modules
#endif
}

// Once for the process, whichever thread comes first.
bool classRegistered(WNDPROC procedure) {
    // The first call decides: its result, a failure too, is kept for later calls.
    static const bool registered = [procedure] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = thisModule();
        windowClass.lpszClassName = kClassName;
        return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

RecordingWindow::RecordingWindow() : RecordingWindow(Options()) {}

RecordingWindow::RecordingWindow(Options options) : m_options(std::move(options)) {
    std::promise<void> created;
    // The window is created on this thread because its messages go to the queue of the thread that
    // created it.
    m_thread = std::thread([this, &created] {
        if (m_options.beforeCreate) m_options.beforeCreate();
        if (classRegistered(&RecordingWindow::procedure))
            m_hwnd = CreateWindowExA(0, kClassName, m_options.title.c_str(), 0, 0, 0, 0, 0, nullptr,
                                     nullptr, thisModule(), nullptr);
        m_createError = GetLastError();
        // Messages sent during creation find no object yet and go unrecorded to DefWindowProcA.
        if (m_hwnd) SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        created.set_value();
        if (!m_hwnd) return;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
        m_exitCode = static_cast<int>(msg.wParam);
    });
    created.get_future().wait();
}

RecordingWindow::~RecordingWindow() { close(); }

std::vector<WindowMessage> RecordingWindow::received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void RecordingWindow::close() {
    if (!m_thread.joinable()) return;
    // Only the thread that owns a window can destroy it, so the request is posted there.
    if (m_hwnd && !m_destroyed) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
    m_thread.join();
}

void RecordingWindow::join() {
    if (m_thread.joinable()) m_thread.join();
}

void RecordingWindow::keep(WindowMessage message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(std::move(message));
}

LRESULT CALLBACK RecordingWindow::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && message == WM_COPYDATA) {
        const auto* copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* bytes = static_cast<const unsigned char*>(copyData->lpData);
        // The bytes are copied because the sender's data is valid only while this message is
        // handled.
        self->keep(WindowMessage{message, wParam, copyData->dwData,
                                 std::vector<unsigned char>(bytes, bytes + copyData->cbData)});
        // The mutex is free again here, so the callback may call received().
        return self->m_options.onCopyData ? self->m_options.onCopyData(*copyData)
                                          : self->m_options.reply;
    }
    if (self && message == WM_DESTROY) {
        self->m_destroyed = true;
        PostQuitMessage(0);
        return 0;
    }
    // WM_CLOSE has to reach DefWindowProcA, which destroys the window; otherwise close() would
    // wait forever.
    if (self && self->m_options.keepOtherMessages && message != WM_CLOSE) {
        self->keep(WindowMessage{message, wParam, static_cast<ULONG_PTR>(lParam), {}});
        return self->m_options.reply;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace qxtest
