// Files that must survive a crash of qxshred or of the machine: the journal, replaced as a whole,
// and the receipt, appended to line by line.
#ifndef QX_TOOLS_QXSHRED_DURABLE_FILE_H
#define QX_TOOLS_QXSHRED_DURABLE_FILE_H

#include <optional>
#include <string>

namespace qxshred {

// Writes all of `data`, at `offset` when given, else at the file's position, going on after short
// writes and interruptions. False, with errno set, when it cannot.
bool writeWhole(int fd, const std::string& data,
                std::optional<unsigned long long> offset = std::nullopt);

// Writes `content` to "<path>.new", syncs it to the disk and renames it over `path`, then syncs
// the folder, so that `path` holds either its old content or all of the new one. False, with the
// reason in `error`, when any step fails ("<path>.new" is then removed).
bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error);

// A file that lines are appended to, each with one write call, so that a process killed at any
// moment leaves only whole lines.
class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it when needed) `path` for appending. False, with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // Appends `line` (which ends with its newline); with `sync`, also waits until it is on disk.
    // False, with the reason in `error`, when it was not written whole; what was written of it is
    // then cut off again.
    bool append(const std::string& line, bool sync, std::string& error);
    void close();
    bool isOpen() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_DURABLE_FILE_H
