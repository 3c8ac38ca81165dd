// ulm.zor: the host's tracing library.
//
// Trace lines are made only when trace_enabled() says so; severe reports are always written.
// A message value returned by zor_trc_msg or zor_sds_fatal belongs to the library: the log call
// that receives it writes it and frees it. Each record is one line of eight tab-separated fields
//   time  kind  component  function  file:line  severity  code  text
// appended to $ZOR_LOG_FILE, or to standard error when that is unset, cannot be opened or is
// another user's file. Each field is escaped so that it holds no line end, tab or control.
//
// Trace lines are buffered: they are written when 64 KiB wait, when a new line comes and the
// oldest waiting one is 100 ms old, and together with every severe report, which is written at
// once with everything before it. zor_set_sink, zor_set_trace_level, zor_flush, a fork and the
// process's exit (or the library's unload) write them too. A process killed by a signal loses at
// most the trace lines of its last 100 ms, never a severe report. $ZOR_LOG_FLUSH=line writes
// every line at once. Lines of several threads never mix, buffered or not.
#ifndef ULM_ZOR_H
#define ULM_ZOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZOR_BUILD)
#define ZOR_API __declspec(dllexport)
#else
#define ZOR_API __declspec(dllimport)
#endif
#else
#define ZOR_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define ZOR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZOR_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when `level` is at most the configured level ($ZOR_TRACE_LEVEL, read at the first call,
// 0 when unset; a value that is not decimal digits from 0 to INT_MAX is 0 and is reported once on
// standard error).
ZOR_API int trace_enabled(int level);
ZOR_API void zor_set_trace_level(int level);

// Formats a trace message (printf conventions of the platform's C library).
ZOR_API intptr_t zor_trc_msg(const char* format, ...) ZOR_PRINTF(1, 2);
// Writes and frees a trace message. Returns 0.
ZOR_API int zor_trc_log(const char* file, int line, const char* function, const char* component,
                        intptr_t message);

// Formats a severe report.
ZOR_API intptr_t zor_sds_fatal(int severity, int code, const char* format, ...) ZOR_PRINTF(3, 4);
// Writes and frees a severe report. Returns 0.
ZOR_API int zor_sds_log(const char* file, int line, const char* function, const char* component,
                        intptr_t message);

typedef enum zor_kind { ZOR_KIND_TRC = 0, ZOR_KIND_SDS = 1 } zor_kind;

// One record as a sink sees it; the strings are unescaped and valid only during the call.
typedef struct zor_record {
    zor_kind kind;
    const char* component;
    const char* function;
    const char* file;
    int line;
    int severity;  // 0 for trace lines
    int code;      // 0 for trace lines
    const char* text;
} zor_record;

typedef void (*zor_sink)(const zor_record* record, void* context);

// Routes every record to `sink` instead of the writer; a null sink restores the writer.
ZOR_API void zor_set_sink(zor_sink sink, void* context);

// The writer's line for `record`, with the time of the call and its newline, as snprintf does:
// at most size - 1 characters and a terminating zero are stored; returns the line's full length.
// Lets a sink that writes records itself keep the library's format.
ZOR_API size_t zor_format_record(const zor_record* record, char* buffer, size_t size);

// Writes `record` as the writer writes its own: to its place, buffered and flushed by the same
// rules, also while a sink is installed. Lets a sink keep the library's log and its speed.
// Returns 0.
ZOR_API int zor_write_record(const zor_record* record);

// Writes every buffered line now.
ZOR_API void zor_flush(void);

// The lines the writer could not write (a full disk, a pipe whose reader went away) since the
// process began, and in `first_error`, when not null, the errno of the first such write (0 while
// none was lost). Lets a host tell its user once that the log is being lost.
ZOR_API unsigned long zor_lost_lines(int* first_error);

#ifdef __cplusplus
}
#endif

#endif  // ULM_ZOR_H
