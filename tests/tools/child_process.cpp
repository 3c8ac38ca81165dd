/*
 * Runs a program with its standard output on a pipe and hands that output out line by line. The
 * constructor spawns the child, readLine() moves bytes from the pipe into m_buffer and cuts lines
 * off it, and wait() collects the exit code. m_pid is positive while there is a child to signal or
 * reap, and the destructor kills one that is left. Waits are bounded by kPatienceMs, so a child
 * that hangs fails the test instead of blocking it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace qxtest {

namespace {

std::chrono::steady_clock::time_point deadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ChildProcess::kPatienceMs);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& errorFile, const std::string& folder)
    : m_program(program) {
    int fds[2];
    // With O_CLOEXEC the child keeps neither original end; the copy that dup2 makes as descriptor
    // 1 does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // An empty errorFile starts the child with standard error closed, not inherited.
    if (errorFile.empty())
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // Ignored and blocked signals pass to a child, so both are reset: signal() then works whatever
    // the test program has set.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the writing end must go, or read() would never report the end of the
    // output.
    close(fds[1]);
    m_out = fds[0];
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        m_pid = -1;
    }
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        // The check for a positive m_pid matters, as kill(-1) would signal every process it may.
        // waitpid then reaps the child.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
}

std::optional<std::string> ChildProcess::readLine() {
    const auto end = deadline();
    for (;;) {
        const std::size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        // Recomputed on each round, so that output arriving in small pieces cannot stretch the
        // total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd pfd{m_out, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "no line from " << m_program << " in time";
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        // The end of the output gives nullopt without a test failure, which is how
        // remainingLines() stops.
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> ChildProcess::remainingLines() {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = readLine()) lines.push_back(*line);
    return lines;
}

int ChildProcess::wait() {
    const auto end = deadline();
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once reaped, the number may go to another process, so the destructor must not kill
            // it. A child ended by SIGTERM (15) gives 143.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << m_program << " did not end";
    return -1;
}

// Call it before wait() has succeeded, since m_pid is -1 afterwards.
void ChildProcess::signal(int number) { kill(m_pid, number); }

// A timeout gives false without a test failure, so the caller has to check the result. A file that
// does not exist yet reads as empty and is tried again.
bool waitForText(const std::string& path, const std::string& part) {
    const auto end = deadline();
    while (std::chrono::steady_clock::now() < end) {
        const std::vector<unsigned char> bytes = readFile(path);
        if (std::string(bytes.begin(), bytes.end()).find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace qxtest
