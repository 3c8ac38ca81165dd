/*
 * Answers from the module's own tables which positions a pass count performs and whether a line's
 * head is right. The heads are made by filling the lines again with each of two random generators,
 * and are then compared as hex text.
 */
#include "pass_plan.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "kivo_pass.h"
#include "kivo_pattern.h"

namespace qxshred {

namespace {

constexpr std::size_t kHeadBytes = 8;
using Heads = std::array<std::string, kivo_pass::size>;

std::string hex(const std::uint8_t* bytes) {
    std::string text;
    for (std::size_t i = 0; i < kHeadBytes; ++i) {
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// The heads of every line as the module fills them with `Random` seeded with 1: each random line
// takes a whole line's draws, in the order of the lines.
template <typename Random>
Heads headsWith() {
    Random random(1);
    Heads heads;
    for (unsigned k = 0; k < kivo_pass::size; ++k) {
        const kivo_lineKind& kind = kivo_lineKinds[k];
        std::uint8_t head[kHeadBytes];
        if (kind.random) {
            // The draws of a whole line are taken though 8 bytes are kept: the next random line
            // starts from the state they leave behind.
            for (std::uint32_t p = 0; p < kivo_pattern::lineLength; ++p) {
                const auto byte = static_cast<std::uint8_t>(random.next() & 0xFF);
                if (p < kHeadBytes) head[p] = byte;
            }
        } else {
            // The three cycle bytes repeat, at indexes 0 1 2 0 1 2 0 1.
            for (std::size_t p = 0; p < kHeadBytes; ++p) head[p] = kind.cycle[p % 3];
        }
        heads[k] = hex(head);
    }
    return heads;
}

}  // namespace

std::vector<unsigned> planPositions(unsigned passCount) {
    std::vector<unsigned> positions;
    if (passCount < kivo_pass::minCount || passCount > kivo_pass::maxCount) return positions;
    // Rows start at pass count 1: for count 3, position 4 is entry 2 * size + 4.
    for (unsigned position = 0; position < kivo_pass::size; ++position)
        if (kivo_pass::plan[(passCount - 1) * kivo_pass::size + position] != kivo_pass::notUsed)
            positions.push_back(position);
    return positions;
}

// On false `pattern` keeps the value the caller had in it.
bool planPattern(unsigned passCount, unsigned position, unsigned& pattern) {
    if (passCount < kivo_pass::minCount || passCount > kivo_pass::maxCount ||
        position > kivo_pass::lastIndex)
        return false;
    const std::uint8_t entry = kivo_pass::plan[(passCount - 1) * kivo_pass::size + position];
    if (entry == kivo_pass::notUsed) return false;
    pattern = entry;
    return true;
}

bool isHeadOfLine(unsigned pattern, const std::string& head) {
    // Both tables are made once, at the first call. The range test below has to stand before the
    // indexing.
    static const Heads glibc = headsWith<kivo_glibcRandom>();
    static const Heads msvcrt = headsWith<kivo_msvcrtRandom>();
    return pattern < kivo_pass::size && (head == glibc[pattern] || head == msvcrt[pattern]);
}

}  // namespace qxshred
