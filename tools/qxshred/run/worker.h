// A worker process of --jobs: `qxshred --worker IN OUT`, started by the main process, which
// hands it files one at a time over IN and hears everything of them over OUT.
#ifndef QX_TOOLS_QXSHRED_WORKER_H
#define QX_TOOLS_QXSHRED_WORKER_H

#include <string>

namespace qxshred {

constexpr const char* kWorkerOption = "--worker";  // qxshred --worker IN OUT, by os::startWorker

// The worker's run, IN and OUT as its command line names them; its exit status.
int workerMain(const std::string& inWord, const std::string& outWord);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_WORKER_H
