// qxshred in its users' words: each operand named in one line, what this user could not finish
// refused before anything is written, the hints for shred's habits, and a file size limit.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>

#include "qxshred_run_fixture.h"
#include "shown_text_cases.h"

namespace qxshred_run {
namespace {

// A mount made for a test goes with it, whatever its checks found.
struct Unmount {
    std::string at;
    // MNT_DETACH takes the mount out of the tree at once, even while something still has it open.
    // The result is ignored, so a path where nothing was mounted does no harm.
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
};

// setpriv changes to user and group 65534, drops the supplementary groups so that none of root's
// give access, then executes the words that follow it. That makes the list usable as a wrapper for
// runUnder; tests that chown to 65534 give the file or folder to this same user.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

class QxshredWords : public QxshredRecords {
  protected:
    // qxshred run as `wrapper` says (a program and its words before qxshred's name).
    qxtest::ChildResult runUnder(const std::vector<std::string>& wrapper,
                                 const std::vector<std::string>& args,
                                 const qxtest::EnvList& env = {}) {
        qxtest::ChildOptions options;
        options.env = env;
        // Without a wrapper the program is started directly; front() and next(begin()) below need
        // at least one word.
        if (wrapper.empty()) return qxtest::runChild(QXSHRED_PATH, args, options);
        // The wrapper's first word is the program to start and the rest come before qxshred's
        // path. With kAsNobody and {"-n", "3", f}, setpriv gets --reuid=65534, --regid=65534,
        // --clear-groups, the path, -n, 3 and f.
        std::vector<std::string> all(std::next(wrapper.begin()), wrapper.end());
        all.push_back(QXSHRED_PATH);
        all.insert(all.end(), args.begin(), args.end());
        return qxtest::runChild(wrapper.front(), all, options);
    }

    // The lines of standard error that name `file`.
    static Lines linesNaming(const std::string& err, const std::string& file) {
        Lines found;
        std::size_t begin = 0;
        while (begin < err.size()) {
            const std::size_t end = err.find('\n', begin);
            // On a last line without a newline, end is npos and the count is huge; substr cuts it
            // to what is left, so that line is looked at too before the loop breaks.
            const std::string line = err.substr(begin, end - begin);
            // Warnings are left out so that a test can demand exactly one line for a file that
            // also drew a warning. The match is a plain substring: looking for /t/f would also
            // find a line about /t/f2, so names within one test must not begin one another.
            if (contains(line, file) && !contains(line, ": warning: ")) found.push_back(line);
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        return found;
    }

    // Reachable by nobody: the test's folder is root's own otherwise.
    void openFolder() { ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); }

    // "" when the test can run qxshred as nobody.
    static std::string whyNobodyCannotRun() {
        if (geteuid() != 0) return "the files are made by root for nobody";
        return qxtest::whyNobodyCannotRun(QXSHRED_PATH);
    }
};

// ---- Names made by anyone, shown to a person

// Where the text is printable ASCII and tabs and line ends between lines and fields, no name in it
// reached the terminal raw.
::testing::AssertionResult onlyPrintableAscii(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte >= 0x7F)
            return ::testing::AssertionFailure()
                   << "byte " << static_cast<unsigned>(byte) << " at " << i << " in:\n"
                   << text;
    }
    return ::testing::AssertionSuccess();
}

// Files named to clear the screen, set the title or reorder the line, shredded with the module's
// trace on, one name missing, then their receipt checked: every line names them escaped.
TEST_F(QxshredWords, ANameNeverReachesTheTerminalRaw) {
    std::vector<qxtest::ShownTextCase> cases;
    for (const qxtest::ShownTextCase& c : qxtest::shownTextCases())
        if (onlyPrintableAscii(c.shown)) cases.push_back(c);
    std::vector<std::string> args = {"--trace", "-v", "-n", "1", "--report", receipt};
    Lines expected;
    for (const qxtest::ShownTextCase& c : cases) {
        args.push_back(qxtest::makeFile(dir.file(c.given), 3000, 0x21));
        expected.push_back(dir.file(c.shown) + "\tfirst\t1\tKIVO_RESULT_OK");
        expected.push_back(dir.file(c.shown) + "\tremaining\t1\tKIVO_RESULT_OK");
    }
    const std::string missing = "gone\x1b]0;owned\x07\xe2\x80\xae";
    args.push_back(dir.file(missing));
    const Outcome shredded = run(args);
    EXPECT_EQ(shredded.status, 1) << shredded.err;
    EXPECT_EQ(shredded.out, expected);
    EXPECT_TRUE(onlyPrintableAscii(shredded.err));
    EXPECT_TRUE(contains(
        shredded.err,
        "qxshred: " + dir.file("gone\\x1B]0;owned\\x07\\xE2\\x80\\xAE") + ": no such file"))
        << shredded.err;
    // The module's trace names each file, escaped the same way.
    for (const qxtest::ShownTextCase& c : cases)
        EXPECT_TRUE(contains(shredded.err, "Shredding of file (" + dir.file(c.shown) + ")"))
            << c.name << "\n"
            << shredded.err;

    const Outcome checked = run({"--check-report", receipt});
    std::string out;
    for (const std::string& line : checked.out) out += line + "\n";
    EXPECT_TRUE(onlyPrintableAscii(out + checked.err));
    for (const qxtest::ShownTextCase& c : cases)
        EXPECT_TRUE(contains(out, dir.file(c.shown) + ": shredded")) << c.name << "\n" << out;
}

// ---- Operands: one line each, what the file is; the module's report only with -v

struct OperandCase {
    // Also becomes the end of the test's name, so it must be unique in its suite and made of
    // letters and digits.
    const char* name;
    // Makes the operand in `folder` and returns its path; "" skips the case.
    std::function<std::string(const std::string& folder)> make;
    // Compared as the beginning of what follows the path; the program may add more after it.
    const char* line;     // after "qxshred: PATH: "
    // Added after the GetDiskFreeSpace entry that each case gets, so it is written without a
    // leading comma.
    const char* faults;   // a plan of the stand-in's faults, or ""
    const char* verbose;  // what -v adds, or ""
    // Cases that leave this out run the program as the user running the tests.
    bool asNobody = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages in
// place of the object's bytes.
void PrintTo(const OperandCase& c, std::ostream* os) { *os << c.name; }

class QxshredOperand : public QxshredWords, public ::testing::WithParamInterface<OperandCase> {};

TEST_P(QxshredOperand, GetsOneLineInTheUsersWords) {
    const OperandCase& c = GetParam();
    const Unmount unmount{dir.file("ro")};  // the case's mount, if it made one
    if (c.asNobody) {
        if (const std::string why = whyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
        openFolder();
    }
    const std::string file = c.make(dir.path());
    if (file.empty()) GTEST_SKIP() << "needs root and a mount of its own";
    qxtest::EnvList env = {{"QX_FAULTS", std::string("GetDiskFreeSpace:1:0:512") +
                                             (*c.faults != '\0' ? "," : "") + c.faults}};
    const auto wrapper = c.asNobody ? kAsNobody : std::vector<std::string>{};
    const qxtest::ChildResult r = runUnder(wrapper, {"-n", "3", file}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    const Lines named = linesNaming(r.err, file);
    ASSERT_EQ(named.size(), 1u) << r.err;
    EXPECT_EQ(named[0].rfind("qxshred: " + file + ": " + c.line, 0), 0u) << named[0];
    EXPECT_FALSE(contains(named[0], "Windows error")) << named[0];
    if (*c.verbose == '\0') return;
    const qxtest::ChildResult v = runUnder(wrapper, {"-v", "-n", "3", file}, env);
    const Lines verbose = linesNaming(v.err, file);
    ASSERT_EQ(verbose.size(), 1u) << v.err;
    EXPECT_TRUE(contains(verbose[0], c.verbose)) << verbose[0];
}

std::string madeFile(const std::string& folder) {
    return qxtest::makeFile(folder + "/f", 3000, 0x21);
}

// A folder of its own mounted read-only over itself; "" where mounts cannot be made.
std::string onReadOnlyMount(const std::string& folder) {
    // The name has to be the one the test hands to Unmount, or the mount would outlive the test.
    const std::string mounted = folder + "/ro";
    mkdir(mounted.c_str(), 0755);
    // The file is made first, as nothing can be created here once the mount is read-only.
    qxtest::makeFile(mounted + "/f", 3000, 0x21);
    // A plain bind does not take on the read-only flag, so it takes two calls: bind the folder
    // over itself, then remount that bind read-only. Only the view through this mount changes, not
    // the file system beneath it.
    if (geteuid() != 0 || mount(mounted.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "";
    if (mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount(mounted.c_str());
        return "";
    }
    return mounted + "/f";
}

// Folder, Missing, NoPermission and ReadOnlyMount fail because of what is really on the disk.
// InUse and DiskFull use an ordinary file and let the fault plan make a call fail with 32 or 112,
// the number that -v must then show.
INSTANTIATE_TEST_SUITE_P(
    Operands, QxshredOperand,
    ::testing::Values(
        OperandCase{"Folder",
                    [](const std::string& folder) {
                        mkdir((folder + "/old").c_str(), 0755);
                        return folder + "/old";
                    },
                    "is a directory (use -r to shred the files in it)", "", ""},
        OperandCase{"Missing", [](const std::string& folder) { return folder + "/none"; },
                    "no such file", "", ""},
        OperandCase{"NoPermission",
                    [](const std::string& folder) {
                        // Mode 0700 shuts out user 65534 at this folder, so even looking up the
                        // file inside it is denied.
                        mkdir((folder + "/closed").c_str(), 0700);
                        return qxtest::makeFile(folder + "/closed/f", 10);
                    },
                    "permission denied", "", "", true},
        OperandCase{"ReadOnlyMount", onReadOnlyMount, "read-only file system", "", ""},
        OperandCase{"InUse", madeFile, "in use by another program", "CreateFile:1-30:32",
                    "(Windows error 32, report 11501: "},
        OperandCase{"DiskFull", madeFile, "no space left on the device", "WriteFile:1:112",
                    "(Windows error 112, report 11501: "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What this user could not finish: refused before anything is written, --dry-run too

struct RefusalCase {
    const char* name;
    // Makes the file in `folder` (the test's, nobody may reach it) for nobody to shred.
    std::function<std::string(const std::string& folder)> make;
    const char* words;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class QxshredRefusal : public QxshredWords, public ::testing::WithParamInterface<RefusalCase> {};

// The results of chown are dropped here and in fileOf; the tests that call them skip first unless
// they run as root.
std::string inFolder(const std::string& folder, const char* name, mode_t mode, uid_t owner) {
    std::string sub = folder + "/" + name;
    mkdir(sub.c_str(), mode);
    // mkdir's mode is cut by the umask: with 022, 01777 would lose its write bits for group and
    // others. chmod sets it exactly.
    chmod(sub.c_str(), mode);
    (void)chown(sub.c_str(), owner, owner);
    return sub;
}

// The contents are written before the mode and owner change, so the file can be given a mode
// without write permission, such as 0444.
std::string fileOf(const std::string& folder, mode_t mode, uid_t owner) {
    std::string file = qxtest::makeFile(folder + "/f", 3000, 0x21);
    chmod(file.c_str(), mode);
    (void)chown(file.c_str(), owner, owner);
    return file;
}

TEST_P(QxshredRefusal, IsRefusedBeforeAnythingIsWritten) {
    if (const std::string why = whyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
    openFolder();
    const RefusalCase& c = GetParam();
    const std::string file = c.make(dir.path());
    const Bytes before = qxtest::readFile(file);
    for (const char* mode : {"--dry-run", "--phase=both"}) {
        const qxtest::ChildResult r = runUnder(kAsNobody, {mode, "-n", "3", file});
        EXPECT_EQ(r.status, 1) << mode << "\n" << r.err;
        const Lines named = linesNaming(r.err, file);
        ASSERT_EQ(named.size(), 1u) << mode << "\n" << r.err;
        EXPECT_EQ(named[0].rfind("qxshred: " + file + ": " + c.words, 0), 0u) << named[0];
        EXPECT_EQ(qxtest::readFile(file), before) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, QxshredRefusal,
    ::testing::Values(RefusalCase{"RootsOwnFile",
                                  [](const std::string& folder) {
                                      return fileOf(inFolder(folder, "mine", 0755, 65534), 0644, 0);
                                  },
                                  "permission denied (it cannot be written by this user)"},
                      // As /etc/hostname is to a user: the file is what stops the user first.
                      RefusalCase{"RootsFileInRootsClosedFolder",
                                  [](const std::string& folder) {
                                      return fileOf(inFolder(folder, "etc", 0555, 0), 0444, 0);
                                  },
                                  "permission denied (it cannot be written by this user, nor "
                                  "deleted: its folder "},
                      RefusalCase{"FolderNotWritable",
                                  [](const std::string& folder) {
                                      return fileOf(inFolder(folder, "theirs", 0755, 0), 0666, 0);
                                  },
                                  "permission denied (its folder "},
                      RefusalCase{"AnotherUsersStickyFolder",
                                  [](const std::string& folder) {
                                      return fileOf(inFolder(folder, "sticky", 01777, 0), 0666, 0);
                                  },
                                  "permission denied (its folder "},
                      RefusalCase{"ReadOnlyMode",
                                  [](const std::string& folder) {
                                      return fileOf(inFolder(folder, "mine", 0755, 65534), 0444,
                                                    65534);
                                  },
                                  "is read-only (-f makes it writable)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QxshredWords, ForceMakesAReadOnlyFileWritableAndShredsIt) {
    if (const std::string why = whyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
    openFolder();
    const std::string folder = inFolder(dir.path(), "mine", 0755, 65534);
    const std::string file = fileOf(folder, 0444, 65534);
    const qxtest::ChildResult dry = runUnder(kAsNobody, {"-f", "--dry-run", "-n", "3", file});
    EXPECT_NE(dry.status, 1) << dry.err;
    EXPECT_TRUE(contains(dry.out, "-f makes it writable first")) << dry.out;
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u) << "--dry-run changes nothing";
    const qxtest::ChildResult r = runUnder(kAsNobody, {"-f", "-n", "3", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(file));
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the folder is left as it was";
}

TEST_F(QxshredWords, ForceChangesNothingOfAFileThatCouldNotBeDeletedAnyway) {
    if (const std::string why = whyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
    openFolder();
    const std::string file = fileOf(inFolder(dir.path(), "theirs", 0755, 0), 0444, 65534);
    const qxtest::ChildResult r = runUnder(kAsNobody, {"-f", "-n", "3", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, file + ": permission denied (its folder ")) << r.err;
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
}

// The file system's own flags bind root too.
class QxshredFlagged : public QxshredWords,
                       public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(QxshredFlagged, IsRefusedBeforeAnythingIsWritten) {
    const std::string file = qxtest::makeFile(dir.file("f"), 3000, 0x21);
    // A descriptor for reading is enough to set the flags. It stays open through the runs, as it
    // is needed again to clear them.
    const int fd = open(file.c_str(), O_RDONLY);
    int flags = GetParam().first;
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (!set) {
        // GTEST_SKIP returns from the test, so the descriptor is closed before it.
        if (fd >= 0) close(fd);
        GTEST_SKIP() << "needs root on a file system with the flag";
    }
    for (const char* mode : {"--dry-run", "--phase=both"}) {
        const qxtest::ChildResult r = runUnder({}, {mode, "-n", "3", file});
        EXPECT_EQ(r.status, 1) << mode;
        const Lines named = linesNaming(r.err, file);
        ASSERT_EQ(named.size(), 1u) << r.err;
        EXPECT_TRUE(contains(named[0], GetParam().second)) << named[0];
    }
    // The flag is cleared before the test ends, since an immutable or append-only file cannot be
    // removed even by root.
    flags = 0;
    EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    close(fd);
    EXPECT_EQ(qxtest::readFile(file), Bytes(3000, 0x21));
}

INSTANTIATE_TEST_SUITE_P(Flags, QxshredFlagged,
                         ::testing::Values(std::make_pair(FS_IMMUTABLE_FL, "is immutable"),
                                           std::make_pair(FS_APPEND_FL, "is append-only")));

// ---- Habits of other shredding tools get a hint, and nothing is touched

TEST_F(QxshredWords, HabitsOfOtherShreddersGetAHint) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100, 0x21);
    const std::pair<Lines, const char*> cases[] = {
        {{"--remove"}, "the file is always removed"},  // shred's --remove FILE: FILE is no way
        {{"-z"}, "-z (--zero) has no meaning"},
        {{"-uz"}, "-z (--zero) has no meaning"},  // -u is known, the z after it is not
        {{"-x"}, "never grows a file"},
        {{"--random-source=/dev/urandom"}, "the same on every run"},
        {{"-s4K"}, "no size to give"},
        {{"-s", "4096"}, "no size to give"},
        {{"-vs4096"}, "no size to give"},
        {{"--size=4096"}, "no size to give"},
        {{"--iterations=3"}, "-n N (--passes=N)"},
        {{"--iterations", "3"}, "-n N (--passes=N)"},
    };
    for (const auto& [words, hint] : cases) {
        Lines args = words;
        args.push_back(file);
        const qxtest::ChildResult r = runUnder({}, args);
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_TRUE(contains(r.err, hint)) << words[0] << ": " << r.err;
    }
    EXPECT_EQ(qxtest::readFile(file), Bytes(100, 0x21));
}

// ---- A file size limit below the file: the write fails, the file is failed, qxshred lives on

TEST_F(QxshredWords, AFileSizeLimitFailsTheFileInsteadOfKillingTheRun) {
    // The limit of 100 lies between the two sizes whichever unit the shell counts in: 51200 bytes
    // with 512-byte blocks, 102400 with 1024-byte ones. Only the file of 300000 bytes runs into
    // it.
    const std::string big = qxtest::makeFile(dir.file("big"), 300000, 0x21);
    const std::string small = qxtest::makeFile(dir.file("small"), 1000, 0x21);
    // The second "sh" becomes the script's $0, so "$@" starts at qxshred's path. exec then
    // replaces the shell with qxshred, which inherits the limit.
    const qxtest::ChildResult r =
        runUnder({"sh", "-c", "ulimit -f 100 && exec \"$@\"", "sh"}, {"-n", "3", big, small},
                 {{"QX_FAULTS", "GetDiskFreeSpace:1:0:512"}, {"ZOR_LOG_FILE", std::nullopt}});
    // A write past the limit raises SIGXFSZ, whose default action ends the process. An ordinary
    // exit with 1 shows that the program got the failed write as an error instead.
    EXPECT_EQ(r.status, 1) << r.err;
    const Lines named = linesNaming(r.err, big);
    ASSERT_EQ(named.size(), 1u) << r.err;
    EXPECT_TRUE(contains(named[0], "file too large")) << named[0];
    EXPECT_TRUE(qxtest::fileExists(big));
    // The small file comes second on the command line, so its removal proves that the run went on
    // after the failure.
    EXPECT_FALSE(qxtest::fileExists(small)) << "the next file is still shredded";
}

// ---- Data still in write-back is not taken for preallocated extents

TEST_F(QxshredWords, AFileJustWrittenHasNoUnwrittenExtents) {
    const std::string file = dir.file("fresh");
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(1 << 20, 0x21);
        // 32 blocks of 1 MiB, 32 MiB in all, give write-back something to be busy with when the
        // program looks at the file.
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        // Write-back started and not waited for: ext4 keeps the new extents marked unwritten
        // until their writes are done.
        ASSERT_EQ(sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE), 0);
        close(fd);
    }
    const Outcome r = run({"--dry-run", "-n", "1", file});
    EXPECT_FALSE(contains(r.err, "unwritten (preallocated)")) << r.err;
}

// ---- What the run cannot see is said once, with its cause

TEST_F(QxshredWords, ALogThatLosesItsLinesIsSaidOnce) {
    const std::string a = qxtest::makeFile(dir.file("a"), 3000, 0x21);
    const std::string b = qxtest::makeFile(dir.file("b"), 3000, 0x21);
    // Every write to /dev/full fails with "No space left on device", so the log can be opened but
    // takes no line.
    const qxtest::ChildResult r =
        runUnder({}, {"--trace", "-n", "2", a, b}, {{"ZOR_LOG_FILE", std::string("/dev/full")}});
    EXPECT_EQ(r.status, 0) << "the files are shredded all the same";
    EXPECT_FALSE(qxtest::fileExists(a));
    // linesNaming serves here to count a phrase instead of a path. Two files are traced, yet the
    // loss must be told once.
    const Lines told = linesNaming(r.err, "ZOR_LOG_FILE=/dev/full is losing its lines");
    ASSERT_EQ(told.size(), 1u) << r.err;
    EXPECT_TRUE(contains(told[0], "No space left on device")) << told[0];
}

struct WindowCase {
    const char* name;
    std::function<void(const std::string& folder)> make;  // the window folder, or what is in it
    const char* cause;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class QxshredWindowFolder : public QxshredWords,
                            public ::testing::WithParamInterface<WindowCase> {};

// The case prepares the folder that QX_WINDOW_DIR then names. The run must fail with that case's
// cause and leave the file's bytes alone.
TEST_P(QxshredWindowFolder, NamesWhyTheTestWindowCannotBeMade) {
    const std::string folder = dir.file("windows");
    GetParam().make(folder);
    const std::string file = qxtest::makeFile(dir.file("f"), 100, 0x21);
    // Only a run that looks where everybody's windows are (--test-window) uses QX_WINDOW_DIR.
    const qxtest::ChildResult r =
        runUnder({}, {"--test-window", "--verify", file}, {{"QX_WINDOW_DIR", folder}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, GetParam().cause)) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(100, 0x21));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, QxshredWindowFolder,
    ::testing::Values(
        WindowCase{"OpenToOthers",
                   [](const std::string& folder) {
                       mkdir(folder.c_str(), 0700);
                       chmod(folder.c_str(), 0755);
                   },
                   "may be read or changed by other users (mode 0755)"},
        WindowCase{"AFileAtTheSocketsPath",
                   [](const std::string& folder) {
                       // Mode 0700 keeps this case clear of the complaint about other users, so
                       // what is reported is the file in the socket's place.
                       mkdir(folder.c_str(), 0700);
                       // The socket's name is the title's bytes in hexadecimal.
                       qxtest::makeFile(folder + "/6b69766f5f746573746572.sock", 1);
                   },
                   "6b69766f5f746573746572.sock is in the way of the window's socket: it is no "
                   "socket"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QxshredWords, AProbeOnAFullDiskNamesTheCause) {
    const std::string small = dir.file("small");
    mkdir(small.c_str(), 0755);
    if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    // Declared only once the mount has succeeded; it goes out of scope at the end of the test and
    // takes the full file system with it.
    const Unmount unmount{small};
    // Made before the filler, which leaves no room for anything more.
    const std::string file = qxtest::makeFile(small + "/f", 4096, 0x21);
    {
        // Filled to the last block.
        const int fd = open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<char> block(4096, 0);
        // Each write that gets anything in counts as progress; the loop ends when the 256 KiB are
        // used up and write fails. If the filler could not be opened, the loop is not entered.
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) close(fd);
    }
    const Outcome r = run({"--dry-run", "-n", "1", file});
    // Must hold before out[0] is read below.
    ASSERT_FALSE(r.out.empty()) << r.err;
    EXPECT_TRUE(contains(r.out[0], "the probe could not write: No space left on device"))
        << r.out[0];
}

}  // namespace
}  // namespace qxshred_run
