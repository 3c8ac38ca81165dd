// The end of a run, whoever shredded its files: the other names of files named twice, the
// folders of -r, the summary, and the exit status.
#ifndef QX_TOOLS_QXSHRED_FINISH_RUN_H
#define QX_TOOLS_QXSHRED_FINISH_RUN_H

#include <vector>

#include "run.h"

namespace qxshred {

// `outcomes` tells what became of each of the run's targets; the run's exit status.
int finishRun(PreparedRun& run, const std::vector<FileOutcome>& outcomes);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FINISH_RUN_H
