// The window functions of the Linux stand-in: windows are sockets in a private folder, and each
// sent message is one connection. The test process plays both sides, with the receiving window on
// a thread of its own, and also talks to the sockets directly to pin down the wire format.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_fixture.h"
#include "qx_posix.h"
#include "recording_window.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kTitle = "qxtest window";

std::string hexOf(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0xF];
    }
    return hex;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void putLE(unsigned char* p, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getLE(const unsigned char* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A connection to the socket at `path` made by hand; -1 when it cannot be made.
int connectRaw(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = addressOf(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// A socket bound at `path` by someone who is not the stand-in; listening unless `listening` is
// false, which leaves what a killed receiver leaves behind once it is closed.
int bindRaw(const std::string& path, bool listening = true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = addressOf(path);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << path;
    if (listening) {
        EXPECT_EQ(0, listen(fd, 8));
    }
    return fd;
}

bool readFully(int fd, void* data, size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const void* data, size_t size) {
    return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

Bytes pattern(size_t size, unsigned seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return bytes;
}

LRESULT sendCopyData(HWND hwnd, const Bytes& data, ULONG_PTR dwData = 0, WPARAM wParam = 0) {
    COPYDATASTRUCT copyData{dwData, static_cast<DWORD>(data.size()),
                            const_cast<unsigned char*>(data.data())};
    return SendMessageA(hwnd, WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&copyData));
}

using Received = qxtest::WindowMessage;

// A window on a thread of its own. It answers WM_COPYDATA with `reply` and keeps what it got, and
// every other message but a close too (lParam in dwData); it closes on WM_CLOSE, as
// DefWindowProcA does it.
class Receiver : public qxtest::RecordingWindow {
  public:
    explicit Receiver(const std::string& title, LRESULT reply = 1)
        : RecordingWindow(optionsFor(title, reply)) {}

  private:
    static Options optionsFor(const std::string& title, LRESULT reply) {
        Options options;
        options.title = title;
        options.reply = reply;
        options.keepOtherMessages = true;
        return options;
    }
};

// Every test gets a window folder of its own through QX_WINDOW_DIR, made by the stand-in.
class WindowTest : public qxtest::FileTest {
  protected:
    void SetUp() override {
        // This thread's message queue (a pipe) lives as long as the thread; make it before
        // counting.
        KillTimer(nullptr, 0);
        FileTest::SetUp();
    }

    std::string socketFile(const std::string& title) const {
        return m_windowDir + "/" + hexOf(title) + ".sock";
    }

    const std::string m_windowDir = m_dir.file("windows");
    const qxtest::ScopedEnvironment m_environment{
        {{"QX_WINDOW_DIR", m_windowDir}, {"XDG_RUNTIME_DIR", std::nullopt}}};
};

TEST_F(WindowTest, AWindowIsFoundWhileItLivesAndItsSocketGoesWithIt) {
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kTitle));
    {
        Receiver receiver(kTitle);
        ASSERT_NE(nullptr, receiver.hwnd()) << receiver.createError();
        EXPECT_EQ(0700u, modeOf(m_windowDir)) << "the missing folder is made private";
        EXPECT_TRUE(qxtest::fileExists(socketFile(kTitle)));

        EXPECT_EQ(receiver.hwnd(), FindWindowA(nullptr, kTitle));
        EXPECT_EQ(nullptr, FindWindowA(nullptr, "qxtest other"));
        // The probe connection of FindWindowA is no message: only the one sent after it arrives.
        EXPECT_EQ(1, sendCopyData(receiver.hwnd(), Bytes{1, 2, 3}));
        EXPECT_EQ(1u, receiver.received().size());

        receiver.close();
        EXPECT_TRUE(receiver.destroyed()) << "DestroyWindow sends WM_DESTROY";
        EXPECT_FALSE(qxtest::fileExists(socketFile(kTitle)));
    }
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kTitle));
}

struct PayloadCase {
    const char* name;
    size_t size;
    LRESULT reply;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class WindowPayloadTest : public WindowTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(WindowPayloadTest, CopyDataArrivesWholeAndTheReplyComesBack) {
    const PayloadCase& c = GetParam();
    Receiver receiver(kTitle, c.reply);
    ASSERT_NE(nullptr, receiver.hwnd());
    HWND found = FindWindowA(nullptr, kTitle);
    ASSERT_NE(nullptr, found);

    const Bytes data = pattern(c.size, 5);
    EXPECT_EQ(c.reply, sendCopyData(found, data, 0x1122334455667788u, 0xA5A5A5A5A5A5u));

    std::vector<Received> got = receiver.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(static_cast<UINT>(WM_COPYDATA), got[0].message);
    EXPECT_EQ(0xA5A5A5A5A5A5u, got[0].wParam);
    EXPECT_EQ(0x1122334455667788u, got[0].dwData);
    EXPECT_TRUE(got[0].data == data) << "payload of " << c.size << " bytes differs";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowPayloadTest,
    ::testing::Values(PayloadCase{"Empty", 0, 7}, PayloadCase{"OneByte", 1, -1},
                      PayloadCase{"PassRecord", 66576, 1},
                      // More than the socket buffers hold: sent and read in pieces.
                      PayloadCase{"FourMegabytes", 4u << 20, -0x123456789LL}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// A host that sends to a window it does not own may bound its wait, as SendMessageTimeout does.
TEST_F(WindowTest, ASendTimeoutEndsTheWaitForAWindowThatDoesNotAnswer) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    qxtest::RecordingWindow::Options options;
    options.title = kTitle;
    options.onCopyData = [&](const COPYDATASTRUCT&) -> LRESULT {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
        return 7;
    };
    qxtest::RecordingWindow window(options);
    ASSERT_NE(nullptr, window.hwnd()) << window.createError();
    const HWND found = FindWindowA(nullptr, kTitle);
    ASSERT_NE(nullptr, found);

    qxposix_set_send_timeout(100);
    SetLastError(0);
    EXPECT_EQ(0, sendCopyData(found, pattern(64, 1)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());
    qxposix_set_send_timeout(0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Without a timeout the sender waits for the answer, however long it takes.
    EXPECT_EQ(7, sendCopyData(found, pattern(64, 2)));
}

// A socket in the window folder that takes no connection and reads nothing. A message bigger
// than the socket buffers stops its sender in the middle of the payload; with the backlog full,
// the sender's connect waits for room.
struct StallCase {
    const char* name;
    bool backlogFull;
    size_t payload;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class SendDeadlineTest : public WindowTest, public ::testing::WithParamInterface<StallCase> {};

// The send timeout bounds the whole call: the connect and the payload as well as the reply.
TEST_P(SendDeadlineTest, ASendTimeoutEndsAStalledConnectOrPayload) {
    const StallCase& c = GetParam();
    ASSERT_EQ(0, mkdir(m_windowDir.c_str(), 0700));
    const int listener = bindRaw(socketFile(kTitle));
    std::vector<int> queued;  // connections nobody takes
    if (c.backlogFull) {
        for (;;) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address = addressOf(socketFile(kTitle));
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                EXPECT_EQ(EAGAIN, errno);
                close(fd);
                break;
            }
            queued.push_back(fd);
        }
    }
    const HWND found = FindWindowA(nullptr, kTitle);
    EXPECT_NE(nullptr, found);

    qxposix_set_send_timeout(100);
    std::promise<std::pair<LRESULT, DWORD>> outcome;
    std::thread sender([&] {
        SetLastError(0);
        const LRESULT result = sendCopyData(found, pattern(c.payload, 4));
        outcome.set_value({result, GetLastError()});
    });
    std::future<std::pair<LRESULT, DWORD>> done = outcome.get_future();
    // Far beyond the timeout: only a sender that ignores it is still waiting. Closing the socket
    // then sets it free, so that a failure ends the test instead of hanging it.
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "SendMessageA still waits, long after its timeout";
    for (int fd : queued) close(fd);
    close(listener);
    sender.join();
    qxposix_set_send_timeout(0);
    if (returned) {
        const std::pair<LRESULT, DWORD> got = done.get();
        EXPECT_EQ(0, got.first);
        EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), got.second);
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, SendDeadlineTest,
                         ::testing::Values(StallCase{"BacklogFull", true, 64},
                                           StallCase{"PayloadNeverRead", false, 8u << 20}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                             return info.param.name;
                         });

TEST_F(WindowTest, SendingToAWindowOfTheSameThreadCallsItsProcedure) {
    static std::atomic<int> calls{0};
    calls = 0;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_COPYDATA) return DefWindowProcA(hwnd, message, wParam, lParam);
        ++calls;
        return static_cast<LRESULT>(reinterpret_cast<const COPYDATASTRUCT*>(lParam)->cbData);
    };
    windowClass.lpszClassName = "qxtest_direct";
    ASSERT_NE(0, RegisterClassA(&windowClass));
    HWND hwnd = CreateWindowExA(0, "qxtest_direct", kTitle, 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    // No message loop runs: a send through the socket would never be answered.
    EXPECT_EQ(42, sendCopyData(FindWindowA(nullptr, kTitle), Bytes(42)));
    EXPECT_EQ(1, calls.load());
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassA("qxtest_direct", nullptr));
}

TEST_F(WindowTest, AStaleSocketOfADeadReceiverIsReplaced) {
    ASSERT_EQ(0, mkdir(m_windowDir.c_str(), 0700));
    close(bindRaw(socketFile(kTitle), false));
    ASSERT_TRUE(qxtest::fileExists(socketFile(kTitle)));
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kTitle)) << "nobody listens on a stale socket";

    Receiver receiver(kTitle, 9);
    ASSERT_NE(nullptr, receiver.hwnd()) << receiver.createError();
    EXPECT_EQ(9, sendCopyData(FindWindowA(nullptr, kTitle), Bytes{1}));
}

TEST_F(WindowTest, ALiveWindowKeepsItsTitle) {
    Receiver first(kTitle, 3);
    ASSERT_NE(nullptr, first.hwnd());
    Receiver second(kTitle);
    EXPECT_EQ(nullptr, second.hwnd());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), second.createError());
    EXPECT_EQ(3, sendCopyData(FindWindowA(nullptr, kTitle), Bytes{1}));
    EXPECT_EQ(1u, first.received().size());
}

TEST_F(WindowTest, ASocketOfAnotherProgramIsNeitherReplacedNorRemoved) {
    ASSERT_EQ(0, mkdir(m_windowDir.c_str(), 0700));
    int foreign = bindRaw(socketFile(kTitle));
    Receiver receiver(kTitle);
    EXPECT_EQ(nullptr, receiver.hwnd());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), receiver.createError());
    EXPECT_TRUE(qxtest::fileExists(socketFile(kTitle)));
    close(foreign);
}

// What a refused window folder looks like, made from a private folder that holds a live window.
struct RefusalCase {
    const char* name;
    // Spoils the folder and returns what QX_WINDOW_DIR is to say.
    std::function<std::string(const std::string& dir, const std::string& scratch)> spoil;
    std::function<void(const std::string& dir)> mend;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WindowRefusalTest : public WindowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WindowRefusalTest, NoWindowIsFoundOrMadeInAFolderOthersCouldReach) {
    const RefusalCase& c = GetParam();
    Receiver receiver(kTitle, 5);
    ASSERT_NE(nullptr, receiver.hwnd());
    HWND found = FindWindowA(nullptr, kTitle);
    ASSERT_NE(nullptr, found);

    const std::string windowDir = c.spoil(m_windowDir, m_dir.path());
    setenv("QX_WINDOW_DIR", windowDir.c_str(), 1);
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kTitle));
    Receiver other("qxtest other");
    EXPECT_EQ(nullptr, other.hwnd());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), other.createError());
    if (windowDir == m_windowDir) {
        EXPECT_EQ(0, sendCopyData(found, Bytes{1})) << "a handle found before is refused as well";
        EXPECT_TRUE(receiver.received().empty());
    }

    // The same window is reachable again once the folder is private again.
    c.mend(m_windowDir);
    setenv("QX_WINDOW_DIR", m_windowDir.c_str(), 1);
    EXPECT_EQ(5, sendCopyData(FindWindowA(nullptr, kTitle), Bytes{1}));
}

auto chmodTo(mode_t mode) {
    return [mode](const std::string& dir, const std::string&) {
        EXPECT_EQ(0, chmod(dir.c_str(), mode));
        return dir;
    };
}

void makePrivate(const std::string& dir) { EXPECT_EQ(0, chmod(dir.c_str(), 0700)); }

INSTANTIATE_TEST_SUITE_P(
    Folders, WindowRefusalTest,
    ::testing::Values(
        RefusalCase{"GroupReadable", chmodTo(0740), makePrivate},
        RefusalCase{"OthersMaySearch", chmodTo(0701), makePrivate},
        RefusalCase{"OpenToAll", chmodTo(0777), makePrivate},
        RefusalCase{"SymbolicLink",
                    [](const std::string& dir, const std::string& scratch) {
                        std::string link = scratch + "/link";
                        EXPECT_EQ(0, symlink(dir.c_str(), link.c_str()));
                        return link;
                    },
                    [](const std::string&) {}},
        RefusalCase{"SymbolicLinkWithSlash",
                    [](const std::string& dir, const std::string& scratch) {
                        std::string link = scratch + "/link";
                        EXPECT_EQ(0, symlink(dir.c_str(), link.c_str()));
                        return link + "/";
                    },
                    [](const std::string&) {}},
        RefusalCase{"NotAFolder",
                    [](const std::string&, const std::string& scratch) {
                        return qxtest::makeFile(scratch + "/plain", 4);
                    },
                    [](const std::string&) {}},
        // As root, chown makes a folder that another user owns; otherwise the case shows nothing.
        RefusalCase{"OwnedByAnotherUser",
                    [](const std::string& dir, const std::string&) {
                        if (geteuid() == 0) {
                            EXPECT_EQ(0, chown(dir.c_str(), 4242, static_cast<gid_t>(-1)));
                        } else {
                            EXPECT_EQ(0, chmod(dir.c_str(), 0750));
                        }
                        return dir;
                    },
                    [](const std::string& dir) {
                        if (geteuid() == 0) {
                            EXPECT_EQ(0, chown(dir.c_str(), 0, static_cast<gid_t>(-1)));
                        }
                        makePrivate(dir);
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(WindowTest, WithoutQxWindowDirTheRuntimeFolderHoldsTheWindows) {
    const std::string runtime = m_dir.file("runtime");
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    unsetenv("QX_WINDOW_DIR");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Receiver receiver(kTitle);
    ASSERT_NE(nullptr, receiver.hwnd()) << receiver.createError();
    EXPECT_EQ(0700u, modeOf(runtime + "/qx-windows"));
    EXPECT_TRUE(qxtest::fileExists(runtime + "/qx-windows/" + hexOf(kTitle) + ".sock"));
    EXPECT_EQ(receiver.hwnd(), FindWindowA(nullptr, kTitle));
}

// A receiver that is not the stand-in, so that the sender's side of the wire is seen as it is.
class RawReceiver {
  public:
    // `reply` is sent after the payload; none is sent when it is absent.
    RawReceiver(const std::string& path, std::optional<int64_t> reply) : m_listener(bindRaw(path)) {
        m_thread = std::thread([this, reply] {
            for (;;) {
                int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                unsigned char header[32];
                if (!readFully(fd, header, sizeof header)) {  // the probe of FindWindowA
                    close(fd);
                    continue;
                }
                m_header.assign(header, header + sizeof header);
                if (reply) {
                    m_payload.resize(getLE(header + 24, 4));
                    readFully(fd, m_payload.data(), m_payload.size());
                    unsigned char answer[8];
                    putLE(answer, static_cast<uint64_t>(*reply), 8);
                    writeFully(fd, answer, sizeof answer);
                }
                close(fd);
                return;
            }
        });
    }
    ~RawReceiver() {
        shutdown(m_listener, SHUT_RDWR);  // ends an accept that still waits
        wait();
        close(m_listener);
    }
    // Waits until the one message has been taken.
    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }
    const Bytes& header() const { return m_header; }
    const Bytes& payload() const { return m_payload; }

  private:
    int m_listener;
    Bytes m_header;
    Bytes m_payload;
    std::thread m_thread;
};

TEST_F(WindowTest, TheSenderWritesTheDocumentedHeaderAndReadsALittleEndianReply) {
    ASSERT_EQ(0, mkdir(m_windowDir.c_str(), 0700));
    RawReceiver raw(socketFile(kTitle), -2);
    HWND found = FindWindowA(nullptr, kTitle);
    ASSERT_NE(nullptr, found);
    const Bytes data = pattern(1000, 3);
    EXPECT_EQ(-2, sendCopyData(found, data, 0x0102030405060708u, 0x1112131415161718u));
    raw.wait();

    // The header as bytes, written out rather than encoded again here: the magic "QXWM", the
    // message (WM_COPYDATA), wParam, dwData, the payload's size, then the sending thread, all
    // little-endian.
    Bytes expected = {'Q',  'X',  'W',  'M',  0x4A, 0x00, 0x00, 0x00,  //
                      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  //
                      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                      0xE8, 0x03, 0x00, 0x00};
    const auto thread = static_cast<std::uint32_t>(gettid());
    for (int shift = 0; shift < 32; shift += 8)
        expected.push_back(static_cast<unsigned char>(thread >> shift));
    EXPECT_EQ(raw.header(), expected);
    EXPECT_TRUE(raw.payload() == data);
}

TEST_F(WindowTest, AReceiverReadsAHandMadeMessageAndAnswersIt) {
    Receiver receiver(kTitle, 0x0102030405060708);
    ASSERT_NE(nullptr, receiver.hwnd());
    int fd = connectRaw(socketFile(kTitle));
    ASSERT_GE(fd, 0);
    // WM_COPYDATA with wParam 77, dwData 88 and the payload "abc".
    const unsigned char message[32 + 3] = {'Q', 'X', 'W', 'M', 0x4A, 0, 0, 0,  //
                                           77,  0,   0,   0,   0,    0, 0, 0,  //
                                           88,  0,   0,   0,   0,    0, 0, 0,  //
                                           3,   0,   0,   0,   0,    0, 0, 0,  //
                                           'a', 'b', 'c'};
    ASSERT_TRUE(writeFully(fd, message, sizeof message));
    Bytes reply(8);
    ASSERT_TRUE(readFully(fd, reply.data(), reply.size()));
    close(fd);
    EXPECT_EQ(reply, (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    std::vector<Received> got = receiver.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(77u, got[0].wParam);
    EXPECT_EQ(88u, got[0].dwData);
    EXPECT_TRUE(got[0].data == (Bytes{'a', 'b', 'c'}));
}

TEST_F(WindowTest, AMalformedMessageIsDroppedAndTheWindowGoesOn) {
    Receiver receiver(kTitle, 4);
    ASSERT_NE(nullptr, receiver.hwnd());
    int fd = connectRaw(socketFile(kTitle));
    ASSERT_GE(fd, 0);
    unsigned char header[32] = {};
    putLE(header, 0x12345678, 4);  // wrong magic
    ASSERT_TRUE(writeFully(fd, header, sizeof header));
    unsigned char reply[8];
    EXPECT_FALSE(readFully(fd, reply, sizeof reply)) << "closed without a reply";
    close(fd);
    EXPECT_EQ(4, sendCopyData(FindWindowA(nullptr, kTitle), Bytes{1}));
    EXPECT_EQ(1u, receiver.received().size());
}

TEST_F(WindowTest, SendingToAWindowThatIsGoneReturnsZero) {
    HWND found = nullptr;
    {
        Receiver receiver(kTitle);
        found = FindWindowA(nullptr, kTitle);
        ASSERT_NE(nullptr, found);
    }
    EXPECT_EQ(0, sendCopyData(found, Bytes{1}));
    EXPECT_EQ(0, sendCopyData(nullptr, Bytes{1}));
}

TEST_F(WindowTest, AReceiverThatHangsUpWithoutAReplyMakesTheSendReturnZero) {
    ASSERT_EQ(0, mkdir(m_windowDir.c_str(), 0700));
    RawReceiver raw(socketFile(kTitle), std::nullopt);
    HWND found = FindWindowA(nullptr, kTitle);
    ASSERT_NE(nullptr, found);
    // Big enough that the sender is still writing when the receiver hangs up: no SIGPIPE.
    EXPECT_EQ(0, sendCopyData(found, pattern(8u << 20, 1)));
}

TEST_F(WindowTest, OnlyTheOwningThreadDestroysAWindow) {
    Receiver receiver(kTitle);
    ASSERT_NE(nullptr, receiver.hwnd());
    EXPECT_FALSE(DestroyWindow(receiver.hwnd()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_NE(nullptr, FindWindowA(nullptr, kTitle));
}

std::atomic<int> g_quitFromSignal{0};

TEST_F(WindowTest, PostQuitMessageFromASignalHandlerEndsThatThreadsLoop) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) { PostQuitMessage(g_quitFromSignal.load()); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    g_quitFromSignal = 7;

    Receiver receiver(kTitle);
    ASSERT_NE(nullptr, receiver.hwnd());
    ASSERT_EQ(1, sendCopyData(receiver.hwnd(), Bytes{1})) << "the loop runs";
    ASSERT_EQ(0, pthread_kill(receiver.thread(), SIGUSR1));
    receiver.join();
    EXPECT_EQ(7, receiver.exitCode());
    EXPECT_FALSE(receiver.destroyed()) << "WM_QUIT alone destroys nothing";
    // The window went with its thread, as on Windows, and so did its socket.
    EXPECT_FALSE(qxtest::fileExists(socketFile(kTitle)));
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kTitle));
    sigaction(SIGUSR1, &previous, nullptr);
}

std::atomic<int> g_timerProcCalls{0};

TEST_F(WindowTest, TimersComeAsWmTimerAndStopWhenKilled) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) {
        return DefWindowProcA(h, m, w, l);
    };
    windowClass.lpszClassName = "qxtest_plain";
    if (!RegisterClassA(&windowClass)) {
        ASSERT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    }
    // Without a title: no socket, only the handle.
    HWND hwnd = CreateWindowExA(0, "qxtest_plain", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);

    auto started = std::chrono::steady_clock::now();
    ASSERT_NE(0u, SetTimer(hwnd, 7, 50, nullptr));
    MSG msg{};
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(hwnd, msg.hwnd);
    EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
    EXPECT_EQ(7u, msg.wParam);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));

    // A timer procedure is called by DispatchMessageA.
    g_timerProcCalls = 0;
    ASSERT_NE(0u, SetTimer(hwnd, 7, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
                  if (id == 7) ++g_timerProcCalls;
              }));
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    DispatchMessageA(&msg);
    EXPECT_EQ(1, g_timerProcCalls.load());

    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 1, 2));
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(static_cast<UINT>(WM_USER), msg.message);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(KillTimer(hwnd, 7)) << "a destroyed window has no timers";
}

// A hand-made message on a connection of its own; the reply, or nothing when there is none.
std::optional<int64_t> sendRaw(const std::string& path, UINT message, uint64_t wParam,
                               uint64_t lParam) {
    int fd = connectRaw(path);
    std::optional<int64_t> result;
    unsigned char header[32] = {};
    putLE(header, 0x4D575851, 4);
    putLE(header + 4, message, 4);
    putLE(header + 8, wParam, 8);
    putLE(header + 16, lParam, 8);
    unsigned char reply[8];
    if (fd >= 0 && writeFully(fd, header, sizeof header) && readFully(fd, reply, sizeof reply))
        result = static_cast<int64_t>(getLE(reply, 8));
    if (fd >= 0) close(fd);
    return result;
}

constexpr uint64_t kForeignAddress = 0x4141414141414141u;

// WM_TIMER that no SetTimer of the window's thread made, sent from outside or posted, is data for
// the window procedure: nothing is called through its lParam. Run in a child, since calling the
// address would end the process.
TEST_F(WindowTest, ATimerMessageOfSomebodyElseIsDataAndCallsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Receiver receiver(kTitle, 3);
            if (!receiver.hwnd()) _exit(10);
            std::optional<int64_t> sent = sendRaw(socketFile(kTitle), WM_TIMER, 1, kForeignAddress);
            if (sent != 3) _exit(11);
            if (!PostMessageA(receiver.hwnd(), WM_TIMER, 2, static_cast<LPARAM>(kForeignAddress)))
                _exit(12);
            if (sendCopyData(receiver.hwnd(), Bytes{1}) != 3) _exit(13);
            std::vector<Received> got = receiver.received();
            if (got.size() != 3) _exit(14);
            for (size_t i = 0; i < 2; ++i)
                if (got[i].message != WM_TIMER || got[i].dwData != kForeignAddress) _exit(15);
            receiver.close();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A sender that keeps the window waiting with one byte now and then: its connection is dropped
// once the message has taken 5 s in all, though no single pause is that long, and the window goes
// on with the next sender.
TEST_F(WindowTest, ATricklingSenderIsDroppedAfterFiveSecondsInAll) {
    Receiver receiver(kTitle, 6);
    ASSERT_NE(nullptr, receiver.hwnd());
    int fd = connectRaw(socketFile(kTitle));
    ASSERT_GE(fd, 0);
    // 32 + 28 bytes at 4 a second: 15 s, far beyond what the window allows.
    Bytes message(32 + 28, 0);
    putLE(&message[0], 0x4D575851, 4);
    putLE(&message[4], WM_COPYDATA, 4);
    putLE(&message[24], 28, 4);
    size_t sent = 0;
    while (sent < message.size() && writeFully(fd, &message[sent], 1)) {
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    close(fd);
    EXPECT_LT(sent, message.size()) << "the whole message was taken";
    EXPECT_TRUE(receiver.received().empty());
    EXPECT_EQ(6, sendCopyData(FindWindowA(nullptr, kTitle), Bytes{1}));
}

// A listener in our folder that is not ours: as root, chown gives the socket file to another
// user, or a child binds the socket and hands it to another user before it listens. Neither is
// found, and a handle found before the swap sends it nothing.
TEST_F(WindowTest, ASocketOfAnotherUserIsNoWindow) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user here";
    constexpr uid_t kOther = 65534;
    const std::string path = socketFile(kTitle);
    const struct {
        const char* name;
        bool chownFile;  // else the listener's credentials are the other user's
    } cases[] = {{"socket file of another user", true}, {"listener of another user", false}};
    for (const auto& c : cases) {
        Receiver receiver(kTitle, 8);
        ASSERT_NE(nullptr, receiver.hwnd());
        HWND found = FindWindowA(nullptr, kTitle);
        ASSERT_NE(nullptr, found) << c.name;
        receiver.close();

        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Counts every message header that reaches it into its exit status.
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = addressOf(path);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(100);
            if (c.chownFile ? chown(path.c_str(), kOther, kOther) != 0 : setuid(kOther) != 0)
                _exit(101);
            if (listen(fd, 8) != 0) _exit(102);
            if (write(ready[1], "r", 1) != 1) _exit(103);
            int headers = 0;
            for (;;) {
                int connection = accept(fd, nullptr, nullptr);
                if (connection < 0) _exit(headers);
                unsigned char header[32];
                if (readFully(connection, header, sizeof header)) {
                    ++headers;
                    unsigned char reply[8] = {1};
                    writeFully(connection, reply, sizeof reply);
                }
                close(connection);
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1)) << c.name;
        close(ready[0]);

        EXPECT_EQ(nullptr, FindWindowA(nullptr, kTitle)) << c.name;
        EXPECT_FALSE(IsWindow(found)) << c.name;
        EXPECT_EQ(0, sendCopyData(found, Bytes{1})) << c.name;
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status))
            << c.name << ": the listener took " << WEXITSTATUS(status) << " message(s)";
        unlink(path.c_str());
    }
}

}  // namespace
