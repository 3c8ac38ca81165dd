// What qxshred's process returns, whichever command it ran.
#ifndef QX_TOOLS_QXSHRED_EXIT_STATUS_H
#define QX_TOOLS_QXSHRED_EXIT_STATUS_H

namespace qxshred {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitWarned = 3 };

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_EXIT_STATUS_H
