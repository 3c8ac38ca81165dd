// The journal reader over any bytes, through the file it reads: a journal of the process's own,
// in a private folder, rewritten for each input.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "journal.h"

namespace {

std::string g_folder;

// libFuzzer ends with exit() once its runs are done: nothing is left behind.
void removeFolder() {
    (void)unlink((g_folder + "/j").c_str());
    (void)unlink((g_folder + "/j.new").c_str());
    (void)rmdir(g_folder.c_str());
}

std::string journalPath() {
    if (g_folder.empty()) {
        char folder[] = "/tmp/qx-fuzz-journal-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        g_folder = folder;
        std::atexit(removeFolder);
    }
    return g_folder + "/j";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = journalPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0 || chmod(path.c_str(), 0600) != 0) std::abort();
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    (void)qxshred::loadJournal(path, entries, error);
    return 0;
}
