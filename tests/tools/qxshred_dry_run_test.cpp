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

// Builds files that qxshred's assurance check warns about and runs the program on them, judging it
// by exit status, messages and what is left on disk. Each WarningCase supplies a maker and the
// text expected; the parameterized test takes one file through a dry run, a refused strict run and
// a plain run, in that order because the last one destroys it. Two further tests make their own
// files, and ask assessFile first whether the test disk itself draws warnings, since that changes
// what they can expect.
struct WarningCase {
    const char* name;
    // Makes the file to name in `folder` and returns it; "" when the machine cannot show it.
    std::function<std::string(const std::string& folder)> make;
    const char* warning;  // a part of the warning expected on standard error
};

class QxshredWarning : public QxshredRecords, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(QxshredWarning, DryRunShowsItAndTouchesNothingAndStrictRefuses) {
    const std::string file = GetParam().make(dir.path());
    if (file.empty()) GTEST_SKIP() << "this machine cannot show it";
    const Bytes before = qxtest::readFile(file);
    // Listed after the maker has run, so that extra names such as the second hard link count as
    // present from the start.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path());

    Outcome r = run({"--dry-run", file});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, ": warning: ")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().warning)) << r.err;
    ASSERT_FALSE(r.out.empty());
    // No -n is given, so the default of 35 passes shows up in the cost line.
    EXPECT_TRUE(contains(r.out[0], "; 35 passes write ")) << r.out[0];

    r = run({"--strict", file});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "--strict: 1 file has warnings; no file was touched")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), before);
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path() != errPath()) after.push_back(entry.path());
    // errPath() is dropped from both lists, so it makes no difference whether that file existed
    // before the first run. Sorting follows because directory_iterator promises no order.
    names.erase(std::remove(names.begin(), names.end(), errPath()), names.end());
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "the probe left nothing behind";

    // Without --strict the same warnings come first, and the file is shredded.
    r = run({"-n", "1", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().warning)) << r.err;
}

// The file then has two names, and the warning counts the ones besides the name given: 2 - 1 = 1
// other hard link. A file system that refuses link() gives "", which skips the case.
std::string hardLinked(const std::string& folder) {
    const std::string file = qxtest::makeFile(folder + "/linked", 5000);
    return link(file.c_str(), (folder + "/other-name").c_str()) == 0 ? file : "";
}

// The link's text is relative and resolves in the link's own folder. The path returned is the
// link, while readFile on it compares the target's bytes.
std::string symbolicLink(const std::string& folder) {
    qxtest::makeFile(folder + "/target", 5000);
    return symlink("target", (folder + "/ln").c_str()) == 0 ? folder + "/ln" : "";
}

// The size is set to 8 MiB (8388608 bytes), but a single byte is written, at offset 1 MiB, so
// nearly the whole length is a hole where the file system supports them.
std::string sparse(const std::string& folder) {
    const std::string file = folder + "/sparse";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    const bool made = fd >= 0 && ftruncate(fd, 8 << 20) == 0 && pwrite(fd, "x", 1, 1 << 20) == 1;
    if (fd >= 0) close(fd);
    return made ? file : "";
}

// Ignores the folder, because the file has to lie in /dev/shm; the process id in the name keeps
// test processes running side by side apart. Where assessFile does not report tmpfs, the file is
// removed here, since the skipped test will not get to it.
std::string inMemory(const std::string&) {
    const std::string file = "/dev/shm/qxshred-warning-" + std::to_string(getpid());
    qxtest::makeFile(file, 5000);
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return "";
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

// A file all of whose hard links are named loses every one of them: no warning that it stays
// under another name, and --strict lets the run go on. A name missing, or named only through a
// symbolic link, keeps the warning and the refusal.
TEST_F(QxshredRecords, TheHardLinkWarningIsOnlyForNamesLeft) {
    // The cases without a warning expect status 0 and no "warning" in the output at all, which a
    // disk with a warning of its own would spoil.
    if (!qxshred::assessFile(qxtest::makeFile(dir.file("plain"), 10)).warnings.empty())
        GTEST_SKIP() << "the test disk itself is warned of";
    // The count in the warning covers all other links, not just those left unnamed. In OneLeft, a,
    // b and c share one file and a and b are named: only c would stay, yet the text says 2. In
    // OneNameTwice, "./a" is a again, so b is still unnamed.
    const struct {
        const char* name;
        std::vector<std::string> links;  // more names of `a`: hard links, or "s>b" for s -> b
        std::vector<std::string> named;
        const char* warning;  // "" for none
    } cases[] = {
        {"EveryName", {"b"}, {"a", "b"}, ""},
        {"EveryNameOfThree", {"b", "c"}, {"c", "a", "b"}, ""},
        {"OneLeft", {"b", "c"}, {"a", "b"}, "a: warning: has 2 other hard links"},
        {"OtherThroughASymbolicLink",
         {"b", "s>b"},
         {"a", "s"},
         "a: warning: has 1 other hard link"},
        {"OneNameTwice", {"b"}, {"a", "./a"}, "a: warning: has 1 other hard link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string a = qxtest::makeFile(folder + "/a", 3000, 0x41);
        std::vector<std::string> names = {a};
        for (const std::string& more : c.links) {
            // For "s>b" the arrow is at 1, giving the name "s" and the link text "b". For a plain
            // "b", find returns npos, and substr(0, npos) keeps the whole name.
            const std::size_t arrow = more.find('>');
            const std::string name = folder + "/" + more.substr(0, arrow);
            if (arrow == std::string::npos)
                ASSERT_EQ(link(a.c_str(), name.c_str()), 0);
            else
                ASSERT_EQ(symlink(more.substr(arrow + 1).c_str(), name.c_str()), 0);
            names.push_back(name);
        }
        std::vector<std::string> args = {"--strict", "-n", "1"};
        for (const std::string& named : c.named)
            args.push_back(std::string(folder).append("/").append(named));
        const Outcome r = run(args);
        const bool warned = *c.warning != '\0';
        EXPECT_EQ(r.status, warned ? 3 : 0) << r.err;
        // The expected text starts with "a: warning", so the message has to name the file by its
        // full path in this case's folder.
        if (warned)
            EXPECT_TRUE(contains(r.err, folder + "/" + c.warning)) << r.err;
        else
            EXPECT_FALSE(contains(r.err, "warning")) << r.err;
        // A refusal must leave the content readable through every name, the symbolic link
        // included. Otherwise each name must be gone; symlink_status looks at the name itself, so
        // even a dangling link would count as left.
        for (const std::string& name : names) {
            if (warned)
                EXPECT_EQ(qxtest::readFile(name), Bytes(3000, 0x41)) << name;
            else
                EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
        }
    }
}

TEST_F(QxshredRecords, DryRunOfAPlainFileTellsItsCostAndWritesNothing) {
    const std::string file = qxtest::makeFile(dir.file("plain"), 100000, 0x21);
    const bool warned = !qxshred::assessFile(file).warnings.empty();  // the test disk itself
    // The missing file decides the status: 1 is expected whether or not the disk adds a warning to
    // the plain one.
    const Outcome r = run({"--dry-run", "-n", "3", "--phase", "first", file, dir.file("missing")});
    EXPECT_EQ(r.status, 1) << "a file that cannot be shredded";
    ASSERT_GE(r.out.size(), 1u);
    // --phase first cuts the three passes down to one, so the cost is 1 x 100000 bytes, shown as
    // 100.0 kB with 1000 bytes to the kB. The time depends on the machine, so only its form is
    // matched.
    EXPECT_TRUE(std::regex_match(r.out[0], std::regex(".*/plain: 100\\.0 kB; 1 pass writes "
                                                      "100\\.0 kB; about [0-9.]+ s")))
        << r.out[0];
    EXPECT_TRUE(contains(r.err, "missing: no such file")) << r.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(100000, 0x21));
    // Without the missing file, only a warning can move the status away from 0.
    EXPECT_EQ(run({"--dry-run", file}).status, warned ? 3 : 0);
}

}  // namespace
}  // namespace qxshred_run
