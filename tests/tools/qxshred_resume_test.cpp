// qxshred's journal through the program: a run killed half-way resumes, and a replaced file is
// never shredded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal.h"
#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

// Runs qxshred's two phases as separate processes joined only by a journal file, and kills a
// process or swaps files between them. Each test writes a journal with a first phase and then
// hands it to --resume; most load it in between or afterwards to see which entries are left. An
// entry goes when its file is finished or no longer exists, and stays while its file is unfinished
// or has been replaced by another.
TEST_F(QxshredRecords, AResumeKilledHalfWayResumesAgainAndFinishesEveryFile) {
    const std::string journal = dir.file("j.json");
    const std::string small = qxtest::makeFile(dir.file("small"), 3000);
    const std::string big = qxtest::makeFile(dir.file("big"), 4 << 20);
    Outcome r = run({"--phase", "first", "--journal", journal, small, big});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, big);
    EXPECT_EQ(entries[1].identity.size, 4u << 20);
    // No -n was given, so this is the default count, which the resume later takes from the
    // journal.
    EXPECT_EQ(entries[1].passCount, 35u);

    {  // the host dies while the big file's remaining passes are written
        // Started directly, since run() would wait for the end and leave no moment for the kill.
        qxtest::ChildProcess child(QXSHRED_PATH, {"--resume", journal, "--report", receipt},
                                   errPath());
        // The receipt naming big shows that small is finished and big has been begun. Killing
        // earlier could leave both entries in the journal.
        ASSERT_TRUE(qxtest::waitForText(receipt, "\"path\":\"" + big + "\",\"device\""));
        // SIGKILL cannot be caught, so the child gets no chance to tidy up: the journal must
        // already be right on disk. The wait then gives 128 + 9 = 137.
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    EXPECT_FALSE(qxtest::fileExists(small));
    // The same vector is loaded again, so the count of 1 also relies on a load replacing the two
    // entries from before.
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), 1u) << "the finished file left the journal";
    EXPECT_EQ(entries[0].path, big);
    // Its name was wiped before its remaining passes: the journal tells where it is.
    EXPECT_EQ(entries[0].renamedTo, dir.file("0"));
    EXPECT_TRUE(qxtest::fileExists(dir.file("0")));
    EXPECT_FALSE(qxtest::fileExists(big));

    // The old name no longer exists, so this resume can reach the file only through the journal's
    // renamedTo.
    r = run({"--resume", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(big));
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(qxtest::fileExists(journal + ".new"));
}

// A run killed while it wiped names leaves files of one folder under names of 0s, and the journal
// may tell a rename that was never made (the name was another file's on the disk). The resume
// still finishes every file, one at a time or by workers: none fails for a name another is under.
TEST_F(QxshredRecords, AResumeFinishesFilesLeftUnderNamesOfZerosByAKilledRun) {
    struct Rename {
        const char* file;
        const char* from;
        const char* to;
        bool made;
    };
    struct Case {
        const char* what;
        std::vector<const char*> files;  // in the journal's order
        std::vector<Rename> renames;     // as told to the journal
    };
    const std::vector<Case> cases = {
        {"still under its own name, though told to take a name of 0s another file is under",
         {"a", "bb"},
         {{"bb", "bb", "00", true}, {"bb", "00", "0", true}, {"a", "a", "0", false}}},
        {"under a name of 0s whose one shorter name another file is under",
         {"ccc", "bb"},
         {{"ccc", "ccc", "000", true},
          {"ccc", "000", "00", true},
          {"bb", "bb", "0", true},
          {"ccc", "00", "0", false}}},
    };
    for (const Case& c : cases)
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.what) + ", --jobs " + jobs);
            const std::string folder = dir.file(std::to_string(&c - cases.data()) + "-" + jobs);
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            const std::string journal = folder + "/j.jsonl";
            std::vector<std::string> args = {"--phase", "first", "--journal", journal};
            for (const char* file : c.files)
                args.push_back(qxtest::makeFile(folder + "/" + file, 3000));
            ASSERT_EQ(run(args).status, 0);
            {
                qxshred::JournalFile held;
                std::string error;
                ASSERT_TRUE(held.open(journal, false, error)) << error;
                for (const Rename& r : c.renames) {
                    const std::string from = folder + "/" + r.from;
                    const std::string to = folder + "/" + r.to;
                    ASSERT_TRUE(held.rename(folder + "/" + r.file, from, to, error)) << error;
                    if (r.made) {
                        ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
                    }
                }
            }
            const Outcome again = run({"--jobs", jobs, "--resume", journal});
            EXPECT_EQ(again.status, 0) << again.err;
            for (const auto& file : std::filesystem::directory_iterator(folder))
                EXPECT_EQ(file.path(), journal) << "left behind";
            std::vector<qxshred::JournalEntry> entries;
            std::string error;
            ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
            EXPECT_TRUE(entries.empty());
        }
}

TEST_F(QxshredRecords, TheReceiptsOfAFirstPhaseAndItsResumeCheckTogether) {
    const std::string journal = dir.file("j.json");
    const std::string first = dir.file("first.jsonl");
    qxtest::makeFile(dir.file("rel"), 3000);
    {  // a name relative to the working folder, as a host may give it
        qxtest::ChildProcess child(
            QXSHRED_PATH, {"--phase", "first", "--journal", journal, "--report", first, "rel"},
            errPath(), dir.path());
        child.remainingLines();
        ASSERT_EQ(child.wait(), 0) << readText(errPath());
    }
    ASSERT_EQ(run({"--resume", journal, "--report", receipt}).status, 0);
    EXPECT_FALSE(qxtest::fileExists(dir.file("rel")));
    const Outcome r = run({"--check-report", first, receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              (Lines{dir.file("rel") + ": shredded with 35 of 35 passes, written but not read back "
                                       "(no --verify)",
                     first + ": chain intact; not signed", receipt + ": chain intact; not signed",
                     "every file was shredded as planned, 1 of 1 with warnings or not read back "
                     "from the disk"}));
}

TEST_F(QxshredRecords, AFirstPhaseKilledLeavesAJournalThatResumes) {
    const std::string journal = dir.file("j.json");
    const std::string a = qxtest::makeFile(dir.file("a"), 3000);
    // b's first pass is long, so that the kill may land in it; then the resume shreds b whole.
    // Three passes keep that within the patience of run() on a busy disk: at the default 35,
    // b's remaining phase alone writes 2.2 GB without a line of output.
    const std::string b = qxtest::makeFile(dir.file("b"), 64 << 20);
    {
        qxtest::ChildProcess child(
            QXSHRED_PATH, {"--phase", "first", "-n", "3", "--journal", journal, a, b}, errPath());
        ASSERT_TRUE(qxtest::waitForText(journal, a));
        child.signal(SIGKILL);
        child.wait();
    }
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded) << error;
    ASSERT_GE(entries.size(), 1u);
    const Outcome r = run({"--resume", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const qxshred::JournalEntry& entry : entries)
        EXPECT_FALSE(qxtest::fileExists(entry.path)) << entry.path;
}

// Whether the first 4 KiB of `path` hold anything but `fill`: its first pass has begun.
bool overwrittenAtStart(const std::string& path, unsigned char fill) {
    std::ifstream in(path, std::ios::binary);
    char bytes[4096];
    in.read(bytes, sizeof bytes);
    for (std::streamsize i = 0; i < in.gcount(); ++i)
        if (static_cast<unsigned char>(bytes[i]) != fill) return true;
    return false;
}

// A run killed while a file's first pass is written leaves the file overwritten in part: the
// journal must already name it, or --resume never finishes it.
TEST_F(QxshredRecords, AFirstPhaseKilledDuringItsPassLeavesTheFileInTheJournal) {
    const std::string journal = dir.file("j.json");
    const std::string a = qxtest::makeFile(dir.file("a"), 3000);
    const std::string b = qxtest::makeFile(dir.file("b"), 128 << 20, 0x5A);
    {
        qxtest::ChildProcess child(
            QXSHRED_PATH, {"--phase", "first", "-n", "3", "--journal", journal, a, b}, errPath());
        bool begun = false;
        for (int tries = 0; tries < 30000 && !begun; ++tries) {
            begun = overwrittenAtStart(b, 0x5A);
            if (!begun) usleep(1000);
        }
        child.signal(SIGKILL);
        child.wait();
        ASSERT_TRUE(begun) << "b's first pass was never seen";
    }
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded) << error;
    bool named = false;
    for (const qxshred::JournalEntry& entry : entries) named = named || entry.path == b;
    EXPECT_TRUE(named) << "b is overwritten but unknown to the journal";
    const Outcome r = run({"--resume", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(qxtest::fileExists(a));
    EXPECT_FALSE(qxtest::fileExists(b));
}

TEST_F(QxshredRecords, AReplacedFileIsNamedAndNeverShredded) {
    const std::string journal = dir.file("j.json");
    const std::string replaced = qxtest::makeFile(dir.file("replaced"), 3000);
    const std::string gone = qxtest::makeFile(dir.file("gone"), 3000);
    ASSERT_EQ(run({"--phase", "first", "--journal", journal, replaced, gone}).status, 0);
    // Another file of the same size takes the name (made first, so that its inode is new).
    qxtest::makeFile(dir.file("new"), 3000, 0x77);
    // The new file has the same 3000 bytes in size, so size cannot tell the two apart; its 0x77
    // bytes show whether it was written to.
    ASSERT_EQ(rename(dir.file("new").c_str(), replaced.c_str()), 0);
    ASSERT_EQ(unlink(gone.c_str()), 0);

    const Outcome r = run({"--resume", journal, "--report", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qxtest::readFile(replaced), Bytes(3000, 0x77)) << "never shredded";
    EXPECT_TRUE(contains(r.err, replaced + ": not resumed: it is not the file whose first phase "
                                           "was done"))
        << r.err;
    EXPECT_TRUE(contains(r.err, gone + ": not resumed: it no longer exists; removed from the "
                                       "journal"))
        << r.err;
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    // The vanished file is dropped from the journal, while the replaced one keeps its entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, replaced);
    const std::vector<json> files = eventsOf(readReceipt(receipt), "file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["result"], "skipped");
}

}  // namespace
}  // namespace qxshred_run
