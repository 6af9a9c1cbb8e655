#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "SymbolsTestSupport.h"
#include "tests/support/Patience.h"

using configtest::symbol;
using configtest::SymbolTest;
using configtest::TempDir;

namespace {

// A key-value file that is a pipe gives what it holds; one that nobody
// writes holds nothing, and is never waited on: the symbols' lock is held
// while such a file is read.
TEST_F(SymbolTest, KeyValueFifoWithoutAWriterIsNotWaitedFor) {
    TempDir dir;
    std::string const fifo = dir.path() + "/zul.ini";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    testsupport::Watchdog watchdog("reading a FIFO nobody writes");
    NBConfig::processKeyValueFile(NBString(fifo.c_str()));
    EXPECT_TRUE(NBConfig::m_symbols.empty());
}

TEST_F(SymbolTest, KeyValuePipeWhoseWriterHasGoneIsRead) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    std::string const lines = "NAME = piped\n";
    ASSERT_EQ(static_cast<ssize_t>(lines.size()), ::write(fds[1], lines.data(), lines.size()));
    ::close(fds[1]);
    std::string const path = "/proc/self/fd/" + std::to_string(fds[0]);
    {
        testsupport::Watchdog watchdog("reading a pipe whose writer has gone");
        EXPECT_TRUE(NBConfig::processKeyValueFile(NBString(path.c_str())));
    }
    ::close(fds[0]);
    EXPECT_EQ(L"piped", symbol(L"NAME"));
}

}  // namespace
