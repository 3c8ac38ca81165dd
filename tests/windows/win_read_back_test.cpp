// The read-back of --verify and kivo_tester on Windows: opened without buffering, whole sectors
// into an aligned buffer, and only the file's bytes compared, whatever its size.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tester_window.h"

namespace {

std::vector<std::uint8_t> patternLine() {
    std::vector<std::uint8_t> line(kivo_tester::kPatternLineSize);
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9));
    return line;
}

std::string writePassFile(const std::string& path, const std::vector<std::uint8_t>& line,
                          std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(line.size(), size - done);
        out.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return path;
}

TEST(WinReadBack, EverySizeIsReadFromTheDiskAndComparedToItsLastByte) {
    qxtest::TempDir dir;
    const std::vector<std::uint8_t> line = patternLine();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{511},
                                   std::size_t{4097}, std::size_t{65537}}) {
        SCOPED_TRACE(size);
        const std::string path = writePassFile(dir.file("f" + std::to_string(size)), line, size);
        const kivo_tester::Verification good = kivo_tester::verifyFile(path, line.data(), size);
        EXPECT_EQ(kivo_tester::Verification::State::Match, good.state) << good.error;
        EXPECT_EQ(kivo_tester::ReadFrom::Disk, good.readFrom);
        // One byte more than the file holds: the read must end at the file's end, not a sector's.
        const kivo_tester::Verification longer =
            kivo_tester::verifyFile(path, line.data(), size + 1);
        EXPECT_EQ(kivo_tester::Verification::State::Mismatch, longer.state);
        EXPECT_EQ(size, longer.mismatchOffset.value_or(~std::uint64_t{0}));
    }
}

}  // namespace
