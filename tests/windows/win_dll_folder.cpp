// qx.core.dll loaded at run time from a folder other than the host's, as docs/hosting.md tells
// hosts to do it, and what FreeLibrary does then. Run from a folder that holds no ulm.zor.dll:
//
//     qx_windows_dll_folder FOLDER      (FOLDER: absolute, holding qx.core.dll and ulm.zor.dll)
//
// One process, in this order, since each step leaves the loader as the next one needs it. Ends 0
// when every step saw what docs/hosting.md says, 1 naming the first that did not.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

using IsInstanciated = bool (*)();
using GetUniqueInstance = void* (*)();  // returns a reference, passed as an address

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool loaded() { return GetModuleHandleW(L"qx.core.dll") != nullptr; }

template <typename Function>
Function lookUp(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

int failed(const char* step) {
    std::printf("FAILED: %s\n", step);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::wstring folder = wide(argv[1]);
    const std::wstring path = folder + L"\\qx.core.dll";
    if (GetModuleHandleW(L"ulm.zor.dll") != nullptr) return failed("ulm.zor.dll is linked");

    // ulm.zor.dll is looked for beside the host, not beside qx.core.dll.
    SetLastError(0);
    if (LoadLibraryW(path.c_str()) != nullptr || GetLastError() != ERROR_MOD_NOT_FOUND)
        return failed("a plain LoadLibrary from another folder did not fail with 126");

    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) return failed("LOAD_WITH_ALTERED_SEARCH_PATH");
    auto isInstanciated = lookUp<IsInstanciated>(library, "_ZN9kivo_main14isInstanciatedEv");
    auto getUniqueInstance =
        lookUp<GetUniqueInstance>(library, "_ZN9kivo_main17getUniqueInstanceEv");
    if (isInstanciated == nullptr || getUniqueInstance == nullptr) return failed("exports");

    // The module's work on a thread that has ended holds the DLL no more: FreeLibrary unloads it,
    // the singleton left behind with it.
    std::thread worker([&] { getUniqueInstance(); });
    worker.join();
    if (!FreeLibrary(library) || loaded())
        return failed("FreeLibrary after the calling thread ended did not unload the DLL");

    if (!SetDllDirectoryW(folder.c_str())) return failed("SetDllDirectoryW");
    library = LoadLibraryW(path.c_str());
    if (library == nullptr) return failed("LoadLibrary after SetDllDirectoryW");
    SetDllDirectoryW(nullptr);
    isInstanciated = lookUp<IsInstanciated>(library, "_ZN9kivo_main14isInstanciatedEv");
    getUniqueInstance = lookUp<GetUniqueInstance>(library, "_ZN9kivo_main17getUniqueInstanceEv");
    if (isInstanciated()) return failed("a fresh load found an instance");

    // The module's work on this thread, which goes on: the DLL and its singleton stay.
    getUniqueInstance();
    if (!FreeLibrary(library) || !loaded())
        return failed("FreeLibrary from a thread that called the module unloaded the DLL");
    if (!isInstanciated()) return failed("the singleton did not live on");
    std::printf("as docs/hosting.md says\n");
    return 0;
}
