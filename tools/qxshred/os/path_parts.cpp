#include "os.h"

namespace qxshred::os {

PathParts splitPath(const std::string& path) {
    const std::size_t separator = lastSeparator(path);
    if (separator == std::string::npos) return {".", path};
    // The root ("/", "C:\") keeps its separator: without it a drive names its current folder.
    const bool root = separator == 0 || path[separator - 1] == ':';
    return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

}  // namespace qxshred::os
