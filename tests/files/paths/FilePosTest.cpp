/*
 * Checks FilePos, a position value. Narrowing it with toInt or toUnsigned keeps the low 32 bits.
 * When that changes the value, it prints an assert line to stdout and a warning naming the source
 * line to stderr. Construction, arithmetic and comparisons are checked directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/FilePos.h"

using orx::util::FilePos;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// line is the source line the warning must name: 127 for toInt and 133 for toUnsigned. reported
// says whether any output is expected.
struct Narrowing {
    long value;
    bool toInt;  // else toUnsigned
    long expected;
    bool reported;
    int line;
};

class FilePosNarrowing : public testing::TestWithParam<Narrowing> {};

TEST_P(FilePosNarrowing, ReturnsLowBitsAndReportsLoss) {
    Narrowing const& c = GetParam();
    FilePos pos(c.value);
    // Only the conversion runs while output is captured, so any report must come from it.
    CaptureStdout();
    CaptureStderr();
    // Widening to long lets int and unsigned results share one expected value. For example,
    // toUnsigned of -1 gives 4294967295.
    long got = c.toInt ? static_cast<long>(pos.toInt()) : static_cast<long>(pos.toUnsigned());
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(c.expected, got);
    if (!c.reported) {
        EXPECT_EQ("", out);
        EXPECT_EQ("", err);
        return;
    }
    EXPECT_EQ("Assert failed in util/NBFileUtil line 341", out);
    std::string warning = "Warning:  FilePos Conversion from " + std::to_string(c.value) + " to " +
                          std::to_string(c.expected) + " at " + std::to_string(c.line) +
                          " in util/NBFileUtil may have lost data ";
    EXPECT_NE(std::string::npos, err.find("Assert failed in util/NBFileUtil line 341: ")) << err;
    EXPECT_NE(std::string::npos, err.find(warning)) << err;
    // The warning must be the last thing on stderr, ending in its trailing space.
    EXPECT_EQ(err.size(), err.find(warning) + warning.size()) << "no line break after the warning";
}

// 2147483648 through toInt becomes -2147483648 and is reported, while -2147483648 already fits and
// is not.
INSTANTIATE_TEST_SUITE_P(Table, FilePosNarrowing,
                         testing::Values(Narrowing{4294967295L, false, 4294967295L, false, 133},
                                         Narrowing{4294967295L, true, -1, true, 127},
                                         Narrowing{-1, true, -1, false, 127},
                                         Narrowing{-1, false, 4294967295L, true, 133},
                                         Narrowing{4294967296L, true, 0, true, 127},
                                         Narrowing{4294967296L, false, 0, true, 133},
                                         Narrowing{-2147483648L, true, -2147483648L, false, 127},
                                         Narrowing{2147483648L, true, -2147483648L, true, 127}));

TEST(FilePos, ConstructionAndArithmetic) {
    EXPECT_EQ(0, FilePos().toINT64());
    // The double constructor truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    EXPECT_EQ(2, FilePos(2.9).toINT64());
    EXPECT_EQ(-2, FilePos(-2.9).toINT64());
    EXPECT_EQ(-1, FilePos(-1).toINT64());
    EXPECT_EQ(4294967295L, FilePos(0xffffffffu).toINT64());
    EXPECT_EQ(1L << 40, FilePos(1L << 40).toINT64());

    FilePos a(10L);
    FilePos b(3);
    EXPECT_EQ(13, (a + b).toINT64());
    EXPECT_EQ(7, (a - b).toINT64());
    EXPECT_EQ(-7, (b - a).toINT64());
    a += b;
    EXPECT_EQ(13, a.toINT64());
    a = 5L;
    EXPECT_TRUE(a == 5L);
    // operator! is true only for a zero position.
    EXPECT_TRUE(!FilePos(0));
    EXPECT_FALSE(!a);
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a > b);
    EXPECT_TRUE(a >= FilePos(5));
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(FilePos(-1) < FilePos(0));
}

}  // namespace
