// The units beside qxshred's main, each alone: file lists, the journal, receipts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console.h"
#include "file_list.h"
#include "journal.h"
#include "json_text.h"
#include "kivo_pass_record.h"
#include "os.h"
#include "pass_verifier.h"
#include "printable_text.h"
#include "receipt.h"
#include "record_decoder.h"
#include "shown_text_cases.h"
#include "test_support.h"
#include "tester_window.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qxshred {
namespace {

using Lines = std::vector<std::string>;

// Binary mode keeps the bytes as given: in text mode Windows would turn each "\n" into "\r\n", and
// the lists and journals below depend on exact bytes. An existing file is emptied first.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readText(const std::string& path) {
    const std::vector<unsigned char> bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- file lists ---------------------------------------------------------------------------------

struct ListCase {
    // Becomes the last part of the test's name through the generator at the end of the suite, so
    // it must be unique and hold nothing but letters, digits and underscores.
    const char* name;
    // A std::string and not a char pointer, because a case may hold NUL bytes.
    std::string text;
    char separator;
    Lines paths;
};

class FileListSplit : public ::testing::TestWithParam<ListCase> {};

TEST_P(FileListSplit, TakesEveryNameByteForByte) {
    EXPECT_EQ(splitFileList(GetParam().text, GetParam().separator), GetParam().paths);
}

// Texts with a NUL or with bytes outside ASCII give their length. In NulSeparated the 6 bytes are
// a, newline, b, NUL, c, NUL: with NUL as the separator the newline is part of the first name,
// giving "a\nb" and "c". Without the 6, the string would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Lists, FileListSplit,
    ::testing::Values(
        ListCase{"Lines", "a\nb c\n[d,e]\n", '\n', {"a", "b c", "[d,e]"}},
        ListCase{"LastLineWithoutEnd", "a\n-b", '\n', {"a", "-b"}},
        ListCase{"EmptyLinesNameNothing", "\n\na\n\n", '\n', {"a"}},
        ListCase{"CarriageReturnAndSpacesKept", " a \r\n", '\n', {" a \r"}},
        ListCase{"NulSeparated", std::string("a\nb\0c\0", 6), '\0', {"a\nb", "c"}},
        ListCase{"NotUtf8", std::string("\xff\xfe\n", 3), '\n', {std::string("\xff\xfe", 2)}},
        ListCase{"Nothing", "", '\n', {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// A list that would hand the module a name cut at a NUL, or one-letter names out of UTF-16, is
// refused; what a list of bytes may hold is not.
struct RefusedListCase {
    const char* name;
    std::string text;
    char separator;
    bool decodesUtf16;
    const char* refusal;  // a part of the words, or "" for a list taken
};

class ListRefusal : public ::testing::TestWithParam<RefusedListCase> {};

TEST_P(ListRefusal, RefusesNamesANulWouldCut) {
    const std::string refusal =
        listRefusal(GetParam().text, GetParam().separator, GetParam().decodesUtf16);
    if (*GetParam().refusal == '\0')
        EXPECT_EQ(refusal, "");
    else
        EXPECT_NE(refusal.find(GetParam().refusal), std::string::npos) << refusal;
}

std::string utf16le(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListRefusal,
    ::testing::Values(
        RefusedListCase{"NulInALine", std::string("a\nimportant\0.bak\n", 16), '\n', false,
                        "line 2 holds a NUL byte"},
        RefusedListCase{"NulInALineOnWindows", std::string("important\0.bak\n", 14), '\n', true,
                        "line 1 holds a NUL byte"},
        RefusedListCase{"Utf16WithoutMark", utf16le("C:\\t\\a.txt\n"), '\n', false,
                        "looks like UTF-16 without a byte order mark"},
        RefusedListCase{"Utf16WithoutMarkOnWindows", utf16le("C:\\a\n"), '\n', true,
                        "save it with one"},
        RefusedListCase{"Utf16NulEndedWithoutMark", utf16le(std::string("C:\\a\0b\0", 8)), '\0',
                        false, "looks like UTF-16"},
        RefusedListCase{"Utf16WithMarkWhereNamesAreBytes", "\xFF\xFE" + utf16le("a\n"), '\n', false,
                        "is UTF-16"},
        RefusedListCase{"Utf16WithMarkIsDecoded", "\xFF\xFE" + utf16le("a\n"), '\n', true, ""},
        RefusedListCase{"OneLetterNamesEndedByNuls", std::string("a\0b\0c\0", 6), '\0', false, ""},
        RefusedListCase{"NamesBeginningWithTheMark", "\xFF\xFE\nb\n", '\n', false, ""},
        RefusedListCase{"PlainLines", "a\nb c\n", '\n', false, ""}),
    [](const ::testing::TestParamInfo<RefusedListCase>& info) {
        return std::string(info.param.name);
    });

TEST(FileList, ReadsAFileAndSaysWhyOneCannotBeRead) {
    qxtest::TempDir dir;
    writeText(dir.file("list"), std::string("x\0y\0", 4));
    // The entry already there shows that names are added after what the vector holds, so several
    // lists can be gathered into one.
    std::vector<std::string> files = {"before"};
    std::string error;
    ASSERT_TRUE(readFileList(dir.file("list"), '\0', files, error)) << error;
    EXPECT_EQ(files, (Lines{"before", "x", "y"}));
    EXPECT_FALSE(readFileList(dir.file("missing"), '\n', files, error));
    EXPECT_NE(error, "");
}

// ---- journal ------------------------------------------------------------------------------------

JournalEntry entry(const std::string& path, std::uint64_t inode) {
    // The fields not set here keep their defaults; tests that compare device numbers or times set
    // those themselves or use fullEntry.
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
    // The first path holds characters that have a meaning in JSON. The second, 11 bytes long, has
    // a byte that is not UTF-8, a control character and a newline, none of which a JSON string can
    // hold as it is.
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
    // The save goes through a file with ".new" added to the name, which must be gone once the save
    // has succeeded.
    EXPECT_FALSE(qxtest::fileExists(journal + ".new"));
}

TEST(Journal, ALeftOverNewFileFromACrashIsReplacedAndAFailedSaveKeepsTheOld) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j.json");
    std::string error;
    ASSERT_TRUE(saveJournal(journal, {entry("/a", 1)}, error));
    // Stands for a run that died while writing the new file: the next save must write over it and
    // not stop at it or read it.
    writeText(journal + ".new", "{\"half");
    ASSERT_TRUE(saveJournal(journal, {entry("/a", 1), entry("/b", 2)}, error)) << error;
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded);
    EXPECT_EQ(loaded.size(), 2u);

#if !defined(_WIN32)
    // Without write permission on the folder no new file can be made in it, so the save fails
    // before it can touch the journal. Reading still works.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    {
        qxtest::Unprivileged unprivileged(dir.path());  // root writes into it all the same
        EXPECT_FALSE(saveJournal(journal, {}, error));
    }
    // Write permission has to come back before the end of the test, or the temporary folder could
    // not be emptied.
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded);
    // The failed save was of an empty list, so two entries mean the old file is whole. The vector
    // already held two from the load before: a load replaces its content, since adding to it would
    // give four.
    EXPECT_EQ(loaded.size(), 2u);
#endif
    EXPECT_FALSE(saveJournal(dir.file("no-folder/j.json"), {}, error));
    EXPECT_NE(error, "");
}

TEST(Journal, MissingAndInvalidJournalsAreTold) {
    qxtest::TempDir dir;
    std::vector<JournalEntry> loaded;
    std::string error;
    // A journal that is not there has a result of its own, so a caller can tell a first run from a
    // damaged file.
    EXPECT_EQ(loadJournal(dir.file("none"), loaded, error), JournalLoad::Missing);
    // Complete and well formed except for passCount: 36 is refused, while the 35 used elsewhere in
    // these tests is accepted.
    const char* const tooManyPasses =
        "{\"journal\":1,\"entries\":[{\"path\":\"/a\",\"device\":\"8:1\","
        "\"inode\":1,\"size\":1,\"passCount\":36,\"time\":\"\"}]}";
    // Numbers that fit no field: a fraction, one beyond any integer, a negative size.
    const std::string entry =
        "{\"qxshredJournal\":2}\n{\"add\":{\"path\":\"/a\",\"device\":\"8:1\","
        "\"inode\":1,\"passCount\":3,\"time\":\"\",\"size\":";
    // The size is the last field of the record, so each text is finished by a number and the
    // closing braces. The local string named entry hides the function of that name in this test.
    const std::string fraction = entry + "1.5}}\n";
    const std::string huge = entry + "1e30}}\n";
    const std::string negative = entry + "-1}}\n";
    // An empty file is invalid, not an empty journal. The third text has the version number 2 in
    // the single-object form of version 1, and the fourth has an entry without most of its fields.
    // The pointers from c_str() stay good because the strings outlive the loop.
    for (const char* text :
         {"", "[]", "{\"journal\":2,\"entries\":[]}",
          "{\"journal\":1,\"entries\":[{\"path\":\"/a\"}]}", tooManyPasses,
          "{\"journal\":1.5,\"entries\":[]}", fraction.c_str(), huge.c_str(), negative.c_str()}) {
        writeText(dir.file("bad"), text);
        EXPECT_EQ(loadJournal(dir.file("bad"), loaded, error), JournalLoad::Invalid) << text;
        // The vector was empty before, so this shows that nothing read before the error is handed
        // out.
        EXPECT_TRUE(loaded.empty());
    }
}

TEST(Journal, PutReplacesTheEntryOfTheSamePath) {
    std::vector<JournalEntry> entries = {entry("/a", 1), entry("/b", 2)};
    putEntry(entries, entry("/a", 9));
    putEntry(entries, entry("/c", 3));
    ASSERT_EQ(entries.size(), 3u);
    // The entry is replaced where it stands: "/a" keeps the first place with its new inode, and
    // the unknown path "/c" goes to the end.
    EXPECT_EQ(entries[0].identity.inode, 9u);
    EXPECT_EQ(entries[2].path, "/c");
}

struct ResumeCase {
    const char* name;
    // Works on a copy of the recorded identity, so each case differs from the journal in one
    // field.
    std::function<void(FileIdentity&)> change;
    ResumeCheck expected;
    const char* told;  // a part of the refusal
};

TEST(Journal, OnlyTheSameFileUnchangedSinceItsFirstPhaseIsResumed) {
    JournalEntry e = entry("/a", 7);
    e.identity.deviceId = 2049;
    e.identity.bornNs = 1000;
    e.identity.bornIsBirth = true;
    e.identity.modifiedNs = 5000;
    // A different inode or device means another file (Replaced). The same inode and device with
    // another birth time, write time or size means the file was altered or its inode given to a
    // new one (Changed). The recorded bornNs of 1000 nanoseconds is what the message shows as
    // .000001000 of the first second of 1970.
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
        // An empty string is found in every text, so the unchanged case puts no demand on the
        // message.
        EXPECT_NE(resumeRefusal(c.expected, e, now).find(c.told), std::string::npos)
            << c.name << ": " << resumeRefusal(c.expected, e, now);
    }
    // No identity at all stands for a file that no longer exists.
    EXPECT_EQ(checkForResume(e, std::nullopt), ResumeCheck::Gone);
    // A resume that was cut short wrote some passes: only the time of the last write may differ.
    JournalEntry begun = e;
    // With the remaining passes begun, the tool's own writes explain a newer write time, so 9000
    // against the recorded 5000 is accepted. A different birth time still is not, as the next
    // check shows.
    begun.remainingBegun = true;
    FileIdentity written = e.identity;
    written.modifiedNs = 9000;
    EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Same);
    written.bornNs = 2000;
    EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Changed);
    // Here bornNs is equal on both sides and the write time alone differs, yet the answer is
    // Changed: a later write time is excused only if a real birth time still ties the file to the
    // entry.
    begun.identity.bornIsBirth = false;  // a change time, which every write moves
    written = begun.identity;
    written.modifiedNs = 9000;
    EXPECT_EQ(checkForResume(begun, written), ResumeCheck::Changed);
    JournalEntry old = e;
    // Even an identical identity is not enough for such an entry, but a missing file is still
    // reported as Gone, so that check comes first.
    old.verifiable = false;
    EXPECT_EQ(checkForResume(old, e.identity), ResumeCheck::Unverifiable);
    EXPECT_EQ(checkForResume(old, std::nullopt), ResumeCheck::Gone);
}

JournalEntry fullEntry(const std::string& path, std::uint64_t inode) {
    JournalEntry e = entry(path, inode);
    e.identity.deviceId = 2049;
    // Too large for a double to hold exactly: near 1.7e18 doubles lie 256 apart, so a time that
    // went through floating point on its way into the journal and back would fail the
    // unchangedSince check below.
    e.identity.bornNs = 1700000000123456789;
    e.identity.bornIsBirth = true;
    e.identity.modifiedNs = 1700000001000000001;
    return e;
}

TEST(JournalFile, ReplaysItsRecordsAndIgnoresOneCutByACrash) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    std::string error;
    {
        // The block closes the journal at its end, so the text read and changed afterwards is no
        // longer in use by this object.
        JournalFile file;
        ASSERT_TRUE(file.open(journal, true, error)) << error;
        ASSERT_TRUE(file.prepare(error)) << error;
        ASSERT_TRUE(file.record(fullEntry("/a", 1), error)) << error;
        ASSERT_TRUE(file.record(fullEntry("/b", 2), error)) << error;
        ASSERT_TRUE(file.remove("/a", error)) << error;
        // Two adds and one remove make three records, although one entry is left: a removal is a
        // record of its own.
        EXPECT_EQ(file.recordCount(), 3u) << "appended, not rewritten";
    }
    const std::string text = readText(journal);
    EXPECT_EQ(text.rfind("{\"qxshredJournal\":2}\n", 0), 0u) << text;
    // The cut record has no newline at its end, which is how a write that was interrupted looks.
    writeText(journal, text + "{\"add\":{\"path\":\"/c\",\"dev");  // the crash
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].path, "/b");
    EXPECT_TRUE(loaded[0].identity.unchangedSince(fullEntry("/b", 2).identity));
    EXPECT_TRUE(loaded[0].verifiable);

    JournalFile file;
    ASSERT_TRUE(file.open(journal, false, error)) << error;
    ASSERT_TRUE(file.prepare(error)) << error;
    // The cut record must be dropped before this one is appended. Otherwise both would share one
    // line, and neither could be read.
    ASSERT_TRUE(file.record(fullEntry("/d", 4), error)) << error;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 2u) << "the cut record is gone, and the next one reads";
    EXPECT_EQ(loaded[1].path, "/d");

    // The unreadable line is followed by a whole record, so it cannot be the end of an interrupted
    // write. The journal is refused instead of being replayed with a gap.
    writeText(dir.file("broken"),
              "{\"qxshredJournal\":2}\nnot json\n{\"remove\":{\"path\":\"/b\"}}\n");
    EXPECT_EQ(loadJournal(dir.file("broken"), loaded, error), JournalLoad::Invalid);
}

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
    for (int i = 0; i < 290; ++i) {
        ASSERT_TRUE(file.remove("/f" + std::to_string(i), error)) << error;
        largest = std::max(largest, file.recordCount());
        // The difference is the number of dead records, which may reach the number of live ones or
        // 64, whichever is larger. Each removal adds a record and kills an entry: after 100
        // removals there are 400 records, 200 live and 200 dead, just within the limit. The 101st
        // would make 202 dead against 199 live, so the file must be rewritten by then.
        EXPECT_LE(file.recordCount() - file.entries().size(),
                  std::max<std::size_t>(file.entries().size(), 64));
    }
    EXPECT_LT(file.recordCount(), 300u + 290u) << "compacted on the way";
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 10u);
    // Rewriting keeps the order of the entries: the ten left are the last ones recorded, with
    // "/f290" first.
    EXPECT_EQ(loaded[0].path, "/f290");
    EXPECT_FALSE(qxtest::fileExists(journal + ".new"));
}

TEST(JournalFile, AnOlderJournalsEntriesAreKeptButNeverResumed) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    // The older form is one JSON object without birth or write times, so nothing in it can show
    // that the file is unchanged.
    writeText(journal,
              "{\"journal\":1,\"entries\":[{\"path\":\"/a\",\"device\":\"8:1\",\"inode\":7,"
              "\"size\":10,\"passCount\":35,\"time\":\"2026-01-01T00:00:00Z\"}]}");
#if !defined(_WIN32)
    // The umask may have left the file writable by the group, and open refuses such a journal.
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
#endif
    std::string error;
    {
        JournalFile file;
        ASSERT_TRUE(file.open(journal, false, error)) << error;
        ASSERT_TRUE(file.prepare(error)) << error;
        ASSERT_EQ(file.entries().size(), 1u);
        EXPECT_FALSE(file.entries()[0].verifiable);
    }
    std::vector<JournalEntry> loaded;
    ASSERT_EQ(loadJournal(journal, loaded, error), JournalLoad::Loaded) << error;
    ASSERT_EQ(loaded.size(), 1u) << "still there, in the new form";
    EXPECT_FALSE(loaded[0].verifiable);
    // No record was added or removed, so opening, preparing and closing the journal is enough to
    // turn it into the new form.
    EXPECT_EQ(readText(journal).rfind("{\"qxshredJournal\":2}\n", 0), 0u);
}

#if !defined(_WIN32)
struct TrustCase {
    const char* name;
    // Puts something unfit at the journal's path, or changes the folder around it, before the
    // journal is opened. It returns nothing because the ASSERT macros need a void function.
    std::function<void(const std::string& journal)> make;
    const char* told;
};

TEST(JournalFile, OnlyTheUsersOwnJournalIsUsedAndNothingIsMadeOtherwise) {
    // Each case breaks one rule and keeps the others where it can, so that the message told is the
    // one for that rule. The modes are set with chmod, which the umask does not alter.
    const TrustCase cases[] = {
        {"a symbolic link",
         [](const std::string& j) { ASSERT_EQ(symlink("/etc/passwd", j.c_str()), 0); },
         "is a symbolic link"},
        {"writable by the group",
         [](const std::string& j) {
             writeText(j, "");
             ASSERT_EQ(chmod(j.c_str(), 0620), 0);
         },
         "may be written by other users (mode 0620)"},
        {"a second name of a file",
         [](const std::string& j) {
             writeText(j + "-other", "");
             // The mode is made acceptable, so the second link is what the refusal is about.
             ASSERT_EQ(chmod((j + "-other").c_str(), 0600), 0);
             ASSERT_EQ(link((j + "-other").c_str(), j.c_str()), 0);
         },
         "has other names"},
        {"in a folder anyone may change",
         [](const std::string& j) { ASSERT_EQ(chmod(j.substr(0, j.rfind('/')).c_str(), 0777), 0); },
         "may be changed by other users (mode 0777)"},
        {"a folder", [](const std::string& j) { ASSERT_EQ(mkdir(j.c_str(), 0700), 0); },
         "is not a regular file"},
    };
    for (const TrustCase& c : cases) {
        qxtest::TempDir dir;
        const std::string journal = dir.file("j");
        c.make(journal);
        JournalFile file;
        std::string error;
        EXPECT_FALSE(file.open(journal, true, error)) << c.name;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.name << ": " << error;
        // unusable() tells these refusals from the one for a journal another run holds, where it
        // is true.
        EXPECT_FALSE(file.unusable()) << c.name;
        // Undoes the 0777 of the folder case; for the others it changes nothing that matters.
        ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    }
    // Giving a file to another user takes root's rights, so for other users the test ends here.
    if (geteuid() != 0) return;  // the rest needs a file of another user's
    qxtest::TempDir dir;
    const std::string journal = dir.file("j");
    writeText(journal, "");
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
        // The journal is opened and prepared but gets no record, and the end of the block must
        // take the file away again.
        JournalFile file;
        ASSERT_TRUE(file.open(journal, true, error)) << error;
        ASSERT_TRUE(file.prepare(error)) << error;
    }
    EXPECT_FALSE(qxtest::fileExists(journal)) << "nothing recorded, nothing left behind";
    JournalFile held;
    ASSERT_TRUE(held.open(journal, true, error)) << error;
    ASSERT_TRUE(held.prepare(error)) << error;
    ASSERT_TRUE(held.record(fullEntry("/a", 1), error)) << error;
    // The first round meets the lock as it was taken, the second after the file has been replaced.
    // Recording "/b" again leaves two live entries and one more dead record each time: the 66th
    // would make 65 dead, over the limit of 64, so 70 are enough to force a rewrite.
    for (int i = 0; i < 2; ++i) {
        JournalFile second;
        EXPECT_FALSE(second.open(journal, false, error));
        EXPECT_TRUE(second.unusable());
        EXPECT_EQ(error, "is in use by another qxshred run");
        for (int j = 0; j < 70; ++j) {  // compactions replace the file the lock is on
            ASSERT_TRUE(held.record(fullEntry("/b", 2), error)) << error;
        }
    }
    // The refused objects have been destroyed by now, and they must not have removed a journal
    // that belongs to the holder.
    EXPECT_TRUE(qxtest::fileExists(journal));
}

// ---- receipts -----------------------------------------------------------------------------------

TEST(Receipt, SizesAndTheSummaryLineReadAsPeopleWriteThem) {
    // Units go up in steps of 1000, and the unit is chosen after rounding: 999949 gives 999.9 kB,
    // but 999999 would round to 1000.0 kB and so becomes 1.0 MB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},
                 {999, "999 B"},
                 {1000, "1.0 kB"},
                 {999949, "999.9 kB"},
                 {999999, "1.0 MB"},
                 {9400000000, "9.4 GB"},
                 {1000000000000ULL, "1.0 TB"}};
    for (const auto& size : sizes) EXPECT_EQ(formatBytes(size.bytes), size.text) << size.bytes;

    RunTally tally;
    tally.shredded = 3;
    tally.failed = 1;
    tally.bytesWritten = 9400000000;
    tally.seconds = 41.2;
    // The kept count was never set and is still printed, as 0. The 41.2 seconds lose their
    // decimal, while the 4.24 below keep one.
    EXPECT_EQ(summaryLine(tally), "3 shredded, 1 failed, 0 kept; 9.4 GB in 41 s");
    tally.seconds = 4.24;
    EXPECT_EQ(summaryLine(tally), "3 shredded, 1 failed, 0 kept; 9.4 GB in 4.2 s");
}

TEST(Console, TimesAreSecondsBelowAMinuteThenMinutesAndHours) {
    const struct {
        double seconds;
        const char* text;
    } times[] = {{4.24, "4.2 s"},   {41.2, "41 s"},    {59.96, "1:00"},   {75.4, "1:15"},
                 {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {90061, "25:01:01"}};
    for (const auto& time : times)
        EXPECT_EQ(formatSeconds(time.seconds), time.text) << time.seconds;
    EXPECT_EQ(formatElapsed(std::chrono::milliseconds(125400)), "2:05");
}

TEST(PrintablePath, ShowsNothingThatDrivesATerminalOrReordersTheLine) {
    for (const qxtest::ShownTextCase& c : qxtest::shownTextCases())
        EXPECT_EQ(printablePath(c.given), c.shown) << c.name;
}

// Names are UTF-8 here; on Windows they are in the ANSI code page, and the ellipsis is "...".
#if !defined(_WIN32)
// Columns as a terminal counts them: a Chinese character takes two, a combining accent none.
std::size_t columnsOf(const std::string& text) {
    std::size_t columns = 0;
    for (const os::Character& character : os::charactersOf(text)) columns += character.columns;
    return columns;
}

TEST(Console, TheProgressLineFitsTheColumnsAndCutsTheMiddleOfTheName) {
    const std::string wide = "/tmp/\u8fd9\u662f\u4e00\u4e2a\u5f88\u957f\u7684\u540d\u5b57.bin";
    const std::string run = " | 1.0 MB/4.0 MB 25%";
    // At width 50 the counter with its space takes 6 columns, the pass 10 and the run's figures
    // 20, which leaves 14 for the name: 5 for "/tmp/", 1 for the ellipsis, 4 for two characters
    // and 4 for ".bin". At 40 the figures would leave 4, so they go and the name gets 24. At 10
    // the line is simply cut off.
    const struct {
        std::string path;
        std::size_t width;
        std::string line;
    } cases[] = {
        {wide, 80, "[1/2] " + wide + ": pass 2/3" + run},
        // Two columns for each of the nine characters: the middle goes, on a character's edge,
        // and the end keeps the odd column; the run's figures go only when the name cannot.
        {wide, 50, "[1/2] /tmp/\u2026\u540d\u5b57.bin: pass 2/3" + run},
        {wide, 40, "[1/2] /tmp/\u8fd9\u662f\u4e00\u2026\u957f\u7684\u540d\u5b57.bin: pass 2/3"},
        {wide, 30, "[1/2] /tmp/\u2026\u540d\u5b57.bin: pass 2/3"},
        {"/tmp/e\xcc\x81t\xc3\xa9", 30, "[1/2] /tmp/e\xcc\x81t\xc3\xa9: pass 2/3"},
        {wide, 10, "[1/2] /tmp"},
    };
    for (const auto& c : cases) {
        const std::string line = fitProgressLine("[1/2]", c.path, ": pass 2/3", c.width, run);
        EXPECT_EQ(line, c.line) << c.width;
        EXPECT_LE(columnsOf(line), c.width) << line;
    }
    // Five columns for "/tmp/", two for each of the nine characters and four for ".bin".
    EXPECT_EQ(columnsOf(wide), 5u + 18u + 4u);
    EXPECT_EQ(columnsOf("e\xcc\x81"), 1u);
    EXPECT_EQ(columnsOf("\xff\xfe"), 2u) << "a byte that is no character takes a column";
}
#endif

TEST(Receipt, PathsThatAreNotUtf8AreKeptExactlyBesideAReadableForm) {
    const std::string path("/tmp/\xff\xfex", 8);
    nlohmann::json object;
    putPath(object, path);
    // Two hex digits for each of the 8 bytes; ff and fe are the two that are not UTF-8.
    EXPECT_EQ(object["pathHex"], "2f746d702ffffe78");
    const nlohmann::json back = nlohmann::json::parse(jsonLine(object));
    // Each bad byte is replaced by U+FFFD, three bytes in UTF-8, so this form cannot be turned
    // back into the path. takePath has to use pathHex when it is there.
    EXPECT_EQ(back["path"], "/tmp/\xef\xbf\xbd\xef\xbf\xbdx");
    EXPECT_EQ(takePath(back), path);
    nlohmann::json plain;
    putPath(plain, "/a\tb");
    // A tab is valid UTF-8 and JSON can escape it, so the readable form is already exact and no
    // hex is added.
    EXPECT_FALSE(plain.contains("pathHex"));
    EXPECT_EQ(takePath(plain), "/a\tb");
}

// A pass of a shredding of one file, to append.
struct Shredding {
    std::string path = "/srv/f";
    // The number of positions becomes the event's passCount; the values themselves are not read by
    // pass().
    std::vector<unsigned> positions = {4, 5, 34};  // three passes
    std::uint64_t size = 70000;
    std::optional<bool> verified;

    // The position goes into passIndex as given, without a check that it is one of the positions
    // above.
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
    writeText(path, "{\"event\":\"old\"}\n");
    ReceiptWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, error)) << error;
    EXPECT_TRUE(writer.write(toJson(Shredding().pass(4)), false));
    EXPECT_TRUE(writer.write({{"event", "x"}}, true));
    // The file is read while the writer is still open, so both lines must have reached it without
    // a close.
    const std::string text = readText(path);
    // One line from before and two new ones: each event takes exactly one line, and the old line
    // has not been written over.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.rfind("{\"event\":\"old\"}\n", 0), 0u);

    ReceiptWriter nowhere;
    EXPECT_FALSE(nowhere.open(dir.file("no-folder/r.jsonl"), error));
    // After a failed open, a write must report failure and leave a reason in error(), not drop the
    // event in silence.
    EXPECT_FALSE(nowhere.write({{"event", "x"}}, false));
    EXPECT_NE(nowhere.error(), "");
}

// ---- the passes a phase expects -----------------------------------------------------------------

struct SentRecord {
    const char* path;
    unsigned passCount;
    unsigned position;
};

LRESULT sendRecord(HWND window, const SentRecord& sent) {
    kivo_testRecord record{};  // on this thread's stack, as the module's own
    std::strncpy(record.m_filePath, sent.path, sizeof record.m_filePath - 1);
    record.m_passCount = static_cast<std::uint8_t>(sent.passCount);
    record.m_passIndex = static_cast<std::uint8_t>(sent.position);
    COPYDATASTRUCT data{0, sizeof record, &record};
    return SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

struct PlanCase {
    const char* name;
    std::vector<SentRecord> sent;  // from the module's thread, in the remaining phase of 3 passes
    std::vector<unsigned> taken;   // the positions reported, in order
    const char* unexpected;        // part of the first line of PhaseCheck::unexpected; "" none
};

// The remaining phase of 3 passes writes positions 5 and 34: a record of anything else, even from
// the module's own thread, is neither counted nor reported, and fails the phase.
TEST(PassVerifier, TakesOnlyThePassThePlanWritesNextForTheFile) {
    const PlanCase cases[] = {
        {"the plan's passes", {{"f", 3, 5}, {"f", 3, 34}}, {5, 34}, ""},
        {"one more after the last",
         {{"f", 3, 5}, {"f", 3, 34}, {"f", 3, 34}},
         {5, 34},
         "a record of the pass at position 34 arrived after the phase's 2 passes"},
        {"out of order",
         {{"f", 3, 34}, {"f", 3, 5}},
         {5},
         "a record of the pass at position 34 arrived where the plan writes position 5"},
        {"a position the plan never writes", {{"f", 3, 6}}, {}, "where the plan writes position 5"},
        {"another file's", {{"g", 3, 5}}, {}, "a record of another file arrived: g"},
        {"another pass count", {{"f", 35, 5}}, {}, "arrived for 35 passes, not 3"},
    };
    for (const PlanCase& c : cases) {
        qxtest::TempDir dir;
        qxtest::ScopedEnvironment scoped({{"QX_WINDOW_DIR", dir.file("windows")}});
        Console console(false);
        std::vector<unsigned> taken;
        PassVerifier verifier(
            console, false,
            [&taken](const kivo_tester::PassRecord& record, std::optional<bool>, const std::string&,
                     double) { taken.push_back(record.passIndex); });
        std::string error;
        ASSERT_TRUE(verifier.start(error)) << c.name << ": " << error;
        HWND window = FindWindowA(nullptr, kivo_tester::kWindowTitle);
        ASSERT_NE(window, nullptr) << c.name;
        ProgressPlace place;
        place.path = "f";
        place.phase = "remaining phase";
        verifier.beginPhase(place, 3, {5, 34});
        for (const SentRecord& sent : c.sent) (void)sendRecord(window, sent);
        const PhaseCheck check = verifier.endPhase();
        verifier.stop();
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(check.received, c.taken.size()) << c.name;
        if (*c.unexpected == '\0') {
            EXPECT_TRUE(check.unexpected.empty()) << c.name << ": " << check.unexpected.front();
            EXPECT_TRUE(check.passed(true)) << c.name;
        } else {
            ASSERT_FALSE(check.unexpected.empty()) << c.name;
            EXPECT_NE(check.unexpected.front().find(c.unexpected), std::string::npos)
                << c.name << ": " << check.unexpected.front();
            EXPECT_FALSE(check.passed(true)) << c.name;
        }
    }
}

}  // namespace
}  // namespace qxshred
