// kivo_tester: the test window of qx.core's autotest mode. Writes one JSON line per pass the
// module reports, and with --verify reads each file back while the module waits.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tester_window.h"
#include "tool_arguments.h"
#include "tool_command_line.h"
#include "tool_process.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitFailed = 1;
constexpr int kExitNoWindow = 3;

// The window's timer takes milliseconds as a 32-bit signed count: about 24.8 days.
constexpr double kMaxTimeoutSeconds = 2147483.0;

struct Options {
    bool verify = false;
    std::uint64_t count = 0;    // 0: no limit
    double timeoutSeconds = 0;  // 0: no limit
    std::string outputPath;     // "": standard output
};

// More records than any shredding sends (35 passes of 28 million files).
constexpr std::uint64_t kMaxCount = 1000000000;

// A whole number of records from 1 to kMaxCount, in plain decimal digits.
std::optional<std::uint64_t> parseCount(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < 1 || value > kMaxCount) return std::nullopt;
    return value;
}

// Seconds written as digits with at most one decimal point ("nan", "inf", "1e3" and signs are
// not taken), above 0 and at most kMaxTimeoutSeconds.
std::optional<double> parseTimeout(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value > 0) || value > kMaxTimeoutSeconds) return std::nullopt;
    return value;
}

std::string checkCount(const std::string& text) {
    if (parseCount(text)) return std::string();
    return "'" + text + "' is not a record count: give a whole number from 1 to " +
           std::to_string(kMaxCount);
}

std::string checkTimeout(const std::string& text) {
    if (parseTimeout(text)) return std::string();
    return "'" + text + "' is not a time: give seconds above 0 and at most 2147483 (24 days)";
}

// False when kivo_tester ends at once with `exitStatus`: help or version was shown, or a usage
// error was reported.
bool parseOptions(int argc, char** argv, Options& options, int& exitStatus) {
    CLI::App app{
        "Receives the record of every pass that qx.core writes in autotest mode and writes "
        "one JSON line for each.",
        "kivo_tester"};
    app.set_version_flag("--version", std::string("kivo_tester ") + QX_VERSION);
    std::string count;
    std::string timeout;
    app.add_flag("--verify", options.verify,
                 "Read each file back while the module waits and compare it with the pattern line");
    app.add_option("--count", count, "End after N records")
        ->type_name("N")
        ->check(CLI::Validator(checkCount, "", "record count"));
    app.add_option("--timeout", timeout, "End after SECONDS without a record")
        ->type_name("SECONDS")
        ->check(CLI::Validator(checkTimeout, "", "time"));
    app.add_option("--output", options.outputPath,
                   "Write the lines to FILE instead of standard output")
        ->type_name("FILE");
    app.footer(
        "Lines: {\"event\":\"ready\",...} once the window exists, {\"event\":\"pass\",...} for\n"
        "each record, and {\"event\":\"end\",\"passes\":N,\"failed\":M} when it ends. A path that\n"
        "is not UTF-8 has U+FFFD for its bad bytes under \"path\" and is given exactly, in hex,\n"
        "under \"pathHex\". A record carries only the path the sender gave, so --verify reads a\n"
        "relative path against kivo_tester's own working folder: senders should give absolute\n"
        "paths. A path of 1023 bytes fills the record and may be a longer one cut: when that file\n"
        "does not match, the pass cannot be verified (it counts as failed).\n"
        "\n"
        "Ends after N records, after SECONDS without one, or on SIGINT/SIGTERM (Ctrl+C).\n"
        "Exit status: 0 when every verified pass matched, 1 when any did not or a line could\n"
        "not be written, 2 on a usage error, 3 when the window could not be created.");
    if (const std::optional<int> status = qxtool::parseCommandLine(app, argc, argv)) {
        exitStatus = *status;
        return false;
    }
    if (!count.empty()) options.count = *parseCount(count);
    if (!timeout.empty()) options.timeoutSeconds = *parseTimeout(timeout);
    return true;
}

bool isUtf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// Paths are bytes, not necessarily UTF-8: invalid sequences become U+FFFD instead of failing
// (and such a path is given exactly under "pathHex" too). False when the line could not be
// written.
bool writeLine(std::ostream& out, const Json& line) {
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    return static_cast<bool>(out);
}

Json passLine(const kivo_tester::PassReport& report) {
    using State = kivo_tester::Verification::State;
    const kivo_tester::PassRecord& record = report.record;
    const kivo_tester::Verification& verification = report.verification;
    Json line;
    line["event"] = "pass";
    line["path"] = record.path;
    // Two paths that differ only in bytes that are not UTF-8 look the same under "path".
    if (!isUtf8(record.path)) line["pathHex"] = kivo_tester::lowerHex(record.path);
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

Json endLine(const kivo_tester::TesterWindow::Summary& summary) {
    Json line;
    line["event"] = "end";
    line["passes"] = summary.passes;
    line["failed"] = summary.failed;
    return line;
}

int runWindow(const Options& options, std::ostream& out, const std::string& outName) {
    kivo_tester::TesterWindow::Options windowOptions;
    windowOptions.verify = options.verify;
    windowOptions.count = options.count;
    windowOptions.alone = true;
    if (options.timeoutSeconds > 0)
        windowOptions.timeoutMs = static_cast<unsigned>(std::ceil(options.timeoutSeconds * 1000));

    // A lost line ends the window: its records would be seen by nobody.
    bool written = true;
    kivo_tester::TesterWindow* running = nullptr;
    kivo_tester::TesterWindow window(
        windowOptions,
        [&](const kivo_tester::PassReport& report) {
            if (!writeLine(out, passLine(report))) {
                written = false;
                running->stop();
            }
        },
        [&] {
            Json ready;
            ready["event"] = "ready";
            ready["title"] = windowOptions.title;
            if (!writeLine(out, ready)) {
                written = false;
                running->stop();
            }
        },
        [](const kivo_tester::RejectedMessage& rejected) {
            std::cerr << "kivo_tester: ignored a WM_COPYDATA of " << rejected.cbData
                      << " bytes that is no pass record\n";
        });
    running = &window;

    kivo_tester::TesterWindow::Summary summary;
    {
        qxtool::StopSignals signals([&](qxtool::StopSignal) { window.stop(); });
        summary = window.run();
    }
    if (summary.end == kivo_tester::TesterWindow::End::CreateFailed) {
        if (summary.createError == ERROR_ALREADY_EXISTS)
            std::cerr << "kivo_tester: another test window titled \"" << windowOptions.title
                      << "\" is open: a host would send its records to either\n";
        else
            std::cerr << "kivo_tester: cannot create the window \"" << windowOptions.title
                      << "\" (error " << summary.createError << ")\n";
        return kExitNoWindow;
    }
    if (written) written = writeLine(out, endLine(summary));
    if (!written) {
        std::cerr << "kivo_tester: cannot write to " << outName << "; lines were lost\n";
        return kExitFailed;
    }
    return summary.exitCode();
}

}  // namespace

namespace {

int testerMain(int argc, char** argv) {
    Options options;
    int exitStatus = 0;
    if (!parseOptions(argc, argv, options, exitStatus)) return exitStatus;

    std::ofstream file;
    if (!options.outputPath.empty()) {
        file.open(options.outputPath, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file)
            return qxtool::reportUsageError("kivo_tester",
                                            "cannot open " + options.outputPath + " for writing");
    }
    if (options.outputPath.empty()) return runWindow(options, std::cout, "standard output");
    return runWindow(options, file, options.outputPath);
}

}  // namespace

// What can still be thrown here is std::bad_alloc, and ending through std::terminate is right then.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {  // NOLINT(bugprone-exception-escape)
    if (!qxtool::openNullOnClosedStandardDescriptors()) return kExitFailed;
    std::vector<std::string> words;
    std::string refusal;
    if (!qxtool::ansiArguments(argc, argv, words, refusal))
        return qxtool::reportUsageError("kivo_tester", refusal);
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return testerMain(argc, pointers.data());
}
#else
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    // Before anything can open a file, which would otherwise become standard output or error.
    if (!qxtool::openNullOnClosedStandardDescriptors()) return kExitFailed;
    // A reader that goes away ends the window below, instead of killing us with its socket left.
    qxtool::ignoreBrokenPipe();
    return testerMain(argc, argv);
}
#endif
