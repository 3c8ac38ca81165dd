// What qxshred asks of the system, in one place: os_posix.cpp and os_win32.cpp answer it, and
// CMake compiles the one for the system being built. No other unit of qxshred, beside the file
// guard's, the journal's and the entry point's own per-system units (file_guard_*.cpp,
// journal_*.cpp, entry_*.cpp), includes a system header or asks which system it is on. Descriptors
// are the C runtime's on both systems (what open() and _open() return); a Handle is a POSIX
// descriptor or a Windows HANDLE as an integer.
#ifndef QX_TOOLS_QXSHRED_OS_H
#define QX_TOOLS_QXSHRED_OS_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_identity.h"

namespace qxshred::os {

using Handle = std::intptr_t;  // an open descriptor (POSIX) or HANDLE (Windows) as an integer

// ---- Files: what they are

// What one look at a file tells: its identity and what the assurance check reads of it.
struct FileFacts {
    FileIdentity identity;
    bool symbolicLink = false;    // the path itself is a symbolic link (followed for the rest)
    bool regular = false;         // a plain file, not a folder, device, pipe or the like
    std::uint64_t links = 1;      // its names (hard links)
    std::uint64_t allocated = 0;  // bytes of disk it holds (its size where the system won't say)
    bool markedSparse = false;    // the system marks it sparse (Windows' attribute)
    unsigned deviceMajor = 0;     // the device it lives on (Linux), 0:0 elsewhere
    unsigned deviceMinor = 0;
};

// Why a file could not be examined: which step failed, and the system's words for it.
struct Unexamined {
    enum Step { Missing, LinkToNothing, NotOpened, NotRead } step = Missing;
    std::string reason;  // strerror's words, or "Windows error N"
};

// Examines the file `path` names, following symbolic links; nullopt with why when it cannot.
std::optional<FileFacts> examineFile(const std::string& path, Unexamined* why = nullptr);

// The identity of the file `path` names, following symbolic links as the module does: what
// examineFile tells of it; nullopt with the reason in `error` when it cannot be examined.
std::optional<FileIdentity> identifyFile(const std::string& path, std::string* error = nullptr);

// The identity of the file an open descriptor or handle refers to; nullopt when not examined.
std::optional<FileIdentity> identifyOpenFile(Handle file);

// `path` made absolute against the working folder, symbolic links left as they are, so that a
// journal read from another folder names the same file. A drive path ("d:\f") is absolute
// already, on Linux too, where the stand-in maps it.
std::string absolutePath(const std::string& path);

// Where the last separator of folders in `path` is ('/', and '\\' on Windows); npos for none.
std::size_t lastSeparator(const std::string& path);

// The folder that holds the last name of `path`, and that name, split at the last separator:
// "a/b" is "a" and "b", "b" is "." and "b", "/b" is "/" and "b" (and "C:\b" "C:\" and "b" on
// Windows). A path that ends in a separator has the name "".
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts splitPath(const std::string& path);

// ---- The assurance check's probes

// Whether the file system, extents and device of a file are looked at here (Linux).
bool looksAtStorage();

// The file system's type number (statfs f_type) of `path`; nullopt with why when not known.
std::optional<std::uint64_t> fileSystemType(const std::string& path, std::string& error);

// Every extent's flags (FIEMAP_EXTENT_*) of the file `path`; nullopt with why when not read.
std::optional<std::vector<std::uint32_t>> extentFlags(const std::string& path, std::string& error);

// `path` with every symbolic link resolved; "" when it cannot be.
std::string realPath(const std::string& path);

// Whether anything is there under `path` (following links).
bool exists(const std::string& path);

// The names in the folder `path` that do not begin with a dot; none when it cannot be read.
std::vector<std::string> folderEntries(const std::string& path);

// The device (major, minor) that the file `path` lives on; nullopt when it cannot be examined.
std::optional<std::pair<unsigned, unsigned>> deviceOf(const std::string& path);

// The numbers (major, minor) of the block device `path` is; nullopt when it is none.
std::optional<std::pair<unsigned, unsigned>> blockDeviceNumbers(const std::string& path);

// The folder the speed probe writes in for the file `path` whose real path is `real`.
std::string probeFolderOf(const std::string& path, const std::string& real);

// Seconds one block of `blockSize` bytes takes written through to the disk in `folder`, timed
// over a probe file of its own that nothing outlives; nullopt with why when not measured.
std::optional<double> secondsPerWrittenBlock(const std::string& folder, std::size_t blockSize,
                                             std::string& error);

// ---- Durable files: descriptors; each call sets errno on failure, as the C runtime does

// Who may read a file made anew: its owner alone (mode 0600; on Windows a DACL of the user's
// alone, inheriting nothing from the folder), or anyone who may read the folder (mode 0644, a
// public key; on Windows what the folder passes on).
enum class Readers { OwnerOnly, Anyone };
// Creates `path`, which must not exist, for writing and reading; -1 on failure.
int createNew(const std::string& path, Readers readers = Readers::OwnerOnly);
// Opens `path` for appending, creating it; -1 with the reason in `error` when it is refused.
int openForAppending(const std::string& path, std::string& error);
// write(), pwrite(), read(): the bytes done, or -1.
long writeSome(int fd, const char* data, std::size_t size);
long writeAt(int fd, const char* data, std::size_t size, unsigned long long offset);
long readSome(int fd, char* buffer, std::size_t size);
// The file's data (and metadata) on disk; 0 when it is.
int syncFile(int fd);
// The file's data on disk; 0 when it is.
int syncData(int fd);
// The file cut (or grown) to `size` bytes; 0 when it is.
int cutTo(int fd, unsigned long long size);
// The size of the open file, -1 when it has none (a pipe) or cannot be read.
long long endOf(int fd);
// Whether the open file is a plain file, not a folder, device, pipe or the like.
bool isRegularFile(int fd);
// Closes the descriptor; 0 when it closed cleanly.
int closeFile(int fd);
// Renames `from` over `to` and makes the rename durable; false with the reason in `error`.
bool renameOver(const std::string& from, const std::string& to, std::string& error);
// Whether `path` is to be written where it is and never replaced by a rename: it exists and is
// no regular file (a device, a pipe; Windows' NUL and CON), or a symbolic link on its way lies in
// or leads into /dev or /proc (systemLinkOn), as /dev/stdout does.
bool writtenInPlace(const std::string& path);
// Opens `path` for writing where it is, never creating it: a link to a descriptor of this
// process (/dev/stdout) gives a copy of that descriptor, so that its position and its appending
// hold; anything else is opened from its start, a regular file cut to nothing. -1 on failure.
int openInPlace(const std::string& path);
// The descriptor of standard output, and what it writes to (nullopt when not examined).
int standardOutput();
std::optional<FileIdentity> identifyStandardOutput();

// ---- Files of the user's alone: a private key, the journal and its folder

// What other users must not do to a file that is trusted: read it or change it (a private key),
// or change it (the journal).
enum class Kept { Secret, Unchanged };

// Opens `path` for reading a file that only its owner may reach; a final symbolic link is
// followed only when it is the user's own or root's (one planted by another user would choose
// the file). -1 with why in `error`.
int openOwnFile(const std::string& path, std::string& error);

// Why the open file `fd` is not the user's alone as `kept` asks: it is no regular file, it
// belongs to another user, or the system lets others read (Secret) or change it (Linux: its mode;
// Windows: its owner and each entry of its DACL beside the owner's, SYSTEM's and the
// Administrators'); "" when it is. `fix` gets how to make it so, naming it `shownName`, or "" when
// the user cannot (another user's file).
std::string exposureOf(int fd, Kept kept, const std::string& shownName, std::string& fix);

// Why the folder `folder` (of openFolderHolding) lets others replace a file in it: it belongs to
// another user (beside root; on Windows SYSTEM and the Administrators), or others may add, remove
// or rename its entries (Linux: unless it is sticky); "" when nobody else can.
std::string folderExposure(Handle folder);

// ---- The console and the process

// Whether standard error is a terminal.
bool stderrIsTerminal();
// Bytes this process, all its threads and the module in it, has handed the system to write so
// far, to any file, pipe or device; nullopt where the system does not say. Linux: wchar of
// /proc/self/io, counted as each write call is made, on every file system (write_bytes counts
// only what reaches a block device: nothing on tmpfs, and a page overwritten again before it
// reaches the disk once). Windows: GetProcessIoCounters' WriteTransferCount (which Wine leaves
// at 0: the progress line then moves only when a pass is told).
std::optional<std::uint64_t> bytesWrittenByProcess();
// The part of that which writeSome and writeAt wrote (qxshred's receipt, journal and pipes), or
// are writing: a write is counted before it is made, so that it is never taken for the module's.
std::uint64_t ownBytesWritten();
// The width of the terminal on standard error; 0 when it is not known.
std::size_t terminalColumns();
// Standard input read as bytes, untranslated (Windows would turn CR LF into LF).
void readStandardInputAsBytes();
// The name of this machine; "" when the system does not say.
std::string hostName();
// Who runs qxshred, as the system names them: the account's name (DOMAIN\name on Windows) and
// its id (the uid, or the SID); each "unknown" when the system does not say.
struct UserFacts {
    std::string name;
    std::string id;
};
UserFacts currentUser();

// The media a file is on, as the system names it, each "unknown" when it cannot be found (never
// guessed): the file system's type, its device (the mount's source on Linux; the volume's serial
// on Windows), and the disk's model and serial (Linux: from /sys/dev/block, walking up from a
// partition or a device-mapper volume to its one disk; Windows: the storage device descriptor).
struct MediaFacts {
    std::string fileSystem;
    std::string device;
    std::string model;
    std::string serial;
};
MediaFacts mediaOf(const std::string& path, std::uint64_t deviceId);
// The system's own words for its error `code`, with the code; "" where codes have no words here.
// Off Windows the code is the one the stand-in reports a system error as, and the words are that
// error's ("No space left on device (Windows error 112)").
std::string systemErrorText(long code);
// Whether -v says the system's words of a module's error before qxshred's own: where the module's
// Windows codes stand for another system's errors, whose words its users know (Linux).
extern const bool kSystemWordsFirst;
// How --help names the keys and signals that stop qxshred, and what it says of names.
extern const char* const kStopWords;      // "Ctrl+C (SIGINT) or SIGTERM"
extern const char* const kInterruptWord;  // "SIGINT"
extern const char* const kTerminateWord;  // "SIGTERM"
extern const char* const kNamesHelp;      // a paragraph on names, or ""

// Why `path` (in the module's code page) does not name exactly the file it seems to, with what
// the system would open instead and how to name the file exactly, or is too long for the module's
// 8-bit calls; "" when it does. Only Windows rewrites names (windows_names.h); elsewhere a name
// is taken byte for byte.
std::string windowsNameRefusal(const std::string& path);
// The same for the page of --output, which may be a device or pipe written in place: only why
// Win32 would open another file than named ("c2.html." opens c2.html, "C:\t\nul.html" the NUL
// device); a device named as itself ("NUL") and "-" pass. "" off Windows.
std::string windowsOutputNameRefusal(const std::string& path);
// The same for a folder named to -r, which is opened as a folder: only why Win32 would open
// another one than named; "" off Windows.
std::string windowsFolderNameRefusal(const std::string& path);

// The names of a --files-from list (`separator` '\n' or '\0') in the system's way; false with
// the reason in `error` when the text cannot be read as names.
// Whether that way reads a list that begins with UTF-16's byte order mark as UTF-16 (Windows);
// elsewhere names are bytes, and such a list is refused before it is decoded.
extern const bool kDecodesUtf16Lists;
bool decodeFileList(const std::string& text, char separator, std::vector<std::string>& names,
                    std::string& error);

// ---- Folders walked for -r (folder_walk.cpp): every step is taken from a folder held open, so
// that a folder renamed or swapped for a link meanwhile is not followed. A folder is a Handle of
// its own kind here, opened and closed only by these functions.

// What one entry of a folder is, looked at itself: a link is never followed.
struct FolderEntry {
    enum Kind { Regular, Folder, Link, Special } kind = Special;
    std::string name;         // as the module's names are written; "" for a name refused
    std::string shownName;    // the name for messages, even when refused
    std::string refusal;      // why the name cannot be given to the module, or ""
    FileIdentity identity;    // the entry itself
    std::uint64_t mount = 0;  // the mount it lies on (mount id, or the volume)
    std::uint64_t links = 1;  // its hard links
};

// Opens the folder `path` names (links in the path before its last name followed, as for any
// name given); nullopt with why when it is no folder or cannot be opened. `self` gets the folder.
std::optional<Handle> openNamedFolder(const std::string& path, FolderEntry& self,
                                      std::string& error);
// Opens the entry `entry` of `parent`, which must still be that folder and not a link; nullopt
// with why otherwise.
std::optional<Handle> openSubfolder(Handle parent, const FolderEntry& entry, std::string& error);
// Every entry of `folder` but "." and ".."; false with why when it cannot be read.
bool readFolder(Handle folder, std::vector<FolderEntry>& entries, std::string& error);
// Removes `entry` of `folder` (a link itself, or an empty folder) when it is still the entry
// seen; false with why when it is not, or cannot be removed.
bool removeEntry(Handle folder, const FolderEntry& entry, std::string& error);
void closeFolder(Handle folder);
// Opens the folder above `folder` (its ".."), which must still be `parent`; nullopt with why
// otherwise.
std::optional<Handle> openParentFolder(Handle folder, const FolderEntry& parent,
                                       std::string& error);
// Whether `folder` is the root of the file system, however it was named ("/", "//", "/tmp/..";
// on Windows a drive's root).
bool isRootFolder(Handle folder);
// Another handle on the folder `folder`, held on its own; nullopt with why.
std::optional<Handle> holdAgain(Handle folder, std::string& error);
// The longest name of a file that the module can be given, in bytes; npos where the system says
// so only when the file is opened.
std::size_t longestModuleName();
// A short name for the entry `name` of `folder` that reaches it through the folder itself,
// whatever the folder's path (Linux: /proc/PID/fd/N/name, which this process's workers resolve
// too); the folder must stay open while the name is used. "" where there is none.
std::string nameThrough(Handle folder, const std::string& name);
// Opens the folder that holds the last name of `path`, to remove that name from it.
std::optional<Handle> openFolderHolding(const std::string& path, std::string& error);
// The path of `name` in the folder `path`.
std::string pathIn(const std::string& path, const std::string& name);
// The name the module is given for the file `path` found in a folder: on Windows its \\?\ form
// when Win32 would rewrite `path` (a part ending in a dot or a space, a device name such as
// aux.txt), which names exactly the entry found; `path` itself otherwise.
std::string moduleNameOf(const std::string& path);
// ---- The module's test channel (channel.cpp)

// Gives the calling thread, and the module called on it, a place of their own where only the
// windows qxshred makes there can be found: on Linux a new folder of the user's alone, set as the
// process's QX_WINDOW_DIR; on Windows a new desktop that the calling thread is put on. False with
// why when it cannot be made.
bool openPrivateChannel(std::string& error);
// Puts the calling thread where openPrivateChannel put its caller, before it makes a window;
// false with the system's error as the last error when it cannot be.
bool joinPrivateChannel();
// Removes what openPrivateChannel made: from any thread, more than once, also while a window of
// the channel is still open (a second stop signal).
void closePrivateChannel();
// A send to a test window fails after `milliseconds` without an answer where the system lets
// qxshred bound it (Linux); on Windows the module's sends wait as long as the window takes.
void boundWindowSends(unsigned milliseconds);
// Whether `count` more descriptors can be open at once now; false with the limit in `error`.
bool descriptorsAvailable(unsigned count, std::string& error);

// ---- What stands in the way of a file: the operand check and the refusals before writing

// What an operand is, as the user would name it; `detail` is the system's words for Unknown.
struct OperandLook {
    enum Kind {
        File,
        Folder,
        Missing,
        LinkToNothing,
        NoPermission,
        OtherKind,
        Unknown
    } kind = File;
    std::string detail;
};
OperandLook lookAtOperand(const std::string& path);

// A symbolic link that lies in or leads into /dev or /proc, where names stand for devices and
// for open descriptors (/dev/stdin, /proc/self/fd/0) and belong to the system.
struct SystemLink {
    std::string link;  // the link, as it was reached
    std::string text;  // what it says
    std::string tree;  // "/proc", or "/dev"
};
// The first such link on the way to what `path` names: its last name and each link that one
// leads to (the folders on the way resolved); nullopt when there is none, and always on Windows.
std::optional<SystemLink> systemLinkOn(const std::string& path);

// What keeps this user from overwriting the file `path` in place and then deleting its name.
struct Obstacle {
    enum Kind {
        None,
        ReadOnlyFile,   // only the file's own mode (or attribute) forbids writing: -f lifts it
        NoWrite,        // the file cannot be written by this user (and why not deleted, if so)
        NoDelete,       // its folder does not let this user delete it (the sticky rule too)
        Immutable,      // the file system's immutable flag
        AppendOnly,     // the file system's append-only flag
        ReadOnlyMount,  // the file system is mounted read-only
        InUse           // another program holds it open and lets nobody else in
    } kind = None;
    std::string detail;  // which folder, and the like; "" when the kind says it all
};
Obstacle obstacleTo(const std::string& path);

// The file made writable by its owner (chmod u+w; Windows: its read-only attribute cleared),
// nothing else of its mode or its folder's changed; false with why in `error`.
bool makeWritable(const std::string& path, std::string& error);

// A write beyond the file size limit fails with an error instead of ending the process.
void letOversizedWritesFail();

// Why the test window could not be made, when its error code does not say it (an untrusted
// window folder, a file in the way of its socket), naming the path; "" otherwise.
std::string windowFailure();

// ---- Worker processes of --jobs

// A worker started: the process, the descriptor its jobs are written to and the one its events
// are read from.
struct Worker {
    Handle process = 0;
    int toWorker = -1;
    int fromWorker = -1;
};

// Starts this executable again as `qxshred --worker IN OUT`, IN and OUT naming the ends of two
// pipes that only it inherits; nullopt with why when it cannot be.
std::optional<Worker> startWorker(std::string& error);
// Waits for the process to end: its exit status, 128 + N after signal N.
int waitForWorker(Handle process);
// In a worker: the descriptor that a word of its command line names (IN or OUT); -1 for a word
// that names none.
int workerEnd(const std::string& word, bool reading);

// ---- Names wiped before deletion (the renames of --remove)

// A folder held open so that renames in it are made relative to it, whatever happens to its path.
struct Folder {
    std::string path;  // as it was named
    Handle handle = -1;
};

// `path` as the renames of its name take it: on Windows a drive-relative name ("C:f.txt"), which
// has no folder part to rename it in, made absolute; any other as it is.
std::string renamablePath(const std::string& path);

// Opens the folder `path` for renames; false with the reason in `error`.
bool openFolder(const std::string& path, Folder& folder, std::string& error);
// Closes what openFolder() holds.
void closeFolder(Folder& folder);

enum class Renamed { Done, Exists, Failed };
// Renames `from` to `to`, both names in `folder`, never replacing a file that has the name `to`
// (Exists). Failed, with the reason in `error`.
Renamed renameInFolder(const Folder& folder, const std::string& from, const std::string& to,
                       std::string& error);
// The folder's entries on disk; false with the reason in `error`.
bool syncFolder(const Folder& folder, std::string& error);

// ---- Progress a person can follow: text measured in the terminal's columns

// One character of a text as the terminal shows it: its bytes and the columns it takes (0 for a
// combining mark, 2 for a wide character such as a Chinese one).
struct Character {
    std::string bytes;
    std::size_t columns = 1;
};
// `text` (UTF-8 on Linux, the ANSI code page on Windows) cut into its characters; a byte that
// is no character of the encoding is one character of one column.
std::vector<Character> charactersOf(const std::string& text);
// What stands for the part of a name left out: "…" where the terminal shows UTF-8, else "...".
extern const char* const kEllipsis;

}  // namespace qxshred::os

namespace qxshred {
// The run's units name these without os:: still.
using os::absolutePath;
using os::identifyFile;
}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_OS_H
