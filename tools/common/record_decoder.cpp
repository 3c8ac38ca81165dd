// Decoding of the pass record.
#include "record_decoder.h"

#include <algorithm>
#include <cstring>

namespace kivo_tester {

// The size must match the struct exactly. On refusal the function returns before touching *record,
// which keeps its old contents.
bool decodeRecord(const void* data, std::size_t size, PassRecord* record) {
    if (!data || size != sizeof(kivo_testRecord)) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The search stops at the end of the path field. Without a zero byte the whole field becomes
    // the path and pathTerminated is false.
    const void* zero = std::memchr(bytes, 0, kPathFieldSize);
    std::size_t pathLength =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes)
             : kPathFieldSize;
    record->path.assign(reinterpret_cast<const char*>(bytes), pathLength);
    record->pathTerminated = zero != nullptr;
    record->passCount = bytes[offsetof(kivo_testRecord, m_passCount)];
    record->passIndex = bytes[offsetof(kivo_testRecord, m_passIndex)];
    const std::uint8_t* line = bytes + offsetof(kivo_testRecord, m_patternLine);
    record->patternLine.assign(line, line + kPatternLineSize);
    // The size is stored lowest byte first and put together by shifts, so the host's byte order
    // does not matter: bytes 0, 1, 0... give 256.
    const std::uint8_t* size64 = bytes + offsetof(kivo_testRecord, m_fileSize);
    record->fileSize = 0;
    for (int i = 0; i < 8; ++i)
        record->fileSize |= static_cast<std::uint64_t>(size64[i]) << (8 * i);
    return true;
}

std::string patternHead(const std::vector<std::uint8_t>& line) {
    return lowerHex(std::string(
        line.begin(),
        line.begin() + std::min<std::ptrdiff_t>(8, static_cast<std::ptrdiff_t>(line.size()))));
}

std::string lowerHex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char byte : bytes) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

}  // namespace kivo_tester
