// Text meant for a person: result lines, messages, the progress line, the receipt check and the
// certificate all show names and receipt texts through printablePath, so that a name made by
// anyone can neither drive the terminal nor reorder what is shown around it.
#ifndef QX_TOOLS_QXSHRED_PRINTABLE_TEXT_H
#define QX_TOOLS_QXSHRED_PRINTABLE_TEXT_H

#include <string>

namespace qxshred {

// A path as it can be shown on one line and read back byte for byte: a backslash becomes \\, a
// tab, line feed and carriage return \t, \n and \r, and each byte of the rest that a terminal or
// a page could act on becomes \xHH: the other C0 controls and DEL, the C1 controls (U+0080 to
// U+009F as UTF-8, and the raw bytes 0x80 to 0x9F), every byte that is not part of valid UTF-8,
// and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
// Valid UTF-8 letters of any script stay as they are.
std::string printablePath(const std::string& path);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_PRINTABLE_TEXT_H
