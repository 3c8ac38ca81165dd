// The 35 pattern lines that the passes write, built when the module initialises.
#ifndef QX_CORE_KIVO_PATTERN_H
#define QX_CORE_KIVO_PATTERN_H

#include <cstdint>

#include "kivo_pass.h"

class kivo_pattern {
public:
    kivo_pattern() = delete;

    static constexpr uint32_t lineLength = 65536;  // bytes in one line

    // Line k starts at lines + k * lineLength. Zeros until the first fillLines.
    static uint8_t lines[kivo_pass::size * lineLength];

    // Seeds the C runtime's generator with 1; fillLines then draws 65,536 values per random
    // line, so every initialisation yields the same bytes.
    static void seedRandom();
    static void fillLines();

    static int nextRandom();
    static void fillRandom(uint8_t* line);
    static void fillValue(uint8_t* line, uint8_t value);
    static void fillCycle(uint8_t* line, uint8_t first, uint8_t second, uint8_t third);

    // Severe reports for a pattern index of 35 or more and a byte position of 65,536 or more.
    static void indexRangeCheck(uint8_t index);
    static void byteIndexRangeCheck(uint32_t index);
};

#endif  // QX_CORE_KIVO_PATTERN_H
