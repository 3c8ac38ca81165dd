#include "test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace qxtest {

ZorCapture::ZorCapture(int level) {
    zor_set_trace_level(level);
    zor_set_sink(&ZorCapture::sink, this);
}

ZorCapture::~ZorCapture() {
    zor_set_sink(nullptr, nullptr);
    zor_set_trace_level(0);
}

void ZorCapture::sink(const zor_record* r, void* context) {
    auto* self = static_cast<ZorCapture*>(context);
    self->m_records.push_back(Record{r->kind, r->component ? r->component : "",
                                     r->function ? r->function : "", r->file ? r->file : "",
                                     r->line, r->severity, r->code, r->text ? r->text : ""});
}

std::vector<Record> ZorCapture::traces() const {
    std::vector<Record> out;
    for (const Record& r : m_records)
        if (r.kind == ZOR_KIND_TRC) out.push_back(r);
    return out;
}

std::vector<Record> ZorCapture::reports() const {
    std::vector<Record> out;
    for (const Record& r : m_records)
        if (r.kind == ZOR_KIND_SDS) out.push_back(r);
    return out;
}

std::vector<std::string> ZorCapture::traceTexts() const {
    std::vector<std::string> out;
    for (const Record& r : m_records)
        if (r.kind == ZOR_KIND_TRC) out.push_back(r.text);
    return out;
}

TempDir::TempDir() {
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("qxtest-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
    }
    ADD_FAILURE() << "cannot create a temporary directory in " << base;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(m_path) / name).string(); }

std::string makeFile(const std::string& path, size_t size, unsigned char fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(64 * 1024, static_cast<char>(fill));
    size_t left = size;
    while (left > 0) {
        size_t n = left < buffer.size() ? left : buffer.size();
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return path;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

int openDescriptorCount() {
#if defined(__linux__)
    std::error_code ec;
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return ec ? -1 : count;
#else
    return -1;
#endif
}

}  // namespace qxtest
