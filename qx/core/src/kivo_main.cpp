// The exported facade: the singleton's lifecycle and the order of the module's start-up steps.
// Each member the host calls writes out the tracing library's buffered lines before it returns,
// so that the whole trace is on disk whenever the host has control.
#include "kivo_main.h"

#include "kivo_implement.h"
#include "kivo_pattern.h"
#include "kivo_trace.h"

#define KIVO_MA "kivo_main"

kivo_main* kivo_main::m_singletonInstance = nullptr;

namespace {
const char kSystemDriveRoot[] = "C:\\";
}  // namespace

kivo_main::kivo_main() {}

// Any object's end returns the module to the no-instance state, the singleton's or not.
kivo_main::~kivo_main() { m_singletonInstance = nullptr; }

kivo_main& kivo_main::operator=(const kivo_main&) { return *this; }

kivo_main& kivo_main::getUniqueInstance() {
    KIVO_TRACE_START(KIVO_MA, "getUniqueInstance");
    if (!isInstanciated()) {
        // Published before the initialisation, whose result the host has no way to receive.
        m_singletonInstance = new kivo_main();
        initializeModule();
    }
    zor_flush();
    return *m_singletonInstance;
}

kivo_result kivo_main::deleteUniqueInstance() {
    KIVO_TRACE_START(KIVO_MA, "deleteUniqueInstance");
    kivo_result result = KIVO_RESULT_ERROR;
    if (isInstanciated()) {
        result = terminateModule();
        delete m_singletonInstance;  // its destructor clears m_singletonInstance
    }
    KIVO_TRACE_END(KIVO_MA, "deleteUniqueInstance");
    zor_flush();
    return result;
}

bool kivo_main::isInstanciated() {
    KIVO_TRACE_START(KIVO_MA, "isInstanciated");
    const bool instanciated = m_singletonInstance != nullptr;
    zor_flush();
    return instanciated;
}

kivo_result kivo_main::initializeModule() {
    KIVO_TRACE_START(KIVO_MA, "initializeModule");
    kivo_pattern::seedRandom();
    kivo_pattern::fillLines();
    kivo_result result = kivo_implement::checkDisk(kSystemDriveRoot);
    KIVO_TRACE_END(KIVO_MA, "initializeModule");
    return result;
}

kivo_result kivo_main::terminateModule() {
    KIVO_TRACE_START(KIVO_MA, "terminateModule");
    KIVO_TRACE_END(KIVO_MA, "terminateModule");
    return KIVO_RESULT_OK;
}

kivo_result kivo_main::start() {
    KIVO_TRACE_START(KIVO_MA, "start");
    kivo_result result = kivo_implement::checkAutoTestActivation();
    KIVO_TRACE_END(KIVO_MA, "start");
    zor_flush();
    return result;
}

kivo_result kivo_main::stop() {
    KIVO_TRACE_START(KIVO_MA, "stop");
    KIVO_TRACE_END(KIVO_MA, "stop");
    zor_flush();
    return KIVO_RESULT_OK;
}

kivo_result kivo_main::shredFile(const char* aFilePath, unsigned int aPassCount,
                                 QXPassIndex aPassIndex) {
    KIVO_TRACE_START(KIVO_MA, "shredFile");
    // Only the low 8 bits count: 257 shreds like 1, 256 like 0.
    kivo_result result =
        kivo_implement::shredFile(aFilePath, static_cast<uint8_t>(aPassCount & 0xFFu), aPassIndex);
    KIVO_TRACE_END(KIVO_MA, "shredFile");
    zor_flush();
    return result;
}

#if defined(_WIN32)
#include <windows.h>

// Loading the library does no module work; the module starts no thread and wants no
// notification of the host's threads.
extern "C" BOOL WINAPI DllMain(HINSTANCE aInstance, DWORD aReason, LPVOID) {
    if (aReason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(aInstance);
    return TRUE;
}
#endif
