// What the tracing library asks of the system it runs on: zor_posix.cpp and zor_win32.cpp answer,
// one compiled per system.
#ifndef ULM_ZOR_SYSTEM_H
#define ULM_ZOR_SYSTEM_H

#include <cstdio>
#include <ctime>

namespace zor_system {

// Appends, creating the file if needed. Opening does not block: a FIFO without a reader fails
// at once instead of holding the process; writes then block as on any file. `refusal` gets the
// reason when the file is refused rather than failed to open (errno tells otherwise).
std::FILE* openLog(const char* path, const char** refusal);

// Whether the flush at exit waits for the lock of the buffer: it does where the process's other
// threads may still be running then.
bool exitWaitsForTheLock();

// Has the three run around a fork, where the system forks.
void onFork(void (*before)(), void (*inParent)(), void (*inChild)());

// `t` in UTC, into `utc`.
void utcOf(std::time_t t, std::tm& utc);

}  // namespace zor_system

#endif  // ULM_ZOR_SYSTEM_H
