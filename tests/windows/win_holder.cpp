// Holds a file open in a process of its own, without sharing write access, for the tests of the
// open's retries: win_holder PATH MILLISECONDS EVENT. The named event is set once the file is
// held; the file is let go when the time is up. Exit 0, or 1 when the file cannot be opened.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE file =
        CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (file == INVALID_HANDLE_VALUE || held == nullptr) return 1;
    SetEvent(held);
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    CloseHandle(held);
    return 0;
}
