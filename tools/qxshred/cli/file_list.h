// FILE operands read from a list, for hosts with more files than a command line holds:
// --files-from (one path per line) and --files0-from (paths ended by NUL bytes).
#ifndef QX_TOOLS_QXSHRED_FILE_LIST_H
#define QX_TOOLS_QXSHRED_FILE_LIST_H

#include <string>
#include <vector>

namespace qxshred {

// The paths in `text`, each ended by `separator` (the last one may lack it), byte for byte:
// nothing is trimmed or unquoted. Empty entries name no file and are left out.
std::vector<std::string> splitFileList(const std::string& text, char separator);

// The whole content of `source` ("-" for standard input), byte for byte. False, with the reason
// in `error`, when it cannot be read.
bool readWholeFile(const std::string& source, std::string& text, std::string& error);

// Reads the list in `source` ("-" for standard input) and appends its paths to `files`. False,
// with the reason in `error`, when it cannot be read.
bool readFileList(const std::string& source, char separator, std::vector<std::string>& files,
                  std::string& error);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_LIST_H
