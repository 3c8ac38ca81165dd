#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "durable_file.h"
#include "json_text.h"
#include "os.h"
#include "text_format.h"

namespace qxshred {

namespace {

constexpr int kJournalVersion = 2;
constexpr const char* kHeaderKey = "qxshredJournal";
// Below this many dead records a journal is not worth rewriting, however few entries it has.
constexpr std::size_t kDeadWorthCompacting = 64;

nlohmann::json toJson(const JournalEntry& entry) {
    nlohmann::json value = {{"device", entry.identity.device},
                            {"inode", entry.identity.inode},
                            {"size", entry.identity.size},
                            {"passCount", entry.passCount},
                            {"time", entry.time}};
    if (entry.verifiable) {
        value["deviceId"] = entry.identity.deviceId;
        value["born"] = entry.identity.bornNs;
        value["bornIsBirth"] = entry.identity.bornIsBirth;
        value["modified"] = entry.identity.modifiedNs;
    }
    if (entry.remainingBegun) value["remainingBegun"] = true;
    if (entry.firstBegun) value["firstBegun"] = true;
    if (!entry.file.empty()) value["file"] = entry.file;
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

// A whole number of T's range. Throws std::out_of_range for anything else: nlohmann's get<>() would
// convert a number such as 1e30 or -1 to an integer type regardless, which is undefined or wrong.
template <typename T>
T wholeNumber(const nlohmann::json& value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= kMax) return static_cast<T>(number);
    } else if (value.is_number_integer() && std::numeric_limits<T>::is_signed) {
        const auto number = value.get<std::int64_t>();
        const auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
        if (number >= low && (number < 0 || static_cast<std::uint64_t>(number) <= kMax))
            return static_cast<T>(number);
    }
    throw std::out_of_range("not a whole number of the range expected");
}

// An entry without the times (from a journal of version 1) is kept, but never resumed.
JournalEntry fromJson(const nlohmann::json& value, bool mayBeVerifiable) {
    JournalEntry entry;
    entry.path = takePath(value);
    entry.identity.device = value.at("device").get<std::string>();
    entry.identity.inode = wholeNumber<std::uint64_t>(value.at("inode"));
    entry.identity.size = wholeNumber<std::uint64_t>(value.at("size"));
    entry.passCount = wholeNumber<unsigned>(value.at("passCount"));
    entry.time = value.at("time").get<std::string>();
    if (entry.passCount < 1 || entry.passCount > 35)
        throw std::out_of_range("pass count " + std::to_string(entry.passCount));
    entry.verifiable = mayBeVerifiable && value.contains("born");
    entry.remainingBegun = value.value("remainingBegun", false);
    entry.firstBegun = value.value("firstBegun", false);
    if (entry.verifiable) {
        entry.identity.deviceId = wholeNumber<std::uint64_t>(value.at("deviceId"));
        entry.identity.bornNs = wholeNumber<std::int64_t>(value.at("born"));
        entry.identity.bornIsBirth = value.at("bornIsBirth").get<bool>();
        entry.identity.modifiedNs = wholeNumber<std::int64_t>(value.at("modified"));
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

std::string removeLine(const std::string& path) {
    nlohmann::json named = nlohmann::json::object();
    putPath(named, path);
    return jsonLine(nlohmann::json{{"remove", named}});
}

std::string snapshotOf(const JournalEntries& entries) {
    std::string text = headerLine();
    entries.forEach([&text](const JournalEntry& entry) { text += addLine(entry); });
    return text;
}

struct Parsed {
    JournalEntries entries;
    std::size_t records = 0;           // after the first line
    unsigned long long wholeSize = 0;  // bytes up to the end of the last whole line
};

// Parses a journal of either version. Throws std::exception when it is not one.
Parsed parseJournal(const std::string& text) {
    Parsed parsed;
    // Version 1 was one JSON document, pretty-printed over many lines.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_discarded() && document.is_object() && document.contains("journal")) {
        if (wholeNumber<int>(document.at("journal")) != 1)
            throw std::out_of_range("unknown journal version");
        for (const nlohmann::json& value : document.at("entries"))
            parsed.entries.put(fromJson(value, false));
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
            if (wholeNumber<int>(line.at(kHeaderKey)) != kJournalVersion)
                throw std::out_of_range("unknown journal version");
        } else if (line.contains("add")) {
            parsed.entries.put(fromJson(line.at("add"), true));
            ++parsed.records;
        } else if (line.contains("remove")) {
            (void)parsed.entries.erase(takePath(line.at("remove")));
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

std::string formatNs(std::int64_t ns) { return utcText(ns, 9); }

bool readAll(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
        const long got = os::readSome(fd, buffer, sizeof buffer);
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
        entries = parseJournal(text.str()).entries.list();
    } catch (const std::exception& problem) {
        error = std::string("not a qxshred journal: ") + problem.what();
        return JournalLoad::Invalid;
    }
    return JournalLoad::Loaded;
}

bool saveJournal(const std::string& path, const std::vector<JournalEntry>& entries,
                 std::string& error) {
    std::string text = headerLine();
    for (const JournalEntry& entry : entries) text += addLine(entry);
    return replaceFileDurably(path, text, error);
}

JournalFile::~JournalFile() { close(); }

bool JournalFile::fail(bool unusable, const std::string& why, std::string& error) {
    m_unusable = unusable;
    error = why;
    close();
    return false;
}

bool JournalFile::writeAllAt(int fd, const std::string& data, unsigned long long offset) {
    return writeWhole(fd, data, offset);
}

bool JournalFile::open(const std::string& path, bool mayBeMissing, std::string& error) {
    close();
    m_path = path;
    m_name = os::splitPath(path).name;
    m_unusable = false;
    if (!openHeld(mayBeMissing, error)) return false;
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
    if (!replaceHeld(text, error)) return false;
    m_records = m_entries.size();
    m_size = text.size();
    return true;
}

bool JournalFile::prepare(std::string& error) {
    if (m_fd < 0) {
        error = "not open";
        return false;
    }
    if (compact(error)) return true;
    m_unusable = true;
    return false;
}

bool JournalFile::append(const std::string& line, std::string& error) {
    if (m_fd < 0 || m_broken) {
        error = m_fd < 0 ? "not open" : "an earlier write failed and could not be undone";
        return false;
    }
    if (writeAllAt(m_fd, line, m_size) && os::syncData(m_fd) == 0) {
        m_size += line.size();
        ++m_records;
        return true;
    }
    error = std::strerror(errno);
    // A record cut short would make the next one unreadable: it goes.
    if (os::cutTo(m_fd, m_size) != 0 || os::syncData(m_fd) != 0) m_broken = true;
    return false;
}

void JournalFile::compactIfWorth() {
    const std::size_t dead = m_records - m_entries.size();
    std::string error;
    // A failed compaction leaves the journal as it was, still whole; the next one tries again.
    if (dead > m_entries.size() && dead >= kDeadWorthCompacting) (void)compact(error);
}

bool JournalFile::record(const JournalEntry& entry, std::string& error) {
    if (!append(addLine(entry), error)) return false;
    m_recorded = true;
    const bool replaces = m_entries.find(entry.path) != nullptr;
    m_entries.put(entry);
    if (replaces) compactIfWorth();  // a replaced entry leaves a dead record
    return true;
}

bool JournalFile::beginRemaining(const std::string& path, std::string& error) {
    const JournalEntry* entry = m_entries.find(path);
    if (entry == nullptr) {
        error = "not in the journal";
        return false;
    }
    if (entry->remainingBegun) return true;
    JournalEntry begun = *entry;
    begun.remainingBegun = true;
    return record(begun, error);
}

bool JournalFile::rename(const std::string& path, const std::string& from, const std::string& to,
                         std::string& error) {
    const JournalEntry* entry = m_entries.find(path);
    if (entry == nullptr) {
        error = "not in the journal";
        return false;
    }
    JournalEntry renamed = *entry;
    renamed.renamedFrom = from;
    renamed.renamedTo = to;
    return record(renamed, error);
}

bool JournalFile::remove(const std::string& path, std::string& error) {
    if (m_entries.find(path) == nullptr) return true;
    if (!append(removeLine(path), error)) return false;
    (void)m_entries.erase(path);
    compactIfWorth();
    return true;
}

std::size_t JournalEntries::slotOf(const std::string& path) const {
    const auto [first, last] = m_index.equal_range(std::hash<std::string>{}(path));
    for (auto it = first; it != last; ++it)
        if (m_slots[it->second]->path == path) return it->second;
    return m_slots.size();
}

const JournalEntry* JournalEntries::find(const std::string& path) const {
    const std::size_t slot = slotOf(path);
    return slot == m_slots.size() ? nullptr : &*m_slots[slot];
}

void JournalEntries::put(const JournalEntry& entry) {
    const std::size_t slot = slotOf(entry.path);
    if (slot != m_slots.size()) {
        m_slots[slot] = entry;
        return;
    }
    m_index.emplace(std::hash<std::string>{}(entry.path), m_slots.size());
    m_slots.emplace_back(entry);
    ++m_live;
}

bool JournalEntries::erase(const std::string& path) {
    const auto [first, last] = m_index.equal_range(std::hash<std::string>{}(path));
    for (auto it = first; it != last; ++it) {
        if (m_slots[it->second]->path != path) continue;
        m_slots[it->second].reset();
        m_index.erase(it);
        --m_live;
        // Holes go once they outnumber the entries: each costs a slot, and squeezing costs the
        // entries, so a removal costs a constant on the average.
        if (m_slots.size() - m_live > std::max<std::size_t>(m_live, 64)) squeeze();
        return true;
    }
    return false;
}

void JournalEntries::squeeze() {
    std::deque<std::optional<JournalEntry>> slots;
    m_index.clear();
    for (std::optional<JournalEntry>& slot : m_slots) {
        if (!slot) continue;
        m_index.emplace(std::hash<std::string>{}(slot->path), slots.size());
        slots.push_back(std::move(slot));
    }
    m_slots = std::move(slots);
}

std::vector<JournalEntry> JournalEntries::list() const {
    std::vector<JournalEntry> entries;
    entries.reserve(m_live);
    forEach([&entries](const JournalEntry& entry) { entries.push_back(entry); });
    return entries;
}

ResumeCheck checkForResume(const JournalEntry& entry, const std::optional<FileIdentity>& now) {
    if (!now) return ResumeCheck::Gone;
    if (!entry.verifiable) return ResumeCheck::Unverifiable;
    const FileIdentity& then = entry.identity;
    if (now->deviceId != then.deviceId || now->device != then.device || now->inode != then.inode)
        return ResumeCheck::Replaced;
    if (now->unchangedSince(then)) return ResumeCheck::Same;
    // Its first pass may have moved the time of the last write, and where no birth time is kept,
    // the change time too: only a birth time tells that it is still the file it was.
    if (entry.firstBegun && then.bornIsBirth && now->sameFileAs(then) && now->size == then.size)
        return ResumeCheck::Same;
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
    if (fs::path(os::absolutePath(one)).lexically_normal() ==
        fs::path(os::absolutePath(other)).lexically_normal())
        return true;
    const std::optional<FileIdentity> first = os::identifyFile(one);
    const std::optional<FileIdentity> second = os::identifyFile(other);
    return first && second && first->deviceId == second->deviceId &&
           first->device == second->device && first->inode == second->inode;
}

}  // namespace qxshred
