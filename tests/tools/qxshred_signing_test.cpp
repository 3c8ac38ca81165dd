// qxshred's keys and signed receipts, run as a child process: --keygen never overwrites and keeps
// the private key to its owner, a run signed with --sign-key checks with its public key and fails
// with another, and a key that cannot be read stops the run before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(QxshredRecords, KeygenMakesAPrivateKeyForItsOwnerAndNeverOverwritesOne) {
    const std::string key = dir.file("k");
    Outcome r = run({"--keygen", key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(key), 0600u);
    const std::string pub = readText(key + ".pub");
    EXPECT_EQ(pub.rfind("qxshred-ed25519-public ", 0), 0u) << pub;
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_TRUE(contains(r.out[0], "fingerprint ")) << r.out[0];

    const std::string before = readText(key);
    r = run({"--keygen", key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "exists already, and is never overwritten")) << r.err;
    EXPECT_EQ(readText(key), before);
    EXPECT_EQ(readText(key + ".pub"), pub);

    // A public key in the way: no half pair is left behind.
    const std::string other = dir.file("other");
    { std::ofstream(other + ".pub") << "mine\n"; }
    r = run({"--keygen", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qxtest::fileExists(other));
    EXPECT_EQ(readText(other + ".pub"), "mine\n");

    EXPECT_EQ(run({"--keygen", dir.file("x"), "--verify"}).status, 2);
}

TEST_F(QxshredRecords, ASignedReceiptChecksWithItsKeyOnlyAndEachRunIsSigned) {
    const std::string key = dir.file("k");
    const std::string wrong = dir.file("wrong");
    ASSERT_EQ(run({"--keygen", key}).status, 0);
    ASSERT_EQ(run({"--keygen", wrong}).status, 0);
    const std::string a = qxtest::makeFile(dir.file("a"), 5000);
    const std::string b = qxtest::makeFile(dir.file("b"), 3000);
    ASSERT_EQ(run({"--report", receipt, "--sign-key", key, "-n", "2", a}).status, 0);
    ASSERT_EQ(run({"--report", receipt, "--sign-key", key, "-n", "3", b}).status, 0);

    const std::vector<json> events = readReceipt(receipt);
    const std::vector<json> signatures = eventsOf(events, "signature");
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(events.back()["event"], "signature");
    // Each run a chain of its own, from a run id of its own.
    std::vector<std::string> runs;
    for (const json& event : events)
        if (event.contains("run")) runs.push_back(event["run"]);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0], runs[1]);

    Outcome r = run({"--check-report", "--key", key + ".pub", receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--check-report", "--key", wrong + ".pub", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "signed by another key")) << r.err;
    // The private key is not what --key takes.
    r = run({"--check-report", "--key", key, receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "is a private key: give the public one")) << r.err;

    // An unsigned run appended: its lines are covered by no signature.
    const std::string c = qxtest::makeFile(dir.file("c"), 100);
    ASSERT_EQ(run({"--report", receipt, "-n", "1", c}).status, 0);
    EXPECT_EQ(run({"--check-report", receipt}).status, 0);
    r = run({"--check-report", "--key", key + ".pub", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err,
                         "are not covered by a valid signature of the key given (the run "
                         "is not signed)"))
        << r.err;
}

TEST_F(QxshredRecords, AKeyThatCannotSignStopsTheRunBeforeAnythingIsWritten) {
    const std::string file = qxtest::makeFile(dir.file("f"), 1000);
    const std::string key = dir.file("k");
    ASSERT_EQ(run({"--keygen", key}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* told;
    } cases[] = {
        {{"--report", receipt, "--sign-key", dir.file("none"), file}, 2, "cannot be opened"},
        {{"--report", receipt, "--sign-key", key + ".pub", file}, 2, "is not a private key"},
        {{"--sign-key", key, file}, 2, "--sign-key signs a receipt: give --report too"},
        {{"--key", key + ".pub", file}, 2, "--key goes with --check-report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_TRUE(qxtest::fileExists(file));
        EXPECT_FALSE(qxtest::fileExists(receipt));
    }
}

}  // namespace
}  // namespace qxshred_run
