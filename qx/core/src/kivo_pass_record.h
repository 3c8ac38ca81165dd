// The record of one written pass, as the module sends it to the test window and the test window
// and the tests read it. Plain C++ without the module's other headers, so that a receiver can
// include it alone. Little-endian, natural alignment, 66,576 bytes.
#ifndef QX_CORE_KIVO_PASS_RECORD_H
#define QX_CORE_KIVO_PASS_RECORD_H

#include <cstddef>
#include <cstdint>

struct kivo_testRecord {
    char m_filePath[1024];         // the host's path, zero-terminated, at most 1,023 bytes of it
    uint8_t m_passCount;           // number of passes of the shredding
    uint8_t m_passIndex;           // pass position just written, also its pattern line
    uint8_t m_patternLine[65536];  // the whole pattern line that the pass wrote
    uint64_t m_fileSize;           // size of the file when it was opened
};
static_assert(offsetof(kivo_testRecord, m_filePath) == 0, "record layout");
static_assert(offsetof(kivo_testRecord, m_passCount) == 1024, "record layout");
static_assert(offsetof(kivo_testRecord, m_passIndex) == 1025, "record layout");
static_assert(offsetof(kivo_testRecord, m_patternLine) == 1026, "record layout");
static_assert(offsetof(kivo_testRecord, m_fileSize) == 66568, "record layout");
static_assert(sizeof(kivo_testRecord) == 66576, "record layout");

#endif  // QX_CORE_KIVO_PASS_RECORD_H
