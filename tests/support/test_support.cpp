/*
 * Gives the tests what they share: capture of trace records, temporary changes to the environment,
 * temporary folders, small file helpers, and a look at the process's own descriptors. The helper
 * classes work by lifetime: a constructor changes some state of the process, the thread or the
 * disk, and the destructor puts it back or clears it. Scopes that change the same state must
 * therefore nest. A constructor cannot return an error, so TempDir and Unprivileged report a test
 * failure and leave a mark (an empty path, a false flag) that makes their destructors do nothing.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "child_process.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <random>
#endif

namespace fs = std::filesystem;

namespace qxtest {

// The sink is handed this object's address as its context, so the object must stay where it is
// while it captures; the deleted copy operations keep to that.
ZorCapture::ZorCapture(int level) {
    zor_set_trace_level(level);
    zor_set_sink(&ZorCapture::sink, this);
}

// Sets no sink and level 0, not whatever was set before, so a second capture that ends inside a
// first one also ends the first one's recording.
ZorCapture::~ZorCapture() {
    zor_set_sink(nullptr, nullptr);
    zor_set_trace_level(0);
}

void ZorCapture::sink(const zor_record* r, void* context) {
    auto* self = static_cast<ZorCapture*>(context);
    // Each string is copied, so a kept record does not depend on the library's buffers after the
    // callback. A null pointer becomes "", since a std::string cannot be built from null.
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

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value ? value->c_str() : "");  // an empty value removes it
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const EnvList& changes) {
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before the variable is set, because setting it may invalidate
        // the pointer that getenv returned.
        m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setVariable(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undone in reverse, so that a name listed twice ends at its first value. With X=0 and the
    // changes X=1, X=2 the saved values are 0 and 1; going backwards sets 1, then 0.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) setVariable(it->first, it->second);
}

std::string errorText(int32_t drive, const std::string& label, long long code) {
    return "On Drive (" + std::to_string(drive) + ") Windows function (" + label +
           ") failed: error code (" + std::to_string(code) + ").";
}

TempDir::TempDir() {
    fs::path base = fs::temp_directory_path();
#if defined(_WIN32)
    // The Windows C runtime has no mkdtemp; a folder there is the user's own anyway.
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("qxtest-" + std::to_string(rd()));
        std::error_code ec;
        // False without an error means that the folder already exists; the next attempt then draws
        // another number.
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
    }
#else
    std::string pattern = (base / "qxtest-XXXXXX").string();
    // mkdtemp writes the chosen letters over the X's in place, so the pattern needs its own
    // writable buffer and holds the real path afterwards.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
        return;
    }
#endif
    ADD_FAILURE() << "cannot create a temporary directory in " << base;
}

TempDir::~TempDir() {
    // An empty path means that the constructor made no folder, so there is nothing to remove.
    if (m_path.empty()) return;
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Done before the iterator moves on, because the increment is what opens a subfolder: one
        // without owner rights could not be entered otherwise.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const {
    return (fs::path(m_path) / name).string();
}

std::string makeFile(const std::string& path, size_t size, unsigned char fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(size_t{64} * 1024, static_cast<char>(fill));
    // Writes in blocks of 65536 bytes with a shorter last one: 150000 bytes go out as 65536, 65536
    // and 18928. Size 0 skips the loop and leaves an empty file.
    for (size_t done = 0; done < size; done += buffer.size()) {
        const size_t n = std::min(size - done, buffer.size());
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    return path;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    const std::vector<unsigned char> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

int openDescriptorCount() {
#if defined(__linux__)
    std::error_code ec;
    int count = 0;
    // The iteration's own descriptor on this folder is counted too. It is part of each count, so
    // comparing two counts still shows a leak.
    for (auto it = fs::directory_iterator("/proc/self/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return ec ? -1 : count;
#else
    return -1;
#endif
}

#if !defined(_WIN32)
namespace {

constexpr uid_t kNobody = 65534;

// Raw system calls: glibc's wrappers would change the credentials of every thread of the
// process, the kernel's change the calling thread's alone. The real and saved ids stay root's, so
// that the thread can become root again.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}
bool setThreadEffectiveUser(uid_t uid) { return syscall(SYS_setresuid, -1, uid, -1) == 0; }
bool setThreadEffectiveGroup(gid_t gid) { return syscall(SYS_setresgid, -1, gid, -1) == 0; }

}  // namespace

std::vector<int> descriptorFlags(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<int> found;
    // The links under /proc/self/fd give resolved paths, so the target must be resolved as well to
    // compare equal. canonical throws when the file does not exist.
    const fs::path target = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key != "flags:") continue;
            std::string octal;
            info >> octal;
            found.push_back(static_cast<int>(std::stol(octal, nullptr, 8)));
            break;
        }
    }
    return found;
}

std::string whyNobodyCannotRun(const std::string& program) {
    // Keeps the first answer for each program as long as the process lives. The map has no lock of
    // its own, so calls belong on one thread at a time.
    static std::map<std::string, bool> runs;
    const auto known = runs.find(program);
    const bool ok =
        known != runs.end()
            ? known->second
            : (runs[program] = runChild("setpriv", {"--reuid=65534", "--regid=65534",
                                                    "--clear-groups", program, "--version"})
                                   .status == 0);
    return ok ? "" : "nobody cannot start " + program + ": a folder above it is closed to others";
}

Unprivileged::Unprivileged(const std::string& folder) : m_folder(folder) {
    if (geteuid() != 0) return;
    struct stat st {};
    // The first call only asks for the number of groups. A result of -1 is raised to 0, as it
    // would turn into a huge size when cast.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    if (stat(m_folder.c_str(), &st) != 0 ||
        getgroups(static_cast<int>(groups.size()), groups.data()) < 0) {
        ADD_FAILURE() << "cannot read " << m_folder << " or the groups";
        return;
    }
    m_owner = st.st_uid;
    m_group = st.st_gid;
    m_groups.assign(groups.begin(), groups.end());
    // The order matters: the folder and the groups can be changed only while the thread is still
    // effectively root, so the user id goes last.
    if (chown(m_folder.c_str(), kNobody, kNobody) != 0 || !setThreadGroups({}) ||
        !setThreadEffectiveGroup(kNobody) || !setThreadEffectiveUser(kNobody)) {
        ADD_FAILURE() << "cannot act as user " << kNobody;
        return;
    }
    m_dropped = true;
}

Unprivileged::~Unprivileged() {
    if (!m_dropped) return;
    const std::vector<gid_t> groups(m_groups.begin(), m_groups.end());
    // The user id comes back first, since the other steps need root's rights. This must run on the
    // thread that ran the constructor, whose credentials alone were changed.
    if (!setThreadEffectiveUser(0) || !setThreadEffectiveGroup(0) || !setThreadGroups(groups) ||
        chown(m_folder.c_str(), m_owner, m_group) != 0)
        ADD_FAILURE() << "cannot become root again";
}
#endif

}  // namespace qxtest
