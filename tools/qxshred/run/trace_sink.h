// Where the records of the tracing library go while qxshred runs: the trace sink. (In qxshred's
// code a "receipt" is the file of --report, a "module report" is a severe report of the module,
// and the "trace sink" is this.)
//
// qxshred installs one sink for its whole run, so that it can tell the user what the module
// reported about each file. A sink replaces the library's own writer for every record, so the sink
// passes the records on:
// - with $ZOR_LOG_FILE set, every record goes back to the library's writer (zor_write_record),
//   which opens, buffers and flushes the log as it does without a sink;
// - otherwise trace lines go to standard error through the console, so that they never run into
//   the progress line, and severe reports are not written there, since qxshred's own message
//   already says the same;
// - severe reports are also kept until the caller takes them, to be shown with the file's name.
#ifndef QX_TOOLS_QXSHRED_TRACE_SINK_H
#define QX_TOOLS_QXSHRED_TRACE_SINK_H

#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "module_report.h"
#include "zor.h"

namespace qxshred {

class TraceSink {
  public:
    explicit TraceSink(Console& console);
    // Uninstalls the sink if it is still installed.
    ~TraceSink();
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    void install();
    void uninstall();

    // The severe reports received since the last call, oldest first.
    std::vector<ModuleReport> takeModuleReports();

    // Once the log of $ZOR_LOG_FILE has lost a line (a full disk, a reader gone), what to tell
    // the user, the first time only; "" otherwise. Writes the lines waiting first.
    std::string logLoss();

  private:
    static void sink(const zor_record* record, void* context);
    void receive(const zor_record& record);

    Console& m_console;
    std::mutex m_mutex;
    bool m_installed = false;
    // Read once, as the library reads $ZOR_LOG_FILE once.
    const bool m_logNamed;
    bool m_lossTold = false;
    std::vector<ModuleReport> m_reports;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_TRACE_SINK_H
