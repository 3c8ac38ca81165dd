// The record qx.core sends to the test window for every pass it writes, decoded into plain
// values. Free of <windows.h>, so that a program may read the records it is given without the
// system's window functions.
#ifndef QX_TOOLS_COMMON_RECORD_DECODER_H
#define QX_TOOLS_COMMON_RECORD_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_pass_record.h"

namespace kivo_tester {

constexpr const char* kWindowTitle = "kivo_tester";
// The record's fields, as the module lays them out.
constexpr std::size_t kPathFieldSize = sizeof(kivo_testRecord::m_filePath);
constexpr std::size_t kPatternLineSize = sizeof(kivo_testRecord::m_patternLine);

// One record, decoded.
struct PassRecord {
    std::string path;            // the bytes of m_filePath before the first zero byte
    bool pathTerminated = true;  // false: no zero byte in the field, `path` holds all of it

    // The path fills the field up to its zero byte: the module cuts a longer path to this, so
    // the path may be only the start of the one shredded.
    bool pathMayBeCut() const { return pathTerminated && path.size() == kPathFieldSize - 1; }

    unsigned passCount = 0;
    unsigned passIndex = 0;
    std::uint64_t fileSize = 0;
    std::vector<std::uint8_t> patternLine;  // kPatternLineSize bytes
};

// Decodes a WM_COPYDATA payload. False, leaving *record unspecified, unless it is exactly one
// kivo_testRecord.
bool decodeRecord(const void* data, std::size_t size, PassRecord* record);

// The first 8 bytes of a pattern line in lower-case hex.
std::string patternHead(const std::vector<std::uint8_t>& line);

// Every byte of `bytes` in lower-case hex, as receipts write a path that is not UTF-8.
std::string lowerHex(const std::string& bytes);

}  // namespace kivo_tester

#endif  // QX_TOOLS_COMMON_RECORD_DECODER_H
