// The module's pass plan and pattern lines as a reader of receipts needs them: which positions a
// pass count performs, in order, and the first bytes of each line. Read from the module's own
// tables (header-only, nothing of the module is linked), never restated here.
#ifndef QX_TOOLS_QXSHRED_PASS_PLAN_H
#define QX_TOOLS_QXSHRED_PASS_PLAN_H

#include <string>
#include <vector>

namespace qxshred {

// The positions a shredding of `passCount` passes performs, in the order it writes them; empty
// for a pass count outside 1 to 35.
std::vector<unsigned> planPositions(unsigned passCount);

// The pattern line written at `position` for `passCount` passes; false when the plan does not
// perform that position.
bool planPattern(unsigned passCount, unsigned position, unsigned& pattern);

// True when `head` (lower-case hex) is the first 8 bytes of pattern line `pattern` as the module
// makes it on Linux or on Windows (the random lines differ, being the C runtime's sequence).
bool isHeadOfLine(unsigned pattern, const std::string& head);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_PASS_PLAN_H
