// A host that defines functions of its own under Windows names, as a Windows compatibility
// library does: a GetFileSize that answers 0 and a WriteFile that writes nothing and claims it
// wrote everything. The module must not call them: it shreds its argument with three passes,
// both phases, through its own stand-in.
#include <kivo_main.h>

#include <cstdint>

extern "C" uint32_t GetFileSize(void*, uint32_t* high) {
    if (high != nullptr) *high = 0;
    return 0;
}

extern "C" int WriteFile(void*, const void*, uint32_t count, uint32_t* written, void*) {
    if (written != nullptr) *written = count;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    kivo_main& module = kivo_main::getUniqueInstance();
    module.start();
    kivo_result first = module.shredFile(argv[1], 3, QXPASS_FIRST);
    kivo_result rest = module.shredFile(argv[1], 3, QXPASS_REMAINING);
    module.stop();
    kivo_main::deleteUniqueInstance();
    return first == KIVO_RESULT_OK && rest == KIVO_RESULT_OK ? 0 : 1;
}
