// The -r walk with the tree changed under it at the moments another user would pick: each entry
// swapped right after the walk saw it, and the walk then leaving alone what it did not see.
#include "folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "preflight.h"
#include "test_support.h"

namespace qxshred {
namespace {

namespace fs = std::filesystem;
using Moment = FolderWalk::Moment;

// A tree under `top`, beside files of the same user outside it that nothing may touch.
class SwappedWalk : public ::testing::Test {
  protected:
    // The victim's 64 bytes differ from the 16 of `fileInPlace` and the 8 of the files the tests
    // list, so a size alone tells which file stands at a path. The console's lines go to
    // `messages`, where `said` looks for them.
    void SetUp() override {
        fs::create_directories(top());
        fs::create_directories(dir.file("outside"));
        qxtest::makeFile(dir.file("outside/victim"), 64, 0x77);
        console.forwardTo([this](bool, const std::string& text) { messages.push_back(text); });
    }

    std::string top() const { return dir.file("top"); }

    // Runs `swap` once, at `moment`, for the entry at `path`.
    void swapAt(FolderWalk& walk, Moment moment, const std::string& path,
                const std::function<void()>& swap) {
        // The hook runs after this function has returned, so it holds its own copies of the
        // moment, the path and `swap`. What `swap` itself refers to must still live when the walk
        // runs. `done` is set before the swap, so a second visit to the same path does nothing.
        walk.setSwapHook([=, done = false](Moment now, const std::string& at) mutable {
            if (done || now != moment || at != path) return;
            done = true;
            swap();
        });
    }

    bool said(const std::string& part) const {
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    qxtest::TempDir dir;
    Console console{false};
    std::vector<std::string> messages;
};

// A regular file of the user's made in place of `path`.
void fileInPlace(const std::string& path) {
    // The old entry must go first: writing to a name that is a link would write into the link's
    // target, here the victim outside. `remove` takes away the link itself, or an empty folder, so
    // it serves each kind of entry the cases put here.
    fs::remove(path);
    qxtest::makeFile(path, 16, 0x33);
}

// Each case lets the walk see one entry, swaps it as its removal comes up, and expects
// `removeFolders` to return false and to leave the newcomer where it is.
TEST_F(SwappedWalk, WhatTakesThePlaceOfAnEntryBeforeItsRemovalIsKept) {
    struct Case {
        const char* name;
        std::function<void(const std::string& top)> make;  // what the walk empties or removes
        std::string entry;                                 // swapped, below top ("" for top)
        bool swappedIsFolder;
    };
    const Case cases[] = {
        {"a link, for a regular file",
         [](const std::string& t) { fs::create_symlink("../outside/victim", t + "/link"); }, "link",
         false},
        {"an emptied folder, for a regular file",
         [](const std::string& t) { fs::create_directory(t + "/sub"); }, "sub", false},
        {"an emptied folder, for another empty folder",
         [](const std::string& t) { fs::create_directory(t + "/sub"); }, "sub", true},
        {"the folder named, for another empty folder", [](const std::string&) {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves its replacement in the tree, or in place of `top` itself, so each
        // case starts from a new folder.
        fs::remove_all(top());
        fs::create_directory(top());
        c.make(top());
        FolderWalk walk;
        // No case makes a regular file, so the list is empty; the link to the victim is neither
        // listed nor followed. The call is still needed, since `removeFolders` works from what
        // this walk saw.
        EXPECT_TRUE(walk.expand(console, {top()}, false).empty());
        const std::string path = c.entry.empty() ? top() : top() + "/" + c.entry;
        swapAt(walk, Moment::Removing, path, [&] {
            if (!c.swappedIsFolder) return fileInPlace(path);
            // Another folder of the user's, renamed into the place of the one walked.
            fs::create_directory(dir.file("outside/kept"));
            // The walked folder is moved aside, not removed, so both folders exist at once and
            // cannot share an inode number. A removed one could have its number given to the new
            // folder, and the two would look the same.
            fs::rename(path, dir.file("walked"));
            fs::rename(dir.file("outside/kept"), path);
        });
        EXPECT_FALSE(walk.removeFolders(console));
        struct stat st {};
        EXPECT_TRUE(fs::exists(dir.file("outside/victim")));
        // `lstat` looks at the entry itself and follows no link; a failure here means that the
        // path is gone.
        if (lstat(path.c_str(), &st) != 0) {
            ADD_FAILURE() << "the entry put in place was removed";
        } else {
            EXPECT_EQ(S_ISDIR(st.st_mode), c.swappedIsFolder);
            if (!c.swappedIsFolder) {
                EXPECT_EQ(qxtest::readFile(path).size(), 16u);
            }
        }
        fs::remove_all(dir.file("walked"));
    }
}

// `sub` is swapped after it was listed and before it is opened. Neither `own`, moved away with the
// old folder, nor the victim, now at `sub/victim`, may come out in the list; only `z` does.
TEST_F(SwappedWalk, AFolderRenamedInPlaceOfOneListedIsNotWalked) {
    fs::create_directories(top() + "/sub");
    qxtest::makeFile(top() + "/sub/own", 8);
    qxtest::makeFile(top() + "/z", 8);  // after sub: the walk goes on past it
    FolderWalk walk;
    swapAt(walk, Moment::OpeningFolder, top() + "/sub", [&] {
        fs::rename(top() + "/sub", dir.file("walked"));
        fs::rename(dir.file("outside"), top() + "/sub");
    });
    const std::vector<std::string> files = walk.expand(console, {top()}, false);
    EXPECT_EQ(files, std::vector<std::string>{top() + "/z"});
    EXPECT_TRUE(walk.incomplete());
    EXPECT_TRUE(said(top() + "/sub: the folder is another folder now; not walked"))
        << ::testing::PrintToString(messages);
    EXPECT_FALSE(walk.removeFolders(console));
    // The victim is reached through its new path, as the folder `outside` now stands at `sub`.
    EXPECT_EQ(qxtest::readFile(top() + "/sub/victim").size(), 64u);
}

// The walk lists the file in every case, and the refusal shows only in the preflight, after
// `holdTo`. The case without a swap shows that a file left alone passes, so a check that refused
// everything would fail here.
TEST_F(SwappedWalk, AFileReplacedBeforeItsCheckIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> swap;  // nothing: the file as listed
        bool refused;
    };
    const std::string victim = dir.file("outside/victim");
    const Case cases[] = {
        {"left as it is", nullptr, false},
        {"a new file of the same name", fileInPlace, true},
        {"a hard link to another file",
         [&](const std::string& f) {
             fs::remove(f);
             fs::create_hard_link(victim, f);
         },
         true},
        {"a FIFO, which the check must not wait on",
         [](const std::string& f) {
             fs::remove(f);
             // Opening a FIFO to read waits for a writer unless the open is non-blocking, and none
             // comes here, so a check that waited would hang the test.
             ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         },
         true},
        {"a symbolic link to another file",
         [&](const std::string& f) {
             fs::remove(f);
             fs::create_symlink(victim, f);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = top() + "/f";
        // Only the name goes: the victim keeps its own name after the hard link case, and a
        // symbolic link is removed without its target.
        fs::remove(file);
        qxtest::makeFile(file, 8);
        FolderWalk walk;
        if (c.swap) swapAt(walk, Moment::CheckingFile, file, [&] { c.swap(file); });
        const std::vector<std::string> files = walk.expand(console, {top()}, false);
        ASSERT_EQ(files, std::vector<std::string>{file});
        Preflight preflight = checkBeforeShredding(console, files, files, {}, 1, false);
        walk.holdTo(preflight);
        // A refused file stays in the list with its refusal; it is not dropped.
        ASSERT_EQ(preflight.files.size(), 1u);
        EXPECT_EQ(!preflight.files[0].refusal().empty(), c.refused) << preflight.files[0].refusal();
    }
}

}  // namespace
}  // namespace qxshred
