// Pattern lines: four random lines, fixed bytes and three-byte cycles, four random lines.
#include "kivo_pattern.h"

#include "kivo_trace.h"

// Builds the pattern lines in one static buffer of 35 * 65,536 = 2,293,760 bytes. fillLines walks
// the table of line kinds and hands each line to a random or a repeating fill. The random fills
// share one generator whose state runs on from line to line, so seedRandom must come before each
// fillLines if the bytes are to repeat.
uint8_t kivo_pattern::lines[kivo_pass::size * kivo_pattern::lineLength];
kivo_random kivo_pattern::s_random;

void kivo_pattern::seedRandom() { s_random.reseed(1); }

int kivo_pattern::nextRandom() { return s_random.next(); }

void kivo_pattern::fillLines() {
    KIVO_TRACE_START("kivo_pattern", "fillLines");
    for (uint8_t k = 0; k < kivo_pass::size; ++k) {
        indexRangeCheck(k);
        uint8_t* line = lines + static_cast<size_t>(k) * lineLength;
        const kivo_lineKind& kind = kivo_lineKinds[k];
        const uint8_t* c = kind.cycle;
        // Tested first because the random kinds carry a cycle of three zeros, which the next
        // branch would turn into a line of zeros.
        if (kind.random)
            fillRandom(line);
        else if (c[0] == c[1] && c[1] == c[2])
            fillValue(line, c[0]);
        else
            fillCycle(line, c[0], c[1], c[2]);
    }
}

void kivo_pattern::fillRandom(uint8_t* line) {
    for (uint32_t p = 0; p < lineLength; ++p) {
        byteIndexRangeCheck(p);
        // Keeps the low 8 bits of each draw, so one draw makes one byte; a draw of 0x1234 stores
        // 0x34.
        line[p] = static_cast<uint8_t>(nextRandom() & 0xFF);
    }
}

void kivo_pattern::fillValue(uint8_t* line, uint8_t value) { fillCycle(line, value, value, value); }

void kivo_pattern::fillCycle(uint8_t* line, uint8_t first, uint8_t second, uint8_t third) {
    const uint8_t cycle[3] = {first, second, third};
    for (uint32_t p = 0; p < lineLength; ++p) {
        byteIndexRangeCheck(p);
        line[p] = cycle[p % 3];
    }
}

// Only reports and returns no verdict, so callers must keep the index in range themselves, as the
// loop in fillLines does. The report is emitted under indexRangeCheck, but its prefix names
// lineIndexRangeCheck.
void kivo_pattern::indexRangeCheck(uint8_t index) {
    if (index >= kivo_pass::size)
        KIVO_SEVERE_AS("kivo_pattern::indexRangeCheck", "kivo_pattern", "lineIndexRangeCheck",
                       kivo_trace::kSeverityRange, kivo_trace::kCodeOther,
                       "ERROR range violation in pattern index: 0 < (%d) <= %d", index,
                       kivo_pass::size);
}

void kivo_pattern::byteIndexRangeCheck(uint32_t index) {
    if (index >= lineLength)
        KIVO_SEVERE("kivo_pattern", "byteIndexRangeCheck", kivo_trace::kSeverityRange,
                    kivo_trace::kCodeOther, "ERROR range violation in byte index: 0 < (%d) <= %d",
                    static_cast<int>(index), static_cast<int>(lineLength));
}
