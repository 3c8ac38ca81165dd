// kivo_tester: the test window of qx.core's autotest mode. Writes one JSON line per pass the
// module reports, and with --verify reads each file back while the module waits.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tester_window.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitUsage = 2;
constexpr int kExitNoWindow = 3;

// Paths are bytes, not necessarily UTF-8: invalid sequences become U+FFFD instead of failing.
void writeLine(std::ostream& out, const Json& line) {
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

Json passLine(const kivo_tester::PassReport& report) {
    using State = kivo_tester::Verification::State;
    const kivo_tester::PassRecord& record = report.record;
    const kivo_tester::Verification& verification = report.verification;
    Json line;
    line["event"] = "pass";
    line["path"] = record.path;
    line["passCount"] = record.passCount;
    line["passIndex"] = record.passIndex;
    line["fileSize"] = record.fileSize;
    line["patternHead"] = kivo_tester::patternHead(record.patternLine);
    if (verification.state == State::NotRequested)
        line["verified"] = nullptr;
    else
        line["verified"] = verification.state == State::Match;
    if (verification.mismatchOffset)
        line["mismatchOffset"] = *verification.mismatchOffset;
    else
        line["mismatchOffset"] = nullptr;
    if (!verification.error.empty())
        line["error"] = verification.error;
    else if (!record.pathTerminated)
        line["error"] = "the path field has no terminating zero";
    return line;
}

std::atomic<kivo_tester::TesterWindow*> g_window{nullptr};

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD) {
    if (kivo_tester::TesterWindow* window = g_window.load()) window->stop();
    return TRUE;
}
#else
// SIGINT and SIGTERM are taken by a thread of their own, so that stopping the window runs outside
// any signal handler. Must be made before any other thread, so that no thread takes them itself.
class SignalThread {
  public:
    SignalThread() {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_thread = std::thread([this] {
            for (;;) {
                int signal = 0;
                if (sigwait(&m_signals, &signal) != 0) continue;
                if (m_finished.load()) return;
                if (kivo_tester::TesterWindow* window = g_window.load()) window->stop();
            }
        });
    }
    ~SignalThread() {
        m_finished.store(true);
        pthread_kill(m_thread.native_handle(), SIGTERM);
        m_thread.join();
    }
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

  private:
    sigset_t m_signals;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Receives the record of every pass that qx.core writes in autotest mode and writes "
        "one JSON line for each.",
        "kivo_tester"};
    bool verify = false;
    std::uint64_t count = 0;
    double timeoutSeconds = 0;
    std::string outputPath;
    app.add_flag("--verify", verify,
                 "Read each file back while the module waits and compare it with the pattern line");
    app.add_option("--count", count, "End after N records")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--timeout", timeoutSeconds, "End after SECONDS without a record")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    app.add_option("--output", outputPath, "Write the lines to FILE instead of standard output")
        ->type_name("FILE");
    app.footer(
        "Ends after N records, after SECONDS without one, or on SIGINT/SIGTERM (Ctrl+C).\n"
        "Exit status: 0 when every verified pass matched, 1 when any did not, 2 on a usage "
        "error, 3 when the window could not be created.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : kExitUsage;
    }

    std::ofstream file;
    if (!outputPath.empty()) {
        file.open(outputPath, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file) {
            std::cerr << "kivo_tester: cannot open " << outputPath << " for writing\n";
            return kExitUsage;
        }
    }
    std::ostream& out = outputPath.empty() ? std::cout : file;

    kivo_tester::TesterWindow::Options options;
    options.verify = verify;
    options.count = count;
    if (timeoutSeconds > 0) {
        double ms = std::ceil(timeoutSeconds * 1000.0);
        options.timeoutMs = ms >= 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(ms);
    }

#ifndef _WIN32
    // A reader that goes away ends the window below, instead of killing us with its socket left.
    signal(SIGPIPE, SIG_IGN);
#endif
    kivo_tester::TesterWindow window(
        options,
        [&](const kivo_tester::PassReport& report) {
            writeLine(out, passLine(report));
            if (!out) g_window.load()->stop();
        },
        [&] {
            Json ready;
            ready["event"] = "ready";
            ready["title"] = options.title;
            writeLine(out, ready);
        },
        [](const kivo_tester::RejectedMessage& rejected) {
            std::cerr << "kivo_tester: ignored a WM_COPYDATA of " << rejected.cbData
                      << " bytes that is no pass record\n";
        });
    g_window.store(&window);

    kivo_tester::TesterWindow::Summary summary;
    {
#ifdef _WIN32
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
        summary = window.run();
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
#else
        SignalThread signals;  // gone before the window is
        summary = window.run();
#endif
    }
    g_window.store(nullptr);

    if (summary.end == kivo_tester::TesterWindow::End::CreateFailed) {
        std::cerr << "kivo_tester: cannot create the window \"" << options.title << "\" (error "
                  << summary.createError << ")\n";
        return kExitNoWindow;
    }
    return summary.exitCode();
}
