#include "qx_posix.h"  // qxposix_drop_cache: the stand-in's way past a cache it cannot bypass
#include "tester_window_system.h"

namespace kivo_tester::system {

void dropCachedPages(HANDLE file) {
    (void)qxposix_drop_cache(file);  // a hint: the read that follows says "cache" either way
}

HINSTANCE thisProgram() { return nullptr; }

}  // namespace kivo_tester::system
