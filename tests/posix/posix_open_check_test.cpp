// The stand-in's second look at what CreateFileA opened: the name may have been replaced by a
// FIFO or a folder between the first look and the open, so the descriptor itself is checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_fixture.h"
#include "qx_open_check.h"

namespace qxposixtest {
namespace {

TEST_F(PosixTest, OnlyARegularFileOpenedPassesAndIsMadeBlocking) {
    const std::string fifo = m_dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string folder = m_dir.file("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string file = makeFile("file");
    const struct {
        const char* name;
        std::string path;
        int flags;
        DWORD error;
    } cases[] = {
        // Read and write: a FIFO opened so opens at once, with or without a peer.
        {"FIFO", fifo, O_RDWR | O_NONBLOCK, ERROR_ACCESS_DENIED},
        {"folder", folder, O_RDONLY | O_NONBLOCK, ERROR_ACCESS_DENIED},
        {"regular file", file, O_WRONLY | O_NONBLOCK, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open(c.path.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.error, qxposix::checkOpenedFile(fd));
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
        }
        EXPECT_EQ(0, close(fd));
    }
}

}  // namespace
}  // namespace qxposixtest
