#include "journal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "durable_file.h"
#include "json_text.h"

namespace qxshred {

namespace {

// Written in the header line and required there when reading line by line. Version 1 is told by
// another key, "journal", so this number never has to match it.
constexpr int kJournalVersion = 2;
constexpr const char* kHeaderKey = "qxshredJournal";
// Below this many dead records a journal is not worth rewriting, however few entries it has.
constexpr std::size_t kDeadWorthCompacting = 64;

// The counterpart of fromJson: a key added here must be read there. Optional keys are written only
// when they carry something, and fromJson takes their absence as the default.
nlohmann::json toJson(const JournalEntry& entry) {
    nlohmann::json value = {{"device", entry.identity.device},
                            {"inode", entry.identity.inode},
                            {"size", entry.identity.size},
                            {"passCount", entry.passCount},
                            {"time", entry.time}};
    // An entry that is not verifiable is written without "born", the key by which fromJson tells
    // the two kinds apart, so it stays unverifiable through any number of rewrites.
    if (entry.verifiable) {
        value["deviceId"] = entry.identity.deviceId;
        value["born"] = entry.identity.bornNs;
        value["bornIsBirth"] = entry.identity.bornIsBirth;
        value["modified"] = entry.identity.modifiedNs;
    }
    if (entry.remainingBegun) value["remainingBegun"] = true;
    if (!entry.file.empty()) value["file"] = entry.file;
    // renamedTo alone decides: with an empty one the pair is left out, even if renamedFrom is set.
    if (!entry.renamedTo.empty()) {
        nlohmann::json from = nlohmann::json::object();
        nlohmann::json to = nlohmann::json::object();
        putPath(from, entry.renamedFrom);
        putPath(to, entry.renamedTo);
        value["renamed"] = {{"from", from}, {"to", to}};
    }
    if (!entry.otherNames.empty()) {
        nlohmann::json names = nlohmann::json::array();
        for (const std::string& name : entry.otherNames) {
            nlohmann::json named = nlohmann::json::object();
            putPath(named, name);
            names.push_back(named);
        }
        value["otherNames"] = names;
    }
    putPath(value, entry.path);
    return value;
}

// An entry without the times (from a journal of version 1) is kept, but never resumed.
JournalEntry fromJson(const nlohmann::json& value, bool mayBeVerifiable) {
    JournalEntry entry;
    entry.path = takePath(value);
    entry.identity.device = value.at("device").get<std::string>();
    entry.identity.inode = value.at("inode").get<std::uint64_t>();
    entry.identity.size = value.at("size").get<std::uint64_t>();
    entry.passCount = value.at("passCount").get<unsigned>();
    entry.time = value.at("time").get<std::string>();
    if (entry.passCount < 1 || entry.passCount > 35)
        throw std::out_of_range("pass count " + std::to_string(entry.passCount));
    entry.verifiable = mayBeVerifiable && value.contains("born");
    entry.remainingBegun = value.value("remainingBegun", false);
    if (entry.verifiable) {
        entry.identity.deviceId = value.at("deviceId").get<std::uint64_t>();
        entry.identity.bornNs = value.at("born").get<std::int64_t>();
        entry.identity.bornIsBirth = value.at("bornIsBirth").get<bool>();
        entry.identity.modifiedNs = value.at("modified").get<std::int64_t>();
    }
    entry.file = value.value("file", std::string());
    if (value.contains("otherNames"))
        for (const nlohmann::json& named : value.at("otherNames"))
            entry.otherNames.push_back(takePath(named));
    if (value.contains("renamed")) {
        entry.renamedFrom = takePath(value.at("renamed").at("from"));
        entry.renamedTo = takePath(value.at("renamed").at("to"));
    }
    return entry;
}

std::string headerLine() { return jsonLine(nlohmann::json{{kHeaderKey, kJournalVersion}}); }

std::string addLine(const JournalEntry& entry) {
    return jsonLine(nlohmann::json{{"add", toJson(entry)}});
}

// Carries the path alone, which is enough because the entries have no two with the same path.
std::string removeLine(const std::string& path) {
    nlohmann::json named = nlohmann::json::object();
    putPath(named, path);
    return jsonLine(nlohmann::json{{"remove", named}});
}

// One add record per live entry, so after a snapshot the number of records equals the number of
// entries.
std::string snapshotOf(const std::vector<JournalEntry>& entries) {
    std::string text = headerLine();
    for (const JournalEntry& entry : entries) text += addLine(entry);
    return text;
}

void eraseEntry(std::vector<JournalEntry>& entries, const std::string& path) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Returns at once: erase invalidates the iterator, and putEntry lets no second entry have
        // this path. A path not found changes nothing.
        if (it->path == path) {
            entries.erase(it);
            return;
        }
    }
}

struct Parsed {
    std::vector<JournalEntry> entries;
    std::size_t records = 0;           // after the first line
    unsigned long long wholeSize = 0;  // bytes up to the end of the last whole line
};

// Parses a journal of either version. Throws std::exception when it is not one.
Parsed parseJournal(const std::string& text) {
    Parsed parsed;
    // Version 1 was one JSON document, pretty-printed over many lines.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_discarded() && document.is_object() && document.contains("journal")) {
        if (document.at("journal").get<int>() != 1)
            throw std::out_of_range("unknown journal version");
        for (const nlohmann::json& value : document.at("entries"))
            putEntry(parsed.entries, fromJson(value, false));
        parsed.records = parsed.entries.size();
        parsed.wholeSize = text.size();
        return parsed;
    }
    std::size_t begin = 0;
    std::size_t number = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) break;  // cut by a crash while it was written
        ++number;
        const nlohmann::json line = nlohmann::json::parse(text.substr(begin, end - begin));
        if (number == 1) {
            if (!line.is_object() || !line.contains(kHeaderKey))
                throw std::out_of_range("no journal header");
            if (line.at(kHeaderKey).get<int>() != kJournalVersion)
                throw std::out_of_range("unknown journal version");
        } else if (line.contains("add")) {
            putEntry(parsed.entries, fromJson(line.at("add"), true));
            ++parsed.records;
        } else if (line.contains("remove")) {
            eraseEntry(parsed.entries, takePath(line.at("remove")));
            ++parsed.records;
        } else {
            throw std::out_of_range("record " + std::to_string(number) +
                                    " is neither add nor remove");
        }
        begin = end + 1;
        parsed.wholeSize = begin;
    }
    if (number == 0) throw std::out_of_range("no journal header");
    return parsed;
}

std::string formatNs(std::int64_t ns) {
    std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
    long fraction = static_cast<long>(ns % 1000000000);
    if (fraction < 0) {
        fraction += 1000000000;
        --seconds;
    }
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    (void)std::snprintf(text + length, sizeof text - length, ".%09ldZ", fraction);
    return text;
}

std::string nameOf(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if defined(_WIN32)
long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset) {
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return _write(fd, data, static_cast<unsigned>(size));
}
int syncData(int fd) { return _commit(fd); }
int cutTo(int fd, unsigned long long size) { return _chsize_s(fd, static_cast<long long>(size)); }
#else
long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset) {
    return static_cast<long>(::pwrite(fd, data, size, static_cast<off_t>(offset)));
}
int syncData(int fd) { return ::fdatasync(fd); }
int cutTo(int fd, unsigned long long size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
#endif

// Writes all of `data` at `offset`, going on after short writes and interruptions.
bool writeAllAt(int fd, const std::string& data, unsigned long long offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long written = writeAt(fd, data.data() + done, data.size() - done, offset + done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
#if defined(_WIN32)
        const long got = _read(fd, buffer, sizeof buffer);
#else
        const long got = static_cast<long>(::read(fd, buffer, sizeof buffer));
#endif
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

JournalLoad loadJournal(const std::string& path, std::vector<JournalEntry>& entries,
                        std::string& error) {
    entries.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return JournalLoad::Missing;
        error = std::strerror(errno);
        return JournalLoad::Invalid;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // Assigned only after the whole text has parsed, so on a failure `entries` stays empty, as
        // cleared above.
        entries = parseJournal(text.str()).entries;
    } catch (const std::exception& problem) {
        error = std::string("not a qxshred journal: ") + problem.what();
        return JournalLoad::Invalid;
    }
    return JournalLoad::Loaded;
}

bool saveJournal(const std::string& path, const std::vector<JournalEntry>& entries,
                 std::string& error) {
    return replaceFileDurably(path, snapshotOf(entries), error);
}

JournalFile::~JournalFile() { close(); }

bool JournalFile::fail(bool unusable, const std::string& why, std::string& error) {
    m_unusable = unusable;
    error = why;
    close();
    return false;
}

#if defined(_WIN32)

// Windows: one run holds "J.lock" open sharing nothing (removed when the run lets go), so the
// journal itself stays free to be replaced by its compaction. Files there have no owner to
// compare; a journal that is a reparse point (a link) or no plain file is refused.
bool JournalFile::open(const std::string& path, bool mayBeMissing, std::string& error) {
    close();
    m_path = path;
    m_name = nameOf(path);
    m_unusable = false;
    const std::string lockPath = path + ".lock";
    HANDLE lock =
        CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return fail(true, "is in use by another qxshred run", error);
        return fail(
            true, "cannot be locked (" + lockPath + ": Windows error " + std::to_string(code) + ")",
            error);
    }
    m_lock = lock;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!mayBeMissing) return fail(false, "no such journal", error);
        m_fd = _open(path.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        if (m_fd < 0)
            return fail(true, std::string("cannot be created: ") + std::strerror(errno), error);
        m_created = true;
        return true;
    }
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return fail(false, "is not a regular file, which a journal always is", error);
    m_fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
    if (m_fd < 0)
        return fail(true, std::string("cannot be opened for writing: ") + std::strerror(errno),
                    error);
    std::string text;
    if (!readAll(m_fd, text)) return fail(true, std::strerror(errno), error);
    if (text.empty()) return true;  // made by a run that stopped before writing it
    try {
        Parsed parsed = parseJournal(text);
        m_entries = std::move(parsed.entries);
        m_records = parsed.records;
        m_size = parsed.wholeSize;
    } catch (const std::exception& problem) {
        return fail(false, std::string("not a qxshred journal: ") + problem.what(), error);
    }
    return true;
}

bool JournalFile::compact(std::string& error) {
    const std::string text = snapshotOf(m_entries);
    // A file open here cannot be renamed over; the lock file keeps other runs out meanwhile.
    if (m_fd >= 0) _close(m_fd);
    const bool replaced = replaceFileDurably(m_path, text, error);
    m_fd = _open(m_path.c_str(), _O_RDWR | _O_BINARY);
    if (m_fd < 0) {
        m_broken = true;
        error = std::string("cannot open the journal again: ") + std::strerror(errno);
        return false;
    }
    if (!replaced) return false;
    m_records = m_entries.size();
    m_size = text.size();
    return true;
}

void JournalFile::close() {
    if (m_fd >= 0) _close(m_fd);
    m_fd = -1;
    if (m_created && !m_recorded) (void)DeleteFileA(m_path.c_str());
    m_created = false;
    if (m_lock != nullptr) CloseHandle(static_cast<HANDLE>(m_lock));
    m_lock = nullptr;
}

#else

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool sameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::string octal(mode_t mode) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

// Linux: the folder is opened and checked first and the journal opened relative to it, without
// following a link; the checks are made on the descriptors, so that nothing can be swapped in
// between a check and its use. The lock is flock on the journal's own descriptor; a compaction
// locks "J.new" before renaming it over J, and a run that locked a file no longer named J (one
// just replaced) lets it go and opens J again.
bool JournalFile::open(const std::string& path, bool mayBeMissing, std::string& error) {
    close();
    m_path = path;
    m_name = nameOf(path);
    m_unusable = false;
    const std::string folder = folderOf(path);
    m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0)
        return fail(true, "its folder " + folder + " cannot be opened: " + std::strerror(errno),
                    error);
    struct stat folderInfo;
    if (fstat(m_folder, &folderInfo) != 0) return fail(true, std::strerror(errno), error);
    if (folderInfo.st_uid != geteuid() && folderInfo.st_uid != 0)
        return fail(false,
                    "its folder " + folder + " belongs to another user (uid " +
                        std::to_string(folderInfo.st_uid) + "), who could replace it",
                    error);
    if ((folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folderInfo.st_mode & S_ISVTX) == 0)
        return fail(false,
                    "its folder " + folder + " may be changed by other users (mode " +
                        octal(folderInfo.st_mode) + "), who could replace it",
                    error);

    for (int attempt = 0; attempt < 3; ++attempt) {
        // Not blocking, so that a FIFO there cannot hold the run; it is refused below.
        m_fd = ::openat(m_folder, m_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0 && errno == ENOENT) {
            if (!mayBeMissing) return fail(false, "no such journal", error);
            m_fd = ::openat(m_folder, m_name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0 && errno == EEXIST) continue;  // another run made it just now
            if (m_fd < 0)
                return fail(true, std::string("cannot be created: ") + std::strerror(errno), error);
            m_created = true;
        } else if (m_fd < 0) {
            if (errno == ELOOP)
                return fail(false, "is a symbolic link, which a journal is never read through",
                            error);
            if (errno == EISDIR)
                return fail(false, "is not a regular file, which a journal always is", error);
            return fail(true, std::string("cannot be opened for writing: ") + std::strerror(errno),
                        error);
        }
        struct stat info;
        if (fstat(m_fd, &info) != 0) return fail(true, std::strerror(errno), error);
        if (!S_ISREG(info.st_mode))
            return fail(false, "is not a regular file, which a journal always is", error);
        if (info.st_uid != geteuid())
            return fail(false,
                        "belongs to another user (uid " + std::to_string(info.st_uid) +
                            "); only a journal of the user's own is used",
                        error);
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return fail(false,
                        "may be written by other users (mode " + octal(info.st_mode) +
                            "); only a journal nobody else can change is used",
                        error);
        if (info.st_nlink != 1)
            return fail(false, "has other names (hard links); a journal has only its own", error);
        const int flags = fcntl(m_fd, F_GETFL);
        if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return fail(true, std::strerror(errno), error);
        if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_created = false;  // another run has it already: it is that run's now
            if (errno == EWOULDBLOCK) return fail(true, "is in use by another qxshred run", error);
            return fail(true, std::string("cannot be locked: ") + std::strerror(errno), error);
        }
        struct stat named;
        if (fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(named, info))
            break;
        // Replaced by a compaction of a run that has just let go: the new file is the journal.
        ::close(m_fd);
        m_fd = -1;
        m_created = false;
    }
    if (m_fd < 0) return fail(true, "kept being replaced while it was opened", error);

    std::string text;
    if (!readAll(m_fd, text)) return fail(true, std::strerror(errno), error);
    if (text.empty()) return true;  // made by a run that stopped before writing it
    try {
        Parsed parsed = parseJournal(text);
        m_entries = std::move(parsed.entries);
        m_records = parsed.records;
        m_size = parsed.wholeSize;
    } catch (const std::exception& problem) {
        return fail(false, std::string("not a qxshred journal: ") + problem.what(), error);
    }
    return true;
}

bool JournalFile::compact(std::string& error) {
    const std::string fresh = m_name + ".new";
    // Only the holder of the lock writes "J.new": one found here is left by a crash.
    if (::unlinkat(m_folder, fresh.c_str(), 0) != 0 && errno != ENOENT) {
        error = "cannot remove " + m_path + ".new: " + std::strerror(errno);
        return false;
    }
    const int fd =
        ::openat(m_folder, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + m_path + ".new: " + std::strerror(errno);
        return false;
    }
    const std::string text = snapshotOf(m_entries);
    // Locked before it takes the name, so that the journal is never unlocked under its name.
    const bool written = flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAllAt(fd, text, 0) &&
                         ::fsync(fd) == 0 &&
                         ::renameat(m_folder, fresh.c_str(), m_folder, m_name.c_str()) == 0;
    if (!written) {
        error = "cannot write " + m_path + ".new: " + std::strerror(errno);
        (void)::unlinkat(m_folder, fresh.c_str(), 0);  // only in the way; the failure is told
        ::close(fd);
        return false;
    }
    // The rename lasts only once the folder is on disk.
    if (::fsync(m_folder) != 0) {
        error = std::string("cannot sync the journal's folder: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = fd;
        m_broken = true;
        return false;
    }
    ::close(m_fd);
    m_fd = fd;
    m_records = m_entries.size();
    m_size = text.size();
    return true;
}

void JournalFile::close() {
    if (m_fd >= 0 && m_created && !m_recorded) {
        // Made by this run for nothing: removed, when the name is still the file made.
        struct stat mine;
        struct stat named;
        if (fstat(m_fd, &mine) == 0 &&
            fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(mine, named))
            (void)::unlinkat(m_folder, m_name.c_str(), 0);
    }
    m_created = false;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_folder >= 0) ::close(m_folder);
    m_folder = -1;
}

#endif

bool JournalFile::prepare(std::string& error) {
    if (m_fd < 0) {
        error = "not open";
        return false;
    }
    // Rewriting before the first append gives an empty file its header, turns a version 1 document
    // into lines, and drops a torn last line. Records appended to the first two without it could
    // not be read back.
    if (compact(error)) return true;
    m_unusable = true;
    return false;
}

bool JournalFile::append(const std::string& line, std::string& error) {
    if (m_fd < 0 || m_broken) {
        error = m_fd < 0 ? "not open" : "an earlier write failed and could not be undone";
        return false;
    }
    if (writeAllAt(m_fd, line, m_size) && syncData(m_fd) == 0) {
        m_size += line.size();
        ++m_records;
        return true;
    }
    error = std::strerror(errno);
    // A record cut short would make the next one unreadable: it goes.
    if (cutTo(m_fd, m_size) != 0 || syncData(m_fd) != 0) m_broken = true;
    return false;
}

void JournalFile::compactIfWorth() {
    // Cannot go below zero, as each live entry comes from at least one record. With 10 entries and
    // 74 records, 64 are dead and the file is rewritten; with 100 entries and 164 records, 64 dead
    // are not more than the live ones, so it stays.
    const std::size_t dead = m_records - m_entries.size();
    std::string error;
    // A failed compaction leaves the journal as it was, still whole; the next one tries again.
    if (dead > m_entries.size() && dead >= kDeadWorthCompacting) (void)compact(error);
}

bool JournalFile::record(const JournalEntry& entry, std::string& error) {
    // Disk before memory: if the append fails, m_entries still shows what the journal is meant to
    // hold.
    if (!append(addLine(entry), error)) return false;
    m_recorded = true;
    std::size_t before = m_entries.size();
    putEntry(m_entries, entry);
    if (m_entries.size() == before) compactIfWorth();  // a replaced entry leaves a dead record
    return true;
}

bool JournalFile::beginRemaining(const std::string& path, std::string& error) {
    for (const JournalEntry& entry : m_entries) {
        if (entry.path != path) continue;
        // Already marked, so no second record is written; repeated calls cost nothing.
        if (entry.remainingBegun) return true;
        // A copy, because the vector must not show the mark before its record is durable.
        JournalEntry begun = entry;
        begun.remainingBegun = true;
        return record(begun, error);
    }
    error = "not in the journal";
    return false;
}

bool JournalFile::rename(const std::string& path, const std::string& from, const std::string& to,
                         std::string& error) {
    for (const JournalEntry& entry : m_entries) {
        if (entry.path != path) continue;
        // The entry stays filed under its old path; the new name is only noted in it. A second
        // rename replaces the pair noted before.
        JournalEntry renamed = entry;
        renamed.renamedFrom = from;
        renamed.renamedTo = to;
        return record(renamed, error);
    }
    error = "not in the journal";
    return false;
}

bool JournalFile::remove(const std::string& path, std::string& error) {
    bool present = false;
    for (const JournalEntry& entry : m_entries) present = present || entry.path == path;
    // Nothing to remove counts as success and writes nothing, so this can be repeated, even when
    // the journal is not open.
    if (!present) return true;
    if (!append(removeLine(path), error)) return false;
    eraseEntry(m_entries, path);
    // A removal leaves two or more dead records: the remove itself and each add it cancels.
    compactIfWorth();
    return true;
}

// Replaces in place, so an entry keeps its position when updated. Parsing and recording share
// this, which makes a reread journal give the same order as the one in memory.
void putEntry(std::vector<JournalEntry>& entries, const JournalEntry& entry) {
    for (JournalEntry& existing : entries) {
        if (existing.path == entry.path) {
            existing = entry;
            return;
        }
    }
    entries.push_back(entry);
}

// The order of the tests matters: an unverifiable entry lacks the times and the deviceId, so it
// must be turned away before anything is compared with them.
ResumeCheck checkForResume(const JournalEntry& entry, const std::optional<FileIdentity>& now) {
    if (!now) return ResumeCheck::Gone;
    if (!entry.verifiable) return ResumeCheck::Unverifiable;
    const FileIdentity& then = entry.identity;
    if (now->deviceId != then.deviceId || now->device != then.device || now->inode != then.inode)
        return ResumeCheck::Replaced;
    if (now->unchangedSince(then)) return ResumeCheck::Same;
    // Written by the resume that began its remaining passes: still the file if it was not made
    // anew, which only a birth time tells (a change time moves with every write).
    if (entry.remainingBegun && then.bornIsBirth && now->sameFileAs(then) && now->size == then.size)
        return ResumeCheck::Same;
    return ResumeCheck::Changed;
}

std::string resumeRefusal(ResumeCheck check, const JournalEntry& entry,
                          const std::optional<FileIdentity>& now) {
    switch (check) {
        case ResumeCheck::Same:
            return "";
        case ResumeCheck::Gone:
            return "no longer exists";
        case ResumeCheck::Unverifiable:
            return "is listed by an older qxshred's journal, which cannot tell whether it is "
                   "still the same file; shred it anew if it is";
        case ResumeCheck::Replaced:
        case ResumeCheck::Changed:
            break;
    }
    // The two results left describe the present file, so without an identity there is nothing to
    // say.
    if (!now) return "";
    const FileIdentity& then = entry.identity;
    if (check == ResumeCheck::Replaced) {
        auto describe = [](const FileIdentity& id) {
            return "device " + id.device + ", inode " + std::to_string(id.inode) + ", " +
                   std::to_string(id.size) + " bytes";
        };
        return "is not the file whose first phase was done (then " + describe(then) + "; now " +
               describe(*now) + ")";
    }
    // Lists each difference found, joined by "; ", such as "size then 100 bytes, now 120". A time
    // that is no birth time is worded as a status change.
    std::string what;
    auto add = [&what](const std::string& part) { what += (what.empty() ? "" : "; ") + part; };
    if (now->bornIsBirth != then.bornIsBirth || now->bornNs != then.bornNs)
        add(std::string(then.bornIsBirth ? "made" : "status changed") + " then " +
            formatNs(then.bornNs) + ", now " + formatNs(now->bornNs));
    if (now->size != then.size)
        add("size then " + std::to_string(then.size) + " bytes, now " + std::to_string(now->size));
    if (now->modifiedNs != then.modifiedNs)
        add("last written then " + formatNs(then.modifiedNs) + ", now " +
            formatNs(now->modifiedNs));
    return "changed since its first phase (inode " + std::to_string(then.inode) + ": " + what + ")";
}

bool sameFileNamed(const std::string& one, const std::string& other) {
    namespace fs = std::filesystem;
    // Comparing the spelling first also works for files that do not exist: "a/../b" and "b" match
    // without any lookup.
    if (fs::path(absolutePath(one)).lexically_normal() ==
        fs::path(absolutePath(other)).lexically_normal())
        return true;
    // Finds two names of one file, such as hard links. If either cannot be identified, the answer
    // is false.
    const std::optional<FileIdentity> first = identifyFile(one);
    const std::optional<FileIdentity> second = identifyFile(other);
    return first && second && first->deviceId == second->deviceId &&
           first->device == second->device && first->inode == second->inode;
}

}  // namespace qxshred
