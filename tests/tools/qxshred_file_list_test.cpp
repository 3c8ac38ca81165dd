// qxshred's lists of files (--files-from) through the program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

// Runs qxshred on names taken from a line-separated list, a zero-separated list and standard
// input, and checks that each odd name reaches exactly the file it spells, while the decoy named a
// keeps its bytes.
TEST_F(QxshredRecords, FilesComeFromListsByteForByte) {
    const std::string odd = qxtest::makeFile(dir.file("[a,b] c"), 100);
    const std::string lined = qxtest::makeFile(dir.file("line\nfeed"), 100);
    const std::string decoy = qxtest::makeFile(dir.file("a"), 100, 0x21);
    // The second line feed leaves an empty line in the list, which must not count as a name. The
    // temporary stream closes at the semicolon, so the list is on disk before the run.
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
    // Adding a char keeps the zero byte that ends the name.
    fromInput.input = piped + '\0';
    const qxtest::ChildResult fed =
        qxtest::runChild(QXSHRED_PATH, {"-q", "-n", "1", "--files0-from", "-"}, fromInput);
    EXPECT_EQ(fed.status, 0) << fed.err;
    EXPECT_FALSE(qxtest::fileExists(piped));
}

}  // namespace
}  // namespace qxshred_run
