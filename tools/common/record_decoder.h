// The record qx.core sends to the test window for every pass it writes, decoded into plain
// values. Free of <windows.h>, so that a program may read the records it is given without the
// system's window functions.
#ifndef QX_TOOLS_COMMON_RECORD_DECODER_H
#define QX_TOOLS_COMMON_RECORD_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo_tester {

constexpr const char* kWindowTitle = "kivo_tester";
constexpr size_t kPathFieldSize = 1024;
constexpr size_t kPatternLineSize = 65536;

// The record the module sends for one pass, in the module's layout: little-endian, natural
// alignment, 66,576 bytes.
struct TestRecord {
    char m_filePath[kPathFieldSize];               // the shredded path and its terminating zero
    std::uint8_t m_passCount;                      // passes of the shredding, 1..35
    std::uint8_t m_passIndex;                      // the pass position just written, 0..34
    std::uint8_t m_patternLine[kPatternLineSize];  // the line the pass wrote over the file
    std::uint64_t m_fileSize;                      // the file's size when it was opened
};
static_assert(offsetof(TestRecord, m_filePath) == 0, "record layout");
static_assert(offsetof(TestRecord, m_passCount) == 1024, "record layout");
static_assert(offsetof(TestRecord, m_passIndex) == 1025, "record layout");
static_assert(offsetof(TestRecord, m_patternLine) == 1026, "record layout");
static_assert(offsetof(TestRecord, m_fileSize) == 66568, "record layout");
static_assert(sizeof(TestRecord) == 66576, "record layout");

// One record, decoded.
struct PassRecord {
    std::string path;            // the bytes of m_filePath before the first zero byte
    bool pathTerminated = true;  // false: no zero byte in the field, `path` holds all of it
    unsigned passCount = 0;
    unsigned passIndex = 0;
    std::uint64_t fileSize = 0;
    std::vector<std::uint8_t> patternLine;  // kPatternLineSize bytes
};

// Decodes a WM_COPYDATA payload. False, leaving *record unspecified, unless it is exactly one
// TestRecord.
bool decodeRecord(const void* data, std::size_t size, PassRecord* record);

// The first 8 bytes of a pattern line in lower-case hex.
std::string patternHead(const std::vector<std::uint8_t>& line);

}  // namespace kivo_tester

#endif  // QX_TOOLS_COMMON_RECORD_DECODER_H
