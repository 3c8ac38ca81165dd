// The pass plan and its range checks.
#include "kivo_pass.h"

#include "kivo_main.h"
#include "kivo_trace.h"

namespace {
// Positions a pass count does not perform.
constexpr uint8_t nu = kivo_pass::notUsed;
}  // namespace

// clang-format off
const uint8_t kivo_pass::plan[kivo_pass::size * kivo_pass::size] = {
     0, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu,  // 1
     0, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 34,  // 2
    nu, nu, nu, nu,  4,  5, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 34,  // 3
     0,  1, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 33, 34,  // 4
     0,  1,  2, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 33, 34,  // 5
     0,  1,  2, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 32, 33, 34,  // 6
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 32, 33, 34,  // 7
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 31, 32, 33, 34,  // 8
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 30, 31, 32, 33, 34,  // 9
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 29, 30, 31, 32, 33, 34,  // 10
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 11
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 16, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 12
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 15, 16, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 13
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 15, 16, 17, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 14
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 14, 15, 16, 17, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 15
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, nu, 14, 15, 16, 17, 18, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 16
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, nu, 13, 14, 15, 16, 17, 18, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 17
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, 12, 13, 14, 15, 16, 17, 18, nu, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 18
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, nu, 12, 13, 14, 15, 16, 17, 18, 19, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 19
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, 11, 12, 13, 14, 15, 16, 17, 18, 19, nu, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 20
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, nu, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 21
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, nu, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 22
     0,  1,  2,  3, nu, nu, nu, nu, nu, nu, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 23
     0,  1,  2,  3, nu, nu, nu, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, nu, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 24
     0,  1,  2,  3, nu, nu, nu, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 25
     0,  1,  2,  3,  4, nu, nu, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, nu, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 26
     0,  1,  2,  3,  4, nu, nu, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 27
     0,  1,  2,  3,  4,  5, nu, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, nu, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 28
     0,  1,  2,  3,  4,  5, nu, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 29
     0,  1,  2,  3,  4,  5,  6, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, nu, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 30
     0,  1,  2,  3,  4,  5,  6, nu, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 31
     0,  1,  2,  3,  4,  5,  6,  7, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, nu, nu, 28, 29, 30, 31, 32, 33, 34,  // 32
     0,  1,  2,  3,  4,  5,  6,  7, nu,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, nu, 28, 29, 30, 31, 32, 33, 34,  // 33
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, nu, 28, 29, 30, 31, 32, 33, 34,  // 34
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,  // 35
};
// clang-format on

bool kivo_pass::passExptected(uint8_t aPassCount, uint8_t aPassIndex, uint8_t& aPatternIndex) {
    KIVO_TRACE_START("kivo_pass", "passExptected");
    KIVO_TRACE("kivo_pass", "passExptected", "Entry: aPassCount (%d), aPassIndex (%d).", aPassCount,
               aPassIndex);
    countRangeCheck(aPassCount);
    indexRangeCheck(aPassIndex);

    // After a reported violation the plan is not read: nothing is performed.
    const bool inRange = static_cast<uint8_t>(aPassCount - minCount) <= maxCount - minCount &&
                         aPassIndex <= lastIndex;
    aPatternIndex = inRange ? plan[(aPassCount - minCount) * size + aPassIndex] : notUsed;
    const bool performed = aPatternIndex != notUsed;

    KIVO_TRACE("kivo_pass", "passExptected", "Result: (%s), aPatternIndex (%d).",
               kivo_toString::enumToString(performed), aPatternIndex);
    KIVO_TRACE_END("kivo_pass", "passExptected");
    return performed;
}

void kivo_pass::countRangeCheck(uint8_t aPassCount) {
    if (static_cast<uint8_t>(aPassCount - minCount) > maxCount - minCount)
        KIVO_SEVERE("kivo_pass", "countRangeCheck", kivo_trace::kSeverityRange,
                    kivo_trace::kCodeOther,
                    "ERROR range violation in pass count: (%d) <= (%d) <= (%d)", minCount,
                    aPassCount, maxCount);
}

void kivo_pass::indexRangeCheck(uint8_t aPassIndex) {
    if (aPassIndex > lastIndex)
        KIVO_SEVERE("kivo_pass", "indexRangeCheck", kivo_trace::kSeverityRange,
                    kivo_trace::kCodeOther,
                    "ERROR range violation in pass index: (%d) <= (%d) <= (%d)", firstIndex,
                    aPassIndex, lastIndex);
}
