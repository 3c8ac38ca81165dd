// Fixtures shared by the test programs.
#ifndef QX_TESTS_TEST_SUPPORT_H
#define QX_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zor.h"

namespace qxtest {

// A record of the tracing library, copied out of the sink.
struct Record {
    zor_kind kind;
    std::string component;
    std::string function;
    std::string file;
    int line;
    int severity;
    int code;
    std::string text;
};

// Routes every record to itself while it lives, at the trace level given (0: reports only),
// and restores the writer and level 0 afterwards.
class ZorCapture {
  public:
    explicit ZorCapture(int level = 3);
    ~ZorCapture();
    ZorCapture(const ZorCapture&) = delete;
    ZorCapture& operator=(const ZorCapture&) = delete;

    const std::vector<Record>& records() const { return m_records; }
    std::vector<Record> traces() const;   // kind TRC only
    std::vector<Record> reports() const;  // kind SDS only
    // Texts of all trace lines, in order.
    std::vector<std::string> traceTexts() const;
    void clear() { m_records.clear(); }

  private:
    static void sink(const zor_record* record, void* context);
    std::vector<Record> m_records;
};

// Environment changes: a variable set to a value, or removed for nullopt.
using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Applies the changes to this process's environment while it lives (children started meanwhile
// inherit them), and puts the old values back.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const EnvList& changes);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    EnvList m_saved;
};

// The text a failed wrapper of the module leaves:
// "On Drive (<drive>) Windows function (<label>) failed: error code (<code>)."
std::string errorText(int32_t drive, const std::string& label, long long code);

// A unique temporary directory that only its owner can reach (mkdtemp, mode 0700), removed with
// everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // m_path joined with name.
    std::string file(const std::string& name) const;

  private:
    std::string m_path;
};

// Writes `size` bytes of `fill` to a new file; returns its path.
std::string makeFile(const std::string& path, size_t size, unsigned char fill = 0x5A);
// Whole content of a file; empty when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path);
// The same as text, byte for byte.
std::string readText(const std::string& path);
// Replaces the file's content with `text`, byte for byte.
void writeText(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// Open descriptors of this process (-1 where the platform cannot tell).
int openDescriptorCount();

#if !defined(_WIN32)
// Status flags (the octal "flags:" of /proc/self/fdinfo) of this process's descriptors on the file
// `path` names, to see how a descriptor that another part of the process holds was opened.
std::vector<int> descriptorFlags(const std::string& path);

// While it lives, the calling thread acts as the unprivileged user nobody (65534) when the tests
// run as root, whom file permissions do not bind: checks of a refused access then check it. The
// folder given (where the files of the check lie) is that user's meanwhile, so that it can reach
// them. Nothing changes for a test run by another user.
// "" when a test run as root can start `program` as nobody; else why not (a checkout inside a
// folder closed to others, as mktemp makes one, keeps nobody from the build). Asked once per
// program, by running it with --version.
std::string whyNobodyCannotRun(const std::string& program);

class Unprivileged {
  public:
    explicit Unprivileged(const std::string& folder);
    ~Unprivileged();
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

  private:
    std::string m_folder;
    bool m_dropped = false;
    unsigned m_owner = 0;  // the folder's owner and group before
    unsigned m_group = 0;
    std::vector<unsigned> m_groups;  // root's supplementary groups, given back afterwards
};
#endif

}  // namespace qxtest

#endif  // QX_TESTS_TEST_SUPPORT_H
