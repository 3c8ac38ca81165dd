#include "file_identity.h"

#include <ctime>

#include "os.h"

namespace qxshred {

std::optional<FileIdentity> identifyOpenFile(std::intptr_t descriptor) {
    return os::identifyOpenFile(descriptor);
}

std::optional<FileIdentity> identifyFile(const std::string& path, std::string* error) {
    os::Unexamined why;
    std::optional<os::FileFacts> facts = os::examineFile(path, &why);
    if (!facts) {
        if (error != nullptr) *error = why.reason;
        return std::nullopt;
    }
    return facts->identity;
}

std::string absolutePath(const std::string& path) { return os::absolutePath(path); }

}  // namespace qxshred
