// The stand-in's extensions for hosts that must reach the file they checked: an expected identity
// for a path's opens and deletions, and the drive mapping every function uses.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "posix_fixture.h"

namespace fs = std::filesystem;

namespace qxposixtest {
namespace {

using Bytes = std::vector<unsigned char>;

// A failed lookup only records a test failure; the caller then goes on with an all-zero identity
// instead of stopping.
QXPOSIX_FILE_IDENTITY identityOf(const std::string& path) {
    QXPOSIX_FILE_IDENTITY identity{};
    EXPECT_TRUE(qxposix_identify(path.c_str(), &identity)) << path << ": " << GetLastError();
    return identity;
}

// Replaces whatever `path` names by `by`, in one step, as an attacker in the folder would.
void swapIn(const std::string& by, const std::string& path) {
    // rename replaces the target name atomically and acts on a link itself, not on what it points
    // to. Afterwards the name `by` is gone, so there is nothing left of it to clean up. A failed
    // assertion leaves only this helper, not the calling test.
    ASSERT_EQ(0, std::rename(by.c_str(), path.c_str())) << by << " -> " << path;
}

// One row of the open test. `change` runs after the identity is taken and before it is set as the
// expectation, so it can alter either side of the comparison.
struct OpenCase {
    const char* name;
    // Changes the file or its name after the identity was taken, or the identity expected.
    std::function<void(const std::string& path, QXPOSIX_FILE_IDENTITY& expected)> change;
    bool opens;
};

class PosixIdentity : public PosixTest {};

TEST_F(PosixIdentity, OpenReachesOnlyTheExpectedFile) {
    const OpenCase cases[] = {
        {"unchanged", [](const std::string&, QXPOSIX_FILE_IDENTITY&) {}, true},
        {"written to since",  // the birth time stays where the file system has one
         [](const std::string& path, QXPOSIX_FILE_IDENTITY& expected) {
             qxtest::makeFile(path, 64, 'w');
             // With a birth time, the identity taken before the write must still match. Without
             // one, the write moves the change time that stands in for it, so the identity is
             // taken again.
             if (!expected.hasBirth) expected = identityOf(path);
         },
         true},
        {"symbolic link swapped in",
         [this](const std::string& path, QXPOSIX_FILE_IDENTITY&) {
             // The link is first made under a name of its own, because symlink fails on a name
             // that already exists; the rename then puts it over the checked file.
             ASSERT_EQ(0, symlink(m_dir.file("victim").c_str(), m_dir.file("link").c_str()));
             swapIn(m_dir.file("link"), path);
         },
         false},
        {"new file under the name",
         [this](const std::string& path, QXPOSIX_FILE_IDENTITY&) {
             // The new file is made while the old one still exists, so the two cannot share an
             // inode number.
             makeFile("new", 16, 'n');
             swapIn(m_dir.file("new"), path);
         },
         false},
        // A file that took a freed inode number differs in its birth (or change) time only.
        {"same inode, born later",
         [](const std::string&, QXPOSIX_FILE_IDENTITY& expected) { expected.bornNs -= 1; }, false},
        {"same inode, other device",
         [](const std::string&, QXPOSIX_FILE_IDENTITY& expected) { expected.device += 1; }, false},
        {"birth time against a change time",
         [](const std::string&, QXPOSIX_FILE_IDENTITY& expected) {
             // Only the flag is flipped and the number stays equal, so the two kinds of time must
             // count as different even when their values agree.
             expected.hasBirth = !expected.hasBirth;
         },
         false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFile("f", 16, 'a');
        makeFile("victim", 16, 'v');
        QXPOSIX_FILE_IDENTITY expected = identityOf(path);
        c.change(path, expected);
        // Set only after `change` has run, since some cases edit `expected` itself.
        ASSERT_TRUE(qxposix_expect_identity(path.c_str(), &expected));

        HANDLE h = openWriter(path);
        EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(h, "XY", 2, &written, nullptr));
            EXPECT_TRUE(CloseHandle(h));
        } else {
            // The refusal has an error code of its own, which tells a changed file from one that
            // is missing or may not be opened.
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_INVALID), GetLastError());
        }
        // Checked in every case: had the open followed the swapped-in link, the "XY" written above
        // would show up here.
        EXPECT_EQ(Bytes(16, 'v'), qxtest::readFile(m_dir.file("victim"))) << "victim touched";

        // The next case uses the same path string again, and an expectation stays in force until
        // it is cleared.
        qxposix_expect_identity(nullptr, nullptr);
        // remove deletes a symbolic link and not its target, so "victim" is still there for its
        // own turn even after the link case.
        for (const char* name : {"f", "victim"})
            EXPECT_EQ(0, std::remove(m_dir.file(name).c_str()));
    }
}

// One expectation, for one path string and one thread, until it is cleared.
TEST_F(PosixIdentity, ExpectationHoldsForItsPathAndThreadOnly) {
    const std::string path = makeFile("f");
    const std::string other = makeFile("other");
    QXPOSIX_FILE_IDENTITY wrong = identityOf(path);
    // One field off is enough for a mismatch; everything else still describes the real file.
    wrong.inode += 1;
    ASSERT_TRUE(qxposix_expect_identity(path.c_str(), &wrong));

    // Makes no further call after a failed open, so the caller can still read that open's last
    // error.
    auto opens = [](const std::string& name) {
        HANDLE h = openReader(name);
        if (h == INVALID_HANDLE_VALUE) return false;
        EXPECT_TRUE(CloseHandle(h));
        return true;
    };
    EXPECT_FALSE(opens(path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_INVALID), GetLastError());
    EXPECT_FALSE(opens(path)) << "holds until cleared, not for one open";
    EXPECT_TRUE(opens(other));
    // Another spelling of the same file is another path: the caller names what it checked.
    EXPECT_TRUE(opens(m_dir.path() + "/./f"));
    bool openedByOtherThread = false;
    // Joined at once, so the result is complete before it is read, while this thread's expectation
    // is still set.
    std::thread([&] { openedByOtherThread = opens(path); }).join();
    EXPECT_TRUE(openedByOtherThread);

    // Null arguments clear the expectation. The file itself never changed, so opening it now shows
    // that the expectation alone caused the refusals.
    ASSERT_TRUE(qxposix_expect_identity(nullptr, nullptr));
    EXPECT_TRUE(opens(path));
}

TEST_F(PosixIdentity, DrivePathsAreMappedBeforeTheyAreExamined) {
    mapDriveD();
    const std::string path = makeFile("f");
    // The identity is asked for through the drive path and compared with stat on the real path;
    // equal device and inode prove that both reach the same file.
    QXPOSIX_FILE_IDENTITY identity = identityOf("d:\\f");
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(static_cast<unsigned long long>(st.st_dev), identity.device);
    EXPECT_EQ(static_cast<unsigned long long>(st.st_ino), identity.inode);

    ASSERT_TRUE(qxposix_expect_identity("d:\\f", &identity));
    HANDLE h = openWriter("d:\\f");
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_TRUE(CloseHandle(h));
    // The expectation set for the open is still in force, so this deletion is checked against it
    // as well.
    EXPECT_TRUE(DeleteFileA("d:\\f")) << GetLastError();
    EXPECT_FALSE(qxtest::fileExists(path));

    // An unmapped drive and an absent file on a valid path must give different errors.
    QXPOSIX_FILE_IDENTITY unused{};
    EXPECT_FALSE(qxposix_identify("q:\\f", &unused));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_FALSE(qxposix_identify(m_dir.file("absent").c_str(), &unused));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

struct DeleteCase {
    const char* name;
    // Makes "dir/f" (the name deleted) and returns the identity expected for it.
    std::function<QXPOSIX_FILE_IDENTITY(const qxtest::TempDir&)> prepare;
    DWORD error;                          // ERROR_SUCCESS: deleted
    std::vector<const char*> stillThere;  // files that must survive, relative to the folder
};

TEST_F(PosixIdentity, DeleteRemovesOnlyANameOfTheExpectedFile) {
    // Every file made here holds 8 bytes of 'k', the content the check of the survivors compares
    // with.
    auto file = [](const qxtest::TempDir& d, const char* name) {
        return qxtest::makeFile(d.file(name), 8, 'k');
    };
    const DeleteCase cases[] = {
        {"the expected file",
         [&](const qxtest::TempDir& d) { return identityOf(file(d, "dir/f")); },
         ERROR_SUCCESS,
         {}},
        {"folder swapped for a link to a folder with a file of that name",
         [&](const qxtest::TempDir& d) {
             QXPOSIX_FILE_IDENTITY checked = identityOf(file(d, "dir/f"));
             file(d, "other/f");
             // The checked file now lives at "moved/f", while "dir/f" leads through the link to
             // "other/f". Deleting either would be wrong, so both must survive.
             fs::rename(d.file("dir"), d.file("moved"));
             fs::create_directory_symlink(d.file("other"), d.file("dir"));
             return checked;
         },
         ERROR_FILE_INVALID,
         {"other/f", "moved/f"}},
        {"another file under the name",
         [&](const qxtest::TempDir& d) {
             QXPOSIX_FILE_IDENTITY checked = identityOf(file(d, "dir/f"));
             file(d, "dir/g");
             fs::rename(d.file("dir/g"), d.file("dir/f"));
             return checked;
         },
         ERROR_FILE_INVALID,
         {"dir/f"}},
        // A link named by the caller: its target is what was checked; the link is what goes.
        {"a link to the expected file",
         [&](const qxtest::TempDir& d) {
             // The identity is the target's, not the link's own, although the link is the name
             // that gets deleted.
             QXPOSIX_FILE_IDENTITY target = identityOf(file(d, "target"));
             fs::create_symlink(d.file("target"), d.file("dir/f"));
             return target;
         },
         ERROR_SUCCESS,
         {"target"}},
        {"no file under the name",
         [&](const qxtest::TempDir& d) {
             QXPOSIX_FILE_IDENTITY gone = identityOf(file(d, "dir/f"));
             fs::remove(d.file("dir/f"));
             return gone;
         },
         ERROR_FILE_NOT_FOUND,
         {}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir d;
        fs::create_directories(d.file("dir"));
        fs::create_directories(d.file("other"));
        const QXPOSIX_FILE_IDENTITY expected = c.prepare(d);
        const std::string path = d.file("dir/f");
        ASSERT_TRUE(qxposix_expect_identity(path.c_str(), &expected));

        const BOOL deleted = DeleteFileA(path.c_str());
        // The error is read before the expectation is cleared, so that no later call can replace
        // it.
        const DWORD error = deleted ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError();
        qxposix_expect_identity(nullptr, nullptr);
        EXPECT_EQ(c.error, error);
        if (c.error == ERROR_SUCCESS) {
            std::error_code ec;
            // symlink_status looks at the name itself; a status that follows links would report a
            // leftover dangling link as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec))) << "the name is still there";
        }
        for (const char* kept : c.stillThere)
            EXPECT_EQ(Bytes(8, 'k'), qxtest::readFile(d.file(kept))) << kept;
    }
}

// ---- qxposix_map_path ---------------------------------------------------------------------

TEST_F(PosixIdentity, MapPathGivesWhatTheFunctionsOpen) {
    mapDriveD();
    const std::string root = m_dir.path();
    // ".." never climbs above the mapped folder: in "d:\a\..\..\b\.\c" the first ".." cancels "a",
    // the second has nothing left to cancel, and "." is dropped, which leaves "/b/c" below the
    // root. Relative and absolute POSIX paths come back unchanged.
    const struct {
        const char* path;
        std::string mapped;  // "" when the drive is not mapped
    } cases[] = {
        {"d:\\sub\\f.bin", root + "/sub/f.bin"},
        {"D:/sub/f.bin", root + "/sub/f.bin"},
        {"d:\\..\\x", root + "/x"},
        {"d:\\a\\..\\..\\b\\.\\c", root + "/b/c"},
        {"c:\\etc\\hosts", "/etc/hosts"},
        {"relative/name", "relative/name"},
        {"/abs/name", "/abs/name"},
        {"q:\\f", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char buffer[4096];
        // Reset first, so that an error left by an earlier case cannot satisfy the check below.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = qxposix_map_path(c.path, buffer, sizeof buffer);
        if (c.mapped.empty()) {
            EXPECT_EQ(0u, length);
            EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
            continue;
        }
        // On success the length leaves out the terminating zero. Asserted, so that the buffer is
        // read as a string only after a successful call.
        ASSERT_EQ(c.mapped.size(), length);
        EXPECT_EQ(c.mapped, std::string(buffer));
    }

    // Too small a buffer: the size needed, terminating zero included, and the buffer untouched.
    const std::string mapped = root + "/f";
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(mapped.size() + 1, qxposix_map_path("d:\\f", small, sizeof small));
    EXPECT_EQ('x', small[0]);
    EXPECT_EQ(mapped.size() + 1, qxposix_map_path("d:\\f", nullptr, 0));
    // The boundary from both sides: if the mapped path has 12 characters, a buffer of 13 succeeds
    // and returns 12, while a size of 12 fails and returns 13. A result larger than the size
    // passed in therefore means that the buffer was too small.
    std::vector<char> exact(mapped.size() + 1);
    EXPECT_EQ(mapped.size(), qxposix_map_path("d:\\f", exact.data(), exact.size()));
    EXPECT_EQ(mapped, std::string(exact.data()));
    EXPECT_EQ(mapped.size() + 1, qxposix_map_path("d:\\f", exact.data(), mapped.size()));
}

}  // namespace
}  // namespace qxposixtest
