// os: what the seam answers the same way on every system.
#include "os.h"

#include <gtest/gtest.h>

#include <string>

namespace qxshred {
namespace {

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

}  // namespace
}  // namespace qxshred
