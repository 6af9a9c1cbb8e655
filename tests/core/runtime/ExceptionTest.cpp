/*
 * Checks that NBException keeps its own copy of its reason through construction, copy and
 * assignment. It also checks that FailedException is caught through NBException and NBThrowable,
 * and that lastNativeErrorToException builds an exception from errno's description without
 * throwing it.
 */
#include "core/NBAssert.h"
#include "core/NBString.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(NBException, HoldsAnIndependentCopyOfItsReason) {
    EXPECT_STREQ(NBException().getReason().c_str(), L"");

    NBString text(L"disk gone");
    NBException original(text);
    // Changing the source string after construction must not reach the stored reason.
    text = L"changed";
    EXPECT_STREQ(original.getReason().c_str(), L"disk gone");

    NBException copy(original);
    NBException assigned;
    assigned = original;
    // Reassigning original afterwards shows that the copy and the assigned object hold separate
    // reasons.
    original = NBException(NBString(L"other"));
    EXPECT_STREQ(copy.getReason().c_str(), L"disk gone");
    EXPECT_STREQ(assigned.getReason().c_str(), L"disk gone");
    EXPECT_STREQ(original.getReason().c_str(), L"other");
}

TEST(FailedException, IsCaughtThroughItsBases) {
    try {
        throw FailedException(NBString(L"it failed"));
    } catch (NBException const& caught) {
        EXPECT_STREQ(caught.getReason().c_str(), L"it failed");
        EXPECT_NE(dynamic_cast<FailedException const*>(&caught), nullptr);
    }
    EXPECT_THROW(throw FailedException(), NBThrowable);
}

TEST(LastNativeError, BecomesTheReasonWithoutBeingThrown) {
    errno = ENOENT;
    FailedException made = orx::util::lastNativeErrorToException<FailedException>();
    // The expected text is the C library's description of ENOENT, in wide characters.
    EXPECT_STREQ(made.getReason().c_str(), L"No such file or directory");

    errno = EACCES;
    made = orx::util::lastNativeErrorToException<FailedException>();
    EXPECT_STREQ(made.getReason().c_str(), L"Permission denied");
}
