// Where the records of the tracing library go while qxshred runs.
//
// qxshred installs one sink for its whole run, so that it can tell the user what the module
// reported about each file. A sink replaces the library's own writer for every record, so the sink
// writes the log itself, in the writer's line format and to the writer's place ($ZOR_LOG_FILE,
// else standard error):
// - trace lines are written there as they come (the module makes them only when tracing is on);
// - severe reports are kept until the caller takes them, to be shown with the file's name; they
//   are written to the log as well when it is a file, so that a log file stays complete, but not
//   when the log is standard error, where qxshred's own message already says the same.
#ifndef QX_TOOLS_QXSHRED_REPORT_ROUTER_H
#define QX_TOOLS_QXSHRED_REPORT_ROUTER_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "zor.h"

namespace qxshred {

struct Report {
    int severity;
    int code;
    std::string text;
};

// The tracing library's own line for the record, with its newline.
std::string formatLogLine(const zor_record& record);

class ReportRouter {
  public:
    explicit ReportRouter(Console& console);
    // Uninstalls the sink if it is still installed and closes the log file.
    ~ReportRouter();
    ReportRouter(const ReportRouter&) = delete;
    ReportRouter& operator=(const ReportRouter&) = delete;

    void install();
    void uninstall();

    // The severe reports received since the last call, oldest first.
    std::vector<Report> takeReports();

  private:
    static void sink(const zor_record* record, void* context);
    void receive(const zor_record& record);
    // Opens $ZOR_LOG_FILE at the first record, as the library does; null means standard error.
    std::FILE* logFileLocked();

    Console& m_console;
    std::mutex m_mutex;
    bool m_installed = false;
    bool m_logChosen = false;
    std::FILE* m_logFile = nullptr;
    std::vector<Report> m_reports;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_REPORT_ROUTER_H
