// The pass plan as data alone, with nothing to link: the module writes by it, and the tools that
// read receipts back check against the very same table.
#ifndef QX_CORE_KIVO_PASS_PLAN_H
#define QX_CORE_KIVO_PASS_PLAN_H

#include <cstdint>

namespace kivo_passPlan {

// Holds the plan as one flat array, row after row, so position p of N passes is entry (N - 1) * 35
// + p; 3 passes at position 4 read entry 74, which is 4. Each performed entry equals its own
// column, and row N has exactly N of them: row 12 holds 0 to 3, 16 and 28 to 34. An edit must keep
// both rules, or the passes performed no longer match the count asked for. A row need not contain
// the one before it: row 3 lacks the 0 of row 2. The marker 0x63 is 99, above the highest pattern
// index 34, so the two cannot be confused.
constexpr uint8_t nu = 0x63;  // a position that the pass count does not perform

// Row N-1 is the plan for N passes; an entry is nu or the pattern index to write.
// clang-format off
inline constexpr uint8_t rows[35 * 35] = {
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

}  // namespace kivo_passPlan

#endif  // QX_CORE_KIVO_PASS_PLAN_H
