// Pattern lines: four random lines, fixed bytes and three-byte cycles, four random lines.
#include "kivo_pattern.h"

#include "kivo_trace.h"

uint8_t kivo_pattern::lines[kivo_pass::size * kivo_pattern::lineLength];
kivo_random kivo_pattern::s_random;

void kivo_random::reseed(uint32_t seed) {
#if defined(_WIN32)
    m_state = seed;
#else
    // As srandom(): the words come from the minimal standard generator (16807 modulo 2^31 - 1,
    // by Schrage's method so that nothing overflows), then the first 310 draws are thrown away.
    int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
    m_state[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < kDegree; ++i) {
        const int64_t hi = word / 127773;
        const int64_t lo = word % 127773;
        word = static_cast<int32_t>(16807 * lo - 2836 * hi);
        if (word < 0) word += 2147483647;
        m_state[i] = static_cast<uint32_t>(word);
    }
    m_front = kSeparation;
    m_rear = 0;
    for (int i = 0; i < kDegree * 10; ++i) next();
#endif
}

void kivo_pattern::seedRandom() { s_random.reseed(1); }

int kivo_pattern::nextRandom() { return s_random.next(); }

void kivo_pattern::fillLines() {
    KIVO_TRACE_START("kivo_pattern", "fillLines");
    for (uint8_t k = 0; k < kivo_pass::size; ++k) {
        indexRangeCheck(k);
        uint8_t* line = lines + static_cast<size_t>(k) * lineLength;
        const kivo_lineKind& kind = kivo_lineKinds[k];
        const uint8_t* c = kind.cycle;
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
