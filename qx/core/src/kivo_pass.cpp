// The pass plan and its range checks.
#include "kivo_pass.h"

#include "kivo_main.h"
#include "kivo_trace.h"

// Decides whether one pass position belongs to a shredding of a given pass count and which pattern
// line it writes. passExptected first lets the two range checks report bad values, then tests the
// same ranges itself, because the checks return nothing. Only then does it look up the plan, and
// the entry found gives both the pattern index and the answer.
bool kivo_pass::passExptected(uint8_t aPassCount, uint8_t aPassIndex, uint8_t& aPatternIndex) {
    KIVO_TRACE_START("kivo_pass", "passExptected");
    KIVO_TRACE("kivo_pass", "passExptected", "Entry: aPassCount (%d), aPassIndex (%d).", aPassCount,
               aPassIndex);
    countRangeCheck(aPassCount);
    indexRangeCheck(aPassIndex);

    // After a reported violation the plan is not read: nothing is performed.
    const bool inRange = static_cast<uint8_t>(aPassCount - minCount) <= maxCount - minCount &&
                         aPassIndex <= lastIndex;
    // The operands are promoted to int, so the index cannot wrap at 255. For 12 passes, position
    // 16 reads entry 11 * 35 + 16 = 401, which is 16, while position 15 reads entry 400, which is
    // notUsed. The highest index is 34 * 35 + 34 = 1,224, the last entry.
    aPatternIndex = inRange ? plan[(aPassCount - minCount) * size + aPassIndex] : notUsed;
    const bool performed = aPatternIndex != notUsed;

    KIVO_TRACE("kivo_pass", "passExptected", "Result: (%s), aPatternIndex (%d).",
               kivo_toString::enumToString(performed), aPatternIndex);
    KIVO_TRACE_END("kivo_pass", "passExptected");
    return performed;
}

void kivo_pass::countRangeCheck(uint8_t aPassCount) {
    // One comparison covers both ends, because the cast wraps a count of 0 to 255. A count of 36
    // gives 35, also above the limit of 34, while 1 to 35 give 0 to 34 and pass.
    if (static_cast<uint8_t>(aPassCount - minCount) > maxCount - minCount)
        KIVO_SEVERE("kivo_pass", "countRangeCheck", kivo_trace::kSeverityRange,
                    kivo_trace::kCodeOther,
                    "ERROR range violation in pass count: (%d) <= (%d) <= (%d)", minCount,
                    aPassCount, maxCount);
}

void kivo_pass::indexRangeCheck(uint8_t aPassIndex) {
    // The position is unsigned, so it has no lower bound to test.
    if (aPassIndex > lastIndex)
        KIVO_SEVERE("kivo_pass", "indexRangeCheck", kivo_trace::kSeverityRange,
                    kivo_trace::kCodeOther,
                    "ERROR range violation in pass index: (%d) <= (%d) <= (%d)", firstIndex,
                    aPassIndex, lastIndex);
}
