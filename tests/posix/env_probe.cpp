// Opens the file named by its argument four times and prints each open's last error (0: opened).
// Before the fourth it puts a plan into its own QX_FAULTS that would fail every open, which must
// not take effect: the variable is read once, at first use.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (attempt == 4) setenv("QX_FAULTS", "CreateFile:1-100:5", 1);
        SetLastError(ERROR_SUCCESS);
        HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::printf(attempt < 4 ? "%u " : "%u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
        if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) return 1;
    }
    return 0;
}
