// Sends records as the module lays them out to the window of a title, from a process of its own:
// record_sender TITLE PATH PASSCOUNT POSITION... (one record a position). Prints each reply on a
// line; exit 0, or 2 when no window of the title is found.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kivo_pass_record.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    HWND window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) return 2;
    auto record = std::make_unique<kivo_testRecord>();
    std::memset(record.get(), 0, sizeof *record);
    std::strncpy(record->m_filePath, argv[2], sizeof record->m_filePath - 1);
    record->m_passCount = static_cast<unsigned char>(std::atoi(argv[3]));
    for (int i = 4; i < argc; ++i) {
        record->m_passIndex = static_cast<unsigned char>(std::atoi(argv[i]));
        COPYDATASTRUCT data{0, sizeof *record, record.get()};
        const LRESULT reply = SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        std::printf("%ld\n", static_cast<long>(reply));
    }
    return 0;
}
