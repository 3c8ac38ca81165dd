#include "tester_window.h"
#include "tester_window_system.h"

namespace kivo_tester {

SenderThread SenderThread::current() {
    SenderThread thread;
    GetCurrentThreadStackLimits(&thread.stackLow, &thread.stackHigh);
    return thread;
}

bool sentBy(const SenderThread& thread, const COPYDATASTRUCT* data) {
    // Sent from another thread (the window's own would be a plain call), with the structure on
    // the sender's stack, where no other thread's or process's can be. (The module keeps the
    // record itself elsewhere, so only the structure tells.)
    if ((InSendMessageEx(nullptr) & ISMEX_SEND) == 0 || data == nullptr) return false;
    const auto low = reinterpret_cast<ULONG_PTR>(data);
    return low >= thread.stackLow && low < thread.stackHigh &&
           sizeof *data <= thread.stackHigh - low;
}

}  // namespace kivo_tester

namespace kivo_tester::system {

void dropCachedPages(HANDLE) {}

HINSTANCE thisProgram() { return GetModuleHandleA(nullptr); }

}  // namespace kivo_tester::system
