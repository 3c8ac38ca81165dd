// Programs run as child processes, with the environment of the test process plus the changes
// asked for. On POSIX systems they start with default signal handling and no blocked signals,
// whatever runs the tests.
#ifndef QX_TESTS_SUPPORT_CHILD_PROCESS_H
#define QX_TESTS_SUPPORT_CHILD_PROCESS_H

#if !defined(_WIN32)
#include <sys/types.h>
#endif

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

// Where a standard stream of a child goes.
struct Stream {
    enum class To {
        Collected,  // read by the test: into ChildResult, or a ChildProcess's lines
        Closed,     // the child starts with the descriptor closed
        File,       // `path`, written from its start
        Output,     // standard error only: where standard output goes
    };
    To to = To::Collected;
    std::string path;

    static Stream closed() { return Stream{To::Closed, ""}; }
    static Stream file(const std::string& path) { return Stream{To::File, path}; }
    static Stream output() { return Stream{To::Output, ""}; }
};

struct ChildOptions {
    EnvList env;         // applied on top of the test process's environment
    std::string folder;  // the child's working folder; "" keeps ours
    Stream out;
    Stream err;
    std::string input;      // runChild: what the child reads on standard input, then its end; ""
                            // shares the test's standard input on POSIX systems
    std::string inputFile;  // POSIX: the file the child reads as standard input, opened for it;
                            // wins over `input`
};

// Runs `program` (looked up in PATH when it has no slash) with `args` until it ends. Each
// argument reaches the program as it is, with no shell in between. A program that cannot be
// started gives status -1 and the reason in `err`.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

#if defined(_WIN32)
// As runChild, with the arguments as UTF-16, which reach the program as they are whatever the
// code pages of the two processes.
ChildResult runChildWide(const std::wstring& program, const std::vector<std::wstring>& args,
                         const ChildOptions& options = {});
#else

// A child that runs beside the test: its standard output read line by line through a pipe, its
// standard error written to a file.
class ChildProcess {
  public:
    // Long enough for a child under the sanitizers on a busy machine.
    static constexpr int kPatienceMs = 30000;

    // Standard output is always read through the pipe; `options.err` may not be Collected.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildOptions& options);
    // `errorFile` "": the child starts with standard error closed. `folder`: the child's working
    // folder; "" keeps ours.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& errorFile, const std::string& folder = "");
    // Kills a child that has not ended yet.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output; nothing at its end or after kPatienceMs.
    std::optional<std::string> readLine();
    // Stops reading, as a reader that goes away: the child's later writes fail.
    void closeOutput();
    // Lines until the end of the output, which comes when the child exits.
    std::vector<std::string> remainingLines();
    // The exit status once the child has ended by itself (128 + N for a signal N).
    int wait();
    void signal(int number);
    pid_t pid() const { return m_pid; }

  private:
    std::string m_program;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Waits until `part` shows up in the file at `path`; false after ChildProcess::kPatienceMs.
bool waitForText(const std::string& path, const std::string& part);
#endif

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_CHILD_PROCESS_H
