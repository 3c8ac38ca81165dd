#include "zor_system.h"

namespace zor_system {

std::FILE* openLog(const char* path, const char**) {
    // Binary, so that a line ends with one newline on every platform.
    return std::fopen(path, "ab");
}

// At process exit the DLL is told after every other thread has been ended, perhaps inside a log
// call: its lines are lost rather than the exit hung.
bool exitWaitsForTheLock() { return false; }

void onFork(void (*)(), void (*)(), void (*)()) {}

void utcOf(std::time_t t, std::tm& utc) { gmtime_s(&utc, &t); }

}  // namespace zor_system
