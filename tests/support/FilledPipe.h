#pragma once
// A pipe that holds a text and whose writer has gone, named as a shell names
// one it hands to a program (/dev/fd/N, here through /proc): a reader of the
// name gets the text, then the end of the stream.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class FilledPipe {
public:
    explicit FilledPipe(std::string const& text) {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        m_readEnd = fds[0];
        EXPECT_EQ(static_cast<ssize_t>(text.size()), ::write(fds[1], text.data(), text.size()));
        ::close(fds[1]);
    }
    ~FilledPipe() {
        if (m_readEnd >= 0) ::close(m_readEnd);
    }
    FilledPipe(FilledPipe const&) = delete;
    FilledPipe& operator=(FilledPipe const&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(m_readEnd); }

private:
    int m_readEnd = -1;
};

}  // namespace testsupport
