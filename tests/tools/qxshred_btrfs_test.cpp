// qxshred's assurance check on a btrfs image of its own, mounted on a loop device (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

namespace fs = std::filesystem;

// A btrfs image on a loop device: copy-on-write, a shared extent and the loop device itself.
TEST_F(QxshredRecords, ALoopMountedBtrfsImageIsWarnedOf) {
    const auto succeeds = [](const std::string& program, const std::vector<std::string>& args) {
        return qxtest::runChild(program, args).status == 0;
    };
    if (geteuid() != 0 || !succeeds("mkfs.btrfs", {"--version"}))
        GTEST_SKIP() << "needs root and mkfs.btrfs (btrfs-progs)";
    const std::string image = dir.file("btrfs.img");
    const std::string mount = dir.file("mnt");
    fs::create_directory(mount);
    if (!succeeds("truncate", {"-s", "128M", image}) || !succeeds("mkfs.btrfs", {"-q", image}) ||
        !succeeds("mount", {"-o", "loop", image, mount}))
        GTEST_SKIP() << "no loop device or btrfs here";
    const std::string file = qxtest::makeFile(mount + "/f", 200000);
    const bool copied =
        succeeds("cp", {"--reflink=always", file, mount + "/copy"}) && succeeds("sync", {});
    const Outcome r = run({"--dry-run", file});
    EXPECT_TRUE(succeeds("umount", {mount}));
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "lies on btrfs, which copies on write")) << r.err;
    EXPECT_TRUE(contains(r.err, "lies on the loop device loop")) << r.err;
    // The warnings above hold without the copy; the one about a shared extent needs it.
    if (!copied)
        GTEST_SKIP() << "cp --reflink=always (and sync) failed here: the warning of a shared "
                        "extent was not checked";
    EXPECT_TRUE(contains(r.err, "shares blocks with another file")) << r.err;
}

}  // namespace
}  // namespace qxshred_run
