// Programs run as child processes (POSIX systems): started with default signal handling and no
// blocked signals, whatever runs the tests, with the environment of the test process plus the
// changes asked for.
#ifndef QX_TESTS_SUPPORT_CHILD_PROCESS_H
#define QX_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace qxtest {

// What a child run to its end left.
struct ChildResult {
    int status = -1;  // exit status, 128 + N for a signal N, -1 when it could not be run
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` (looked up in PATH when it has no slash) with `args` until it ends, its standard
// output and error collected; `env` is applied on top of the test process's environment.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const EnvList& env = {});

// A child that runs beside the test: its standard output read line by line through a pipe, its
// standard error written to a file.
class ChildProcess {
  public:
    // Long enough for a child under the sanitizers on a busy machine.
    static constexpr int kPatienceMs = 30000;

    // `errorFile` "": the child starts with standard error closed. `folder`: the child's working
    // folder; "" keeps ours.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& errorFile, const std::string& folder = "",
                 const EnvList& env = {});
    // Kills a child that has not ended yet.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output; nothing at its end or after kPatienceMs.
    std::optional<std::string> readLine();
    // Lines until the end of the output, which comes when the child exits.
    std::vector<std::string> remainingLines();
    // The exit status once the child has ended by itself (128 + N for a signal N).
    int wait();
    void signal(int number);

  private:
    std::string m_program;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Waits until `part` shows up in the file at `path`; false after ChildProcess::kPatienceMs.
bool waitForText(const std::string& path, const std::string& part);

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_CHILD_PROCESS_H
