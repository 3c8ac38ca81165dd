// journal: the two-phase journal, its records, its trust in the file and its resumes.
#include "journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qxshred {
namespace {

using Lines = std::vector<std::string>;

// Entries differ only in path and inode unless a test changes more. The 35 passes are the most a
// journal may hold, as 36 is refused below, and the resume cases count from the size of 70000.
JournalEntry entry(const std::string& path, std::uint64_t inode) {
    JournalEntry e;
    e.path = path;
    e.identity.device = "8:1";
    e.identity.inode = inode;
    e.identity.size = 70000;
    e.passCount = 35;
    e.time = "2026-12-23T23:00:00Z";
    return e;
}

TEST(Journal, KeepsEveryFieldAndEveryPathExactly) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j.json");
    // The first path holds characters that have a meaning in JSON. The second holds a byte that is
    // not UTF-8, a control character and a newline, none of which may stand raw in a JSON string.
    // Its length is given as 11, the newline included.
    const std::vector<JournalEntry> saved = {entry("/a [b,c]", 1),
                                             entry(std::string("/bad\xff\x01name\n", 11), 2)};
    std::string error;
    ASSERT_TRUE(saveJournal(journal, saved, error)) << error;
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(loaded[i].path, saved[i].path);
        EXPECT_TRUE(loaded[i].identity.sameFileAs(saved[i].identity));
        EXPECT_EQ(loaded[i].passCount, 35u);
        EXPECT_EQ(loaded[i].time, saved[i].time);
    }
    EXPECT_FALSE(qxtest::fileExists(journal + ".new"));
}

// A save has to get past a half-written `.new` file, and one that fails must leave the last good
// journal readable, with both entries.
TEST(Journal, ALeftOverNewFileFromACrashIsReplacedAndAFailedSaveKeepsTheOld) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j.json");
    std::string error;
    ASSERT_TRUE(saveJournal(journal, {entry("/a", 1)}, error));
    qxtest::writeText(journal + ".new", "{\"half");
    ASSERT_TRUE(saveJournal(journal, {entry("/a", 1), entry("/b", 2)}, error)) << error;
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded);
    EXPECT_EQ(loaded.size(), 2u);

#if !defined(_WIN32)
    // Without write permission on the folder no file can be made, renamed or removed in it, while
    // the journal can still be read.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    {
        qxtest::Unprivileged unprivileged(dir.path());  // root writes into it all the same
        EXPECT_FALSE(saveJournal(journal, {}, error));
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded);
    // The failed save was of an empty list, so two entries show that nothing of it reached the
    // journal.
    EXPECT_EQ(loaded.size(), 2u);
#endif
    EXPECT_FALSE(saveJournal(dir.file("no-folder/j.json"), {}, error));
    EXPECT_NE(error, "");
}

// A journal that is not there is told apart from one that cannot be understood, and an invalid one
// yields no entries, not even those that could be read.
TEST(Journal, MissingAndInvalidJournalsAreTold) {
    qxtest::TempDir dir;
    std::vector<JournalEntry> loaded;
    std::string error;
    EXPECT_EQ(loadJournal(dir.file("none"), loaded, error), JournalLoad::Missing);
    const char* const tooManyPasses =
        "{\"journal\":1,\"entries\":[{\"path\":\"/a\",\"device\":\"8:1\","
        "\"inode\":1,\"size\":1,\"passCount\":36,\"time\":\"\"}]}";
    // Numbers that fit no field: a fraction, one beyond any integer, a negative size.
    const std::string entry =
        "{\"qxshredJournal\":2}\n{\"add\":{\"path\":\"/a\",\"device\":\"8:1\","
        "\"inode\":1,\"passCount\":3,\"time\":\"\",\"size\":";
    // The shared text stops right before the value of `size`, and each of these completes it. They
    // end in a newline and are whole records, so they must be refused, unlike a last record cut by
    // a crash, which is ignored.
    const std::string fraction = entry + "1.5}}\n";
    const std::string huge = entry + "1e30}}\n";
    const std::string negative = entry + "-1}}\n";
    // The key `journal` goes with form 1 only; form 2 begins with `qxshredJournal`, so `journal`
    // with 2 is invalid, as is an entry with fields left out.
    for (const char* text :
         {"", "[]", "{\"journal\":2,\"entries\":[]}",
          "{\"journal\":1,\"entries\":[{\"path\":\"/a\"}]}", tooManyPasses,
          "{\"journal\":1.5,\"entries\":[]}", fraction.c_str(), huge.c_str(), negative.c_str()}) {
        qxtest::writeText(dir.file("bad"), text);
        EXPECT_EQ(loadJournal(dir.file("bad"), loaded, error), JournalLoad::Invalid) << text;
        EXPECT_TRUE(loaded.empty());
    }
}

// Putting `/a` again gives it inode 9 but leaves it first and adds no entry, so four puts make
// three entries.
TEST(Journal, EntriesAreReplacedWhereTheyStandAndKeepTheirOrderAfterRemovals) {
    JournalEntries entries;
    entries.put(entry("/a", 1));
    entries.put(entry("/b", 2));
    entries.put(entry("/a", 9));
    entries.put(entry("/c", 3));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.list()[0].identity.inode, 9u);
    EXPECT_EQ(entries.list()[2].path, "/c");
    EXPECT_FALSE(entries.erase("/none"));
    EXPECT_EQ(entries.find("/none"), nullptr);

    // Enough removals to squeeze the holes out more than once: every entry left is still found,
    // in the order it was added, and one removed is gone.
    for (int i = 0; i < 1000; ++i) entries.put(entry("/f" + std::to_string(i), i + 10));
    // Of each four names the first three go and the fourth stays: 750 are removed, and `/f3`,
    // `/f7` and so on up to `/f999` are left.
    for (int i = 0; i < 1000; i += 4) {
        EXPECT_TRUE(entries.erase("/f" + std::to_string(i)));
        EXPECT_TRUE(entries.erase("/f" + std::to_string(i + 1)));
        EXPECT_TRUE(entries.erase("/f" + std::to_string(i + 2)));
    }
    ASSERT_TRUE(entries.erase("/b"));
    ASSERT_EQ(entries.size(), 2u + 250u);
    const std::vector<JournalEntry> left = entries.list();
    EXPECT_EQ(left[0].path, "/a");
    EXPECT_EQ(left[1].path, "/c");
    // The k-th name left is 4k + 3, and its inode is that number plus 10: k = 0 gives `/f3` with
    // 13, k = 249 gives `/f999` with 1009. A lookup that still used a place from before a squeeze
    // would return another entry's inode.
    for (std::size_t k = 0; k < 250; ++k) {
        const std::string path = "/f" + std::to_string(4 * k + 3);
        EXPECT_EQ(left[k + 2].path, path);
        const JournalEntry* found = entries.find(path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->identity.inode, 4 * k + 13);
        EXPECT_EQ(entries.find("/f" + std::to_string(4 * k)), nullptr);
    }
    EXPECT_EQ(entries.find("/b"), nullptr);
}

// `change` edits a copy of the recorded identity, so a case differs from the record only in what
// it sets.
struct ResumeCase {
    const char* name;
    std::function<void(FileIdentity&)> change;
    ResumeCheck expected;
    const char* told;  // a part of the refusal
};

// Another inode or device means another file, `Replaced`. The same inode with another birth time,
// write time or size is `Changed`: the number may have been given to a new file, or the file was
// written. No file at all is `Gone`.
TEST(Journal, OnlyTheSameFileUnchangedSinceItsFirstPhaseIsResumed) {
    JournalEntry e = entry("/a", 7);
    e.identity.deviceId = 2049;
    // Times are nanoseconds since 1970, so 1000 is the `00:00:00.000001000Z` that the refusal of
    // the reused inode shows.
    e.identity.bornNs = 1000;
    e.identity.bornIsBirth = true;
    e.identity.modifiedNs = 5000;
    const ResumeCase cases[] = {
        {"unchanged", [](FileIdentity&) {}, ResumeCheck::Same, ""},
        {"another inode", [](FileIdentity& id) { id.inode = 8; }, ResumeCheck::Replaced,
         "is not the file whose first phase was done (then device 8:1, inode 7"},
        {"another device", [](FileIdentity& id) { id.deviceId = 2050; }, ResumeCheck::Replaced,
         "is not the file"},
        {"the inode reused", [](FileIdentity& id) { id.bornNs = 2000; }, ResumeCheck::Changed,
         "changed since its first phase (inode 7: made then 1970-01-01T00:00:00.000001000Z"},
        {"written since", [](FileIdentity& id) { id.modifiedNs = 6000; }, ResumeCheck::Changed,
         "last written then"},
        {"cut short", [](FileIdentity& id) { id.size = 69999; }, ResumeCheck::Changed,
         "size then 70000 bytes, now 69999"},
    };
    for (const ResumeCase& c : cases) {
        FileIdentity now = e.identity;
        c.change(now);
        EXPECT_EQ(checkForResume(e, now), c.expected) << c.name;
        // The words are made from the expected result, not the one just found, so a wrong check
        // and a wrong text fail apart from each other.
        EXPECT_NE(resumeRefusal(c.expected, e, now).find(c.told), std::string::npos)
            << c.name << ": " << resumeRefusal(c.expected, e, now);
    }
    EXPECT_EQ(checkForResume(e, std::nullopt), ResumeCheck::Gone);
    // A resume that was cut short wrote some passes: only the time of the last write may differ.
    JournalEntry begun = e;
    begun.remainingBegun = true;
    FileIdentity written = e.identity;
    written.modifiedNs = 9000;
    EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Same);
    // The sizes are 70001 and 69999. Passes write over a file without changing its length, so even
    // a phase under way does not excuse another size.
    for (std::uint64_t size : {e.identity.size + 1, e.identity.size - 1}) {
        written.size = size;  // grown or cut since the remaining phase began
        EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Changed) << size;
    }
    // The size goes back to the recorded one, so the birth time is the only reason left to refuse.
    written.size = e.identity.size;
    written.bornNs = 2000;
    EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Changed);
    begun.identity.bornIsBirth = false;  // a change time, which every write moves
    // `bornNs` is equal on both sides here and the answer is still `Changed`: a later write time
    // is accepted only when the record holds a true birth time to know the file by.
    written = begun.identity;
    written.modifiedNs = 9000;
    EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Changed);
    // Recorded before its first pass, which a crash may have cut short: it was written, so only
    // the birth time, inode and size tell it is the file.
    JournalEntry intent = e;
    intent.firstBegun = true;
    written = e.identity;
    written.modifiedNs = 9000;
    EXPECT_EQ(checkForResume(intent, written), ResumeCheck::Same);
    written.size = 69999;
    EXPECT_EQ(checkForResume(intent, written), ResumeCheck::Changed);
    written = e.identity;
    written.bornNs = 2000;
    EXPECT_EQ(checkForResume(intent, written), ResumeCheck::Changed);
    intent.identity.bornIsBirth = false;
    written = intent.identity;
    written.modifiedNs = 9000;
    EXPECT_EQ(checkForResume(intent, written), ResumeCheck::Changed);
    // Such an entry is refused even against its own identity, since the record cannot prove that
    // the file is the same. A file that is gone is still told as gone first.
    JournalEntry old = e;
    old.verifiable = false;
    EXPECT_EQ(checkForResume(old, e.identity), ResumeCheck::Unverifiable);
    EXPECT_EQ(checkForResume(old, std::nullopt), ResumeCheck::Gone);
}

JournalEntry fullEntry(const std::string& path, std::uint64_t inode) {
    JournalEntry e = entry(path, inode);
    e.identity.deviceId = 2049;
    // Both times are beyond 2^53, where a double no longer holds each integer. Near 1.7e18 doubles
    // are 256 apart, so 1700000001000000001 read through one would come back ending in 000, and
    // the comparison after a reload would fail.
    e.identity.bornNs = 1700000000123456789;
    e.identity.bornIsBirth = true;
    e.identity.modifiedNs = 1700000001000000001;
    return e;
}

// A journal is its header line and then one record a line, replayed in order: an add puts an
// entry, a remove takes it out. What a crash leaves unfinished at the end is dropped, but damage
// before the end is not.
TEST(JournalFile, ReplaysItsRecordsAndIgnoresOneCutByACrash) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    std::string error;
    {
        // The block closes the journal, and so gives up its lock, before the text is changed by
        // hand and opened again.
        JournalFile file;
        ASSERT_TRUE(file.open(journal, true, error)) << error;
        ASSERT_TRUE(file.prepare(error)) << error;
        ASSERT_TRUE(file.record(fullEntry("/a", 1), error)) << error;
        ASSERT_TRUE(file.record(fullEntry("/b", 2), error)) << error;
        ASSERT_TRUE(file.remove("/a", error)) << error;
        // Two adds and one remove are three records though only `/b` is left: the count takes in
        // dead records too.
        EXPECT_EQ(file.recordCount(), 3u) << "appended, not rewritten";
    }
    const std::string text = qxtest::readText(journal);
    EXPECT_EQ(text.rfind("{\"qxshredJournal\":2}\n", 0), 0u) << text;
    qxtest::writeText(journal, text + "{\"add\":{\"path\":\"/c\",\"dev");  // the crash
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].path, "/b");
    EXPECT_TRUE(loaded[0].identity.unchangedSince(fullEntry("/b", 2).identity));
    EXPECT_TRUE(loaded[0].verifiable);

    // `/d` is written after the cut record. Had the cut text stayed, the new record would have run
    // on from it in the same line, and neither could be read. `loadJournal` reads while `file`
    // still holds the journal, so it does not need the lock.
    JournalFile file;
    ASSERT_TRUE(file.open(journal, false, error)) << error;
    ASSERT_TRUE(file.prepare(error)) << error;
    ASSERT_TRUE(file.record(fullEntry("/d", 4), error)) << error;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 2u) << "the cut record is gone, and the next one reads";
    EXPECT_EQ(loaded[1].path, "/d");
    // An entry recorded before its first pass reads back as one, until the entry after it.
    JournalEntry intent = fullEntry("/e", 5);
    intent.firstBegun = true;
    ASSERT_TRUE(file.record(intent, error)) << error;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_TRUE(loaded[2].firstBegun);
    EXPECT_FALSE(loaded[1].firstBegun);
    // A second record for `/e` replaces the first where it stands, so there are still three
    // entries, and the mark is cleared.
    ASSERT_TRUE(file.record(fullEntry("/e", 5), error)) << error;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_FALSE(loaded[2].firstBegun);

    // A bad line with a whole record after it cannot come from a cut at the end, so the journal is
    // refused instead of being read in part.
    qxtest::writeText(dir.file("broken"),
                      "{\"qxshredJournal\":2}\nnot json\n{\"remove\":{\"path\":\"/b\"}}\n");
    EXPECT_EQ(loadJournal(dir.file("broken"), loaded, error), JournalLoad::Invalid);
}

// Dead records may number as many as the live ones, or 64 if that is more, so a small journal is
// not rewritten at every change.
TEST(JournalFile, IsRewrittenWhenDeadRecordsOutnumberLiveOnes) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    std::string error;
    JournalFile file;
    ASSERT_TRUE(file.open(journal, true, error)) << error;
    ASSERT_TRUE(file.prepare(error)) << error;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(file.record(fullEntry("/f" + std::to_string(i), i + 1), error)) << error;
    std::size_t largest = 0;
    // A removal kills an add and is itself a dead record, so k removals leave 300 - k live and 2k
    // dead. At k = 100 both are 200; at 101 it would be 202 against 199, so a rewrite must have
    // come by then. Without one the count would end at 590.
    for (int i = 0; i < 290; ++i) {
        ASSERT_TRUE(file.remove("/f" + std::to_string(i), error)) << error;
        largest = std::max(largest, file.recordCount());
        EXPECT_LE(file.recordCount() - file.entries().size(),
                  std::max<std::size_t>(file.entries().size(), 64));
    }
    EXPECT_LT(file.recordCount(), 300u + 290u) << "compacted on the way";
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 10u);
    EXPECT_EQ(loaded[0].path, "/f290");
    EXPECT_FALSE(qxtest::fileExists(journal + ".new"));
}

TEST(JournalFile, AnOlderJournalsEntriesAreKeptButNeverResumed) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    qxtest::writeText(journal,
                      "{\"journal\":1,\"entries\":[{\"path\":\"/a\",\"device\":\"8:1\",\"inode\":7,"
                      "\"size\":10,\"passCount\":35,\"time\":\"2026-01-01T00:00:00Z\"}]}");
#if !defined(_WIN32)
    // The mode is set whatever the umask gave, since a journal that the group may write is refused
    // before it is read.
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
#endif
    std::string error;
    {
        JournalFile file;
        ASSERT_TRUE(file.open(journal, false, error)) << error;
        ASSERT_TRUE(file.prepare(error)) << error;
        ASSERT_EQ(file.entries().size(), 1u);
        // Form 1 holds no birth or write time, so its entries cannot be checked against a file.
        // `prepare` alone turns the journal into form 2, with nothing recorded, and the mark has
        // to outlast that.
        EXPECT_FALSE(file.entries()[0].verifiable);
    }
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 1u) << "still there, in the new form";
    EXPECT_FALSE(loaded[0].verifiable);
    EXPECT_EQ(qxtest::readText(journal).rfind("{\"qxshredJournal\":2}\n", 0), 0u);
}

#if !defined(_WIN32)
// `make` sets up the journal's path, or changes the mode of its folder, so that `open` must refuse
// it for the reason in `told`.
struct TrustCase {
    const char* name;
    std::function<void(const std::string& journal)> make;
    const char* told;
};

TEST(JournalFile, OnlyTheUsersOwnJournalIsUsedAndNothingIsMadeOtherwise) {
    const TrustCase cases[] = {
        {"a symbolic link",
         [](const std::string& j) { ASSERT_EQ(symlink("/etc/passwd", j.c_str()), 0); },
         "is a symbolic link"},
        {"writable by the group",
         [](const std::string& j) {
             qxtest::writeText(j, "");
             // `chmod` sets the mode exactly, where a mode given at creation would lose bits to
             // the umask.
             ASSERT_EQ(chmod(j.c_str(), 0620), 0);
         },
         "may be written by other users (mode 0620)"},
        {"a second name of a file",
         [](const std::string& j) {
             qxtest::writeText(j + "-other", "");
             ASSERT_EQ(chmod((j + "-other").c_str(), 0600), 0);
             ASSERT_EQ(link((j + "-other").c_str(), j.c_str()), 0);
         },
         "has other names"},
        {"in a folder anyone may change",
         [](const std::string& j) { ASSERT_EQ(chmod(j.substr(0, j.rfind('/')).c_str(), 0777), 0); },
         "may be changed by other users (mode 0777)"},
        {"in a folder others but not the group may change",
         [](const std::string& j) { ASSERT_EQ(chmod(j.substr(0, j.rfind('/')).c_str(), 0757), 0); },
         "may be changed by other users (mode 0757)"},
        {"a folder", [](const std::string& j) { ASSERT_EQ(mkdir(j.c_str(), 0700), 0); },
         "is not a regular file"},
    };
    // Each case has its own folder, since some change the folder's mode and the others need a
    // journal path with nothing there.
    for (const TrustCase& c : cases) {
        qxtest::TempDir dir;
        const std::string journal = dir.file("j");
        c.make(journal);
        JournalFile file;
        std::string error;
        EXPECT_FALSE(file.open(journal, true, error)) << c.name;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.name << ": " << error;
        // This is false for a journal refused for what it is or where it lies; one held by another
        // run makes it true, as a later test shows.
        EXPECT_FALSE(file.unusable()) << c.name;
        ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    }
    if (geteuid() != 0) return;  // the rest needs a file of another user's
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    qxtest::writeText(journal, "");
    // With mode 0600 the journal passes the check of its mode, so the owner is what is left to
    // refuse.
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
    ASSERT_EQ(chown(journal.c_str(), 65534, 65534), 0);
    JournalFile file;
    std::string error;
    EXPECT_FALSE(file.open(journal, true, error));
    EXPECT_NE(error.find("belongs to another user (uid 65534)"), std::string::npos) << error;
}

#endif

TEST(JournalFile, OneMadeForNothingIsRemovedAndOneHeldIsRefused) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    std::string error;
    {
        // `prepare` may make the file, but closing it with no record removes it again, so a run
        // that had nothing to note leaves no empty journal.
        JournalFile file;
        ASSERT_TRUE(file.open(journal, true, error)) << error;
        ASSERT_TRUE(file.prepare(error)) << error;
    }
    EXPECT_FALSE(qxtest::fileExists(journal)) << "nothing recorded, nothing left behind";
    JournalFile held;
    ASSERT_TRUE(held.open(journal, true, error)) << error;
    ASSERT_TRUE(held.prepare(error)) << error;
    ASSERT_TRUE(held.record(fullEntry("/a", 1), error)) << error;
    // The first round tries a journal not yet rewritten, the second one that was. Both objects are
    // in one process, so the refusal must work between two opens there too; POSIX `fcntl` record
    // locks would not conflict.
    for (int i = 0; i < 2; ++i) {
        JournalFile second;
        EXPECT_FALSE(second.open(journal, false, error));
        EXPECT_TRUE(second.unusable());
        EXPECT_EQ(error, "is in use by another qxshred run");
        // Each record of `/b` kills the one before: after 70 there are 71 records, 2 live and 69
        // dead. That is over the 64 allowed, so at least one rewrite falls within the round, and
        // the lock must pass to the new file.
        for (int j = 0; j < 70; ++j) {  // compactions replace the file the lock is on
            ASSERT_TRUE(held.record(fullEntry("/b", 2), error)) << error;
        }
    }
    EXPECT_TRUE(qxtest::fileExists(journal));
}

// Two runs that open the journal that is there, before either has written to it (two --resume
// of one journal): the second is refused.
TEST(JournalFile, OfTwoRunsOpeningAJournalThereOnlyOneHasIt) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    std::string error;
    {
        JournalFile earlier;
        ASSERT_TRUE(earlier.open(journal, true, error)) << error;
        ASSERT_TRUE(earlier.prepare(error)) << error;
        // Without this record the journal would be removed on closing, and there would be none for
        // the two runs to open.
        ASSERT_TRUE(earlier.record(fullEntry("/a", 1), error)) << error;
    }
    ASSERT_TRUE(qxtest::fileExists(journal));
    JournalFile first;
    // `open` alone takes the lock. If that waited for `prepare` or the first record, both runs
    // could read the same entries and resume the same files.
    ASSERT_TRUE(first.open(journal, false, error)) << error;
    JournalFile second;
    EXPECT_FALSE(second.open(journal, false, error));
    EXPECT_EQ(error, "is in use by another qxshred run");
}

}  // namespace
}  // namespace qxshred
