#include "tester_window_system.h"

namespace kivo_tester::system {

void dropCachedPages(HANDLE) {}

HINSTANCE thisProgram() { return GetModuleHandleA(nullptr); }

}  // namespace kivo_tester::system
