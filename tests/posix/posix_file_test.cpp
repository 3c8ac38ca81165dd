// The stand-in's file and disk functions against real files: Windows results and error codes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "posix_fixture.h"
#include "qx_posix.h"

namespace fs = std::filesystem;

namespace qxposixtest {
namespace {

// Checks Windows-style file, disk, last-error and sleep calls against real files on Linux, looking
// at the return value as well as the code left in GetLastError. Tests typically build their files
// in the fixture's scratch folder, open them by way of openWriter, openReader or CreateFileA, and
// walk a table of cases. Results are then compared with an independent view: the kernel's /proc
// entries, canonical paths, or the file's bytes read again. The last error has to be read before
// any further call that may replace it, which fixes the order of many expectations. Drive mappings
// in QX_DRIVE_D, resource limits and signal handlers belong to the whole process, so the tests
// that change them set them explicitly.
std::string realPath(const std::string& path) { return fs::canonical(path).string(); }

// "C:" followed by the absolute POSIX path in Windows form.
std::string onDriveC(const std::string& path) {
    // The path must be absolute for the result to name a place from the drive's root:
    // "/tmp/a/f.bin" becomes "C:\tmp\a\f.bin".
    std::string windows = "C:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

// The descriptor that has the file open; -1 when none does.
int descriptorOf(const std::string& path) {
    // The links in /proc/self/fd show resolved paths, so a symbolic link anywhere in the given
    // path would prevent a match unless it is resolved first. The file must exist, as canonical
    // throws otherwise. With several descriptors on the file, the first one listed is returned.
    std::string target = realPath(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // An entry whose link cannot be read yields an empty path here, which matches nothing,
        // instead of an exception that would end the search.
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() == target)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// Status flags of a descriptor as the kernel shows them (octal "flags:" line of fdinfo).
int descriptorFlags(int fd) {
    // fdinfo includes close-on-exec in its flags, which fcntl with F_GETFL leaves out, so one
    // number serves all the checks on a descriptor.
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    // Reading word by word finds the label without depending on its line number; the value is the
    // next word. On x86, octal 02000001 means O_WRONLY together with O_CLOEXEC, and parsing it as
    // decimal would give unrelated bits.
    while (in >> key) {
        if (key == "flags:") {
            std::string octal;
            in >> octal;
            return static_cast<int>(std::stol(octal, nullptr, 8));
        }
    }
    return -1;
}

// Makes a single ReadFile call from the current position, with size as an upper limit. The string
// is cut to the count reported, so a short read shows up as a shorter result and is not padded
// with zeros.
std::string readAll(HANDLE handle, DWORD size) {
    std::string bytes(size, '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(handle, bytes.data(), size, &read, nullptr));
    bytes.resize(read);
    return bytes;
}

// ---- CreateFileA ---------------------------------------------------------------------------

struct OpenFailure {
    const char* name;
    // Builds the file system object when the case runs and returns the path to open. It is called
    // once per case, so the writer and the reader are tried on the same object.
    std::function<std::string(const qxtest::TempDir&)> makePath;
    DWORD error;
};

// Both kinds of open must fail with the same code. The 300-character name exceeds the usual Linux
// limit of 255 bytes for one path component, although the path as a whole may still be acceptable.
TEST_F(PosixTest, OpeningWhatIsNoExistingRegularFileGivesTheWindowsCode) {
    const OpenFailure cases[] = {
        {"missing file", [](auto& d) { return d.file("absent"); }, ERROR_FILE_NOT_FOUND},
        {"missing folder", [](auto& d) { return d.file("nofolder/absent"); }, ERROR_PATH_NOT_FOUND},
        {"file used as folder",
         [](auto& d) { return qxtest::makeFile(d.file("plain"), 1) + "/absent"; },
         ERROR_PATH_NOT_FOUND},
        {"empty path", [](auto&) { return std::string(); }, ERROR_PATH_NOT_FOUND},
        {"directory", [](auto& d) { return d.path(); }, ERROR_ACCESS_DENIED},
        {"FIFO without reader",
         [](auto& d) {
             std::string p = d.file("fifo");
             // A plain blocking open of a FIFO waits for the other end, and nobody opens it here.
             // The case therefore also shows that the call comes back instead of hanging.
             EXPECT_EQ(0, mkfifo(p.c_str(), 0600));
             return p;
         },
         ERROR_ACCESS_DENIED},
        {"socket",
         [](auto& d) {
             std::string p = d.file("sock");
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The structure starts zeroed and the last byte is held back from the copy, so the
             // path stays terminated.
             std::strncpy(address.sun_path, p.c_str(), sizeof(address.sun_path) - 1);
             EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
             // Closing the socket does not remove its name from the folder. The node left behind
             // is what the case tries to open.
             close(s);
             return p;
         },
         ERROR_ACCESS_DENIED},
        {"character device", [](auto&) { return std::string("/dev/null"); }, ERROR_ACCESS_DENIED},
        {"name too long", [](auto& d) { return d.file(std::string(300, 'n')); },
         ERROR_FILENAME_EXCED_RANGE},
        {"symbolic link loop",
         [](auto& d) {
             std::string a = d.file("loop-a"), b = d.file("loop-b");
             // Each link names the other, so following either one never arrives at a file and the
             // kernel gives up with ELOOP. Creating the first link works although its target does
             // not exist yet.
             EXPECT_EQ(0, symlink(b.c_str(), a.c_str()));
             EXPECT_EQ(0, symlink(a.c_str(), b.c_str()));
             return a;
         },
         ERROR_CANT_RESOLVE_FILENAME},
        {"unmapped drive", [](auto&) { return std::string("Q:\\file.bin"); }, ERROR_PATH_NOT_FOUND},
    };
    for (const OpenFailure& c : cases) {
        std::string path = c.makePath(m_dir);
        for (bool writer : {true, false}) {
            // Clears the code of the previous attempt, so a failing open that forgets to set one
            // cannot pass on a leftover value.
            SetLastError(ERROR_SUCCESS);
            HANDLE h = writer ? openWriter(path) : openReader(path);
            EXPECT_EQ(INVALID_HANDLE_VALUE, h) << c.name;
            EXPECT_EQ(c.error, GetLastError()) << c.name << (writer ? ", writer" : ", reader");
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
}

TEST_F(PosixTest, ReadOnlyFileOrFolderIsAccessDenied) {
    std::string file = makeFile("readonly");
    ASSERT_EQ(0, chmod(file.c_str(), 0444));
    std::string locked = m_dir.file("locked");
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    qxtest::makeFile(locked + "/inside", 4);
    // Without search permission on the folder, nothing beneath it can be reached, whatever the
    // mode of the file inside. That file has to be created before this step.
    ASSERT_EQ(0, chmod(locked.c_str(), 0));

    // Root is not held back by mode bits, so these refusals can only be seen without its
    // privileges. The files and modes are therefore prepared first.
    qxtest::Unprivileged unprivileged(m_dir.path());
    for (const std::string& path : {file, locked + "/inside"}) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, openWriter(path)) << path;
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError()) << path;
    }
    // On POSIX, deleting depends on the permissions of the containing folder and not on those of
    // the file. That is why the file in the locked folder is tried here and the read-only file is
    // not.
    EXPECT_FALSE(DeleteFileA((locked + "/inside").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(PosixTest, ArgumentsBeyondOpeningAnExistingFileAreRejected) {
    std::string path = makeFile("f");
    // Each row departs in one respect from an accepted call, which is an existing path,
    // GENERIC_WRITE, OPEN_EXISTING and no flags. A failure thus points at the one argument that
    // was let through.
    struct {
        const char* name;
        LPCSTR path;
        DWORD access, disposition, flags;
    } cases[] = {
        {"null path", nullptr, GENERIC_WRITE, OPEN_EXISTING, 0},
        {"creating", path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, 0},
        {"opening always", path.c_str(), GENERIC_WRITE, OPEN_ALWAYS, 0},
        {"truncating", path.c_str(), GENERIC_WRITE, TRUNCATE_EXISTING, 0},
        {"no access", path.c_str(), 0, OPEN_EXISTING, 0},
        {"unknown flag", path.c_str(), GENERIC_WRITE, OPEN_EXISTING, 0x40000000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(c.path, c.access, FILE_SHARE_READ, nullptr,
                                                    c.disposition, c.flags, nullptr))
            << c.name;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << c.name;
    }
    // Had CREATE_ALWAYS or TRUNCATE_EXISTING been carried out before the refusal, the file would
    // be empty instead of keeping its 16 bytes.
    EXPECT_EQ(16u, qxtest::readFile(path).size()) << "the file was touched";
}

TEST_F(PosixTest, DescriptorFlagsFollowAccessAndWriteThrough) {
    std::string path = makeFile("f");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    struct {
        const char* name;
        DWORD access;
        DWORD flags;
        LPSECURITY_ATTRIBUTES security;
        int accessMode;
        // Write-through is expected as O_DSYNC only where the handle can write; a reader that asks
        // for it is opened without the flag.
        bool dsync;
        // Close-on-exec is the reverse of Windows inheritance: no security attributes means not
        // inherited, so the flag is set, and bInheritHandle TRUE clears it.
        bool cloexec;
    } cases[] = {
        {"writer, write-through", GENERIC_WRITE, FILE_FLAG_WRITE_THROUGH, nullptr, O_WRONLY, true,
         true},
        {"writer, cached", GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, nullptr, O_WRONLY, false, true},
        {"reader, write-through asked", GENERIC_READ, FILE_FLAG_WRITE_THROUGH, nullptr, O_RDONLY,
         false, true},
        {"both", GENERIC_READ | GENERIC_WRITE, FILE_FLAG_WRITE_THROUGH, nullptr, O_RDWR, true,
         true},
        {"inheritable", GENERIC_WRITE, FILE_FLAG_WRITE_THROUGH, &inheritable, O_WRONLY, true,
         false},
    };
    for (const auto& c : cases) {
        HANDLE h = CreateFileA(path.c_str(), c.access, FILE_SHARE_READ, c.security, OPEN_EXISTING,
                               c.flags, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << c.name;
        // The lookup finds this handle's descriptor because the previous round closed its own. One
        // left open on the same file could be returned instead and show the wrong flags.
        int fd = descriptorOf(path);
        ASSERT_GE(fd, 0) << c.name;
        int flags = descriptorFlags(fd);
        EXPECT_EQ(c.accessMode, flags & O_ACCMODE) << c.name;
        // On Linux O_SYNC contains the O_DSYNC bit, so this check accepts either form of
        // synchronous writing.
        EXPECT_EQ(c.dsync, (flags & O_DSYNC) != 0) << c.name;
        EXPECT_EQ(c.cloexec, (flags & O_CLOEXEC) != 0) << c.name;
        // O_NONBLOCK is one way to open a path without waiting on a FIFO. Whatever the open uses
        // internally, the finished handle must not carry it.
        EXPECT_EQ(0, flags & O_NONBLOCK) << c.name << ": left non-blocking";
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Sharing as two cooperating Windows openers see it.
TEST_F(PosixTest, SecondOpenerIsRefusedOnlyWhereWindowsSharingForbidsIt) {
    std::string path = makeFile("shared");
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
    struct {
        const char* name;
        // Sharing is checked in both directions: each opener's share mode must permit the other's
        // access. A writer sharing reads and a reader sharing both get along. If that reader
        // shares reads only, it forbids the writer already present and is refused, even though the
        // writer would have allowed it.
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool refused;
    } cases[] = {
        {"second shredding of the same file", W, SR, W, SR, true},
        {"reader beside a writer", W, SR, R, SRW, false},
        {"writer beside a reader", R, SRW, W, SR, false},
        {"reader that denies writing, beside a writer", W, SR, R, SR, true},
        {"writer beside a reader that denies writing", R, SR, W, SR, true},
        {"writer sharing writes, beside a writer that does not", W, SR, W, SRW, true},
        {"two readers that deny writing", R, SR, R, SR, false},
        {"two writers sharing writes", W, SRW, W, SRW, false},
    };
    for (const auto& c : cases) {
        HANDLE first = CreateFileA(path.c_str(), c.firstAccess, c.firstShare, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, first) << c.name;
        // Both openers are in one process. Traditional fcntl record locks belong to the process
        // and would not conflict here, so the refusal has to be tracked per open.
        HANDLE second = CreateFileA(path.c_str(), c.secondAccess, c.secondShare, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (c.refused) {
            EXPECT_EQ(INVALID_HANDLE_VALUE, second) << c.name;
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError()) << c.name;
            // Repeating the identical call after this close shows that the refusal came from
            // sharing alone, and that the failed attempt left nothing behind that blocks the next
            // one.
            EXPECT_TRUE(CloseHandle(first));
            // The first opener letting go is what a retried open waits for.
            second = CreateFileA(path.c_str(), c.secondAccess, c.secondShare, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(INVALID_HANDLE_VALUE, second) << c.name << ", after the first closed";
        } else {
            EXPECT_NE(INVALID_HANDLE_VALUE, second) << c.name;
            EXPECT_TRUE(CloseHandle(first));
        }
        if (second != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(second));
        }
    }
}

TEST_F(PosixTest, ReaderSeesWhatTheWriterWroteThrough) {
    std::string path = makeFile("f", 8, '.');
    HANDLE writer = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    DWORD written = 0;
    // Five bytes replace the start of eight dots, leaving "shred...". The writer stays open while
    // the reader looks, so the data must be visible before any close. Asking for 64 bytes also
    // shows that the file kept its length of 8.
    ASSERT_TRUE(WriteFile(writer, "shred", 5, &written, nullptr));
    HANDLE reader = openReader(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_EQ("shred...", readAll(reader, 64));
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(writer));
}

// ---- Handles -------------------------------------------------------------------------------

TEST_F(PosixTest, HandlesAreDistinctAndNeverNullOrInvalid) {
    std::string path = makeFile("f");
    std::set<HANDLE> seen;
    // The handles are kept open until the loop ends, so the comparison is among 64 live handles.
    // Closing them along the way would allow a value to be reused and would test something else.
    std::vector<HANDLE> open;
    for (int i = 0; i < 64; ++i) {
        HANDLE h = openReader(path);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        ASSERT_NE(nullptr, h);
        EXPECT_TRUE(seen.insert(h).second) << "handle given twice";
        open.push_back(h);
    }
    for (HANDLE h : open) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PosixTest, ClosedHandleStaysInvalidAfterItsSlotIsReused) {
    std::string path = makeFile("f", 16);
    HANDLE old = openReader(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, old);
    ASSERT_TRUE(CloseHandle(old));
    // The kernel gives out the lowest free descriptor number, so the new open probably gets the
    // one just released. The handle values must differ all the same, which means a handle cannot
    // be merely that number.
    HANDLE fresh = openReader(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, fresh);
    EXPECT_NE(old, fresh);
    DWORD high = 0;
    EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(old, &high));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    // A second close must fail without touching the descriptor now in use by the new handle; the
    // size query on the new handle below confirms it.
    EXPECT_FALSE(CloseHandle(old));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(16u, GetFileSize(fresh, &high)) << "closing the stale handle hit the live one";
    EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(PosixTest, EveryHandleFunctionRejectsAnUnknownHandle) {
    HANDLE closed = openReader(makeFile("f"));
    ASSERT_TRUE(CloseHandle(closed));
    // Covers null, the invalid marker, two made-up values and a handle that was valid until it was
    // closed. The last one shows that having once been issued is not enough.
    const HANDLE unknown[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234),
                              reinterpret_cast<HANDLE>(0x1000), closed};
    char buffer[MAX_PATH];
    const struct {
        const char* name;
        std::function<bool(HANDLE)> fails;  // the call's own failure indication
    } functions[] = {
        {"CloseHandle", [](HANDLE h) { return !CloseHandle(h); }},
        {"ReadFile",
         [&](HANDLE h) {
             // The count starts at 7, a value no call here would report, so a zero afterwards
             // proves that the failing call cleared it.
             DWORD n = 7;
             return !ReadFile(h, buffer, 4, &n, nullptr) && n == 0;
         }},
        {"WriteFile",
         [](HANDLE h) {
             DWORD n = 7;
             return !WriteFile(h, "abcd", 4, &n, nullptr) && n == 0;
         }},
        {"SetFilePointer",
         [](HANDLE h) {
             return SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER;
         }},
        {"GetFileSize",
         [](HANDLE h) {
             // Unlike the byte counts of ReadFile and WriteFile, the high half of the size must
             // keep its old value when the call fails.
             DWORD high = 9;
             return GetFileSize(h, &high) == INVALID_FILE_SIZE && high == 9;
         }},
        {"GetFinalPathNameByHandle",
         [&](HANDLE h) {
             return GetFinalPathNameByHandleA(h, buffer, MAX_PATH, VOLUME_NAME_NT) == 0;
         }},
    };
    for (const auto& f : functions) {
        for (HANDLE h : unknown) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_TRUE(f.fails(h)) << f.name << " on " << h;
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError())
                << f.name << " on " << h;
        }
    }
}

// ---- ReadFile, WriteFile -----------------------------------------------------------------------

TEST_F(PosixTest, WriteGoesToTheCurrentPositionAndAdvancesIt) {
    std::string path = makeFile("f", 10, '-');
    HANDLE h = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Starting at 4, three bytes move the position to 7. The result is four old bytes, the three
    // new ones and three old ones, still 10 in total.
    ASSERT_EQ(4u, SetFilePointer(h, 4, nullptr, FILE_BEGIN));
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(h, "XYZ", 3, &written, nullptr));
    EXPECT_EQ(3u, written);
    EXPECT_EQ(7u, position(h));
    // Writing nothing is a success and must still set the count, which would otherwise keep the 3
    // from the previous call.
    EXPECT_TRUE(WriteFile(h, "XYZ", 0, &written, nullptr));
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(CloseHandle(h));
    std::vector<unsigned char> content = qxtest::readFile(path);
    EXPECT_EQ("----XYZ---", std::string(content.begin(), content.end()));
}

TEST_F(PosixTest, WritingAReaderOrReadingAWriterIsAccessDenied) {
    std::string path = makeFile("f");
    HANDLE reader = openReader(path);
    HANDLE writer = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    char buffer[4];
    DWORD n = 7;
    EXPECT_FALSE(WriteFile(reader, "abcd", 4, &n, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0u, n);
    // Set again because the failed write has just cleared it; otherwise the zero expected from the
    // read would prove nothing.
    n = 7;
    EXPECT_FALSE(ReadFile(writer, buffer, 4, &n, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(writer));
}

// A file size limit makes the kernel accept part of a write and refuse the rest.
TEST_F(PosixTest, WriteStoppedPartWayReportsTheBytesWrittenAndTheCode) {
    std::string path = makeFile("f", 0);
    HANDLE h = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);

    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    small.rlim_cur = 1000;
    // By default this signal ends the process when the limit is crossed. Ignoring it makes the
    // write fail with EFBIG, which the call can then report.
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    std::vector<char> block(4096, 'w');
    DWORD written = 0;
    // The kernel takes the first 1000 of 4096 bytes and refuses the next write with EFBIG. The
    // call must report both facts: failure, and 1000 bytes written.
    BOOL ok = WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
    // Kept at once, because the restoring calls and the expectations come before the value is
    // compared.
    DWORD error = GetLastError();
    // The limit covers every file the process writes, including test output sent to a file, so it
    // is lifted before any expectation on the write can print.
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    (void)signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_TOO_LARGE), error);
    EXPECT_EQ(1000u, written);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(1000u, qxtest::readFile(path).size());
}

// A tmpfs of the test's own over `folder` (root only); unmounted whatever happens.
class ScratchTmpfs {
  public:
    // A failure is recorded in m_why instead of being thrown, so a test can ask mounted() and skip
    // with the reason. The folder must not exist yet, as mkdir fails on an existing one and the
    // mount is then not attempted.
    ScratchTmpfs(std::string folder, const char* options) : m_folder(std::move(folder)) {
        if (geteuid() != 0) {
            m_why = "only root can mount a file system of its own here";
        } else if (mkdir(m_folder.c_str(), 0700) != 0 ||
                   mount("qxtest", m_folder.c_str(), "tmpfs", 0, options) != 0) {
            m_why = std::string("no tmpfs could be mounted: ") + std::strerror(errno);
        } else {
            m_mounted = true;
        }
    }
    ~ScratchTmpfs() {
        // A lazy unmount succeeds even when a handle is still open, as after an assertion that
        // left the test early. An ordinary unmount would be refused as busy and leave the mount in
        // place.
        if (m_mounted) (void)umount2(m_folder.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time from its destructor.
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    // On a remount the kernel ignores source and type, so both may be null. The change is refused
    // while a file there is open for writing, so writers must be closed before the call.
    bool remountReadOnly() {
        return mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    const std::string m_folder;
    bool m_mounted = false;
    // Stays empty when the mount succeeded.
    std::string m_why;
};

// A file system that is really full: writing over the holes of a sparse file, as a shredding
// does, needs blocks that are not there.
TEST_F(PosixTest, AFullFileSystemIsDiskFull) {
    ScratchTmpfs disk(m_dir.file("small"), "size=64k,mode=0700");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string path = m_dir.file("small/sparse");
    constexpr DWORD kSize = 256 * 1024;
    // Extending by truncate allocates no data blocks, so a file of 256 KiB fits in a file system
    // of 64 KiB. Its holes need room only when they are written.
    ASSERT_EQ(0, truncate(qxtest::makeFile(path, 0).c_str(), kSize));
    {
        const int fd = open(m_dir.file("small/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'f');
        // A partial write still returns a positive count and the loop goes on. It ends when not
        // even one more byte fits, with errno left by that last write for the check below.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(ENOSPC, errno);
        close(fd);
    }
    HANDLE h = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const std::vector<char> pattern(kSize, 'p');
    // Starts at the full size, so a call that fails without updating the count does not pass the
    // check that less was written.
    DWORD written = kSize;
    EXPECT_FALSE(WriteFile(h, pattern.data(), kSize, &written, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    EXPECT_EQ(ENOSPC, qxposix_errno_of(GetLastError())) << "the system's words come back";
    EXPECT_LT(written, kSize);
    EXPECT_TRUE(CloseHandle(h));
}

// The errno behind a code, for the system's own words; none for what no errno stands behind.
TEST(PosixErrno, EachCodeGivesTheErrnoItIsReportedFor) {
    // The way back is not one to one: two codes share ENOENT. A result of 0 means that no errno
    // applies, so a caller has to be ready for a code without system words.
    const std::pair<DWORD, int> cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},  // a missing folder; Linux says ENOENT for both
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_WRITE_PROTECT, EROFS},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_FILE_TOO_LARGE, EFBIG},
        {ERROR_SHARING_VIOLATION, 0},  // the stand-in's own locking, no errno of the system's
        {ERROR_GEN_FAILURE, 0},        // what an unknown errno becomes: it cannot be told back
        {ERROR_SUCCESS, 0},
    };
    for (const auto& [code, error] : cases) EXPECT_EQ(qxposix_errno_of(code), error) << code;
}

// A read-only file system: the file can be read but neither opened to write nor deleted.
TEST_F(PosixTest, AReadOnlyFileSystemIsWriteProtected) {
    ScratchTmpfs disk(m_dir.file("ro"), "size=64k,mode=0700");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // The file must be created before the remount, after which nothing can be added.
    const std::string path = qxtest::makeFile(m_dir.file("ro/f"), 100);
    ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
    // EROFS applies to root as well, which matters because the mount requires root. This is write
    // protection and not a lack of permission, hence a code different from access denied.
    EXPECT_EQ(INVALID_HANDLE_VALUE, openWriter(path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_WRITE_PROTECT), GetLastError());
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_WRITE_PROTECT), GetLastError());
    EXPECT_TRUE(qxtest::fileExists(path));
    HANDLE reader = openReader(path);
    EXPECT_NE(INVALID_HANDLE_VALUE, reader);
    if (reader != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(reader));
    }
}

TEST_F(PosixTest, ReadStopsOnlyAtTheEndOfTheFile) {
    std::string path = makeFile("f", 100000, 'r');
    HANDLE h = openReader(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Asks for twice what the file holds. A single call must deliver all 100000 bytes and then
    // stop, with no error for the missing half.
    EXPECT_EQ(std::string(100000, 'r'), readAll(h, 200000));
    DWORD read = 7;
    char byte;
    EXPECT_TRUE(ReadFile(h, &byte, 1, &read, nullptr)) << "end of file is no failure";
    EXPECT_EQ(0u, read);
    EXPECT_TRUE(CloseHandle(h));
}

// ---- SetFilePointer, GetFileSize -------------------------------------------------------------

TEST_F(PosixTest, SetFilePointerMovesAsWindowsDoes) {
    std::string path = makeFile("f", 100);
    // Serves both as the mark for passing a null pointer and as the starting value of the local
    // high part, which must then come out unchanged.
    constexpr LONG kNone = 0x7EADBEEF;  // no high part passed
    // Distance and high part form one signed 64-bit number. With high 0, a distance of -1 means
    // 0xFFFFFFFF; with high -1, a distance of -51 really is -51, and from position 50 it lands at
    // -1 and is refused. From 0xFFFFFFF0, adding 0x20 gives 0x100000010, which cannot be returned
    // without a high part, so that move is rejected.
    struct {
        const char* name;
        unsigned long long start;
        LONG distance;
        LONG high;  // kNone: no high part
        DWORD method;
        // The low 32 bits of the new position. At 0xFFFFFFFF it equals INVALID_SET_FILE_POINTER,
        // so only the last error separates that success from a failure.
        DWORD result;
        LONG highAfter;
        DWORD error;  // ERROR_SUCCESS: the move succeeds
        // A refused move must leave the position where it was, so the failing rows repeat their
        // start value here.
        unsigned long long positionAfter;
    } cases[] = {
        {"from the beginning", 50, 10, kNone, FILE_BEGIN, 10, kNone, ERROR_SUCCESS, 10},
        {"rewind", 50, 0, kNone, FILE_BEGIN, 0, kNone, ERROR_SUCCESS, 0},
        {"forward from the current", 10, 5, kNone, FILE_CURRENT, 15, kNone, ERROR_SUCCESS, 15},
        {"back from the current", 10, -5, kNone, FILE_CURRENT, 5, kNone, ERROR_SUCCESS, 5},
        {"back from the end", 0, -10, kNone, FILE_END, 90, kNone, ERROR_SUCCESS, 90},
        {"past the end", 0, 1000, kNone, FILE_BEGIN, 1000, kNone, ERROR_SUCCESS, 1000},
        {"with a high part", 0, 2, 1, FILE_BEGIN, 2, 1, ERROR_SUCCESS, 0x100000002ull},
        {"low half all ones", 0, -1, 0, FILE_BEGIN, 0xFFFFFFFFu, 0, ERROR_SUCCESS, 0xFFFFFFFFull},
        {"before the beginning", 50, -1, kNone, FILE_BEGIN, INVALID_SET_FILE_POINTER, kNone,
         ERROR_NEGATIVE_SEEK, 50},
        {"negative 64-bit", 50, -51, -1, FILE_CURRENT, INVALID_SET_FILE_POINTER, -1,
         ERROR_NEGATIVE_SEEK, 50},
        {"beyond 32 bits without a high part", 0xFFFFFFF0ull, 0x20, kNone, FILE_CURRENT,
         INVALID_SET_FILE_POINTER, kNone, ERROR_INVALID_PARAMETER, 0xFFFFFFF0ull},
        {"unknown method", 50, 0, kNone, 3, INVALID_SET_FILE_POINTER, kNone,
         ERROR_INVALID_PARAMETER, 50},
    };
    HANDLE h = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    for (const auto& c : cases) {
        // The start is set with a high part on purpose. 0xFFFFFFF0 cast to LONG is -16, which
        // without a high part would be a move to before the beginning.
        LONG startHigh = static_cast<LONG>(c.start >> 32);
        ASSERT_EQ(static_cast<DWORD>(c.start),
                  SetFilePointer(h, static_cast<LONG>(c.start), &startHigh, FILE_BEGIN));
        // An arbitrary code that no row expects. Successful moves must replace it with
        // ERROR_SUCCESS, not merely leave it alone.
        SetLastError(12345);
        LONG high = c.high;
        DWORD result = SetFilePointer(h, c.distance, c.high == kNone ? nullptr : &high, c.method);
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.highAfter, high) << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
        // Asked after the last error has been checked, since finding the position is itself a call
        // that may change that code.
        EXPECT_EQ(c.positionAfter, position(h)) << c.name;
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PosixTest, GetFileSizeGivesBothHalves) {
    // The values lie around the 32-bit border: 0xFFFFFFFF has a low half equal to
    // INVALID_FILE_SIZE, 0x100000000 has a low half of 0, and 0x100000005 splits into high 1 and
    // low 5.
    const unsigned long long sizes[] = {0, 1, 65536, 0xFFFFFFFFull, 0x100000000ull, 0x100000005ull};
    std::string path = makeFile("sparse", 0);
    for (unsigned long long size : sizes) {
        // Growing the file this way leaves it sparse, so sizes above 4 GiB take almost no disk
        // space.
        ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(size)));
        HANDLE h = openWriter(path);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        // A nonzero start shows that the high half is really written, also for small files where
        // it must become 0.
        DWORD high = 0xABCD;
        SetLastError(12345);
        EXPECT_EQ(static_cast<DWORD>(size), GetFileSize(h, &high)) << size;
        EXPECT_EQ(static_cast<DWORD>(size >> 32), high) << size;
        // INVALID_FILE_SIZE is also a valid low half; the last error tells them apart.
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError()) << size;
        EXPECT_EQ(static_cast<DWORD>(size), GetFileSize(h, nullptr)) << size;
        EXPECT_TRUE(CloseHandle(h));
    }
}

// ---- DeleteFileA ----------------------------------------------------------------------------

TEST_F(PosixTest, DeleteFileRemovesFilesOnly) {
    std::string held = makeFile("held");
    // The handle stays open across the deletion. The name disappears at once, while the kernel
    // keeps the file's data until the handle is closed.
    HANDLE writer = openWriter(held);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_TRUE(DeleteFileA(held.c_str())) << "POSIX lets an open file go";
    EXPECT_FALSE(qxtest::fileExists(held));
    EXPECT_TRUE(CloseHandle(writer));

    std::string folder = m_dir.file("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const struct {
        const char* name;
        std::string path;
        DWORD error;
    } cases[] = {
        {"missing file", m_dir.file("absent"), ERROR_FILE_NOT_FOUND},
        {"missing folder", m_dir.file("nofolder/absent"), ERROR_PATH_NOT_FOUND},
        {"directory", folder, ERROR_ACCESS_DENIED},
        {"unmapped drive", "Q:\\absent", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DeleteFileA(c.path.c_str())) << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
    }
    // The refused deletion must have left the folder in place, although it is empty and could have
    // been removed as a folder.
    EXPECT_TRUE(fs::is_directory(folder));
}

// ---- Drive letters ----------------------------------------------------------------------------

TEST_F(PosixTest, DriveLettersMapToTheirFolders) {
    ASSERT_EQ(0, mkdir(m_dir.file("sub").c_str(), 0700));
    std::string target = makeFile("sub/f.bin");
    qxtest::TempDir other;
    const std::string unset;  // QX_DRIVE_D not set
    const struct {
        // An empty string means that the variable is removed for this row, not that it is set to
        // nothing.
        std::string drive;
        // Either slash, a mixture of both and either letter case must name the same file, and a
        // trailing slash on the drive's folder must make no difference. The C: rows open with
        // QX_DRIVE_D unset, so they show that this drive needs no such setting.
        std::string path;
        bool opens;
    } cases[] = {
        {m_dir.path(), "d:\\sub\\f.bin", true},
        {m_dir.path(), "D:/sub/f.bin", true},
        {m_dir.path(), "D:\\sub/f.bin", true},
        {m_dir.path() + "/", "d:\\sub\\f.bin", true},
        {other.path(), "d:\\sub\\f.bin", false},  // moved: read at each call
        {unset, "d:\\sub\\f.bin", false},
        {unset, onDriveC(target), true},
        {unset, "c" + onDriveC(target).substr(1), true},
    };
    for (const auto& c : cases) {
        if (!c.drive.empty())
            setenv("QX_DRIVE_D", c.drive.c_str(), 1);
        else
            unsetenv("QX_DRIVE_D");
        HANDLE h = openWriter(c.path);
        EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE)
            << c.path << " with drive D at '" << c.drive << "'";
        if (h == INVALID_HANDLE_VALUE) continue;
        char buffer[4096];
        // The handle is asked which file it has. Comparing with the canonical target shows that
        // the mapping reached this very file and not just something that could be opened.
        DWORD length = GetFinalPathNameByHandleA(h, buffer, sizeof(buffer), VOLUME_NAME_NT);
        EXPECT_EQ(realPath(target), std::string(buffer, length)) << c.path;
        EXPECT_TRUE(CloseHandle(h));
    }

    // The last row left the variable unset, so it has to be set again before deletion can be tried
    // through drive D.
    setenv("QX_DRIVE_D", m_dir.path().c_str(), 1);
    EXPECT_TRUE(DeleteFileA("d:\\sub\\f.bin"));
    EXPECT_FALSE(qxtest::fileExists(target));
}

// With the drive's folder inside a scratch folder that also holds a "victim" of the same name:
// Windows resolves "." and ".." within the drive before it looks at any folder, so the victim
// outside is never reached.
TEST_F(PosixTest, DotSegmentsOfADrivePathStayOnTheDrive) {
    const std::string drive = m_dir.file("drive");
    const std::string outside = m_dir.file("outside");
    for (const std::string& folder : {drive, drive + "/a", drive + "/sub", outside})
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700)) << folder;
    // A link inside the drive is followed to its target, as a junction would be; ".." after it
    // still only takes the link's name back.
    ASSERT_EQ(0, symlink(outside.c_str(), (drive + "/link").c_str()));
    qxtest::makeFile(outside + "/linked", 4);
    const struct {
        // Dot segments are settled as text first. In "d:\sub\..\..\victim" the first ".." removes
        // "sub", and the second finds nothing left and is dropped, giving "drive/victim". For
        // "d:\link\..\victim" the kernel would enter "outside" and step up to the scratch folder's
        // victim, so passing the dots on to it would open the wrong file.
        const char* path;
        const char* inside;  // what the path names, relative to the scratch folder
    } cases[] = {
        {"d:\\..\\victim", "drive/victim"},
        {"d:/../victim", "drive/victim"},
        {"D:\\x\\..\\..\\victim", "drive/victim"},  // x need not exist
        {"d:\\..\\..\\..\\victim", "drive/victim"},
        {"d:\\sub\\..\\..\\victim", "drive/victim"},
        {"d:\\.\\..\\victim", "drive/victim"},
        {"d:\\\\\\..\\victim", "drive/victim"},
        {"d:/..//..\\/victim", "drive/victim"},
        {"d:\\link\\..\\victim", "drive/victim"},
        {"d:\\a\\..\\..\\a\\victim", "drive/a/victim"},
        {"d:\\.\\a\\.\\victim", "drive/a/victim"},
        {"d:\\a\\\\victim", "drive/a/victim"},
        {"d:\\link\\linked", "outside/linked"},
    };
    setenv("QX_DRIVE_D", drive.c_str(), 1);
    for (const auto& c : cases) {
        const std::string target = m_dir.file(c.inside);
        // Made afresh for each row, with a size and filling unlike the 4-byte targets, so a change
        // to it or its removal is noticed.
        qxtest::makeFile(m_dir.file("victim"), 8, 'v');
        // The previous row deleted its target, so it is normally created again here;
        // "outside/linked" already exists from the setup.
        if (!qxtest::fileExists(target)) qxtest::makeFile(target, 4);

        HANDLE h = openWriter(c.path);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << c.path << ": " << GetLastError();
        if (h == INVALID_HANDLE_VALUE) continue;
        char buffer[4096];
        DWORD length = GetFinalPathNameByHandleA(h, buffer, sizeof(buffer), VOLUME_NAME_NT);
        EXPECT_EQ(realPath(target), std::string(buffer, length)) << c.path;
        EXPECT_TRUE(CloseHandle(h));

        // Deletion must resolve the path by the same rules as opening did. A difference between
        // the two would remove another file than the one just checked.
        EXPECT_TRUE(DeleteFileA(c.path)) << c.path << ": " << GetLastError();
        EXPECT_FALSE(qxtest::fileExists(target)) << c.path;
        EXPECT_EQ(std::vector<unsigned char>(8, 'v'), qxtest::readFile(m_dir.file("victim")))
            << c.path << " reached outside the drive";
        EXPECT_EQ(0, std::remove(m_dir.file("victim").c_str()));
    }
}

// ---- GetDiskFreeSpaceA ----------------------------------------------------------------------

TEST_F(PosixTest, SystemDriveHasAPowerOfTwoSectorOfAtLeast512) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(
        GetDiskFreeSpaceA("C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
    EXPECT_GE(bytesPerSector, 512u);
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 520 & 519 is
    // 512. Zero would pass as well, but the check for at least 512 excludes it.
    EXPECT_EQ(0u, bytesPerSector & (bytesPerSector - 1)) << bytesPerSector;
    EXPECT_GE(sectorsPerCluster, 1u);
    EXPECT_GT(clusters, 0u);
    EXPECT_LE(freeClusters, clusters);

    // The word struct is required because a function of the same name hides the type.
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs("/", &vfs));
    unsigned long long bytes = static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize;
    unsigned long long cluster =
        static_cast<unsigned long long>(sectorsPerCluster) * bytesPerSector;
    // At the largest DWORD the count may stand for a bigger file system than it can express, so
    // the comparison is made only below that value.
    if (clusters < 0xFFFFFFFFu) {
        // The count must be the total size divided by the cluster size, rounded down. With 10000
        // bytes and clusters of 4096 that is 2: 8192 still fits and 12288 does not.
        EXPECT_LE(clusters * cluster, bytes);
        EXPECT_GT((clusters + 1) * cluster, bytes) << "C: is not the root file system";
    }
}

TEST_F(PosixTest, FileSystemWithoutBlockDeviceHas512ByteSectors) {
    struct statfs info;
    // A tmpfs lives in memory and has no block device that could be asked for its sector size, so
    // it shows the fallback value. Where /dev/shm is something else, the case does not apply.
    if (statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994 /* tmpfs */)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    setenv("QX_DRIVE_D", "/dev/shm", 1);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(
        GetDiskFreeSpaceA("D:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
    EXPECT_EQ(512u, bytesPerSector);
}

TEST_F(PosixTest, DiskQueryOnNoFolderFails) {
    std::string file = makeFile("f");
    const struct {
        const char* name;
        std::string path;
        DWORD error;
    } cases[] = {
        {"missing folder", m_dir.file("absent/"), ERROR_PATH_NOT_FOUND},
        {"file", file, ERROR_DIRECTORY},
        {"unmapped drive", "Q:\\", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Distinct nonzero values, so that an output written before the failure was noticed would
        // show.
        DWORD a = 1, b = 2, f = 3, t = 4;
        EXPECT_FALSE(GetDiskFreeSpaceA(c.path.c_str(), &a, &b, &f, &t)) << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
        EXPECT_EQ(2u, b) << c.name << ": output changed on failure";
    }
}

// ---- GetFinalPathNameByHandleA ----------------------------------------------------------------

TEST_F(PosixTest, FinalPathFollowsTheThreeReturnContracts) {
    std::string path = makeFile("final.bin");
    std::string expected = realPath(path);
    // The length without the terminating zero, which is what a successful call returns.
    DWORD length = static_cast<DWORD>(expected.size());
    HANDLE h = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);

    char buffer[MAX_PATH];
    for (DWORD flags : {VOLUME_NAME_NT, VOLUME_NAME_DOS, VOLUME_NAME_NT | FILE_NAME_OPENED}) {
        // Wiped between rounds, so the path left by the previous flags cannot be mistaken for a
        // new result.
        std::memset(buffer, 'Z', sizeof(buffer));
        EXPECT_EQ(length, GetFinalPathNameByHandleA(h, buffer, MAX_PATH, flags)) << flags;
        EXPECT_EQ(expected, std::string(buffer)) << flags;
    }
    // Fits only with room for the terminating zero.
    std::memset(buffer, 'Z', sizeof(buffer));
    EXPECT_EQ(length, GetFinalPathNameByHandleA(h, buffer, length + 1, VOLUME_NAME_NT));
    EXPECT_EQ(expected, std::string(buffer));
    // Success returns the length without the zero, while a buffer that is too small returns the
    // size needed with it. For a path of 20 characters, room for 21 gives 20 and room for 20 gives
    // 21. A caller tells them apart by comparing the result with the size it passed.
    EXPECT_EQ(length + 1, GetFinalPathNameByHandleA(h, buffer, length, VOLUME_NAME_NT));
    // A null buffer of size 0 is the way to ask for the size in advance.
    EXPECT_EQ(length + 1, GetFinalPathNameByHandleA(h, nullptr, 0, VOLUME_NAME_NT));

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0u, GetFinalPathNameByHandleA(h, buffer, MAX_PATH, 0x10));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PosixTest, FinalPathLongerThanMaxPathAsksForMore) {
    std::string folder = m_dir.path();
    // Each round adds 41 characters, and the folders are made one level at a time because mkdir
    // does not create parents. Components of 40 characters stay within the limit for a single name
    // while the whole path grows beyond MAX_PATH.
    while (folder.size() < 300) {
        folder += "/" + std::string(40, 'p');
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    }
    std::string path = qxtest::makeFile(folder + "/f", 4);
    std::string expected = realPath(path);
    HANDLE h = openWriter(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char small[MAX_PATH];
    DWORD needed = GetFinalPathNameByHandleA(h, small, MAX_PATH, VOLUME_NAME_NT);
    EXPECT_GT(needed, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(expected.size() + 1, needed);
    // Allocates exactly what the first call asked for, which proves that the figure already
    // includes the terminating zero.
    std::vector<char> big(needed);
    EXPECT_EQ(needed - 1, GetFinalPathNameByHandleA(h, big.data(), needed, VOLUME_NAME_NT));
    EXPECT_EQ(expected, std::string(big.data()));
    EXPECT_TRUE(CloseHandle(h));
}

// ---- Last error, Sleep ----------------------------------------------------------------------

TEST_F(PosixTest, LastErrorBelongsToItsThread) {
    SetLastError(77);
    DWORD seen = 99, after = 99;
    std::thread other([&] {
        // Read before anything else in the new thread: it must start at 0 and not inherit the 77.
        // The failing close then sets a code that the first thread must not see.
        seen = GetLastError();
        CloseHandle(nullptr);
        after = GetLastError();
    });
    // Both results are written by the other thread, so they may be read only after it has been
    // joined.
    other.join();
    EXPECT_EQ(0u, seen);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), after);
    EXPECT_EQ(77u, GetLastError());
}

TEST_F(PosixTest, SleepPausesAtLeastTheTimeAsked) {
    // A steady clock is not affected by adjustments of the system time. Only the lower bound is
    // checked, since a busy machine may wake the thread much later.
    auto start = std::chrono::steady_clock::now();
    Sleep(120);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

}  // namespace
}  // namespace qxposixtest
