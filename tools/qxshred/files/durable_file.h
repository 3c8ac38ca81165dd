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
// A path that is to be written in place (os::writtenInPlace: a device, a pipe, /dev/stdout) is
// refused, never renamed over.
bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error);

// Writes `content` as the whole of an output the user named: "-" is standard output; a device, a
// pipe or a link to one of this process's descriptors is written where it is; anything else is
// replaced durably. False, with the reason in `error`, when it is not written whole.
bool writeOutputFile(const std::string& path, const std::string& content, std::string& error);

// An output the user named, written piece by piece as writeOutputFile writes it whole: nothing
// of it replaces a regular file until commit() has it all on the disk.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False, with the reason in `error`, when it cannot be opened for writing.
    bool open(const std::string& path, std::string& error);
    // Appends `data`; after a failure every later write and commit() fails too.
    void write(const std::string& data);
    // Finishes it: synced and renamed over its name, or closed where it is written in place.
    // False, with the reason in `error`, when it was not written whole (the copy is removed).
    bool commit(std::string& error);

  private:
    void abandon();

    std::string m_path;
    std::string m_fresh;  // "<path>.new" while it is written, "" when written in place
    int m_fd = -1;
    bool m_own = false;  // m_fd is to be closed
    int m_failure = 0;   // errno of the first write that failed
};

// Overwrites what the open file `fd` holds with zeros, syncs it, then removes its name `path`
// and closes `fd`: for a file of secrets that must go. False, with the reason in `error`, when a
// step failed (the others are done all the same).
bool overwriteAndRemove(int fd, const std::string& path, std::string& error);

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
