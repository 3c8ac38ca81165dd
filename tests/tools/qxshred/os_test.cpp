// os: what the seam answers the same way on every system.
#include "os.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace qxshred {
namespace {

// One split of a path into its folder and last name, for the journal, the assurance check and
// the file's own folder: the root keeps its separator, a bare name is in ".".
TEST(SplitPath, TheFolderAndTheLastName) {
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"a/b", "a", "b"},
        {"/x/y/z.bin", "/x/y", "z.bin"},
        {"b", ".", "b"},
        {"/b", "/", "b"},
        {"a/b/", "a/b", ""},
        {"", ".", ""},
#if defined(_WIN32)
        {"C:\\b", "C:\\", "b"},
        {"C:\\d\\e", "C:\\d", "e"},
        {"d\\e/f", "d\\e", "f"},
        {"\\\\?\\C:\\f.", "\\\\?\\C:\\", "f."},
#else
        {"C:\\b", ".", "C:\\b"},  // a backslash is a byte of a name here
#endif
    };
    for (const auto& c : cases) {
        const os::PathParts parts = os::splitPath(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
}

// Names are UTF-8 here; on Windows they are in the ANSI code page.
#if !defined(_WIN32)
// Columns as a terminal counts them: a Chinese character takes two, a combining accent none.
TEST(Characters, TakeTheColumnsATerminalGivesThem) {
    const struct {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"/tmp/\u8fd9\u662f\u4e00\u4e2a\u5f88\u957f\u7684\u540d\u5b57.bin", 5 + 18 + 4},
        {"e\xcc\x81", 1},
        {"\xff\xfe", 2},  // a byte that is no character takes a column
    };
    for (const auto& c : cases) {
        std::size_t columns = 0;
        for (const os::Character& character : os::charactersOf(c.text))
            columns += character.columns;
        EXPECT_EQ(columns, c.columns) << c.text;
    }
}
#endif

bool runsUnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The progress line's counter: what the process writes, by any call, shows in it; what qxshred
// writes through its own calls is told apart.
TEST(WriteCounter, CountsTheProcesssWritesAndTellsQxshredsOwn) {
    const std::optional<std::uint64_t> before = os::bytesWrittenByProcess();
    ASSERT_TRUE(before.has_value());
    const std::uint64_t ownBefore = os::ownBytesWritten();
    const std::string path = ::testing::TempDir() + "write_counter_test.bin";
    const std::string block(1 << 20, 'x');
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), file), block.size());
    ASSERT_EQ(std::fclose(file), 0);
    const std::optional<std::uint64_t> after = os::bytesWrittenByProcess();
    ASSERT_TRUE(after.has_value());
    // Wine answers GetProcessIoCounters with zeros: the line then moves when a pass is told.
    if (!runsUnderWine()) {
        EXPECT_GE(*after - *before, block.size());
    }
    EXPECT_EQ(os::ownBytesWritten(), ownBefore);

    std::string error;
    const int fd = os::openForAppending(path, error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(os::writeSome(fd, block.data(), 1000), 1000);
    EXPECT_EQ(os::ownBytesWritten() - ownBefore, 1000u);
    EXPECT_EQ(os::closeFile(fd), 0);
    EXPECT_EQ(std::remove(path.c_str()), 0);
}

}  // namespace
}  // namespace qxshred
