#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "SymbolsTestSupport.h"
#include "tests/support/FilledPipe.h"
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
    testsupport::FilledPipe const pipe("NAME = piped\n");
    {
        testsupport::Watchdog watchdog("reading a pipe whose writer has gone");
        EXPECT_TRUE(NBConfig::processKeyValueFile(NBString(pipe.path().c_str())));
    }
    EXPECT_EQ(L"piped", symbol(L"NAME"));
}

}  // namespace
