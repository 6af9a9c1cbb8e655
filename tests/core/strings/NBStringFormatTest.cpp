/*
 * Tests wide formatting into NBString: short results, results that need retries with more room,
 * the 65536-character ceiling, a string used as its own argument, and narrow arguments the locale
 * cannot convert. NBStrUtil::vsnprintf is checked separately for the value it returns on
 * truncation.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/NBStrUtil.h"
#include "tests/core/strings/StringTestHelpers.h"

namespace {

TEST(NBStringFormat, ShortTextFromTheStackBuffer) {
    NBString s;
    // In these wide formats %S takes a wide string and %s a narrow one.
    s.format(L"%d-%S-%s", 7, L"wide", "narrow");
    EXPECT_EQ(L"7-wide-narrow", s);
    EXPECT_EQ(L"x=3", NBString::formatString(L"x=%d", 3));
}

TEST(NBStringFormat, RetriesWithGrowingRoomAndFreshArguments) {
    // Each retry must start again from the first argument.
    std::wstring const body(3000, L'b');
    // 3000 characters exceed the first room, so the text is built on a retry, and the numbers on
    // both sides of it must still come out right.
    NBString const s = NBString::formatString(L"%d:%S:%d", 12, body.c_str(), 34);
    EXPECT_EQ(L"12:" + body + L":34", wide(s));

    std::wstring const big(60000, L'c');
    EXPECT_EQ(big + L"!", wide(NBString::formatString(L"%S!", big.c_str())));
}

TEST(NBStringFormat, TooLongGivesTheEmptyString) {
    std::wstring const huge(70000, L'h');
    NBString s(L"old");
    // 70000 characters exceed the largest room of 65536, so the old text is dropped and the string
    // points at the shared empty character.
    s.format(L"%S", huge.c_str());
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(isSharedEmpty(s));
    std::wstring const limit(65535, L'l');
    EXPECT_EQ(65535, NBString::formatString(L"%S", limit.c_str()).length()) << "the last room is 65536";
}

TEST(NBStringFormat, ArgumentMayBeTheStringItself) {
    NBString s(L"abc");
    // The argument reads the buffer of s while s is being set, so the old text has to stay
    // readable until the new one is complete.
    s.format(L"[%S]", s.c_str());
    EXPECT_EQ(L"[abc]", s);
    NBString longer(std::wstring(3000, L'z').c_str());
    longer.format(L"%S%S", longer.c_str(), L"!");
    EXPECT_EQ(std::wstring(3000, L'z') + L"!", wide(longer));
}

TEST(NBStringFormat, NarrowArgumentTheLocaleCannotConvertGivesEmpty) {
    std::string const e9 = bytes({0xC3, 0xA9});
    NBString s(L"old");
    s.format(L"%s", e9.c_str());  // the C locale knows 7-bit bytes only
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(NBString::formatString(static_cast<wchar_t const*>(nullptr)).isEmpty());
}

TEST(NBStrUtilVsnprintf, TruncationIsReportedAsMinusOne) {
    wchar_t buffer[4];
    // A variadic lambda builds the va_list that vsnprintf takes.
    auto call = [&](unsigned long room, wchar_t const* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        int const r = NBStrUtil::vsnprintf(buffer, room, fmt, args);
        va_end(args);
        return r;
    };
    EXPECT_EQ(3, call(4, L"%S", L"abc"));
    // Four characters need five slots; the call returns -1 and still ends the buffer with a zero
    // in its last slot.
    EXPECT_EQ(-1, call(4, L"%S", L"abcd"));
    EXPECT_EQ(0, buffer[3]);
}

}  // namespace
