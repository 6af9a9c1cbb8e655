#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "../ConfigTestSupport.h"
#include "tests/support/FilledPipe.h"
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
    testsupport::FilledPipe const pipe("<root><a>1</a></root>");
    testsupport::Watchdog watchdog("reading a pipe whose writer has gone");
    EXPECT_EQ("<root><a>1</a></root>", compact(NBConfig::processFile(NBString(pipe.path().c_str()), true)));
}

}  // namespace
