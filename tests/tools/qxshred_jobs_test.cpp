// qxshred --jobs through the program: files shredded by worker processes at once, with the
// receipt, the journal, the result lines and the stop signals of a run of one file at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "journal.h"
#include "qxshred_run_fixture.h"
#include "run_policy.h"
#include "worker_link.h"

namespace qxshred_run {
namespace {

// The first phase of each worker's first file fails: the module retries its open three times.
constexpr char kFirstFileOfEachProcessFails[] = "GetDiskFreeSpace:1:0:512,CreateFile:1-4:5";

// Adds to the records fixture what runs with several workers need: a batch of numbered files to
// share out, and a way to pick one file's result lines out of output in which the files may be
// mixed.
class QxshredJobs : public QxshredRecords {
  protected:
    // Fills every file with 0x21, so that a test can tell an untouched file by its bytes, and
    // returns the paths in the order of their numbers.
    std::vector<std::string> makeFiles(std::size_t count, std::size_t size) {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < count; ++i) {
            // Pads to two digits, so 7 gives f07 and 12 gives f12.
            const std::string name = std::string("f") + (i < 10 ? "0" : "") + std::to_string(i);
            files.push_back(qxtest::makeFile(dir.file(name), size, 0x21));
        }
        return files;
    }

    // The lines of `file`, in the order they came.
    static Lines linesOf(const Lines& out, const std::string& file) {
        Lines found;
        // The tab after the path makes the match cover the whole first field, so a longer path
        // that begins the same way is not taken for this file.
        for (const std::string& line : out)
            if (line.rfind(file + "\t", 0) == 0) found.push_back(line);
        return found;
    }
};

// Shares 40 files among four workers, each of which fails its first file, then checks that the
// result lines, the files on disk, the receipt and --check-report all tell the same story: 4
// failed and 36 shredded.
TEST_F(QxshredJobs, FortyFilesByFourWorkersWithTheFaultedOnesFailedAndTheRestInTheReceipt) {
    setenv("QX_FAULTS", kFirstFileOfEachProcessFails, 1);
    const std::vector<std::string> files = makeFiles(40, 3000);
    const std::string bystander = qxtest::makeFile(dir.file("bystander"), 3000, 0x33);
    std::vector<std::string> args = {"--jobs", "4", "-n", "3", "--report", receipt};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome r = run(args);

    EXPECT_EQ(r.status, 1) << r.err;
    // Each worker has its own plan and counters: its first file, one of the first four given.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string ok = "\t3\tKIVO_RESULT_OK";
        const Lines lines = linesOf(r.out, files[i]);
        // The first four files go out one to each worker, so they are the ones that meet the
        // fault. Which worker gets which does not matter here.
        if (i < 4) {
            // A file whose first phase fails gets no line for the remaining phase, and since its
            // open never succeeded, its bytes are as they were made.
            EXPECT_EQ(lines, Lines{files[i] + "\tfirst\t3\tKIVO_RESULT_ERROR"});
            EXPECT_EQ(qxtest::readFile(files[i]), Bytes(3000, 0x21)) << files[i];
            EXPECT_TRUE(contains(r.err, files[i] + ": permission denied; first phase failed"))
                << r.err;
        } else {
            EXPECT_EQ(lines, (Lines{files[i] + "\tfirst" + ok, files[i] + "\tremaining" + ok}));
            EXPECT_FALSE(qxtest::fileExists(files[i])) << files[i];
        }
    }
    // A failed file gives one line and a shredded one two, so 4 + 72 = 76 lines. The total also
    // catches lines for files that were not asked for.
    EXPECT_EQ(r.out.size(), 4u + 36u * 2u);
    EXPECT_EQ(qxtest::readFile(bystander), Bytes(3000, 0x33));

    const std::vector<json> events = readReceipt(receipt);
    const std::vector<json> summaries = eventsOf(events, "summary");
    // The workers share one receipt, which must end up with a single summary for the run and not
    // one for each process.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0]["files"], 40);
    EXPECT_EQ(summaries[0]["shredded"], 36);
    EXPECT_EQ(summaries[0]["failed"], 4);
    // Only the shredded files have passes to record: 36 files with 3 passes make 108 events.
    EXPECT_EQ(eventsOf(events, "pass").size(), 36u * 3u);

    const Outcome check = run({"--check-report", receipt});
    // Status 1 comes from the four files that were not shredded, not from the receipt, whose lines
    // all read well.
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "") << "every line is sound";
    std::size_t clean = 0;
    for (const std::string& line : check.out)
        if (contains(line, ": shredded with 3 of 3 passes")) ++clean;
    EXPECT_EQ(clean, 36u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto named = std::find_if(check.out.begin(), check.out.end(), [&](const auto& line) {
            return line.rfind(files[i] + ": not shredded as planned", 0) == 0;
        });
        EXPECT_NE(named, check.out.end()) << files[i];
    }
}

TEST_F(QxshredJobs, AJournalOfFourWorkersIsResumedByFour) {
    const std::vector<std::string> files = makeFiles(12, 5000);
    const std::string journal = dir.file("j.jsonl");
    std::vector<std::string> args = {"--jobs",    "4",     "--phase",  "first",
                                     "--journal", journal, "--report", receipt};
    args.insert(args.end(), files.begin(), files.end());
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<qxshred::JournalEntry> entries;
    std::string error;
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    ASSERT_EQ(entries.size(), files.size());
    for (const qxshred::JournalEntry& entry : entries) {
        EXPECT_NE(std::find(files.begin(), files.end(), entry.path), files.end()) << entry.path;
        EXPECT_EQ(entry.passCount, 35u);
        EXPECT_EQ(entry.identity.size, 5000u);
    }
    for (const std::string& file : files) EXPECT_TRUE(qxtest::fileExists(file)) << file;

    r = run({"--jobs", "4", "--resume", journal, "--report", receipt});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), files.size());
    for (const std::string& file : files) {
        EXPECT_FALSE(qxtest::fileExists(file)) << file;
        EXPECT_EQ(linesOf(r.out, file), Lines{file + "\tremaining\t35\tKIVO_RESULT_OK"});
    }
    ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
    EXPECT_TRUE(entries.empty());
    const Outcome check = run({"--check-report", receipt});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out.back().rfind("every file was shredded as planned", 0), 0u)
        << check.out.back();
}

// No test window: the files are big enough that the signal falls while the workers write.
TEST_F(QxshredJobs, AStopSignalLetsEachWorkerFinishItsFileAndListsTheRestUntouched) {
    constexpr std::size_t kSize = 1 << 20;
    const std::vector<std::string> files = makeFiles(40, kSize);
    std::vector<std::string> args = {"--jobs", "4"};
    args.insert(args.end(), files.begin(), files.end());
    qxtest::ChildProcess child(QXSHRED_PATH, args, errPath());
    // Waiting for a result line makes sure that the workers are already busy when the signal is
    // sent.
    ASSERT_TRUE(child.readLine()) << "a first result line";
    child.signal(SIGINT);
    const Lines out = child.remainingLines();
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(child.wait(), 130);
    const std::string err = readText(errPath());
    EXPECT_TRUE(contains(err, "first; the files after it are left untouched")) << err;
    std::size_t untouched = 0;
    // Each file must be in one of two states: reported shredded and gone, or reported untouched
    // with all its bytes. A file left half written would fit neither.
    for (const std::string& file : files) {
        if (contains(err, "qxshred: shredded: " + file + "\n")) {
            EXPECT_FALSE(qxtest::fileExists(file)) << file;
            continue;
        }
        ASSERT_TRUE(contains(err, "qxshred: left untouched: " + file + "\n")) << file << err;
        EXPECT_EQ(qxtest::readFile(file), Bytes(kSize, 0x21)) << file;
        EXPECT_TRUE(linesOf(out, file).empty()) << file;
        ++untouched;
    }
    // At least one file must be left, or the run was over before the signal could stop anything.
    EXPECT_GT(untouched, 0u);
    EXPECT_FALSE(contains(err, "failed")) << err;
}

// The child process of `parent` that has a file of `folder` open (the worker shredding it, its
// standard streams aside), waited for; 0 when none has within the patience of the tests.
pid_t workerIn(pid_t parent, const std::string& folder) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                               std::to_string(parent) + "/children");
        for (pid_t worker = 0; children >> worker;) {
            // A child that has not yet become "qxshred --worker" still holds what the main
            // process holds: it is looked at only once its program has been replaced.
            std::ifstream cmdline("/proc/" + std::to_string(worker) + "/cmdline");
            std::string program, option;
            if (!std::getline(cmdline, program, '\0') || !std::getline(cmdline, option, '\0') ||
                option != "--worker")
                continue;
            std::error_code error;
            const std::filesystem::path fds("/proc/" + std::to_string(worker) + "/fd");
            for (const auto& fd : std::filesystem::directory_iterator(fds, error))
                if (std::stoi(fd.path().filename().string()) > 2 &&
                    std::filesystem::read_symlink(fd.path(), error).parent_path() == folder)
                    return worker;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// A worker inherits its two pipes and the standard streams, nothing else of the main process:
// not the receipt, nor a descriptor the main process itself inherited without close-on-exec.
TEST_F(QxshredJobs, AWorkerHoldsItsPipesAndNoOtherDescriptorOfTheMainProcess) {
    const std::string leaked = dir.file("leaked");
    qxtest::makeFile(leaked, 10, 0x21);
    const int fd = open(leaked.c_str(), O_RDONLY);  // inheritable, into qxshred
    ASSERT_GE(fd, 0);
    const std::vector<std::string> files = makeFiles(2, 16 << 20);
    std::vector<std::string> args = {"--jobs", "2", "--verify", "--report", receipt};
    args.insert(args.end(), files.begin(), files.end());
    qxtest::ChildProcess child(QXSHRED_PATH, args, errPath());
    close(fd);
    const pid_t worker = workerIn(child.pid(), dir.path());
    ASSERT_NE(worker, 0);
    std::vector<std::string> held;
    std::error_code error;
    const std::filesystem::path fds("/proc/" + std::to_string(worker) + "/fd");
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string number = entry.path().filename().string();
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        held.push_back(std::string(number).append(" -> ").append(target));
        EXPECT_NE(target, leaked) << "descriptor " << number;
        EXPECT_NE(target, receipt) << "descriptor " << number;
        if (number == "3" || number == "4") {
            EXPECT_EQ(target.rfind("pipe:", 0), 0u) << "descriptor " << number << ": " << target;
        }
    }
    EXPECT_FALSE(held.empty());
    (void)child.remainingLines();
    EXPECT_EQ(child.wait(), 0) << readText(errPath());
}

// Waits until the journal at `path` holds `count` records of renames.
bool waitForRenames(const std::string& path, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = readText(path);
        std::size_t found = 0;
        for (std::size_t at = text.find("\"renamed\""); at != std::string::npos;
             at = text.find("\"renamed\"", at + 1))
            ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A worker killed in the middle of its file: that file is failed, and the other worker goes on.
// The receipt tells the truth of the file killed (where it is, kept or deleted, the passes its
// records told and their bytes), and --check-report finds every line of it sound.
TEST_F(QxshredJobs, AWorkerThatDiesFailsItsFileAndTheOthersGoOn) {
    const std::vector<std::string> files = makeFiles(6, 4 << 20);
    std::vector<std::string> args = {"--jobs", "2", "--report", receipt};
    args.insert(args.end(), files.begin(), files.end());
    qxtest::ChildProcess child(QXSHRED_PATH, args, errPath());
    // A first phase is done: both workers are in the middle of a file's passes.
    ASSERT_TRUE(child.readLine()) << readText(errPath());
    const pid_t worker = workerIn(child.pid(), dir.path());
    ASSERT_NE(worker, 0) << "a worker shreds a file";
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    (void)child.remainingLines();
    EXPECT_EQ(child.wait(), 1);
    const std::string err = readText(errPath());
    EXPECT_TRUE(contains(err, "the worker process shredding it ended (exit status 137)")) << err;

    const std::vector<json> events = readReceipt(receipt);
    std::vector<json> cut;
    for (const json& event : eventsOf(events, "file"))
        if (event.value("result", "") == "cut short") cut.push_back(event);
    ASSERT_EQ(cut.size(), 1u) << err;
    const std::string killed = cut[0].value("path", "");
    const std::string now =
        cut[0].contains("finalName") ? cut[0]["finalName"].value("path", "") : killed;
    EXPECT_EQ(cut[0].value("state", ""), qxtest::fileExists(now) ? "kept" : "deleted") << now;
    if (qxtest::fileExists(now) && now != killed) {
        EXPECT_TRUE(contains(err, "it may be partly overwritten; it is left as " + now)) << err;
    }
    for (const std::string& file : files) {
        if (file == killed) continue;
        EXPECT_FALSE(qxtest::fileExists(file)) << file << ": the others go";
    }
    std::uint64_t passBytes = 0;
    for (const json& pass : eventsOf(events, "pass")) passBytes += pass.value("size", 0ULL);
    EXPECT_EQ(eventsOf(events, "summary").at(0).value("bytesWritten", 0ULL), passBytes);

    const Outcome check = run({"--check-report", receipt});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "") << "every line is sound";
    EXPECT_NE(std::find_if(check.out.begin(), check.out.end(),
                           [&](const std::string& line) {
                               return line.rfind(killed + ": not shredded as planned", 0) == 0;
                           }),
              check.out.end())
        << ::testing::PrintToString(check.out);
}

// Under --resume --jobs 2, a worker is killed once the journal tells the first rename, then
// later ones at each try: in the middle of a file's name wipe or of its remaining phase. Every
// file is then gone or under a name the journal tells, and the next --resume finishes them all.
TEST_F(QxshredJobs, AWorkerKilledInAResumeLeavesEveryFileUnderAJournaledName) {
    for (std::size_t renames : {1, 2, 4, 7}) {
        SCOPED_TRACE("killed after " + std::to_string(renames) + " renames");
        const std::string folder = dir.file("try" + std::to_string(renames));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string journal = folder + "/j.jsonl";
        std::vector<std::string> args = {"--phase", "first", "--journal", journal};
        for (const char* name : {"a", "bb", "ccc", "dddd"})
            args.push_back(qxtest::makeFile(folder + "/" + name, 4 << 20, 0x21));
        ASSERT_EQ(run(args).status, 0);
        {
            qxtest::ChildProcess child(QXSHRED_PATH, {"--jobs", "2", "--resume", journal},
                                       errPath());
            ASSERT_TRUE(waitForRenames(journal, renames));
            const pid_t worker = workerIn(child.pid(), folder);
            ASSERT_NE(worker, 0);
            ASSERT_EQ(kill(worker, SIGKILL), 0);
            (void)child.remainingLines();
            EXPECT_EQ(child.wait(), 1) << readText(errPath());
        }
        std::vector<qxshred::JournalEntry> entries;
        std::string error;
        ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            if (file.path() == journal) continue;
            const auto named = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
                return e.path == file.path() || e.renamedTo == file.path() ||
                       e.renamedFrom == file.path();
            });
            EXPECT_NE(named, entries.end()) << file.path() << " is named by no journal record";
        }
        const Outcome again = run({"--resume", journal});
        EXPECT_EQ(again.status, 0) << again.err;
        for (const auto& file : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(file.path(), journal) << "left behind";
        ASSERT_EQ(qxshred::loadJournal(journal, entries, error), qxshred::JournalLoad::Loaded);
        EXPECT_TRUE(entries.empty());
    }
}

// Every name of 0s is another file's: two files shredded at once each fail, said, and neither
// waits for a name the other only looked at.
TEST_F(QxshredJobs, FilesThatCanTakeNoNameOfZerosFailWithoutWaitingForEachOther) {
    const std::string zero = qxtest::makeFile(dir.file("0"), 10, 0x11);
    const std::string zeros = qxtest::makeFile(dir.file("00"), 10, 0x12);
    const std::vector<std::string> files = {qxtest::makeFile(dir.file("ab"), 3000, 0x21),
                                            qxtest::makeFile(dir.file("cd"), 3000, 0x21)};
    const Outcome r = run({"--jobs", "2", "-n", "2", files[0], files[1]});
    EXPECT_EQ(r.status, 1);
    for (const std::string& file : files) {
        EXPECT_TRUE(contains(r.err, file + ": no name of 0s is free in its folder to wipe its "
                                           "name; its remaining phase is not started"))
            << r.err;
        EXPECT_TRUE(qxtest::fileExists(file));
    }
    EXPECT_EQ(qxtest::readFile(zero), Bytes(10, 0x11));
    EXPECT_EQ(qxtest::readFile(zeros), Bytes(10, 0x12));
}

TEST_F(QxshredJobs, AJobCountIsOneToSixtyFourAndWorkersAreQxshredsOwn) {
    const std::string file = qxtest::makeFile(dir.file("kept"), 100, 0x21);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // 0 and 65 lie just outside the range, while +4 and 4x show that a sign or trailing letters
    // are refused. --worker gets its own message as the first argument and is an unknown option
    // after others.
    const std::vector<Case> cases = {
        {{"--jobs", "0", file}, "is not a number of jobs"},
        {{"--jobs", "65", file}, "is not a number of jobs"},
        {{"--jobs", "+4", file}, "is not a number of jobs"},
        {{"--jobs", "4x", file}, "is not a number of jobs"},
        {{"--check-report", "--jobs", "2", file}, "--check-report does not go with --jobs"},
        {{"--worker", "3", "4"}, "--worker is qxshred's own"},
        {{"--worker"}, "--worker is qxshred's own"},
        {{"-n", "3", "--worker", "3", "4", file}, "unknown option '--worker'"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    // None of the refused runs may have touched the file, although most of them name it.
    EXPECT_EQ(qxtest::readFile(file), Bytes(100, 0x21));
    // --dry-run lists what the run would do, with or without workers.
    const Outcome dry = run({"--dry-run", "--jobs", "8", file});
    EXPECT_EQ(dry.status == 0 || dry.status == 3, true) << dry.err;
    EXPECT_EQ(qxtest::readFile(file), Bytes(100, 0x21));
    // A leading zero is accepted, and having far more jobs than files does no harm.
    const Outcome one = run({"--jobs", "064", "-n", "1", file});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_FALSE(qxtest::fileExists(file));
}

// What crosses the pipe is the file as checked, byte for byte: a name that is not UTF-8 and holds
// a line feed, its identity, the absence of one.
TEST(WorkerLink, AJobCrossesThePipeByteForByte) {
    qxshred::WorkerJob job;
    // The lone byte e9 is not valid UTF-8, which JSON text requires, and a raw line feed would end
    // the message early, so both must be encoded on the way.
    job.name = std::string("d:\\caf\xe9\n\x01.txt");
    job.local = "/tmp/caf\xe9";
    job.otherNames = {"other\xff", ""};
    // The large number is above 2 to the 53rd, so it would lose its last digits if it passed
    // through a double. The -5 checks that the sign survives.
    job.identity = qxshred::FileIdentity{"8:1", 2049, 77, 65536, -5, 1700000000123456789, true};
    job.warnings = {"a warning"};
    job.passes = 35;
    job.phase = "both";
    job.index = 3;
    job.count = 40;
    qxshred::WorkerJob bare = job;
    bare.identity.reset();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Both messages are written before anything is read, in one thread, so they must fit in the
    // pipe's buffer.
    ASSERT_TRUE(qxshred::sendLine(ends[1], {{"job", qxshred::toJson(job)}}));
    ASSERT_TRUE(qxshred::sendLine(ends[1], {{"job", qxshred::toJson(bare)}}));
    // The reader sees the end of the pipe only once the write end is closed. Without this the last
    // call to next would wait forever.
    close(ends[1]);
    qxshred::LineReader reader(ends[0]);
    for (const qxshred::WorkerJob* sent : {&job, &bare}) {
        const std::optional<json> line = reader.next();
        ASSERT_TRUE(line);
        const qxshred::WorkerJob got = qxshred::jobFromJson(line->at("job"));
        EXPECT_EQ(got.name, sent->name);
        EXPECT_EQ(got.local, sent->local);
        EXPECT_EQ(got.otherNames, sent->otherNames);
        // Stops here on a mismatch, since the comparison below reads the sent identity whenever
        // one was received.
        ASSERT_EQ(got.identity.has_value(), sent->identity.has_value());
        if (got.identity) {
            EXPECT_TRUE(got.identity->unchangedSince(*sent->identity));
            EXPECT_TRUE(got.identity->bornIsBirth);
        }
        EXPECT_EQ(got.warnings, sent->warnings);
        EXPECT_EQ(got.index, 3u);
    }
    EXPECT_FALSE(reader.next()) << "the end of the pipe";
    close(ends[0]);
}

// A value unlike `value`, whatever the field's type.
void change(bool& value) { value = !value; }
void change(unsigned& value) { value += 1; }
void change(std::string& value) { value += "-other"; }

template <std::size_t... I>
void eachFieldAlone(std::index_sequence<I...>) {
    (
        [] {
            qxshred::RunPolicy policy;
            change(std::get<I>(qxshred::fieldsOf(policy)));
            EXPECT_NE(policy, qxshred::RunPolicy{}) << "field " << I;
            const json sent = json::parse(qxshred::toJson(policy).dump());
            EXPECT_EQ(qxshred::policyFromJson(sent), policy) << "field " << I;
        }(),
        ...);
}

// Every field of the run's policy, changed alone, crosses to a worker and back: the codec and the
// comparison are written against the same list of fields, which a new field must join to compile.
TEST(WorkerLink, ThePolicyCrossesWholeFieldByField) {
    eachFieldAlone(std::make_index_sequence<std::tuple_size<decltype(qxshred::fieldsOf(
                       std::declval<qxshred::RunPolicy&>()))>::value>{});
    qxshred::RunPolicy all;
    std::apply([](auto&... field) { (change(field), ...); }, qxshred::fieldsOf(all));
    EXPECT_EQ(qxshred::policyFromJson(qxshred::toJson(all)), all);
    EXPECT_THROW(qxshred::policyFromJson(json{{"passes", 3}}), std::exception) << "fields missing";
}

}  // namespace
}  // namespace qxshred_run
