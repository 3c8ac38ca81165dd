// The assurance check on real files and on system tables of the test's own making.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assurance.h"
#include "test_support.h"

namespace qxshred {
namespace {

namespace fs = std::filesystem;

// The match is by substring, so tests pin down only the telling part of a warning and its other
// wording may change. An empty list gives false; an empty part would match the first line there
// is.
bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// Missing parent folders are made first because an output stream can't create them. The text gets
// a closing newline, as the kernel's own files in /sys have, so the code under test must cut it
// off before using the value.
void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text << "\n";
}

TEST(Assurance, FileSystemsThatMayKeepOldDataAreNamed) {
    // The last two rows have an empty part, which asks for no warning whatsoever. Without them, a
    // check that warned of every file system would pass.
    const struct {
        std::uint64_t type;
        const char* part;  // empty: no warning
    } cases[] = {{0x9123683E, "btrfs"}, {0x2FC12FC1, "zfs"},  {0xCA451A4E, "bcachefs"},
                 {0xF2F52010, "f2fs"},  {0x3434, "nilfs2"},   {0x794C7630, "overlayfs"},
                 {0x6969, "nfs"},       {0xFF534D42, "cifs"}, {0x65735546, "fuse"},
                 {0x01021994, "tmpfs"}, {0xEF53, ""},         {0x58465342, ""}};
    for (const auto& c : cases) {
        // An empty part can't go through the substring search, since find("") succeeds at position
        // 0 in any text. Those rows compare the whole warning with the empty string instead.
        const std::string warning = fileSystemConcern(c.type);
        if (*c.part == '\0')
            EXPECT_EQ(warning, "") << std::hex << c.type;
        else
            EXPECT_NE(warning.find(c.part), std::string::npos) << std::hex << c.type;
    }
}

TEST(Assurance, ExtentFlagsGiveOneWarningPerKind) {
    EXPECT_TRUE(extentConcerns({0, 1}).empty());  // plain extents, the last one marked
    // Four extents, three warnings: 0x2000 comes twice, the second time together with the 0x1 of a
    // last extent, and must be reported once. The flags are therefore tested as bits, not as whole
    // values.
    const std::vector<std::string> warnings = extentConcerns({0x2000, 0x2000 | 0x1, 0x800, 0x200});
    ASSERT_EQ(warnings.size(), 3u) << ::testing::PrintToString(warnings);
    EXPECT_TRUE(anyContains(warnings, "shares blocks"));
    EXPECT_TRUE(anyContains(warnings, "unwritten"));
    EXPECT_TRUE(anyContains(warnings, "inline"));
}

// A /sys of the test's own: a rotating disk sda with a partition, a solid-state disk nvme0n1
// with a partition, a device-mapper device over the solid-state partition, and a loop device.
class FakeSys : public ::testing::Test {
  protected:
    // The roots come first, since the helpers below build their paths from roots.sys. Each device
    // gets a folder under devices and a link to it under dev/block, named by its number, which is
    // where a lookup by major and minor starts.
    void SetUp() override {
        roots.sys = dir.file("sys");
        roots.proc = dir.file("proc");
        disk("pci/sda", "8:0", "1");
        partition("pci/sda/sda1", "8:1");
        disk("pci/nvme0n1", "259:0", "0");
        partition("pci/nvme0n1/nvme0n1p2", "259:2");
        disk("virtual/dm-0", "252:0", "0");
        writeText(roots.sys + "/devices/virtual/dm-0/dm/name", "crypt-home");
        // The slaves folder must exist before the link is made in it, as making a link creates no
        // parent folders. The link's target is the partition, not the whole disk, so a search from
        // dm-0 has to go down to the slave and then up to its disk.
        fs::create_directories(roots.sys + "/devices/virtual/dm-0/slaves");
        fs::create_directory_symlink(roots.sys + "/devices/pci/nvme0n1/nvme0n1p2",
                                     roots.sys + "/devices/virtual/dm-0/slaves/nvme0n1p2");
        disk("virtual/loop3", "7:3", "0");
    }

    void disk(const std::string& where, const std::string& number, const char* rotational) {
        const std::string device = roots.sys + "/devices/" + where;
        writeText(device + "/queue/rotational", rotational);
        writeText(device + "/dev", number);
        link(device, number);
    }
    // A partition gets no queue/rotational of its own, as in the real /sys. Its folder lies inside
    // that of its disk, so the answer for 259:2 has to come from the parent folder, nvme0n1.
    void partition(const std::string& where, const std::string& number) {
        const std::string device = roots.sys + "/devices/" + where;
        writeText(device + "/partition", "1");
        writeText(device + "/dev", number);
        link(device, number);
    }
    void link(const std::string& device, const std::string& number) {
        fs::create_directories(roots.sys + "/dev/block");
        // Removing a name that doesn't exist is no error, so the first use of a number passes here
        // too. Making the link over an existing one would throw.
        fs::remove(roots.sys + "/dev/block/" + number);  // a number taken again replaces the old
        fs::create_directory_symlink(device, roots.sys + "/dev/block/" + number);
    }

    qxtest::TempDir dir;
    SystemRoots roots;
};

TEST_F(FakeSys, ASolidStateDiskIsFoundThroughPartitionsAndDeviceMapper) {
    EXPECT_TRUE(deviceConcerns(8, 0, roots).empty());
    EXPECT_TRUE(deviceConcerns(8, 1, roots).empty());
    EXPECT_TRUE(anyContains(deviceConcerns(259, 0, roots), "nvme0n1, which is not a rotating"));
    EXPECT_TRUE(anyContains(deviceConcerns(259, 2, roots), "nvme0n1, which is not a rotating"));
    // The path is 252:0 to dm-0, through slaves to nvme0n1p2, then up to nvme0n1 with its
    // rotational 0. dm-0 has a 0 there as well, but the count of two shows that it isn't also
    // reported as a disk.
    const std::vector<std::string> mapped = deviceConcerns(252, 0, roots);
    ASSERT_EQ(mapped.size(), 2u) << ::testing::PrintToString(mapped);
    EXPECT_TRUE(anyContains(mapped, "device-mapper device dm-0 (crypt-home)"));
    EXPECT_TRUE(anyContains(mapped, "nvme0n1, which is not a rotating"));
    EXPECT_TRUE(deviceConcerns(9, 9, roots).empty());  // not a block device: nothing to say
}

TEST_F(FakeSys, ALoopDeviceLeadsToTheDeviceOfItsBackingFile) {
    const std::string image = qxtest::makeFile(dir.file("image"), 10);
    // SetUp leaves loop3 without a backing file, so this test adds it. The image has to be a real
    // file, because its device number is taken from stat.
    writeText(roots.sys + "/devices/virtual/loop3/loop/backing_file", image);
    struct stat info;
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    // Whatever the test's own disk is, make it the solid-state one.
    link(roots.sys + "/devices/pci/nvme0n1",
         std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)));
    // The way goes from 7:3 to loop3, to the image, to the image's device number and by the new
    // link to nvme0n1. If the test folder lies on 8:1, say, that link has replaced sda1's, and the
    // result is the same.
    const std::vector<std::string> warnings = deviceConcerns(7, 3, roots);
    ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
    EXPECT_TRUE(anyContains(warnings, "loop device loop3 backed by " + image));
    EXPECT_TRUE(anyContains(warnings, "nvme0n1, which is not a rotating"));
}

TEST_F(FakeSys, AFileSystemWithoutItsOwnDeviceIsTracedThroughTheMountTable) {
    // A block device that this machine has, to stand as the source of a mount.
    std::string source;
    struct stat device {};
    // The loop stops at the first block device, so the device structure still holds that entry's
    // data when the expected number is taken from it below.
    for (const auto& entry : fs::directory_iterator("/dev"))
        if (stat(entry.path().c_str(), &device) == 0 && S_ISBLK(device.st_mode)) {
            source = entry.path().string();
            break;
        }
    if (source.empty()) GTEST_SKIP() << "no block device in /dev";
    // The rows carry one, two or no optional fields before the lone dash, so the source can't be
    // found by counting fields from the left. A space in a mount point is written as the octal
    // escape \040, as the kernel does.
    writeText(roots.proc + "/self/mountinfo",
              "29 1 0:27 / /srv rw,relatime shared:1 - tmpfs tmpfs rw\n"
              "30 1 0:31 / /data rw,relatime shared:2 master:1 - btrfs " +
                  source +
                  " rw\n"
                  "31 1 0:32 / /x rw - btrfs /dev/null rw\n"
                  "32 1 0:33 / /with\\040space rw - btrfs " +
                  source + " rw");
    // st_rdev is the number of the device that the node stands for; st_dev would be that of the
    // file system holding /dev.
    const auto expected = std::make_pair(major(device.st_rdev), minor(device.st_rdev));
    // Row 0:27 is found, but its source is the word tmpfs and no block device, so there is no
    // result.
    EXPECT_EQ(mountSourceDevice(0, 27, "/srv/f", roots), std::nullopt);
    // With an empty path, only the number 0:31 can pick the row.
    EXPECT_EQ(mountSourceDevice(0, 31, "", roots), expected);
    // A btrfs subvolume has a device number of its own: the mount point holding it decides.
    EXPECT_EQ(mountSourceDevice(0, 45, "/data/sub/f", roots), expected);
    EXPECT_EQ(mountSourceDevice(0, 45, "/with space/f", roots), expected);
    // "/database" begins with the text "/data" but isn't inside that folder. A mount point must
    // match up to a whole path component, and no other row holds this path.
    EXPECT_EQ(mountSourceDevice(0, 45, "/database/f", roots), std::nullopt);
    EXPECT_EQ(mountSourceDevice(0, 32, "/x/f", roots), std::nullopt);  // a character device
}

class AssessedFile : public ::testing::Test {
  protected:
    qxtest::TempDir dir;
    SystemRoots noSys{"/nonexistent-sys", "/nonexistent-proc"};  // the device is not judged here
};

TEST_F(AssessedFile, APlainFileGivesItsSizeAndNoWarning) {
    const std::string file = qxtest::makeFile(dir.file("plain"), 100000);
    const Assessment a = assessFile(file, noSys);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.size, 100000u);
    EXPECT_GE(a.allocated, 100000u);
    // The folder is reported in canonical form, so the expected path is resolved too, in case the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(a.folder, fs::canonical(dir.path()).string());
    // The test's own folder may lie on a file system that is warned of; nothing else is.
    for (const std::string& warning : a.warnings)
        EXPECT_EQ(warning.rfind("lies on ", 0), 0u) << warning;
}

TEST_F(AssessedFile, HardAndSymbolicLinksAndHolesAreWarnedOf) {
    const std::string file = qxtest::makeFile(dir.file("f"), 5000);
    ASSERT_EQ(::link(file.c_str(), dir.file("other-name").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), dir.file("ln").c_str()), 0);
    // The file is assessed through its symbolic link, yet the hard links are those of the target:
    // its count is 2, less the name itself, which leaves 1 other. Symbolic links don't add to that
    // count.
    const Assessment linked = assessFile(dir.file("ln"), noSys);
    EXPECT_TRUE(anyContains(linked.warnings, "has 1 other hard link"));
    EXPECT_TRUE(anyContains(linked.warnings, "is a symbolic link: the file it points to (" +
                                                 fs::canonical(file).string() + ")"));

    const std::string sparse = dir.file("sparse");
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The file is 8 MiB long with a single byte written at 4 MiB, so there are holes on both sides
    // of it and far less space is allocated than its size.
    ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
    ASSERT_EQ(pwrite(fd, "x", 1, 4 << 20), 1);
    close(fd);
    const Assessment holes = assessFile(sparse, noSys);
    EXPECT_EQ(holes.size, 8u << 20);
    EXPECT_TRUE(anyContains(holes.warnings, "is sparse"))
        << ::testing::PrintToString(holes.warnings);
}

TEST_F(AssessedFile, WhatCannotBeShreddedSaysWhy) {
    // The link's target is never created. Its error has to differ from that of a missing name,
    // which takes a look at the link itself and not only at what it points to.
    ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
    fs::create_directory(dir.file("folder"));
    EXPECT_NE(assessFile(dir.file("missing"), noSys).error, "");
    EXPECT_NE(assessFile(dir.file("dangling"), noSys).error.find("symbolic link to nothing"),
              std::string::npos);
    EXPECT_EQ(assessFile(dir.file("folder"), noSys).error,
              "is a directory (use -r to shred the files in it)");
    EXPECT_EQ(assessFile("/dev/null", noSys).error, "is not a regular file");
}

TEST(AssessedTmpfs, MemoryIsWarnedOf) {
    struct stat info;
    if (stat("/dev/shm", &info) != 0 || !fileSystemConcern(0x01021994).size())
        GTEST_SKIP() << "no /dev/shm on this machine";
    // The process id keeps test runs at the same time from using one name in this shared folder.
    const std::string file = "/dev/shm/qxshred-assurance-" + std::to_string(getpid());
    qxtest::makeFile(file, 1000);
    const Assessment a = assessFile(file);
    // Removed before the checks, since a skip leaves the test at once and would otherwise leave
    // the file behind.
    unlink(file.c_str());
    if (!anyContains(a.warnings, "tmpfs")) GTEST_SKIP() << "/dev/shm is not tmpfs here";
    EXPECT_TRUE(anyContains(a.warnings, "lies on tmpfs, which keeps files in memory"));
}

TEST(WriteProbe, MeasuresAndLeavesNothingBehind) {
    qxtest::TempDir dir;
    const WriteSpeed speed = probeWriteSpeed(dir.path());
    // This has to be an ASSERT: the next line reads the value, which is absent if the probe
    // failed.
    ASSERT_TRUE(speed.secondsPerBlock.has_value()) << speed.error;
    EXPECT_GT(*speed.secondsPerBlock, 0.0);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    const WriteSpeed nowhere = probeWriteSpeed(dir.file("no-folder"));
    EXPECT_FALSE(nowhere.secondsPerBlock.has_value());
    EXPECT_NE(nowhere.error, "");
}

TEST(Estimate, CountsTheBlocksEveryPassWrites) {
    // Bytes are counted as they are, 70000 * 35, without rounding up to whole blocks. The time
    // estimates below do round: at 65536 bytes a block, 65537 bytes take 2 blocks, so 2 * 3 passes
    // * 0.01 s = 0.06 s.
    EXPECT_EQ(bytesToWrite(70000, 35), 2450000u);
    EXPECT_DOUBLE_EQ(estimateSeconds(0, 35, 0.01), 0.0);
    EXPECT_DOUBLE_EQ(estimateSeconds(1, 35, 0.01), 0.35);     // one block a pass
    EXPECT_DOUBLE_EQ(estimateSeconds(65537, 3, 0.01), 0.06);  // two blocks a pass
    // An exact multiple adds no further block: 1000 blocks * 1 pass * 0.001 s = 1 s.
    EXPECT_DOUBLE_EQ(estimateSeconds(65536ull * 1000, 1, 0.001), 1.0);
}

}  // namespace
}  // namespace qxshred
