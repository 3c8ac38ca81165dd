// The test window's decoder over any bytes, as a WM_COPYDATA brings them.
#include <cstddef>
#include <cstdint>

#include "record_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kivo_tester::PassRecord record;
    if (kivo_tester::decodeRecord(data, size, &record))
        (void)kivo_tester::patternHead(record.patternLine);
    return 0;
}
