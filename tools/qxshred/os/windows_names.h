// What Windows does to a name before a file is opened under it. Win32 drops the dots and spaces
// at the end of each part of a name and takes CON, NUL, COM1 and the like for devices in any
// folder, so the module, which opens the name it is given, would shred another file or write to
// a device. Names in the \\?\ form are not rewritten. Off Windows names are taken byte for byte
// (a Linux file may well be called "f.").
#ifndef QX_TOOLS_QXSHRED_WINDOWS_NAMES_H
#define QX_TOOLS_QXSHRED_WINDOWS_NAMES_H

#include <optional>
#include <string>
#include <vector>

namespace qxshred {

// Windows only (windows_names.cpp is built for Windows alone), within the OS seam. What
// os::windowsNameRefusal does here: it opens the name once, with no access asked, to refuse a
// device or a folder.

// The names of a --files-from (`separator` '\n') or --files0-from ('\0') list: UTF-8 with or
// without a byte order mark, or UTF-16 (little or big endian) with one; a CR before a line feed
// is dropped. Each name is converted exactly to the ANSI code page. False, with the reason in
// `error`, when the text is neither or a name does not convert.
bool decodeWindowsFileList(const std::string& text, char separator, std::vector<std::string>& names,
                           std::string& error);

// `path` made absolute: a \\?\ name as it is (Win32 does not rewrite it), any other through
// GetFullPathNameW, which is only right once windowsNameRefusal has passed it.
std::string windowsAbsolutePath(const std::string& path);

// `path` in the \\?\ form of its full path (a \\?\ name as it is), made absolute as Win32 does
// but with every part kept as written; nullopt when it cannot be made absolute.
std::optional<std::wstring> windowsVerbatimPath(const std::wstring& path);

// `path` when Win32 opens it as written, else its \\?\ form, which names exactly what `path`
// seems to: a part ending in a dot or a space, or a device name in the last part, kept.
std::string windowsExactName(const std::string& path);

// The path the open `handle` reaches in the end (normalised, with its drive letter), without the
// \\?\ in front; "" when the system does not say.
std::wstring windowsFinalPath(void* handle);

// Why the open `handle` is not the entry `name` of the folder whose final path is `folder` but
// what a link there leads to; "" when it is the entry. Wine shows a symbolic link to a file as
// the file itself, its attributes and file index included: only the handle's final path tells.
// A handle or folder whose final path is not known counts as the entry.
std::string windowsEntryRefusal(void* handle, const std::wstring& folder, const std::wstring& name);

// Why the file open as `handle` is not the file `path` names but what a link of that name leads
// to; "" when it is the file named, or when it cannot be told. Links in the folders before the
// last name are followed, as for any name given.
std::string windowsLeadsElsewhere(void* handle, const std::string& path);

// The system's own words for a Windows error code, with the code: "Access is denied (Windows
// error 5)".
std::string windowsErrorText(unsigned long code);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_WINDOWS_NAMES_H
