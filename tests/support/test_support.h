// Fixtures shared by the test programs.
#ifndef QX_TESTS_TEST_SUPPORT_H
#define QX_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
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

// A unique temporary directory, removed with everything in it.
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
bool fileExists(const std::string& path);

// Open descriptors of this process (-1 where the platform cannot tell).
int openDescriptorCount();

}  // namespace qxtest

#endif  // QX_TESTS_TEST_SUPPORT_H
