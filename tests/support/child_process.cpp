/*
 * Starts programs for tests, passes them input and environment changes, and gathers their output
 * and exit status. On Windows the standard streams go through files: runChildWide quotes the
 * arguments into one command line, waits for the process to end and then reads the collected files
 * back. Elsewhere runChild and ChildProcess share spawn, which turns ChildOptions into file
 * actions, signal attributes and an environment. runChild then feeds the input, drains both pipes
 * and reaps the child, in that order. A ChildProcess keeps the process id and the read end of the
 * pipe between calls, and its waits give up at a deadline.
 */
#include "child_process.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <fstream>
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;
#endif

namespace qxtest {

#if defined(_WIN32)
namespace {

// Quoted so that the C runtime's split of the command line gives the argument back: backslashes
// count only before a quote.
std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument has to be quoted, or it would vanish from the command line. Backslashes
    // alone need no quotes: C:\dir passes unchanged.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    // Each turn takes a run of backslashes, possibly empty, and the character after it. The end of
    // the argument is looked for inside the loop, because a trailing run needs its own treatment.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
        if (i == arg.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        // A quote after n backslashes takes 2n + 1 of them: n pairs that stand for the backslashes
        // and one that escapes the quote, so \" becomes \\\". Before other characters the run
        // stays as it is.
        quoted.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += arg[i];
    }
    return quoted + L"\"";
}

// An argument of the test's own code page, as CreateProcessA would pass it.
std::wstring wideFromAnsi(const std::string& text) {
    if (text.empty()) return std::wstring();
    // The first call has no buffer and only gives the length needed. The source length is
    // explicit, so no terminator is counted.
    const int size =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The TRUE in the attributes lets the child inherit the handle. An existing file is emptied. The
// caller closes the handle and checks for INVALID_HANDLE_VALUE.
HANDLE inheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    std::vector<std::wstring> wideArgs;
    for (const std::string& arg : args) wideArgs.push_back(wideFromAnsi(arg));
    return runChildWide(wideFromAnsi(program), wideArgs, options);
}

ChildResult runChildWide(const std::wstring& program, const std::vector<std::wstring>& args,
                         const ChildOptions& options) {
    ChildResult result;
    TempDir dir;
    const std::string outPath =
        options.out.to == Stream::To::File ? options.out.path : dir.file("out");
    const std::string errPath =
        options.err.to == Stream::To::File ? options.err.path : dir.file("err");
    // CreateProcessW gets no separate application name below, so it takes the program from the
    // first item of this line. Quoting keeps a path with spaces in one piece.
    std::wstring commandLine = quoteArgument(program);
    for (const std::wstring& arg : args) commandLine += L" " + quoteArgument(arg);
    const std::string inPath = dir.file("in");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is opened for the child. An empty input gives an empty file, and the child reads
    // the end at once.
    std::ofstream(inPath, std::ios::binary) << options.input;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileA(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = options.out.to == Stream::To::Closed ? nullptr : inheritableFile(outPath);
    // Output reuses the handle of standard output, so both streams share one file position and
    // neither overwrites the other.
    HANDLE err = options.err.to == Stream::To::Closed   ? nullptr
                 : options.err.to == Stream::To::Output ? out
                                                        : inheritableFile(errPath);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        // CreateProcessW is given no environment block, so the child gets this process's
        // environment as it is during the call. The changes therefore have to be in place around
        // it.
        ScopedEnvironment scoped(options.env);
        const std::wstring folder = wideFromAnsi(options.folder);
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    }
    const DWORD error = GetLastError();
    // A handle shared by both streams is closed once, as the value of `out`. The child has its own
    // inherited copies.
    for (HANDLE handle : {in, out, err == out ? nullptr : err})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!started) {
        result.err = "cannot start the program: error " + std::to_string(error);
        return result;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    // The code is the raw 32-bit value, so one with the top bit set turns negative: 0xC0000005
    // gives -1073741819.
    if (GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Text comes back for Collected streams alone. An error stream sent to Output shows up in
    // `out`, and `err` stays empty.
    const auto text = [](const Stream& stream, const std::string& path) {
        if (stream.to != Stream::To::Collected) return std::string();
        const std::vector<unsigned char> bytes = readFile(path);
        return std::string(bytes.begin(), bytes.end());
    };
    result.out = text(options.out, outPath);
    result.err = text(options.err, errPath);
    return result;
}

#else

namespace {

// Callers take this once and compare against it, so the limit covers a whole wait and not each
// step of it. The steady clock is not moved by changes of the system time.
std::chrono::steady_clock::time_point deadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ChildProcess::kPatienceMs);
}

// This process's environment with the changes of `env` applied in order, as "NAME=value" entries.
std::vector<std::string> environmentWith(const EnvList& env) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
    for (const auto& [name, value] : env) {
        // With the "=" in the prefix, a change of PATH leaves PATH_X alone. Old entries go before
        // the new one is added, so the last change of a name wins: A=1 then A=2 leaves just A=2. A
        // change without a value removes the variable.
        const std::string prefix = name + "=";
        variables.erase(
            std::remove_if(variables.begin(), variables.end(),
                           [&](const std::string& v) { return v.rfind(prefix, 0) == 0; }),
            variables.end());
        if (value) variables.push_back(prefix + *value);
    }
    return variables;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is how the spawn call finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Adds what `stream` asks for descriptor `fd` (1 or 2); `pipeEnd` is the write end of the pipe
// that a Collected stream goes to.
void addStream(posix_spawn_file_actions_t* actions, int fd, const Stream& stream, int pipeEnd) {
    switch (stream.to) {
        case Stream::To::Collected:
            posix_spawn_file_actions_adddup2(actions, pipeEnd, fd);
            return;
        case Stream::To::Closed:
            posix_spawn_file_actions_addclose(actions, fd);
            return;
        case Stream::To::File:
            posix_spawn_file_actions_addopen(actions, fd, stream.path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            return;
        case Stream::To::Output:
            // Copies what descriptor 1 is at that moment, so spawn has to add standard output
            // before standard error.
            posix_spawn_file_actions_adddup2(actions, 1, fd);
            return;
    }
}

// Starts the program with its standard output and error as `options` says, the Collected ones
// into the write ends given, and its standard input from `inPipe` unless that is -1; -1 with
// the reason in `failure` when it cannot be started.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const ChildOptions& options, int outPipe, int errPipe, int inPipe,
            std::string& failure) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.inputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 0, options.inputFile.c_str(), O_RDONLY, 0);
    else if (inPipe >= 0)
        posix_spawn_file_actions_adddup2(&actions, inPipe, 0);
    addStream(&actions, 1, options.out, outPipe);
    addStream(&actions, 2, options.err, errPipe);
    // File actions run in the order added. The files above are opened before the folder changes,
    // so their relative paths count from the test's folder, not the child's.
    if (!options.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals outlast the start of a new program. Without this, a test run
    // with SIGINT ignored would hand that on, and a signal sent to the child would do nothing.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The two sets take effect only with their flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = pointersTo(all);
    std::vector<std::string> variables = environmentWith(options.env);
    std::vector<char*> envp = pointersTo(variables);
    pid_t pid = -1;
    // The error number is the return value, not errno, hence strerror(rc) below.
    const int rc =
        posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return pid;
    failure = "cannot start " + program + ": " + std::strerror(rc);
    return -1;
}

// For the status of a child that has ended. Exit code 3 gives 3, and SIGKILL, signal 9, gives 137.
int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Everything both pipes carry until the child closes them.
void readBoth(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&out, &err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report a hang-up
            // alone, and the read of 0 bytes is what marks its end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0)
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                fds[i].fd = -1;  // poll skips negative descriptors
        }
    }
}

ChildOptions optionsFor(const std::string& errorFile, const std::string& folder) {
    ChildOptions options;
    options.folder = folder;
    options.err = errorFile.empty() ? Stream::closed() : Stream::file(errorFile);
    return options;
}

// Gives `input` to the child through `fd` and closes it. A socket, not a pipe: a child that ends
// without reading cannot kill the test with SIGPIPE.
void feed(int fd, const std::string& input) {
    for (size_t done = 0; done < input.size();) {
        const ssize_t n = send(fd, input.data() + done, input.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The child has gone or closed its input. The rest is dropped, and its exit status tells
        // the outcome.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    ChildResult result;
    int out[2];
    int err[2];
    int in[2] = {-1, -1};  // only with an input; else the child shares ours
    // Close-on-exec keeps the child from inheriting the raw ends; the copies made on descriptors 0
    // to 2 stay open. A spare write end in some child would delay the end of output that readBoth
    // waits for.
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    if (!options.input.empty() && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        result.err = "socketpair failed";
    const pid_t pid =
        result.err.empty() ? spawn(program, args, options, out[1], err[1], in[0], result.err) : -1;
    // Our copies of the child's ends must go first. An open write end here would keep readBoth
    // waiting forever, and an open in[0] would hide from feed that the child has gone.
    close(out[1]);
    close(err[1]);
    if (in[0] >= 0) close(in[0]);
    // Small inputs only: the child is to read them before it writes much.
    if (in[1] >= 0) feed(in[1], pid > 0 ? options.input : std::string());
    // Read before waiting: a child with more output than a pipe holds cannot end until someone
    // takes it.
    if (pid > 0) readBoth(out[0], err[0], result.out, result.err);
    close(out[0]);
    close(err[0]);
    if (pid <= 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return result;
    result.status = exitStatus(status);
    return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options)
    : m_program(program) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    // This records a failure but does not stop. A Collected error stream would mix with the
    // output, as spawn gets the same pipe end for both.
    EXPECT_NE(options.err.to, Stream::To::Collected) << "only the output is read";
    ChildOptions streams = options;
    streams.out = Stream{};
    std::string failure;
    m_pid = spawn(program, args, streams, fds[1], fds[1], -1, failure);
    if (m_pid < 0) ADD_FAILURE() << failure;
    // With our write end closed, readLine sees the end of output once the child's side is closed,
    // or at once if nothing was started.
    close(fds[1]);
    m_out = fds[0];
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& errorFile, const std::string& folder)
    : ChildProcess(program, args, optionsFor(errorFile, folder)) {}

ChildProcess::~ChildProcess() {
    // wait() sets m_pid to -1 after reaping, so an id that the system may have given to another
    // process is not killed here. The waitpid leaves no zombie behind.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
}

std::optional<std::string> ChildProcess::readLine() {
    if (m_out < 0) return std::nullopt;
    const auto end = deadline();
    for (;;) {
        // One read may bring several lines. What follows the first newline stays in m_buffer for
        // later calls, so "a\nb\n" serves two calls with one read.
        const std::size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        // Worked out anew each turn, so a child that trickles out bytes without a newline cannot
        // stretch the limit. The check for 0 or less comes before poll, which would take a
        // negative timeout as no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd pfd{m_out, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "no line from " << m_program << " in time";
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> ChildProcess::remainingLines() {
    // Each readLine call has its own deadline, so the whole may take longer than kPatienceMs while
    // lines keep coming.
    std::vector<std::string> lines;
    while (std::optional<std::string> line = readLine()) lines.push_back(*line);
    return lines;
}

int ChildProcess::wait() {
    const auto end = deadline();
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // Polled without blocking, so that a hung child fails the test instead of stopping it; it
        // keeps its id then, and the destructor kills it. Nothing is read here: a child stuck on a
        // full pipe ends only after its output is read or closed.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return exitStatus(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << m_program << " did not end";
    return -1;
}

void ChildProcess::signal(int number) { kill(m_pid, number); }

void ChildProcess::closeOutput() {
    if (m_out >= 0) close(m_out);
    // Keeps the destructor from closing the same number again, which may belong to another file by
    // then.
    m_out = -1;
}

bool waitForText(const std::string& path, const std::string& part) {
    const auto end = deadline();
    while (std::chrono::steady_clock::now() < end) {
        // The whole file is read again each time, so text that arrives in pieces is found once it
        // is complete. A timeout records no test failure, so the caller has to check the result.
        const std::vector<unsigned char> bytes = readFile(path);
        if (std::string(bytes.begin(), bytes.end()).find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

#endif

}  // namespace qxtest
