// What the seam answers the same way on every system, over the answers of each system's unit.
#include "os.h"
#include "own_writes.h"

namespace qxshred::os {

std::optional<FileIdentity> identifyFile(const std::string& path, std::string* error) {
    Unexamined why;
    std::optional<FileFacts> facts = examineFile(path, &why);
    if (!facts) {
        if (error != nullptr) *error = why.reason;
        return std::nullopt;
    }
    return facts->identity;
}

PathParts splitPath(const std::string& path) {
    const std::size_t separator = lastSeparator(path);
    if (separator == std::string::npos) return {".", path};
    // The root ("/", "C:\") keeps its separator: without it a drive names its current folder.
    const bool root = separator == 0 || path[separator - 1] == ':';
    return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

std::uint64_t ownBytesWritten() { return gOwnBytes.load(); }

}  // namespace qxshred::os
