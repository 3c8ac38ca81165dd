#include "journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "durable_file.h"
#include "json_text.h"

namespace qxshred {

namespace {

constexpr int kJournalVersion = 1;

nlohmann::json toJson(const JournalEntry& entry) {
    nlohmann::json value = {{"device", entry.identity.device},
                            {"deviceId", entry.identity.deviceId},
                            {"inode", entry.identity.inode},
                            {"born", entry.identity.bornNs},
                            {"bornIsBirth", entry.identity.bornIsBirth},
                            {"size", entry.identity.size},
                            {"modified", entry.identity.modifiedNs},
                            {"passCount", entry.passCount},
                            {"time", entry.time}};
    putPath(value, entry.path);
    return value;
}

JournalEntry fromJson(const nlohmann::json& value) {
    JournalEntry entry;
    entry.path = takePath(value);
    entry.identity.device = value.at("device").get<std::string>();
    entry.identity.deviceId = value.at("deviceId").get<std::uint64_t>();
    entry.identity.inode = value.at("inode").get<std::uint64_t>();
    entry.identity.bornNs = value.at("born").get<std::int64_t>();
    entry.identity.bornIsBirth = value.at("bornIsBirth").get<bool>();
    entry.identity.size = value.at("size").get<std::uint64_t>();
    entry.identity.modifiedNs = value.at("modified").get<std::int64_t>();
    entry.passCount = value.at("passCount").get<unsigned>();
    entry.time = value.at("time").get<std::string>();
    if (entry.passCount < 1 || entry.passCount > 35)
        throw std::out_of_range("pass count " + std::to_string(entry.passCount));
    return entry;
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
        const nlohmann::json document = nlohmann::json::parse(text.str());
        if (document.at("journal").get<int>() != kJournalVersion)
            throw std::out_of_range("unknown journal version");
        for (const nlohmann::json& value : document.at("entries"))
            entries.push_back(fromJson(value));
    } catch (const std::exception& problem) {
        entries.clear();
        error = std::string("not a qxshred journal: ") + problem.what();
        return JournalLoad::Invalid;
    }
    return JournalLoad::Loaded;
}

bool saveJournal(const std::string& path, const std::vector<JournalEntry>& entries,
                 std::string& error) {
    nlohmann::json list = nlohmann::json::array();
    for (const JournalEntry& entry : entries) list.push_back(toJson(entry));
    const nlohmann::json document = {{"journal", kJournalVersion}, {"entries", list}};
    const std::string text =
        document.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
    return replaceFileDurably(path, text, error);
}

bool JournalFile::open(const std::string& path, bool mayBeMissing, std::string& error) {
    m_path = path;
#if !defined(_WIN32)
    // Each save renames a new file over the name: a device, a FIFO or a symbolic link there
    // would be replaced by it.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "is not a regular file, and a journal is replaced as a whole";
        return false;
    }
#endif
    const JournalLoad load = loadJournal(path, m_entries, error);
    if (load == JournalLoad::Missing && !mayBeMissing) error = "no such journal";
    return load == JournalLoad::Loaded || (load == JournalLoad::Missing && mayBeMissing);
}

bool JournalFile::record(const JournalEntry& entry, std::string& error) {
    std::vector<JournalEntry> changed = m_entries;
    putEntry(changed, entry);
    if (!saveJournal(m_path, changed, error)) return false;
    m_entries.swap(changed);
    return true;
}

bool JournalFile::remove(const std::string& path, std::string& error) {
    std::vector<JournalEntry> changed;
    for (const JournalEntry& entry : m_entries)
        if (entry.path != path) changed.push_back(entry);
    if (!saveJournal(m_path, changed, error)) return false;
    m_entries.swap(changed);
    return true;
}

void putEntry(std::vector<JournalEntry>& entries, const JournalEntry& entry) {
    for (JournalEntry& existing : entries) {
        if (existing.path == entry.path) {
            existing = entry;
            return;
        }
    }
    entries.push_back(entry);
}

ResumeCheck checkForResume(const JournalEntry& entry, const std::optional<FileIdentity>& now) {
    if (!now) return ResumeCheck::Gone;
    return now->sameFileAs(entry.identity) && now->size == entry.identity.size
               ? ResumeCheck::Same
               : ResumeCheck::Replaced;
}

std::string resumeRefusal(ResumeCheck check, const JournalEntry& entry,
                          const std::optional<FileIdentity>& now) {
    if (check == ResumeCheck::Gone) return "no longer exists";
    if (!now) return "";
    auto describe = [](const FileIdentity& id) {
        return "device " + id.device + ", inode " + std::to_string(id.inode) + ", " +
               std::to_string(id.size) + " bytes";
    };
    return "is not the file whose first phase was done (then " + describe(entry.identity) +
           "; now " + describe(*now) + ")";
}

}  // namespace qxshred
