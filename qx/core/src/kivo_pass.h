// The pass plan: which of the 35 pass positions a shredding of N passes performs, and with
// which pattern line.
#ifndef QX_CORE_KIVO_PASS_H
#define QX_CORE_KIVO_PASS_H

#include <cstdint>

#include "kivo_pass_plan.h"

class kivo_pass {
  public:
    kivo_pass() = delete;

    static constexpr uint8_t size = 35;       // positions, plan rows and columns, pattern lines
    static constexpr uint8_t firstIndex = 0;  // first pass position
    static constexpr uint8_t lastIndex = 34;  // last pass position, inclusive
    static constexpr uint8_t minCount = 1;    // smallest valid pass count
    static constexpr uint8_t maxCount = 35;   // largest valid pass count
    static constexpr uint8_t notUsed = kivo_passPlan::nu;  // plan entry of a position not performed

    // Row N-1 is the plan for N passes; an entry is notUsed or the pattern index to write.
    static constexpr const uint8_t (&plan)[size * size] = kivo_passPlan::rows;

    // True when the plan performs aPassIndex for aPassCount passes; aPatternIndex is always
    // written, with notUsed when the position is not performed or a value was out of range.
    static bool passExptected(uint8_t aPassCount, uint8_t aPassIndex, uint8_t& aPatternIndex);
    // Severe reports for a pass count outside 1..35 and a pass position above 34.
    static void countRangeCheck(uint8_t aPassCount);
    static void indexRangeCheck(uint8_t aPassIndex);
};

#endif  // QX_CORE_KIVO_PASS_H
