// A window on a thread of its own that keeps every message it is sent: the receiving end of the
// test window's channel for tests that must see the records as they travel, answer them their
// own way, or touch the file while the sender waits.
//
//     qxtest::RecordingWindow window;  // titled "kivo_tester", answers TRUE
//     ASSERT_NE(window.hwnd(), nullptr) << window.createError();
//     ... the module sends its records ...
//     window.close();
//     for (const qxtest::WindowMessage& m : window.received()) ...
//
// The same source builds on Windows (user32) and on Linux over the stand-in.
#ifndef QX_TESTS_SUPPORT_RECORDING_WINDOW_H
#define QX_TESTS_SUPPORT_RECORDING_WINDOW_H

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// One message the window kept.
struct WindowMessage {
    UINT message;
    WPARAM wParam;
    ULONG_PTR dwData;                 // a WM_COPYDATA's dwData; the lParam of any other message
    std::vector<unsigned char> data;  // a WM_COPYDATA's bytes
};

class RecordingWindow {
  public:
    struct Options {
        std::string title = "kivo_tester";
        LRESULT reply = TRUE;  // the answer to every message kept
        // Also keep (and answer) the messages other than WM_COPYDATA, but for WM_CLOSE and
        // WM_DESTROY, which close the window as DefWindowProcA does.
        bool keepOtherMessages = false;
        // Runs on the window's thread before the window is made (a desktop of the test's own).
        std::function<void()> beforeCreate;
        // Answers each WM_COPYDATA in place of `reply`, on the window's thread while the sender
        // waits; the message is kept first.
        std::function<LRESULT(const COPYDATASTRUCT&)> onCopyData;
    };

    RecordingWindow();
    // Returns once the window exists or could not be made (hwnd() null, createError() why).
    explicit RecordingWindow(Options options);
    // close()
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    DWORD createError() const { return m_createError; }
    std::thread::native_handle_type thread() { return m_thread.native_handle(); }
    bool destroyed() const { return m_destroyed; }
    // The wParam of the WM_QUIT that ended the loop; -1 while it runs.
    int exitCode() const { return m_exitCode; }
    std::vector<WindowMessage> received();

    // Closes the window the way another thread does it on Windows, and waits for its thread.
    void close();
    // Waits for a thread whose loop ends by itself.
    void join();

  private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void keep(WindowMessage message);

    const Options m_options;
    HWND m_hwnd = nullptr;
    DWORD m_createError = 0;
    std::atomic<bool> m_destroyed{false};
    std::atomic<int> m_exitCode{-1};
    std::mutex m_mutex;
    std::vector<WindowMessage> m_received;
    std::thread m_thread;
};

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_RECORDING_WINDOW_H
