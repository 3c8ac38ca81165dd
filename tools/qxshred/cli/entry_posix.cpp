// qxshred's entry point on Linux.
#include "options.h"
#include "os.h"
#include "qxshred_main.h"
#include "tool_process.h"

int main(int argc, char** argv) {
    // Before anything can open a file, which would otherwise become standard output or error.
    if (!qxtool::openNullOnClosedStandardDescriptors()) return qxshred::kExitFailed;
    qxtool::ignoreBrokenPipe();
    qxshred::os::letOversizedWritesFail();
    return qxshredMain(argc, argv);
}
