// A severe report of the module, as the tracing library hands it to qxshred's sink and as the
// receipt keeps it.
#ifndef QX_TOOLS_QXSHRED_MODULE_REPORT_H
#define QX_TOOLS_QXSHRED_MODULE_REPORT_H

#include <string>

namespace qxshred {

struct ModuleReport {
    int severity = 0;  // 5 for a value out of its range, 1 otherwise
    int code = 0;      // 11501, 11502 or 11504
    std::string text;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_MODULE_REPORT_H
