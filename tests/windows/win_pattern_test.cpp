// The random pattern lines follow the Windows C runtime's sequence after srand(1), drawn from the
// module's own generator: the lines are the same on every Windows machine, and the host's rand()
// is left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "kivo_pattern.h"

namespace {

// The runtime's generator, written out: a linear congruential step, bits 16 to 30 drawn.
class RuntimeSequence {
  public:
    explicit RuntimeSequence(uint32_t seed) : m_state(seed) {}
    int next() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

  private:
    uint32_t m_state;
};

TEST(WinPattern, RuntimeGeneratorStartsWith41AfterSeed1) {
    kivo_pattern::seedRandom();
    EXPECT_EQ(kivo_pattern::nextRandom(), 41);
    EXPECT_EQ(kivo_pattern::nextRandom(), 18467);
    EXPECT_EQ(kivo_pattern::nextRandom(), 6334);
}

TEST(WinPattern, RandomLinesHoldTheLowBytesOfTheRuntimeSequenceInFillOrder) {
    kivo_pattern::seedRandom();
    kivo_pattern::fillLines();
    // The random lines are filled first to last, each drawing 65,536 values on from the last.
    RuntimeSequence expected(1);
    const int randomLines[] = {0, 1, 2, 3, 31, 32, 33, 34};
    for (int k : randomLines) {
        const uint8_t* line =
            kivo_pattern::lines + static_cast<uint32_t>(k) * kivo_pattern::lineLength;
        for (uint32_t p = 0; p < kivo_pattern::lineLength; ++p)
            ASSERT_EQ(line[p], static_cast<uint8_t>(expected.next() & 0xFF))
                << "line " << k << ", byte " << p;
    }
    EXPECT_EQ(kivo_pattern::lines[0], 41);
}

}  // namespace
