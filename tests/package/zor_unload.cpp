// Loads libulm.zor.so at run time, uses it, unloads it, and checks that it is gone from the
// process: a host that loads its tracing library as a plug-in must be able to unload it.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: zor_unload LIBRARY NAME-IN-MAPS\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        (void)std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    using level_function = int (*)(int);
    auto enabled = reinterpret_cast<level_function>(dlsym(library, "trace_enabled"));
    if (enabled == nullptr || enabled(1) != 0) {
        (void)std::fprintf(stderr, "trace_enabled missing or wrong\n");
        return 1;
    }
    if (!mapped(argv[2])) {
        (void)std::fprintf(stderr, "%s not found in /proc/self/maps while loaded\n", argv[2]);
        return 1;
    }
    if (dlclose(library) != 0) {
        (void)std::fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    if (mapped(argv[2])) {
        (void)std::fprintf(stderr, "%s is still mapped after dlclose\n", argv[2]);
        return 1;
    }
    return 0;
}
