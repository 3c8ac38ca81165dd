// Functions of the host's own under Windows names, as a Windows compatibility library has them: a
// GetFileSize that answers 0 and a WriteFile that writes nothing and claims it wrote everything.
// Linked beside main.cpp, they must not take the module's calls.
#include <cstdint>

extern "C" uint32_t GetFileSize(void*, uint32_t* high) {
    if (high != nullptr) *high = 0;
    return 0;
}

extern "C" int WriteFile(void*, const void*, uint32_t count, uint32_t* written, void*) {
    if (written != nullptr) *written = count;
    return 1;
}
