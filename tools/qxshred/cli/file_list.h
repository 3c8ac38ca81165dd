// FILE operands read from a list, for hosts with more files than a command line holds:
// --files-from (one path per line) and --files0-from (paths ended by NUL bytes).
#ifndef QX_TOOLS_QXSHRED_FILE_LIST_H
#define QX_TOOLS_QXSHRED_FILE_LIST_H

#include <string>
#include <vector>

#include "list_text.h"

namespace qxshred {

// Why `text` cannot be a list of names ended by `separator`, or "" when it may be one. The module
// takes 8-bit names that end at a NUL, so a name holding one would name another file; and a
// UTF-16 list read as bytes names files of one letter each. `decodesUtf16` says whether a list
// with UTF-16's byte order mark is decoded (and checked) as such afterwards; elsewhere a name
// may begin with those two bytes, and only a list that also looks like UTF-16 is refused.
std::string listRefusal(const std::string& text, char separator, bool decodesUtf16);

// The whole content of `source` ("-" for standard input), byte for byte. False, with the reason
// in `error`, when it cannot be read.
bool readWholeFile(const std::string& source, std::string& text, std::string& error);

// Reads the list in `source` ("-" for standard input) and appends its paths to `files`. False,
// with the reason in `error`, when it cannot be read.
bool readFileList(const std::string& source, char separator, std::vector<std::string>& files,
                  std::string& error);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FILE_LIST_H
