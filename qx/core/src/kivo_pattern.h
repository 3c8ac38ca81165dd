// The 35 pattern lines that the passes write, built when the module initialises.
#ifndef QX_CORE_KIVO_PATTERN_H
#define QX_CORE_KIVO_PATTERN_H

#include <cstdint>

#include "kivo_pass.h"

// How a pattern line is made: random bytes, or three bytes repeated over the whole line (a
// value repeated when the three are equal).
struct kivo_lineKind {
    bool random;
    uint8_t cycle[3];
};

// The kind of each line, by its index: four random lines, fixed bytes and three-byte cycles
// (lines 9 to 24 rise from 0x00 by 0x11), four random lines.
inline constexpr kivo_lineKind kivo_lineKinds[kivo_pass::size] = {
    {true, {0x00, 0x00, 0x00}},   // 0
    {true, {0x00, 0x00, 0x00}},   // 1
    {true, {0x00, 0x00, 0x00}},   // 2
    {true, {0x00, 0x00, 0x00}},   // 3
    {false, {0x55, 0x55, 0x55}},  // 4
    {false, {0xAA, 0xAA, 0xAA}},  // 5
    {false, {0x92, 0x49, 0x24}},  // 6
    {false, {0x49, 0x24, 0x92}},  // 7
    {false, {0x24, 0x92, 0x49}},  // 8
    {false, {0x00, 0x00, 0x00}},  // 9
    {false, {0x11, 0x11, 0x11}},  // 10
    {false, {0x22, 0x22, 0x22}},  // 11
    {false, {0x33, 0x33, 0x33}},  // 12
    {false, {0x44, 0x44, 0x44}},  // 13
    {false, {0x55, 0x55, 0x55}},  // 14
    {false, {0x66, 0x66, 0x66}},  // 15
    {false, {0x77, 0x77, 0x77}},  // 16
    {false, {0x88, 0x88, 0x88}},  // 17
    {false, {0x99, 0x99, 0x99}},  // 18
    {false, {0xAA, 0xAA, 0xAA}},  // 19
    {false, {0xBB, 0xBB, 0xBB}},  // 20
    {false, {0xCC, 0xCC, 0xCC}},  // 21
    {false, {0xDD, 0xDD, 0xDD}},  // 22
    {false, {0xEE, 0xEE, 0xEE}},  // 23
    {false, {0xFF, 0xFF, 0xFF}},  // 24
    {false, {0x92, 0x49, 0x24}},  // 25
    {false, {0x49, 0x24, 0x92}},  // 26
    {false, {0x24, 0x92, 0x49}},  // 27
    {false, {0x6D, 0xB6, 0xDB}},  // 28
    {false, {0xB6, 0xDB, 0x6D}},  // 29
    {false, {0xDB, 0x6D, 0xB6}},  // 30
    {true, {0x00, 0x00, 0x00}},   // 31
    {true, {0x00, 0x00, 0x00}},   // 32
    {true, {0x00, 0x00, 0x00}},   // 33
    {true, {0x00, 0x00, 0x00}},   // 34
};

// The module's own generator, so that the host's rand() sequence is never disturbed. It yields
// the C runtime's rand() sequence after srand(seed) exactly, so the random lines keep the bytes
// that stored receipts and the test tools expect. Both runtimes' generators are here, so that a
// receipt made on one platform can be checked on the other; the module uses its platform's.

// msvcrt's linear congruential step: 0 to 32,767.
class kivo_msvcrtRandom {
  public:
    explicit kivo_msvcrtRandom(uint32_t seed = 1) { reseed(seed); }
    void reseed(uint32_t seed) { m_state = seed; }
    int next() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }

  private:
    uint32_t m_state = 1;
};

// glibc's additive feedback generator (its default TYPE_3 state of 31 words): 0 to 2,147,483,647.
class kivo_glibcRandom {
  public:
    explicit kivo_glibcRandom(uint32_t seed = 1) { reseed(seed); }
    // As srandom(): the words come from the minimal standard generator (16807 modulo 2^31 - 1,
    // by Schrage's method so that nothing overflows), then the first 310 draws are thrown away.
    void reseed(uint32_t seed) {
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
    }
    int next() {
        const uint32_t value = m_state[m_front] += m_state[m_rear];
        if (++m_front >= kDegree) {
            m_front = 0;
            ++m_rear;
        } else if (++m_rear >= kDegree) {
            m_rear = 0;
        }
        return static_cast<int>(value >> 1);
    }

  private:
    static constexpr int kDegree = 31;     // words of state
    static constexpr int kSeparation = 3;  // r[i] = r[i - 31] + r[i - 3]
    uint32_t m_state[kDegree] = {};
    int m_front = kSeparation;
    int m_rear = 0;
};

#if defined(_WIN32)
using kivo_random = kivo_msvcrtRandom;
#else
using kivo_random = kivo_glibcRandom;
#endif

class kivo_pattern {
  public:
    kivo_pattern() = delete;

    static constexpr uint32_t lineLength = 65536;  // bytes in one line

    // Line k starts at lines + k * lineLength. Zeros until the first fillLines.
    static uint8_t lines[kivo_pass::size * lineLength];

    // Seeds the module's generator with 1; fillLines then draws 65,536 values per random line,
    // so every initialisation yields the same bytes. The C runtime's generator is not touched.
    static void seedRandom();
    static void fillLines();

    static int nextRandom();
    static void fillRandom(uint8_t* line);
    static void fillValue(uint8_t* line, uint8_t value);
    static void fillCycle(uint8_t* line, uint8_t first, uint8_t second, uint8_t third);

    // Severe reports for a pattern index of 35 or more and a byte position of 65,536 or more.
    static void indexRangeCheck(uint8_t index);
    static void byteIndexRangeCheck(uint32_t index);

  private:
    static kivo_random s_random;
};

#endif  // QX_CORE_KIVO_PATTERN_H
