// qxshred's summary line, on a terminal of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

// Runs qxshred with standard error on a pseudo-terminal and looks for the closing summary in what
// was shown there.
TEST_F(QxshredRecords, ASummaryLineEndsARunOnATerminal) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
    const std::string terminal = ttyname(slave);
    const std::string file = qxtest::makeFile(dir.file("f"), 100000);
    int status;
    {
        qxtest::ChildProcess child(QXSHRED_PATH, {"-n", "2", file, dir.file("missing")}, terminal);
        child.remainingLines();
        status = child.wait();
    }
    close(slave);
    std::string shown;
    char buffer[4096];
    // Without this the read would wait for more once the buffered text is taken, instead of ending
    // the loop.
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    close(master);
    EXPECT_EQ(status, 1);
    // 100000 bytes written in 2 passes make 200.0 kB; the missing file is the one failed.
    EXPECT_TRUE(std::regex_search(shown, std::regex("1 shredded, 1 failed, 0 kept; 200\\.0 kB in "
                                                    "[0-9.]+ s\r?\n")))
        << shown;
}

}  // namespace
}  // namespace qxshred_run
