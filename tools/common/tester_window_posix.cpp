#include <unistd.h>

#include "qx_posix.h"  // qxposix_drop_cache, qxposix_message_sender: the stand-in's extensions
#include "tester_window.h"
#include "tester_window_system.h"

namespace kivo_tester {

SenderThread SenderThread::current() {
    SenderThread thread;
    thread.processId = static_cast<DWORD>(getpid());
    thread.threadId = static_cast<DWORD>(gettid());
    return thread;
}

// The stand-in gives the sender from the connection's peer credentials and the record's header.
bool sentBy(const SenderThread& thread, const COPYDATASTRUCT*) {
    DWORD process = 0, sender = 0;
    return qxposix_message_sender(&process, &sender) && process == thread.processId &&
           sender == thread.threadId;
}

}  // namespace kivo_tester

namespace kivo_tester::system {

void dropCachedPages(HANDLE file) {
    (void)qxposix_drop_cache(file);  // a hint: the read that follows says "cache" either way
}

HINSTANCE thisProgram() { return nullptr; }

}  // namespace kivo_tester::system
