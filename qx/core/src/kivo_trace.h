// The module's side of the tracing library: every trace line and severe report of qx.core is
// made through these macros, so the level-3 guard, the "[KIVO]class::method: " prefix, the
// quoting of bodies and the component tag live here alone.
//
// CLS and METHOD are string literals; BODY is a literal printf format whose values follow.
#ifndef QX_CORE_KIVO_TRACE_H
#define QX_CORE_KIVO_TRACE_H

#include <stdint.h>

#include "zor.h"

namespace kivo_trace {

constexpr int kLevel = 3;
constexpr const char* kComponent = "QX";

inline bool enabled() { return trace_enabled(kLevel) != 0; }

}  // namespace kivo_trace

// Conversion of a signed 64-bit value: the Windows C runtime's own spelling there, the portable
// one elsewhere. Pass the value as long long.
#if defined(_WIN32)
#define KIVO_FMT_I64D "%I64d"
#else
#define KIVO_FMT_I64D "%lld"
#endif

#define KIVO_PREFIX "[KIVO]%s::%s: "

// A trace line with a format of its own, emitted under QUALIFIED.
#define KIVO_TRACE_RAW(QUALIFIED, ...)                                         \
    do {                                                                       \
        if (kivo_trace::enabled())                                             \
            zor_trc_log(__FILE__, __LINE__, QUALIFIED, kivo_trace::kComponent, \
                        zor_trc_msg(__VA_ARGS__));                             \
    } while (0)

// "start" and "end" lines; the _AS forms name in the prefix a method other than the one
// under whose qualified name the line is emitted.
#define KIVO_TRACE_START_AS(QUALIFIED, CLS, METHOD) \
    KIVO_TRACE_RAW(QUALIFIED, KIVO_PREFIX "%s", CLS, METHOD, "start")
#define KIVO_TRACE_END_AS(QUALIFIED, CLS, METHOD) \
    KIVO_TRACE_RAW(QUALIFIED, KIVO_PREFIX "%s", CLS, METHOD, "end")
#define KIVO_TRACE_START(CLS, METHOD) KIVO_TRACE_START_AS(CLS "::" METHOD, CLS, METHOD)
#define KIVO_TRACE_END(CLS, METHOD) KIVO_TRACE_END_AS(CLS "::" METHOD, CLS, METHOD)

// A body line: the prefix, then BODY between double quotes.
#define KIVO_TRACE(CLS, METHOD, BODY, ...) \
    KIVO_TRACE_RAW(CLS "::" METHOD, KIVO_PREFIX "\"" BODY "\"", CLS, METHOD, ##__VA_ARGS__)

// A severe report with a format of its own; made whatever the trace level.
#define KIVO_SEVERE_RAW(QUALIFIED, SEVERITY, CODE, ...)                \
    zor_sds_log(__FILE__, __LINE__, QUALIFIED, kivo_trace::kComponent, \
                zor_sds_fatal(SEVERITY, CODE, __VA_ARGS__))

// A severe report with the prefix and a quoted body, emitted under QUALIFIED.
#define KIVO_SEVERE_AS(QUALIFIED, CLS, METHOD, SEVERITY, CODE, BODY, ...)               \
    KIVO_SEVERE_RAW(QUALIFIED, SEVERITY, CODE, KIVO_PREFIX "\"" BODY "\"", CLS, METHOD, \
                    ##__VA_ARGS__)
#define KIVO_SEVERE(CLS, METHOD, SEVERITY, CODE, BODY, ...) \
    KIVO_SEVERE_AS(CLS "::" METHOD, CLS, METHOD, SEVERITY, CODE, BODY, ##__VA_ARGS__)

// Severities and codes of severe reports.
namespace kivo_trace {
constexpr int kSeverityRange = 5;  // a value outside its range
constexpr int kSeverityError = 1;  // every other report
constexpr int kCodeIoError = 11501;
constexpr int kCodeIoErrorDriveD = 11502;
constexpr int kCodeOther = 11504;
}  // namespace kivo_trace

#endif  // QX_CORE_KIVO_TRACE_H
