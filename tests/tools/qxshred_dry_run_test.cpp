// qxshred's assurance check through the program: what --dry-run tells of a file, and what --strict
// refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "assurance.h"
#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

namespace fs = std::filesystem;

// One row of the parameterised test below: a way to make a file that deserves a warning, and the
// words that warning must contain.
struct WarningCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // Makes the file to name in `folder` and returns it; "" when the machine cannot show it.
    std::function<std::string(const std::string& folder)> make;
    const char* warning;  // a part of the warning expected on standard error
};

class QxshredWarning : public QxshredRecords, public ::testing::WithParamInterface<WarningCase> {};

// Three runs take the same file in turn. The plain run must come last because it shreds the file,
// while the first two have to leave its bytes and the folder's listing as they were.
TEST_P(QxshredWarning, DryRunShowsItAndTouchesNothingAndStrictRefuses) {
    const std::string file = GetParam().make(dir.path());
    if (file.empty()) GTEST_SKIP() << "this machine cannot show it";
    const Bytes before = qxtest::readFile(file);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path());

    Outcome r = run({"--dry-run", file});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, ": warning: ")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().warning)) << r.err;
    // ASSERT, because the next line reads the first output line and must not run when there is
    // none.
    ASSERT_FALSE(r.out.empty());
    EXPECT_TRUE(contains(r.out[0], "; 35 passes write ")) << r.out[0];

    r = run({"--strict", file});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "--strict: 1 file has warnings; no file was touched")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), before);
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path() != errPath()) after.push_back(entry.path());
    // The file at errPath is left out of both listings, so it does not matter whether it existed
    // before the first run.
    names.erase(std::remove(names.begin(), names.end(), errPath()), names.end());
    // A directory iterator promises no order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "the probe left nothing behind";

    // Without --strict the same warnings come first, and the file is shredded.
    r = run({"-n", "1", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().warning)) << r.err;
}

// The second name raises the link count to 2, which the warning tells as 1 other hard link.
std::string hardLinked(const std::string& folder) {
    const std::string file = qxtest::makeFile(folder + "/linked", 5000);
    return link(file.c_str(), (folder + "/other-name").c_str()) == 0 ? file : "";
}

// The relative target is resolved from the link's own folder. The path of the link is returned,
// not that of its target, so that qxshred is given the link.
std::string symbolicLink(const std::string& folder) {
    qxtest::makeFile(folder + "/target", 5000);
    return symlink("target", (folder + "/ln").c_str()) == 0 ? folder + "/ln" : "";
}

std::string sparse(const std::string& folder) {
    const std::string file = folder + "/sparse";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    // The file is 8 MiB long but only one byte, at offset 1 MiB, is ever written; the rest is a
    // hole wherever the file system supports them.
    const bool made = fd >= 0 && ftruncate(fd, 8 << 20) == 0 && pwrite(fd, "x", 1, 1 << 20) == 1;
    if (fd >= 0) close(fd);
    return made ? file : "";
}

// The file lies outside the test's folder, so that folder's removal does not cover it: the plain
// run at the end of the test shreds it, or it is unlinked here when the case is skipped. The
// process id keeps test processes running at once apart.
std::string inMemory(const std::string&) {
    const std::string file = "/dev/shm/qxshred-warning-" + std::to_string(getpid());
    qxtest::makeFile(file, 5000);
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return "";
    // assessFile is asked directly whether it sees tmpfs, since /dev/shm need not be one; without
    // that warning the case is skipped.
    const std::vector<std::string> warnings = qxshred::assessFile(file).warnings;
    const bool tmpfs = std::any_of(warnings.begin(), warnings.end(),
                                   [](const std::string& w) { return contains(w, "tmpfs"); });
    if (!tmpfs) unlink(file.c_str());
    return tmpfs ? file : "";
}

INSTANTIATE_TEST_SUITE_P(
    Files, QxshredWarning,
    ::testing::Values(WarningCase{"HardLink", hardLinked, "has 1 other hard link"},
                      WarningCase{"SymbolicLink", symbolicLink, "is a symbolic link"},
                      WarningCase{"Sparse", sparse, "is sparse ("},
                      WarningCase{"Tmpfs", inMemory, "lies on tmpfs, which keeps files in memory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QxshredRecords, DryRunOfAPlainFileTellsItsCostAndWritesNothing) {
    const std::string file = qxtest::makeFile(dir.file("plain"), 100000, 0x21);
    const bool warned = !qxshred::assessFile(file).warnings.empty();  // the test disk itself
    // With --phase first, -n 3 still gives a single pass, so 100000 bytes are told as 100.0 kB
    // both for the size and for what is written. The missing file makes the status 1, even where
    // the disk itself causes a warning.
    const Outcome r = run({"--dry-run", "-n", "3", "--phase", "first", file, dir.file("missing")});
    EXPECT_EQ(r.status, 1) << "a file that cannot be shredded";
    ASSERT_GE(r.out.size(), 1u);
    EXPECT_TRUE(std::regex_match(r.out[0], std::regex(".*/plain: 100\\.0 kB; 1 pass writes "
                                                      "100\\.0 kB; about [0-9.]+ s")))
        << r.out[0];
    EXPECT_TRUE(contains(r.err, "missing: no such file")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(100000, 0x21));
    // Without the missing file the status depends on the disk alone: 3 if assessFile had warnings
    // for it, otherwise 0.
    EXPECT_EQ(run({"--dry-run", file}).status, warned ? 3 : 0);
}

}  // namespace
}  // namespace qxshred_run
