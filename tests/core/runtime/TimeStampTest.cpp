/*
 * Checks orx::TimeStamp: its invalid and update-to-latest states, comparison and arithmetic across
 * timescales, rescaling with truncation and saturation, and its integer and text forms. The
 * fixture clears the recorded assertion reports before every test, and each test then counts the
 * reports its calls produce, so a count pins down exactly how many calls complained. An unusable
 * stamp reads as -1 wherever its value is needed, and each such use adds one report.
 */
#include "core/timestamp.h"
#include "core/NBMBString.h"
#include "core/NBString.h"

#include "tests/support/RecordingAssert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using orx::TimeStamp;

namespace {

// Text of the report recorded when an unusable stamp is read or a zero timescale is met;
// onlyMisuseReports compares every recorded report against it.
std::string const kMisuse = "common/timestamp/src/timestamp:281";

class TimeStampTest : public testing::Test {
protected:
    // Clearing here makes every report count in a test start from zero.
    void SetUp() override { testsupport::clearFAssertReports(); }

    static std::size_t reports() { return testsupport::fassertReports().size(); }
    // Returns true when no report differs from kMisuse, including when none was recorded, so it is
    // always paired with a count check.
    static bool onlyMisuseReports() {
        for (std::string const& report : testsupport::fassertReports()) {
            if (report != kMisuse) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// A default stamp is invalid with a timescale of 1000; setting a value makes it usable,
// setUpdateToLatest and setInvalid each clear the other flag, and none of these flag changes
// records a report.
TEST_F(TimeStampTest, StatesAndFlags) {
    TimeStamp stamp;
    EXPECT_TRUE(stamp.isInvalid());
    EXPECT_FALSE(stamp.isUpdateToLatest());
    EXPECT_FALSE(stamp.isUsable());
    EXPECT_EQ(stamp.getTimescale(), 1000u);

    stamp.updateTimestamp(42);
    EXPECT_TRUE(stamp.isUsable());
    EXPECT_EQ(stamp.toI64(), 42);

    stamp.setUpdateToLatest();
    EXPECT_TRUE(stamp.isUpdateToLatest());
    EXPECT_FALSE(stamp.isInvalid());
    EXPECT_FALSE(stamp.isUsable());

    stamp.setInvalid();
    EXPECT_TRUE(stamp.isInvalid());
    EXPECT_FALSE(stamp.isUpdateToLatest());
    EXPECT_EQ(reports(), 0u);

    // Only reading the value of the invalid stamp complains: it yields -1 and records one misuse
    // report.
    EXPECT_EQ(stamp.toI64(), -1);
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(onlyMisuseReports());
}

// 1500 at 1000 per second and 135000 at 90000 per second are both 1.5 seconds, so every comparison
// treats them as equal.
TEST_F(TimeStampTest, ComparesAndAddsAcrossTimescales) {
    TimeStamp const millis(1500, 1000);
    TimeStamp const ticks(135000, 90000);
    EXPECT_TRUE(millis == ticks);
    EXPECT_FALSE(millis != ticks);
    EXPECT_TRUE(millis <= ticks && millis >= ticks);
    EXPECT_FALSE(millis < ticks || millis > ticks);
    EXPECT_TRUE(TimeStamp(1499, 1000) < ticks);
    EXPECT_TRUE(TimeStamp(135001, 90000) > millis);

    // Arithmetic keeps the left operand's timescale: 135000 at 90000 becomes 1500 at 1000, so 1500
    // + 1500 = 3000, and further down 10 - 1000 = -990.
    TimeStamp sum = millis;
    sum += ticks;
    EXPECT_EQ(sum.toI64(), 3000);
    EXPECT_EQ(sum.getTimescale(), 1000u);
    EXPECT_EQ((millis + ticks).toI64(), 3000);
    EXPECT_EQ((millis - ticks).toI64(), 0);
    TimeStamp difference(10, 1000);
    difference -= TimeStamp(90000, 90000);
    EXPECT_EQ(difference.toI64(), -990);
    EXPECT_EQ(reports(), 0u);
}

// A default stamp compares as -1, so it equals TimeStamp(-1, 1000), after a single report.
TEST_F(TimeStampTest, UnusableStampIsReportedOnceAndComparesMinusOne) {
    TimeStamp const unusable;
    EXPECT_TRUE(unusable == TimeStamp(-1, 1000));
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(onlyMisuseReports());

    testsupport::clearFAssertReports();
    // After setUpdateToLatest the stored 5 no longer counts: 0 > latest holds only because latest
    // reads as -1, again with one report.
    TimeStamp latest(5, 1000);
    latest.setUpdateToLatest();
    EXPECT_TRUE(TimeStamp(0, 1000) > latest);
    EXPECT_EQ(reports(), 1u);
}

TEST_F(TimeStampTest, ArithmeticOnUnusableStampReportsAndKeepsFlags) {
    // An unusable left operand passes its flags and timescale on to the result instead of
    // producing a sum.
    TimeStamp invalid;
    TimeStamp const result = invalid + TimeStamp(5, 1000);
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(result.isInvalid());
    EXPECT_EQ(result.getTimescale(), 1000u);

    testsupport::clearFAssertReports();
    // An unusable right operand counts as -1, so 10 - (-1) = 11 and the left stamp stays usable.
    TimeStamp stamp(10, 1000);
    TimeStamp latest;
    latest.setUpdateToLatest();
    stamp -= latest;
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(stamp.isUsable());
    EXPECT_EQ(stamp.toI64(), 11);
}

TEST_F(TimeStampTest, UpdateTimeScaleConvertsTheValue) {
    // Rescaling converts the stored value: 2000 at 1000 is 180000 at 90000, and converting back
    // restores 2000 exactly.
    TimeStamp stamp(2000, 1000);
    stamp.updateTimeScale(90000);
    EXPECT_EQ(stamp.toI64(), 180000);
    EXPECT_EQ(stamp.getTimescale(), 90000u);
    stamp.updateTimeScale(1000);
    EXPECT_EQ(stamp.toI64(), 2000);
    EXPECT_EQ(reports(), 0u);

    // Rescaling an invalid stamp records one report.
    TimeStamp invalid;
    invalid.updateTimeScale(90000);
    EXPECT_EQ(reports(), 1u);
}

TEST_F(TimeStampTest, RescalingTable) {
    int64_t const max = std::numeric_limits<int64_t>::max();
    int64_t const min = std::numeric_limits<int64_t>::min();
    struct Case {
        long value;
        unsigned int from, to;
        int64_t expected;
    };
    // Rescaling truncates toward zero: 135001 at 90000 is 1500.011 at 1000, so 1500, and its
    // negative gives -1500 rather than -1501. In the 100000000000000000 case the product 9e21
    // passes the int64 limit of about 9.22e18 while the quotient 9e18 stays below it. For max from
    // 4294967295 to 4294967294 the exact result is max minus 2^31 and just under a half, so
    // truncation takes off one more than max / 4294967295, which is 2^31.
    Case const cases[] = {
        {1500, 1000, 90000, 135000},
        {135001, 90000, 1000, 1500},
        {-135001, 90000, 1000, -1500},
        {7, 44100, 44100, 7},
        // The product leaves 64 bits, the result does not.
        {100000000000000000L, 1000, 90000, 9000000000000000000L},
        {max, 4294967295u, 4294967294u, max - max / 4294967295 - 1},
        // Results beyond 64 bits saturate.
        {max / 2, 1, 4, max},
        {min / 2, 1, 4, min},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(TimeStamp::trnsfrmToNewTimescale(c.value, c.from, c.to), c.expected) << c.value;
    }
    EXPECT_EQ(reports(), 0u);
}

// A zero timescale on either side returns the value unchanged and records one report per call.
TEST_F(TimeStampTest, ZeroTimescaleIsReportedAndLeavesTheValue) {
    EXPECT_EQ(TimeStamp::trnsfrmToNewTimescale(5, 0, 1000), 5);
    EXPECT_EQ(TimeStamp::trnsfrmToNewTimescale(5, 1000, 0), 5);
    EXPECT_EQ(reports(), 2u);

    testsupport::clearFAssertReports();
    TimeStamp stamp(5, 1000);
    // updateTimeScale(0) keeps both the value and the old timescale of 1000.
    stamp.updateTimeScale(0);
    EXPECT_EQ(stamp.toI64(), 5);
    EXPECT_EQ(stamp.getTimescale(), 1000u);
    EXPECT_EQ(reports(), 1u);

    testsupport::clearFAssertReports();
    // With a zero timescale on one side no conversion happens, so the two values of 5 compare
    // equal after one misuse report.
    EXPECT_TRUE(TimeStamp(5, 0) == TimeStamp(5, 1000));
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(onlyMisuseReports());
}

TEST_F(TimeStampTest, IntegerForms) {
    // toU32 keeps the low 32 bits: 4294967297 is 2^32 + 1, giving 1, and -1 becomes the all-ones
    // value in both unsigned widths.
    EXPECT_EQ(TimeStamp(4294967297L, 1000).toU32(), 1u);
    EXPECT_EQ(TimeStamp(-1, 1000).toU32(), 4294967295u);
    EXPECT_EQ(TimeStamp(-1, 1000).toU64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(TimeStamp(-7, 1000).toI64(), -7);
    EXPECT_EQ(reports(), 0u);

    TimeStamp invalid;
    // The invalid stamp reads as -1 here too, and each of the two calls adds a report.
    EXPECT_EQ(invalid.toU32(), 4294967295u);
    EXPECT_EQ(invalid.toU64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(reports(), 2u);
}

TEST_F(TimeStampTest, TextFormsPrintTheUnsignedValue) {
    // The stored count is printed without conversion to another timescale; -1 prints as 2^64 - 1,
    // and an invalid stamp prints the same after one report.
    TimeStamp const stamp(90000, 90000);
    EXPECT_EQ(NBString::toString(stamp), NBString(L"90000"));
    EXPECT_EQ(NBMBString::toString(stamp), NBMBString("90000"));

    TimeStamp const negative(-1, 1000);
    EXPECT_EQ(NBString::toString(negative), NBString(L"18446744073709551615"));
    EXPECT_EQ(NBMBString::toString(negative), NBMBString("18446744073709551615"));
    EXPECT_EQ(reports(), 0u);

    TimeStamp const invalid;
    EXPECT_EQ(NBMBString::toString(invalid), NBMBString("18446744073709551615"));
    EXPECT_EQ(reports(), 1u);
}
