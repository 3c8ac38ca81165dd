// The test window: record decoding, read-back of the shredded file, and the window itself.
#include "tester_window.h"

#include <cstring>
#include <utility>

#include "tester_window_system.h"

namespace kivo_tester {
namespace {

constexpr const char* kClassName = "kivo_tester_window";
constexpr UINT_PTR kIdleTimer = 1;
// A whole number of lines, so that most reads compare line against line; also a whole number of
// sectors of any disk, as reads without buffering must be.
constexpr DWORD kReadSize = 16 * kPatternLineSize;
// The alignment of the buffer when the sector size cannot be learnt: a multiple of every common
// one (512, 4096).
constexpr DWORD kDefaultAlignment = 4096;

std::string windowsError(const char* function, DWORD error) {
    return std::string(function) + " failed with error " + std::to_string(error);
}

// The first offset in [0, size) where `bytes`, found at file offset `offset`, differ from the
// line laid over the file; size when they all match.
std::size_t firstDifference(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset,
                            const std::uint8_t* line) {
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t inLine = static_cast<std::size_t>((offset + pos) % kPatternLineSize);
        std::size_t n = kPatternLineSize - inLine;
        if (n > size - pos) n = size - pos;
        if (std::memcmp(bytes + pos, line + inLine, n) != 0) {
            while (bytes[pos] == line[inLine]) {
                ++pos;
                ++inLine;
            }
            return pos;
        }
        pos += n;
    }
    return size;
}

// The sector size of the volume holding `path`, when its folder tells it and a read of kReadSize
// bytes is a whole number of such sectors; else kDefaultAlignment.
DWORD sectorAlignment(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    if (folder.empty()) folder = "/";
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(folder.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &clusters))
        return kDefaultAlignment;
    const bool powerOfTwo = bytesPerSector != 0 && (bytesPerSector & (bytesPerSector - 1)) == 0;
    if (!powerOfTwo || bytesPerSector > kReadSize) return kDefaultAlignment;
    return bytesPerSector > kDefaultAlignment ? bytesPerSector : kDefaultAlignment;
}

}  // namespace

HANDLE openForReadBack(const std::string& path, ReadFrom& from) {
    // The module holds the file open for writing while it waits for us, so we must share writing.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        from = ReadFrom::Disk;
        return file;
    }
    // A file system that cannot read past its cache refuses the flag; any other error is final.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return INVALID_HANDLE_VALUE;
    file = CreateFileA(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    system::dropCachedPages(file);
    from = ReadFrom::Cache;
    return file;
}

const char* readFromName(ReadFrom from) {
    switch (from) {
        case ReadFrom::Disk:
            return "disk";
        case ReadFrom::Cache:
            return "cache";
        case ReadFrom::None:
            break;
    }
    return "";
}

Verification verifyFile(const std::string& path, const std::uint8_t* line,
                        std::uint64_t expectedSize) {
    Verification result;
    HANDLE file = openForReadBack(path, result.readFrom);
    if (file == INVALID_HANDLE_VALUE) {
        result.state = Verification::State::Unreadable;
        result.error = windowsError("CreateFileA", GetLastError());
        return result;
    }
    // Reads without buffering take a buffer, a size and an offset that are whole sectors: whole
    // reads from offset 0 keep the offset aligned, and the last one, cut short by the end of the
    // file, gives the file's bytes only.
    const DWORD alignment = sectorAlignment(path);
    std::vector<std::uint8_t> storage(kReadSize + alignment);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.data());
    std::uint8_t* const buffer = storage.data() + (alignment - address % alignment) % alignment;
    std::uint64_t offset = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, kReadSize, &got, nullptr)) {
            result.state = Verification::State::Unreadable;
            result.error =
                windowsError("ReadFile", GetLastError()) + " at offset " + std::to_string(offset);
            CloseHandle(file);
            return result;
        }
        if (got == 0) break;
        std::size_t expectedHere = got;
        if (offset + got > expectedSize)
            expectedHere =
                static_cast<std::size_t>(expectedSize > offset ? expectedSize - offset : 0);
        std::size_t diff = firstDifference(buffer, expectedHere, offset, line);
        if (diff < got) {  // a wrong byte, or the first byte beyond the expected size
            result.state = Verification::State::Mismatch;
            result.mismatchOffset = offset + diff;
            CloseHandle(file);
            return result;
        }
        offset += got;
        // Only the end of the file cuts a read short; reading on would start unaligned.
        if (got < kReadSize) break;
    }
    CloseHandle(file);
    if (offset < expectedSize) {
        result.state = Verification::State::Mismatch;
        result.mismatchOffset = offset;
    } else {
        result.state = Verification::State::Match;
    }
    return result;
}

TesterWindow::TesterWindow(Options options, PassHandler onPass, ReadyHandler onReady,
                           RejectHandler onReject)
    : m_options(std::move(options)),
      m_onPass(std::move(onPass)),
      m_onReady(std::move(onReady)),
      m_onReject(std::move(onReject)) {}

TesterWindow::~TesterWindow() {
    if (m_thread.joinable()) {
        stop();
        m_thread.join();
    }
}

TesterWindow::Summary TesterWindow::run() {
    HINSTANCE instance = system::thisProgram();
    auto announce = [this](bool started) {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_startDecided = true;
        m_started = started;
        m_startChanged.notify_all();
    };

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &TesterWindow::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    // One class serves every TesterWindow of the process.
    HWND hwnd = nullptr;
    if (m_options.beforeCreate && !m_options.beforeCreate()) {
        // GetLastError() says why.
    } else if (m_options.alone && FindWindowA(nullptr, m_options.title.c_str()) != nullptr) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else if (RegisterClassA(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        // A plain hidden top-level window: FindWindowA does not see message-only windows.
        hwnd = CreateWindowExA(0, kClassName, m_options.title.c_str(), WS_OVERLAPPED, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               instance, nullptr);
    }
    if (!hwnd) {
        m_summary.end = End::CreateFailed;
        m_summary.createError = GetLastError();
        announce(false);
        return m_summary;
    }
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_idleSince = std::chrono::steady_clock::now();
    if (m_options.timeoutMs) SetTimer(hwnd, kIdleTimer, m_options.timeoutMs, nullptr);
    if (m_onReady) m_onReady();
    m_hwnd.store(hwnd);
    announce(true);
    m_loopRunning = true;
    // stop() may have come before m_hwnd was there to post to.
    if (m_stopRequested.load()) end(hwnd, End::Stopped);

    MSG msg;
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    m_hwnd.store(nullptr);
    m_loopRunning = false;
    // A WM_QUIT posted by someone else, or a failing GetMessageA, leaves the window alive.
    if (m_summary.end == End::Running) end(hwnd, End::Stopped);
    return m_summary;
}

bool TesterWindow::start() {
    m_thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(m_startMutex);
    m_startChanged.wait(lock, [this] { return m_startDecided; });
    return m_started;
}

TesterWindow::Summary TesterWindow::join() {
    if (m_thread.joinable()) m_thread.join();
    return m_summary;
}

void TesterWindow::stop() {
    // Flag first, handle second: run() stores the handle first and reads the flag second, so one of
    // the two sees the other.
    m_stopRequested.store(true);
    HWND hwnd = m_hwnd.load();
    if (hwnd) PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

void TesterWindow::end(HWND hwnd, End why) {
    if (m_summary.end != End::Running) return;
    m_summary.end = why;
    DestroyWindow(hwnd);
}

LRESULT TesterWindow::onCopyData(HWND hwnd, const COPYDATASTRUCT* data) {
    // Records that come after the end, before the window is gone, are not ours to report.
    if (m_summary.end != End::Running) return FALSE;
    if (m_options.onlyFrom && !sentBy(*m_options.onlyFrom, data)) {
        ++m_summary.rejected;
        if (m_onReject)
            m_onReject(RejectedMessage{data ? data->dwData : 0, data ? data->cbData : 0, true});
        return FALSE;
    }
    PassReport report;
    if (!data || !decodeRecord(data->lpData, data->cbData, &report.record)) {
        ++m_summary.rejected;
        if (m_onReject)
            m_onReject(RejectedMessage{data ? data->dwData : 0, data ? data->cbData : 0});
        return FALSE;
    }
    if (m_options.verify) {
        if (report.record.pathTerminated) {
            report.verification = verifyFile(report.record.path, report.record.patternLine.data(),
                                             report.record.fileSize);
            // A file at the cut path is some other file, or none: its bytes say nothing of the
            // pass. A path of exactly this length that matched was the file's own.
            if (report.record.pathMayBeCut() && report.verification.failed()) {
                report.verification = Verification{};
                report.verification.state = Verification::State::Unverifiable;
                report.verification.error = "cannot be verified: the path fills the record's " +
                                            std::to_string(kPathFieldSize - 1) +
                                            " bytes, so the module may have cut a longer one";
            }
        } else {
            report.verification.state = Verification::State::Unreadable;
            report.verification.error = "the path field has no terminating zero";
        }
        if (report.verification.failed())
            ++m_summary.failed;
        else
            ++m_summary.matched;
    }
    ++m_summary.passes;
    if (m_onPass) m_onPass(report);

    if (m_options.count && m_summary.passes >= m_options.count)
        end(hwnd, End::Count);  // the reply still reaches the sender
    else if (m_options.timeoutMs) {
        m_idleSince = std::chrono::steady_clock::now();
        SetTimer(hwnd, kIdleTimer, m_options.timeoutMs, nullptr);  // the idle time starts anew
    }
    return TRUE;
}

LRESULT CALLBACK TesterWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TesterWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_COPYDATA:
            return self->onCopyData(hwnd, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        case WM_TIMER: {
            // Only the idle timer this window set, once its time is up, ends it.
            const auto idle = std::chrono::steady_clock::now() - self->m_idleSince;
            if (wParam != kIdleTimer || self->m_options.timeoutMs == 0 ||
                idle < std::chrono::milliseconds(self->m_options.timeoutMs))
                return 0;
            self->end(hwnd, End::Timeout);
            return 0;
        }
        case WM_CLOSE:
            self->end(hwnd, End::Stopped);
            return 0;
        case WM_DESTROY:
            // Once our loop is over, a WM_QUIT would only end the thread's next loop.
            if (self->m_loopRunning) PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace kivo_tester
