// The entries of a file list's text (--files-from, --files0-from), byte for byte.
#ifndef QX_TOOLS_QXSHRED_LIST_TEXT_H
#define QX_TOOLS_QXSHRED_LIST_TEXT_H

#include <string>
#include <vector>

namespace qxshred {

// The paths in `text`, each ended by `separator` (the last one may lack it), byte for byte:
// nothing is trimmed or unquoted. Empty entries name no file and are left out.
std::vector<std::string> splitFileList(const std::string& text, char separator);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_LIST_TEXT_H
