// A host of qx.core: shreds one file in both phases, as a host service would.
//
//     sample_host FILE [PASSES]
//
// The module's order: getUniqueInstance first (it fills the pattern lines), start (it looks for
// a test window), shredFile for each phase, stop, deleteUniqueInstance.
#include <kivo_main.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        (void)std::fprintf(stderr, "usage: sample_host FILE [PASSES]\n");
        return 2;
    }
    unsigned long passes = 3;
    char* end = nullptr;
    if (argc == 3) passes = std::strtoul(argv[2], &end, 10);
    if (passes < 1 || passes > 35 || (end != nullptr && (end == argv[2] || *end != '\0'))) {
        (void)std::fprintf(stderr, "sample_host: PASSES is 1 to 35\n");
        return 2;
    }
    kivo_main& module = kivo_main::getUniqueInstance();
    module.start();
    kivo_result result = module.shredFile(argv[1], static_cast<unsigned int>(passes), QXPASS_FIRST);
    std::printf("%s: first phase: %s\n", argv[1], kivo_toString::enumToString(result));
    if (result == KIVO_RESULT_OK) {
        result = module.shredFile(argv[1], static_cast<unsigned int>(passes), QXPASS_REMAINING);
        std::printf("%s: remaining passes: %s\n", argv[1], kivo_toString::enumToString(result));
    }
    module.stop();
    kivo_main::deleteUniqueInstance();
    return result == KIVO_RESULT_OK ? 0 : 1;
}
