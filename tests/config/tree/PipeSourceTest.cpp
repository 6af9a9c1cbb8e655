#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "../ConfigTestSupport.h"
#include "tests/support/Patience.h"

using configtest::compact;
using configtest::TempDir;

namespace {

// A configuration path may name a pipe (a FIFO, or a shell's /dev/fd/N): the
// reader takes what it holds and never waits for a writer to appear.
TEST(PipeSource, FifoWithoutAWriterGivesNullAtOnce) {
    TempDir dir;
    std::string const fifo = dir.path() + "/config.xml";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    testsupport::Watchdog watchdog("reading a FIFO nobody writes");
    EXPECT_FALSE(NBConfig::processFile(NBString(fifo.c_str()), true));
}

TEST(PipeSource, PipeWhoseWriterHasGoneIsReadWhole) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    std::string const xml = "<root><a>1</a></root>";
    ASSERT_EQ(static_cast<ssize_t>(xml.size()), ::write(fds[1], xml.data(), xml.size()));
    ::close(fds[1]);
    std::string const path = "/proc/self/fd/" + std::to_string(fds[0]);
    {
        testsupport::Watchdog watchdog("reading a pipe whose writer has gone");
        EXPECT_EQ("<root><a>1</a></root>", compact(NBConfig::processFile(NBString(path.c_str()), true)));
    }
    ::close(fds[0]);
}

}  // namespace
