// What qxshred says about a report of the module: the user's words first, the module's own text
// after them.
#ifndef QX_TOOLS_QXSHRED_ERROR_TEXT_H
#define QX_TOOLS_QXSHRED_ERROR_TEXT_H

#include <string>

namespace qxshred {

// "no such file (Windows error 2, report 11501: On Drive (1) Windows function (CreateFile)
// failed: error code (2).)" for a failed system call; "<text> (report <code>)" for any other
// report.
std::string describeModuleReport(int code, const std::string& text);

// The user's words alone ("no space left on the device"), without the code and the report;
// the report's own text for a report that names no system call.
std::string reportWords(int code, const std::string& text);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_ERROR_TEXT_H
