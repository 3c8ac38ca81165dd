// What the test window asks of the system it runs on, the one thing each does its own way:
// tester_window_posix.cpp answers over the stand-in, tester_window_win32.cpp over Windows.
#ifndef QX_TOOLS_COMMON_TESTER_WINDOW_SYSTEM_H
#define QX_TOOLS_COMMON_TESTER_WINDOW_SYSTEM_H

#include <windows.h>

namespace kivo_tester::system {

// Drops what the cache holds of the file, so that its reads come from the disk where the kernel
// lets them. Windows offers a reader no such thing: there the read goes through the cache.
void dropCachedPages(HANDLE file);

// The module that registers the window's class: the program itself, or none where there are no
// modules (the stand-in).
HINSTANCE thisProgram();

}  // namespace kivo_tester::system

#endif  // QX_TOOLS_COMMON_TESTER_WINDOW_SYSTEM_H
