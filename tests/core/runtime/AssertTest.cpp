/*
 * Checks the failure helpers behind the assertion macros. assertFailed prints its report to stdout
 * with no line end, and prints the same report plus the errno description to stderr. ensureFailed
 * does the same and then throws an NBException whose reason is the report. typeConvert reports and
 * truncates values that do not fit the target type. Each test runs its call through capture, so
 * every expectation compares the whole text of both streams.
 */
#include "core/NBAssert.h"
#include "core/NBString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Both streams of one report, captured around the call.
struct Report {
    std::string out;
    std::string err;
};

// Both captures start before the call, and both streams are flushed before reading. The stdout
// report has no line end, so without the flush it could still sit in the buffer and be lost from
// the capture.
template <class Call>
Report capture(Call call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    Report report;
    report.out = testing::internal::GetCapturedStdout();
    report.err = testing::internal::GetCapturedStderr();
    return report;
}

// Gives the C library's description for an errno value, so the expected stderr line matches what
// perror prints on this platform.
std::string describe(int error) { return std::strerror(error); }

}  // namespace

TEST(AssertFailed, PrintsReportWithoutLineEndAndThroughPerror) {
    // errno is cleared so that the stderr suffix describes 0 rather than a value left by an
    // earlier test.
    errno = 0;
    Report report = capture([] { orx::util::assertFailed("../util/example", 7); });
    EXPECT_EQ(report.out, "Assert failed in ../util/example line 7");
    EXPECT_EQ(report.err, "Assert failed in ../util/example line 7: " + describe(0) + "\n");
}

TEST(AssertFailed, DescribesAndKeepsTheCallersErrno) {
    errno = ENOENT;
    int errnoAfter = 0;
    Report report = capture([&] {
        orx::util::assertFailed("../util/example", 7);
        // errno is read inside the capture, straight after the call, before the capture machinery
        // can touch it again.
        errnoAfter = errno;
    });
    EXPECT_EQ(report.err, "Assert failed in ../util/example line 7: " + describe(ENOENT) + "\n");
    EXPECT_EQ(errnoAfter, ENOENT);
}

TEST(AssertFailed, CutsFileNameAtTheSourceRoot) {
    struct Case {
        char const* file;
        char const* shown;
    };
    // A path containing the "nimbar/" component is cut to start there. A path without that
    // component is shown whole, and an empty name stays empty.
    Case const cases[] = {
        {"/home/build/nimbar/util/NBString", "nimbar/util/NBString"},
        {"nimbar/x", "nimbar/x"},
        {"/src/other/util/NBString", "/src/other/util/NBString"},
        {"", ""},
    };
    for (Case const& c : cases) {
        Report report = capture([&] { orx::util::assertFailed(c.file, 12); });
        EXPECT_EQ(report.out, std::string("Assert failed in ") + c.shown + " line 12") << c.file;
    }
}

TEST(AssertFailed, ToleratesNullFileName) {
    // A null file name prints as empty text, which leaves two spaces before "line". The negative
    // line number is printed as it is.
    Report report = capture([] { orx::util::assertFailed(nullptr, -3); });
    EXPECT_EQ(report.out, "Assert failed in  line -3");
}

TEST(EnsureFailed, ReportsAndThrowsTheReportAsReason) {
    errno = EACCES;
    bool caught = false;
    Report report = capture([&] {
        try {
            orx::util::ensureFailed("../util/example", 7);
        } catch (NBThrowable& thrown) {
            caught = true;
            // The throw is caught through the NBThrowable base, and the cast confirms the object
            // is an NBException whose reason is the report in wide characters.
            NBException* exception = dynamic_cast<NBException*>(&thrown);
            ASSERT_NE(exception, nullptr);
            EXPECT_STREQ(exception->getReason().c_str(), L"Ensure failed in ../util/example line 7");
        }
    });
    EXPECT_TRUE(caught);
    EXPECT_EQ(report.out, "Ensure failed in ../util/example line 7");
    EXPECT_EQ(report.err, "Ensure failed in ../util/example line 7: " + describe(EACCES) + "\n");
}

TEST(AssertMacros, ReportOnlyWhenTheConditionFails) {
    Report passing = capture([] {
        NB_ASSERT(1 + 1 == 2);
        NB_ENSURE(true);
    });
    EXPECT_EQ(passing.out, "");

    Report failing = capture([] { NB_ASSERT(1 + 1 == 3); });
    // rfind with position 0 tests only the prefix. Only the file-name tail is matched, so any
    // leading directories and the line number may vary.
    EXPECT_EQ(failing.out.rfind("Assert failed in ", 0), 0u) << failing.out;
    EXPECT_NE(failing.out.find("AssertTest.cpp line "), std::string::npos) << failing.out;

    // The capture only keeps this report out of the test log.
    capture([] { EXPECT_THROW(NB_ENSURE(false), NBException); });
}

TEST(OverflowPolicy, ReportsAndTruncatesOutOfRangeValues) {
    struct Case {
        long value;
        int expected;
        bool reported;
    };
    // Out-of-range values keep their low 32 bits. 4294967296 is 2^32, which leaves 0. 4294967297
    // leaves 1. -4294967295 is -2^32 + 1, which also leaves 1. Values within int range come back
    // unchanged and print nothing.
    Case const cases[] = {
        {4294967296L, 0, true},
        {4294967297L, 1, true},
        {-4294967295L, 1, true},
        {INT_MAX, INT_MAX, false},
        {INT_MIN, INT_MIN, false},
        {-5, -5, false},
    };
    for (Case const& c : cases) {
        int result = 0;
        Report report = capture([&] { result = orx::util::typeConvert<int>(c.value); });
        EXPECT_EQ(result, c.expected) << c.value;
        EXPECT_EQ(report.out, c.reported ? "Assert failed in util/typeconvertor line 62" : "") << c.value;
    }
}

TEST(OverflowPolicy, CoversUnsignedNarrowing) {
    unsigned int result = 0;
    // 0x100000002 keeps its low 32 bits, which is 2, and is reported the same way as the signed
    // cases.
    Report report = capture([&] { result = orx::util::typeConvert<unsigned int>(0x100000002UL); });
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(report.out, "Assert failed in util/typeconvertor line 62");
}
