// receipts: the summary line and the receipt writer.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "receipt.h"
#include "run_record.h"
#include "test_support.h"

namespace qxshred {
namespace {

TEST(Receipt, TheSummaryLineReadsAsPeopleWriteIt) {
    RunTally tally;
    tally.shredded = 3;
    tally.failed = 1;
    tally.bytesWritten = 9400000000;
    tally.seconds = 41.2;
    EXPECT_EQ(summaryLine(tally), "3 shredded, 1 failed, 0 kept; 9.4 GB in 41 s");
    tally.seconds = 4.24;
    EXPECT_EQ(summaryLine(tally), "3 shredded, 1 failed, 0 kept; 9.4 GB in 4.2 s");
    tally.kept = 2;
    tally.bytesWritten = 512;
    EXPECT_EQ(summaryLine(tally), "3 shredded, 1 failed, 2 kept; 512 B in 4.2 s");
}

// A pass of a shredding of one file, to append.
struct Shredding {
    std::string path = "/srv/f";
    std::vector<unsigned> positions = {4, 5, 34};  // three passes
    std::uint64_t size = 70000;
    std::optional<bool> verified;

    PassEvent pass(unsigned position) const {
        PassEvent p;
        p.path = path;
        p.identity.device = "8:1";
        p.identity.inode = 12;
        p.passCount = static_cast<unsigned>(positions.size());
        p.passIndex = position;
        p.patternHead = "5555555555555555";
        p.size = size;
        p.seconds = 0.25;
        p.verified = verified;
        return p;
    }
};

TEST(ReceiptWriter, AppendsWholeLinesAndKeepsWhatWasThere) {
    qxtest::TempDir dir;
    const std::string path = dir.file("r.jsonl");
    qxtest::writeText(path, "{\"event\":\"old\"}\n");
    ReceiptWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, error)) << error;
    EXPECT_TRUE(writer.write(toJson(Shredding().pass(4)), false));
    EXPECT_TRUE(writer.write({{"event", "x"}}, true));
    const std::string text = qxtest::readText(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.rfind("{\"event\":\"old\"}\n", 0), 0u);

    ReceiptWriter nowhere;
    EXPECT_FALSE(nowhere.open(dir.file("no-folder/r.jsonl"), error));
    EXPECT_FALSE(nowhere.write({{"event", "x"}}, false));
    EXPECT_NE(nowhere.error(), "");
}

// The file here is never written, as where the time of the last write does not move (a coarse
// clock, a write within its tick): only a pass the module told says that a failed phase wrote it.
TEST(RunRecorder, APhaseThatFailsAfterAPassLeavesTheFileKeptNeverUntouched) {
    qxtest::TempDir dir;
    const std::string file = qxtest::makeFile(dir.file("f"), 3000);
    const struct {
        const char* phase;
        unsigned passesTold;
        const char* state;
    } cases[] = {
        {"first", 0, "untouched"},
        {"first", 1, "kept"},
        {"remaining", 0, "untouched"},
        {"remaining", 2, "kept"},
    };
    for (const auto& c : cases) {
        RunRecorder recorder("qxshred 1");
        recorder.beginFile(file, file);
        recorder.beginPhase(c.phase);
        for (unsigned i = 0; i < c.passesTold; ++i) {
            PassSeen pass;
            pass.passCount = 3;
            pass.passIndex = 5 + i;
            pass.size = 3000;
            recorder.pass(pass);
        }
        EXPECT_EQ(recorder.endPhase(false, "KIVO_RESULT_ERROR", {}, {}, 2), c.state)
            << c.phase << ", " << c.passesTold << " passes told";
    }
}

// libgcrypt's start touches most of its pages, a good part of a plain run's peak memory: only a
// receipt (its chain) and keys need it.
TEST(RunRecorder, ARunWithoutAReceiptNeverStartsLibgcrypt) {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        GTEST_SKIP() << "libgcrypt was started by a test before this one, in this process";
    qxtest::TempDir dir;
    const std::string file = qxtest::makeFile(dir.file("f"), 3000);
    RunRecorder recorder("qxshred 1");
    recorder.beginFile(file, file);
    recorder.beginPhase("first");
    PassSeen pass;
    pass.passCount = 1;
    pass.passIndex = 4;
    pass.size = 3000;
    recorder.pass(pass);
    (void)recorder.endPhase(true, "KIVO_RESULT_OK", {}, {}, 1);
    (void)recorder.finish();
    EXPECT_FALSE(gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P));

    // The same question tells a start when there is one.
    std::string error;
    ASSERT_TRUE(recorder.openReceipt(dir.file("r.jsonl"), error)) << error;
    EXPECT_TRUE(gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P));
}

}  // namespace
}  // namespace qxshred
