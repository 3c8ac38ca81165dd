// qxshred writes and deletes only the files it checked, by the names it was given: another file
// swapped in for a name while the run goes on, a drive path beside a look-alike in the working
// folder, one file under two names, files that are no files on a disk, a file that grows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "child_process.h"
#include "qxshred_child.h"
#include "test_support.h"
#include "tester_window.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class QxshredIdentity : public ::testing::Test {
  protected:
    qxtest::TempDir dir;

    qxtest::EnvList environment(const qxtest::EnvList& more = {}) const {
        return qxtest::qxshredEnvironment(dir.file("no-windows"), more);
    }

    qxtest::ChildResult run(const std::vector<std::string>& args, const qxtest::EnvList& env = {},
                            const std::string& folder = "") {
        qxtest::ChildOptions options;
        options.env = environment(env);
        options.folder = folder;
        return qxtest::runChild(QXSHRED_PATH, args, options);
    }

    // Runs qxshred with `args` and --test-window while a test window of the test's own receives
    // the module's records; at the first record that `holdAt` picks, the module waits while
    // `whileHeld` runs.
    qxtest::ChildResult runHeld(const std::vector<std::string>& args,
                                const std::function<bool(const kivo_tester::PassRecord&)>& holdAt,
                                const std::function<void()>& whileHeld) {
        qxtest::ScopedEnvironment scoped(environment({{"QX_WINDOW_DIR", dir.file("windows")}}));
        qxtest::PassHold hold(holdAt);
        EXPECT_TRUE(hold.start());
        qxtest::ChildResult result;
        // Only with --test-window does the module look where the test's window is.
        std::vector<std::string> shared = {"--test-window"};
        shared.insert(shared.end(), args.begin(), args.end());
        std::thread child([&] { result = run(shared, {{"QX_WINDOW_DIR", dir.file("windows")}}); });
        EXPECT_TRUE(hold.waitUntilHeld());
        if (hold.held()) whileHeld();
        hold.release();
        child.join();
        return result;
    }
};

#if defined(_WIN32)

// The name is held from the check to the module's open: a file moved over it in between is found
// out, and the file moved there keeps its bytes.
TEST_F(QxshredIdentity, AFileMovedOverTheNameIsNotTouched) {
    const std::string big = qxtest::makeFile(dir.file("big"), 1 << 20, 0x21);
    const std::string second = qxtest::makeFile(dir.file("second"), 5000, 0x22);
    const std::string other = qxtest::makeFile(dir.file("other"), 7000, 0x23);
    const qxtest::ChildResult r = runHeld(
        {"-n", "3", big, second},
        [](const kivo_tester::PassRecord& record) { return record.fileSize == 1 << 20; },
        [&] {
            EXPECT_TRUE(MoveFileExA(other.c_str(), second.c_str(), MOVEFILE_REPLACE_EXISTING))
                << GetLastError();
        });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(qxtest::fileExists(big));
    EXPECT_EQ(qxtest::readFile(second), Bytes(7000, 0x23));
    EXPECT_TRUE(contains(r.err, ": changed after it was checked")) << r.err;
}

// While the module writes a file, qxshred's own handle keeps its name from being taken.
TEST_F(QxshredIdentity, TheNameCannotBeMovedWhileTheFileIsShredded) {
    const std::string file = qxtest::makeFile(dir.file("f"), 100000, 0x21);
    const std::string other = qxtest::makeFile(dir.file("other"), 7000, 0x23);
    const qxtest::ChildResult r = runHeld(
        {"-n", "3", file}, [](const kivo_tester::PassRecord&) { return true; },
        [&] {
            EXPECT_FALSE(MoveFileExA(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
            EXPECT_FALSE(MoveFileExA(file.c_str(), (file + ".moved").c_str(), 0));
        });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(file));
    EXPECT_EQ(qxtest::readFile(other), Bytes(7000, 0x23));
}

#else

std::string readText(const std::string& path) {
    const Bytes bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// What takes the name of the second file while the first, larger one is being shredded.
struct SwapCase {
    const char* name;
    std::vector<std::string> options;
    // Replaces `file` by something else; `outside` is a file elsewhere that must keep its bytes.
    std::function<void(const std::string& file, const std::string& outside)> swap;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class QxshredSwap : public QxshredIdentity, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(QxshredSwap, TheFileSwappedInIsNotTouched) {
    const SwapCase& c = GetParam();
    const std::string big = qxtest::makeFile(dir.file("big"), 1 << 20, 0x21);
    const std::string second = qxtest::makeFile(dir.file("second"), 5000, 0x22);
    qxtest::TempDir elsewhere;
    const std::string outside = qxtest::makeFile(elsewhere.file("root-owned"), 7000, 0x23);

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-n", "3", big, second});
    const qxtest::ChildResult r = runHeld(
        args, [](const kivo_tester::PassRecord& record) { return record.fileSize == 1 << 20; },
        [&] { c.swap(second, outside); });

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(qxtest::fileExists(big)) << "the first file is shredded";
    EXPECT_EQ(qxtest::readFile(outside), Bytes(7000, 0x23));
    EXPECT_TRUE(contains(r.err, second + ": changed after it was checked")) << r.err;
    EXPECT_FALSE(contains(r.out, second)) << "no phase of it ran:\n" << r.out;
}

void replaceByLink(const std::string& file, const std::string& outside) {
    ASSERT_EQ(std::remove(file.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), file.c_str()), 0);
}

void replaceByHardLink(const std::string& file, const std::string& outside) {
    ASSERT_EQ(std::remove(file.c_str()), 0);
    ASSERT_EQ(link(outside.c_str(), file.c_str()), 0);
}

// A new file under the old name, which may well get the old inode number back.
void replaceByNewFile(const std::string& file, const std::string& /*outside*/) {
    ASSERT_EQ(std::remove(file.c_str()), 0);
    qxtest::makeFile(file, 5000, 0x24);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, QxshredSwap,
    ::testing::Values(SwapCase{"StrictLinkToAnotherFile", {"--strict"}, replaceByLink},
                      SwapCase{"LinkToAnotherFile", {}, replaceByLink},
                      SwapCase{"HardLinkToAnotherFile", {}, replaceByHardLink},
                      SwapCase{"NewFileOfTheSameName", {}, replaceByNewFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QxshredIdentity, ANewFileUnderTheNameIsLeftAlone) {
    // The swap above, checked on the new file's own bytes.
    const std::string big = qxtest::makeFile(dir.file("big"), 1 << 20, 0x21);
    const std::string second = qxtest::makeFile(dir.file("second"), 5000, 0x22);
    const qxtest::ChildResult r = runHeld(
        {"-n", "3", big, second},
        [](const kivo_tester::PassRecord& record) { return record.fileSize == 1 << 20; },
        [&] { replaceByNewFile(second, ""); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qxtest::readFile(second), Bytes(5000, 0x24));
}

// A drive path names the file the stand-in maps it to; with a look-alike of that name in the
// working folder, it names two files, and neither is touched.
class QxshredDrive : public QxshredIdentity {
  protected:
    const std::string work = dir.file("work");
    const std::string drive = dir.file("drive");
    std::string lookAlike;
    std::string real;

    void SetUp() override {
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(drive.c_str(), 0700), 0);
        lookAlike = qxtest::makeFile(work + "/d:\\victim", 3000, 0x31);
        real = qxtest::makeFile(drive + "/victim", 5000, 0x32);
    }
    qxtest::ChildResult runIn(const std::vector<std::string>& args) {
        return run(args, {{"QX_DRIVE_D", drive}}, work);
    }
};

TEST_F(QxshredDrive, EveryStepLooksAtTheMappedFile) {
    ASSERT_EQ(std::remove(lookAlike.c_str()), 0);
    const qxtest::ChildResult dry = runIn({"--dry-run", "-n", "1", "d:\\victim"});
    EXPECT_EQ(dry.status == 0 || dry.status == 3, true) << dry.err;
    EXPECT_TRUE(contains(dry.out, "5.0 kB") || contains(dry.out, "5000")) << dry.out;

    const std::string journal = dir.file("J");
    EXPECT_EQ(runIn({"--phase", "first", "--journal", journal, "-n", "3", "d:\\victim"}).status, 0);
    const std::string journalText = readText(journal);
    EXPECT_TRUE(contains(journalText, "d:\\\\victim")) << journalText;
    EXPECT_NE(qxtest::readFile(real), Bytes(5000, 0x32)) << "its first pass is written";
    const qxtest::ChildResult resumed = runIn({"--resume", journal});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_FALSE(qxtest::fileExists(real));
}

TEST_F(QxshredDrive, ANameOfTwoFilesIsRefusedAndTheEmptyNameIsNoDrive) {
    const std::string slashed = work + "/d:";  // "d:/victim" here is the folder d: and its file
    ASSERT_EQ(mkdir(slashed.c_str(), 0700), 0);
    const std::string slashedAlike = qxtest::makeFile(slashed + "/victim", 2000, 0x33);
    const std::string twoFiles = "names two files: " + real + " (drive D:) and ./";
    const struct {
        std::vector<std::string> args;
        std::string told;
    } cases[] = {
        {{"-n", "1", "d:\\victim"}, twoFiles + "d:\\\\victim in the working folder"},
        {{"--dry-run", "d:\\victim"}, twoFiles + "d:\\\\victim in the working folder"},
        {{"-n", "1", "d:/victim"}, twoFiles + "d:/victim in the working folder"},
        {{"-n", "1", ""}, "qxshred: : no such file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        const qxtest::ChildResult r = runIn(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_EQ(qxtest::readFile(real), Bytes(5000, 0x32));
        EXPECT_EQ(qxtest::readFile(lookAlike), Bytes(3000, 0x31));
        EXPECT_EQ(qxtest::readFile(slashedAlike), Bytes(2000, 0x33));
    }
    // Without the file behind the drive, the name is the drive's still: its file is missing.
    ASSERT_EQ(std::remove(real.c_str()), 0);
    const qxtest::ChildResult r = runIn({"-n", "1", "d:\\victim"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "d:\\\\victim: no such file")) << r.err;
    EXPECT_EQ(qxtest::readFile(lookAlike), Bytes(3000, 0x31));
}

TEST_F(QxshredDrive, TheReceiptNamedThroughTheDriveIsNotShredded) {
    const std::string receipt = drive + "/R.jsonl";
    qxtest::makeFile(receipt, 10, 0x7B);
    const qxtest::ChildResult r = runIn({"--report", receipt, "d:\\victim", "d:\\R.jsonl"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "is the receipt or the journal of this run")) << r.err;
    EXPECT_EQ(qxtest::readFile(real), Bytes(5000, 0x32));
    EXPECT_EQ(qxtest::readFile(receipt), Bytes(10, 0x7B));
}

TEST_F(QxshredDrive, AnUnmappedDriveIsRefusedBeforeTheModule) {
    const qxtest::ChildResult r = run({"d:\\victim"}, {{"QX_DRIVE_D", std::nullopt}}, work);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "drive D: is not mapped here: set QX_DRIVE_D")) << r.err;
    EXPECT_EQ(qxtest::readFile(lookAlike), Bytes(3000, 0x31));
}

// One file named twice, in any spelling, is shredded once, and none of its names is left.
struct TwiceCase {
    const char* name;
    // The second name made for `file` in `folder`; the first element of the pair is named first.
    std::function<std::pair<std::string, std::string>(const std::string& folder,
                                                      const std::string& file)>
        names;
};

void PrintTo(const TwiceCase& c, std::ostream* os) { *os << c.name; }

class QxshredTwice : public QxshredIdentity, public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(QxshredTwice, IsShreddedOnceAndEveryNameGoes) {
    const std::string folder = dir.file("f");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = qxtest::makeFile(folder + "/a", 5000, 0x21);
    const auto names = GetParam().names(folder, file);
    const std::string journal = dir.file("J");

    const qxtest::ChildResult first =
        run({"-n", "3", "--phase", "first", "--journal", journal, names.first, names.second}, {},
            folder);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "is the same file as")) << first.err;
    const qxtest::ChildResult rest = run({"--resume", journal}, {}, folder);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out.find("remaining"), rest.out.rfind("remaining")) << "one entry:\n"
                                                                       << rest.out;
    struct stat info;
    for (const std::string& name : {folder + "/a", folder + "/b"})
        EXPECT_NE(lstat(name.c_str(), &info), 0) << name << " is left after the resume";

    const qxtest::ChildResult both = [&] {
        qxtest::makeFile(file, 5000, 0x21);
        const auto again = GetParam().names(folder, file);
        return run({"-n", "3", again.first, again.second}, {}, folder);
    }();
    EXPECT_EQ(both.status, 0) << both.err;
    for (const std::string& name : {folder + "/a", folder + "/b"})
        EXPECT_NE(lstat(name.c_str(), &info), 0) << name << " is left";
}

INSTANTIATE_TEST_SUITE_P(
    Names, QxshredTwice,
    ::testing::Values(TwiceCase{"SameNameSpelledTwice",
                                [](const std::string&, const std::string&) {
                                    return std::make_pair(std::string("a"), std::string("./a"));
                                }},
                      TwiceCase{"FileThenLink",
                                [](const std::string& folder, const std::string&) {
                                    (void)symlink("a", (folder + "/b").c_str());
                                    return std::make_pair(std::string("a"), std::string("b"));
                                }},
                      TwiceCase{"LinkThenFile",
                                [](const std::string& folder, const std::string&) {
                                    (void)symlink("a", (folder + "/b").c_str());
                                    return std::make_pair(std::string("b"), std::string("a"));
                                }},
                      TwiceCase{"TwoHardLinks",
                                [](const std::string& folder, const std::string& file) {
                                    (void)link(file.c_str(), (folder + "/b").c_str());
                                    return std::make_pair(std::string("a"), std::string("b"));
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be checked, named twice by one path, is one file in the summary, as the
// receipt's lines tell it, whether the main process or a worker refuses it.
TEST_F(QxshredIdentity, APathNamedTwiceIsOneFileOfTheSummary) {
    const std::string folder = dir.file("f");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char* jobs : {"1", "2"}) {
        qxtest::makeFile(folder + "/a", 5000, 0x21);
        const std::string receipt = dir.file(std::string("R") + jobs + ".jsonl");
        const qxtest::ChildResult r =
            run({"-n", "1", "--jobs", jobs, "--report", receipt, "gone", "a", folder + "/gone"}, {},
                folder);
        EXPECT_EQ(r.status, 1) << r.err;
        const Bytes bytes = qxtest::readFile(receipt);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_TRUE(contains(text, "\"files\":2,\"shredded\":1,\"failed\":1,")) << jobs << text;
    }
}

TEST_F(QxshredIdentity, FilesOfTheSystemsOwnFileSystemsAreRefused) {
    // Only files that the run may write without harm: its own name in /proc, and a read-only
    // look at a sysfs attribute.
    const qxtest::ChildResult proc = run({"-n", "1", "/proc/self/comm"});
    EXPECT_EQ(proc.status, 1);
    EXPECT_TRUE(contains(proc.err, "/proc/self/comm: lies on proc")) << proc.err;
    EXPECT_FALSE(contains(proc.out, "KIVO_RESULT_OK")) << proc.out;

    const std::string attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!qxtest::fileExists(attribute)) GTEST_SKIP() << "no " << attribute << " here";
    const qxtest::ChildResult sys = run({"--dry-run", attribute});
    EXPECT_EQ(sys.status, 1);
    EXPECT_TRUE(contains(sys.err, "lies on sysfs")) << sys.err;
}

TEST_F(QxshredIdentity, AFileThatGrowsDuringAPhaseIsNotReportedShredded) {
    const std::string file = qxtest::makeFile(dir.file("f"), 200000, 0x21);
    const qxtest::ChildResult r = runHeld(
        {"-n", "3", "--phase", "first", file}, [](const kivo_tester::PassRecord&) { return true; },
        [&] {
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            const std::string more(1000, 'x');
            ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
            close(fd);
        });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "bytes 200000 to 201000 were not overwritten")) << r.err;
}

// A name that leads through a link in or into /proc or /dev stands for an open descriptor or a
// file of the system's (/dev/stdin): it is refused, its file keeps its bytes, and no link goes.
// The links are look-alikes of /dev/stdin made in the test's folder, so that a fault here never
// removes the machine's own.
struct SystemLinkCase {
    const char* name;
    std::vector<std::string>
        operands;      // in the folder: `a`, in -> /proc/self/fd/0, dev -> /dev/stdin
    bool shredsA;      // `a`, named itself, is shredded
    const char* told;  // the refusal
};

void PrintTo(const SystemLinkCase& c, std::ostream* os) { *os << c.name; }

class QxshredSystemLink : public QxshredIdentity,
                          public ::testing::WithParamInterface<SystemLinkCase> {};

TEST_P(QxshredSystemLink, IsRefusedAndNoLinkIsRemoved) {
    const SystemLinkCase& c = GetParam();
    const std::string folder = dir.file("f");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string a = qxtest::makeFile(folder + "/a", 5000, 0x21);
    ASSERT_EQ(symlink("/proc/self/fd/0", (folder + "/in").c_str()), 0);
    ASSERT_EQ(symlink("/dev/stdin", (folder + "/dev").c_str()), 0);

    qxtest::ChildOptions options;
    options.env = environment();
    options.folder = folder;
    options.inputFile = a;  // qxshred NAME < a
    std::vector<std::string> args = {"-n", "2"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    const qxtest::ChildResult r = qxtest::runChild(QXSHRED_PATH, args, options);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.told)) << r.err;
    if (c.shredsA)
        EXPECT_FALSE(qxtest::fileExists(a)) << r.err;
    else
        EXPECT_EQ(qxtest::readFile(a), Bytes(5000, 0x21));
    char text[64] = {};
    EXPECT_GT(readlink((folder + "/in").c_str(), text, sizeof text - 1), 0) << "in is removed";
    EXPECT_STREQ(text, "/proc/self/fd/0");
    struct stat info;
    EXPECT_EQ(lstat((folder + "/dev").c_str(), &info), 0) << "dev is removed";
    EXPECT_EQ(lstat("/dev/stdin", &info), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, QxshredSystemLink,
    ::testing::Values(
        SystemLinkCase{"DescriptorLink",
                       {"in"},
                       false,
                       "in: is a symbolic link (to /proc/self/fd/0) that lies in or leads into "
                       "/proc"},
        SystemLinkCase{"LinkIntoDev",
                       {"dev"},
                       false,
                       "dev: is a symbolic link (to /dev/stdin) that lies in or leads into /dev"},
        SystemLinkCase{
            "DescriptorFolder", {"/dev/fd/0"}, false, "/dev/fd/0: is a symbolic link (to " /* a */},
        // Named itself too, the file is shredded, and the link is not one of its names to remove.
        SystemLinkCase{"FileThenDescriptorLink", {"a", "in"}, true, "in: is a symbolic link"},
        SystemLinkCase{"DescriptorLinkThenFile", {"in", "a"}, true, "in: is a symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif  // _WIN32

}  // namespace
