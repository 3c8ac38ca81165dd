// The bytes qxshred writes itself (os_posix.cpp and os_win32.cpp count them; ownBytesWritten
// tells them), so that the process's write counter, less these, is what the module wrote.
#ifndef QX_TOOLS_QXSHRED_OWN_WRITES_H
#define QX_TOOLS_QXSHRED_OWN_WRITES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qxshred::os {

inline std::atomic<std::uint64_t> gOwnBytes{0};

// `write()`, a system call writing at most `size` bytes, with its bytes counted: all of them
// before the call, so that a sample taken meanwhile never shows them as the module's, and those
// it did not write taken back after it.
template <typename Write>
long countOwnWrite(std::size_t size, Write write) {
    gOwnBytes += size;
    const long done = write();
    gOwnBytes -= size - (done > 0 ? static_cast<std::size_t>(done) : 0);
    return done;
}

}  // namespace qxshred::os

#endif  // QX_TOOLS_QXSHRED_OWN_WRITES_H
