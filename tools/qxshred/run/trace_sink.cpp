#include "trace_sink.h"

#include <cstdlib>
#include <cstring>

namespace qxshred {

namespace {

// The library hands no null string to a sink; a null is still taken as empty.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool logFileNamed() {
    const char* path = std::getenv("ZOR_LOG_FILE");
    return path != nullptr && *path != '\0';
}

// The tracing library's own line for the record, with its newline.
std::string formatLogLine(const zor_record& record) {
    // The line carries the time of the call, so it is made once, with room to spare.
    std::string line(256 + std::strlen(orEmpty(record.text)) * 2, '\0');
    size_t length = zor_format_record(&record, &line[0], line.size());
    if (length >= line.size()) {
        line.assign(length + 1, '\0');
        length = zor_format_record(&record, &line[0], line.size());
    }
    line.resize(length < line.size() ? length : line.size() - 1);
    return line;
}

}  // namespace

TraceSink::TraceSink(Console& console) : m_console(console), m_logNamed(logFileNamed()) {}

TraceSink::~TraceSink() { uninstall(); }

void TraceSink::install() {
    zor_set_sink(&TraceSink::sink, this);
    m_installed = true;
}

void TraceSink::uninstall() {
    if (!m_installed) return;
    // Returns only after a sink call in progress has finished, so `this` is no longer used.
    zor_set_sink(nullptr, nullptr);
    m_installed = false;
}

std::vector<ModuleReport> TraceSink::takeModuleReports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ModuleReport> taken;
    taken.swap(m_reports);
    return taken;
}

std::string TraceSink::logLoss() {
    if (!m_logNamed || m_lossTold) return "";
    zor_flush();
    int error = 0;
    const unsigned long lost = zor_lost_lines(&error);
    if (lost == 0) return "";
    m_lossTold = true;
    return "the log ZOR_LOG_FILE=" + printablePath(std::getenv("ZOR_LOG_FILE")) +
           " is losing its lines (" + std::strerror(error) +
           "): trace lines and the module's reports are not in it";
}

void TraceSink::sink(const zor_record* record, void* context) {
    // The library passes no exception on, and neither may a sink called from the module.
    try {
        static_cast<TraceSink*>(context)->receive(*record);
    } catch (...) {
    }
}

void TraceSink::receive(const zor_record& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (record.kind == ZOR_KIND_SDS)
        m_reports.push_back(ModuleReport{record.severity, record.code, orEmpty(record.text)});
    if (m_logNamed) {
        zor_write_record(&record);
        return;
    }
    if (record.kind != ZOR_KIND_SDS) m_console.rawError(formatLogLine(record));
}

}  // namespace qxshred
