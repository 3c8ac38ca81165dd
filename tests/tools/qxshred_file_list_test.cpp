// qxshred's lists of files (--files-from) through the program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

// Feeds qxshred names from newline lists, NUL lists and standard input, and tells from the
// surviving bytes which files it touched. Names must be taken literally, and a list with a
// misplaced NUL must be refused with status 2 before any file changes. Bystander files carry fill
// bytes of their own, so that a hit on the wrong one shows.
TEST_F(QxshredRecords, FilesComeFromListsByteForByte) {
    const std::string odd = qxtest::makeFile(dir.file("[a,b] c"), 100);
    const std::string lined = qxtest::makeFile(dir.file("line\nfeed"), 100);
    const std::string decoy = qxtest::makeFile(dir.file("a"), 100, 0x21);
    // The second newline makes an empty line, which must not count as a name; the other list ends
    // its name with NUL, so the newline inside that name survives.
    std::ofstream(dir.file("list")) << odd << "\n\n";
    std::ofstream(dir.file("list0")) << lined << '\0';
    const Outcome r =
        run({"-n", "1", "--files-from", dir.file("list"), "--files0-from", dir.file("list0")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(odd));
    EXPECT_FALSE(qxtest::fileExists(lined));
    EXPECT_EQ(qxtest::readFile(decoy), Bytes(100, 0x21));
    EXPECT_EQ(run({"--files-from", dir.file("no-list")}).status, 2);

    const std::string piped = qxtest::makeFile(dir.file("piped, too"), 100);
    qxtest::ChildOptions fromInput;
    fromInput.input = piped + '\0';
    const qxtest::ChildResult fed =
        qxtest::runChild(QXSHRED_PATH, {"-q", "-n", "1", "--files0-from", "-"}, fromInput);
    EXPECT_EQ(fed.status, 0) << fed.err;
    EXPECT_FALSE(qxtest::fileExists(piped));
}

// A list whose names a NUL would cut names other files: nothing is touched, not even by a dry run.
TEST_F(QxshredRecords, AListThatWouldCutANameAtANulIsRefusedWhole) {
    const std::string important = qxtest::makeFile(dir.file("important"), 100, 0x21);
    const std::string letter = qxtest::makeFile(dir.file("C"), 100, 0x22);
    const std::string named = qxtest::makeFile(dir.file("named"), 100, 0x23);
    std::string utf16;
    // The loop also takes the literal's closing NUL: 10 characters become 20 bytes, starting C,
    // NUL, colon, NUL. Cut at the first NUL, the name is just "C", the file `letter`.
    for (char c : "C:\\named\n") utf16 += std::string{c, '\0'};
    const struct {
        const char* option;
        // The explicit length 5 keeps the NUL after ".bak"; the valid name on the line before must
        // be spared too.
        std::string list;
    } lists[] = {
        {"--files-from", named + "\n" + important + std::string(".bak\0", 5) + "\n"},
        {"--files-from", utf16},
        {"--files0-from", utf16},
    };
    for (const auto& list : lists)
        for (const bool dryRun : {false, true}) {
            std::ofstream(dir.file("list"), std::ios::binary | std::ios::trunc) << list.list;
            std::vector<std::string> args = {"-n", "1", list.option, dir.file("list")};
            if (dryRun) args.push_back("--dry-run");
            // The bare name "C" reaches `letter` only from inside this folder.
            const Outcome r = run(args, dir.path());
            EXPECT_EQ(r.status, 2) << list.option << (dryRun ? " --dry-run" : "") << ": " << r.err;
            EXPECT_NE(r.err.find(dir.file("list") + ": "), std::string::npos) << r.err;
        }
    // Checked once, after all six runs: three lists, each with and without --dry-run.
    EXPECT_EQ(qxtest::readFile(important), Bytes(100, 0x21));
    EXPECT_EQ(qxtest::readFile(letter), Bytes(100, 0x22));
    EXPECT_EQ(qxtest::readFile(named), Bytes(100, 0x23));
}

}  // namespace
}  // namespace qxshred_run
