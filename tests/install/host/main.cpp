// A host outside the tree: shreds its argument with three passes, both phases.
#include <kivo_main.h>
#include <zor.h>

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
