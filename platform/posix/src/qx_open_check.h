// The stand-in's last look at what CreateFileA opened, apart so that it can be tried on
// descriptors that no name leads to any more.
#ifndef QX_POSIX_QX_OPEN_CHECK_H
#define QX_POSIX_QX_OPEN_CHECK_H

#include <windows.h>

namespace qxposix {

// ERROR_SUCCESS when `fd` is a regular file, which it then makes blocking; ERROR_ACCESS_DENIED
// for anything else (a FIFO, a folder, a device swapped in for the name after the first look).
DWORD checkOpenedFile(int fd);

}  // namespace qxposix

#endif  // QX_POSIX_QX_OPEN_CHECK_H
