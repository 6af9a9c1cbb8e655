/*
 * Exercises the narrow NBMBString and the locale conversion class NBLocaleString: counted
 * construction and copying, appending and comparison, search and substring bounds, trimming,
 * percent escaping and unescaping, number parsing and printing, and conversion through the current
 * LC_CTYPE locale. Oversized counts are checked through the text they print to stdout, captured by
 * stdoutOf. Most locale checks run under the default C locale, where only 7-bit text converts; the
 * last test switches to a UTF-8 locale and puts the previous one back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/NBLocaleString.h"
#include "tests/core/strings/StringTestHelpers.h"

namespace {

// A count of -1 means up to the terminator, any other negative count gives the empty string, and a
// null pointer gives the empty string too.
TEST(NBMBString, CountedConstructorTakesMinusOneAsWholeText) {
    EXPECT_EQ(NBMBString("abc"), NBMBString("abc", -1));
    EXPECT_TRUE(NBMBString("abc", -2).isEmpty());
    EXPECT_EQ(NBMBString("ab"), NBMBString("abc", 2));
    EXPECT_TRUE(NBMBString(nullptr).isEmpty());
}

TEST(NBMBString, CopyStringCounts) {
    NBMBString s("keep");
    // copyString replaces the old text and follows the same count rules as the constructor.
    s.copyString(2, "xyz");
    EXPECT_EQ(s, "xy");
    s.copyString(-1, "whole");
    EXPECT_EQ(s, "whole");
    s.copyString(-5, "xyz");
    EXPECT_TRUE(s.isEmpty());
}

TEST(NBMBString, AppendAndOperators) {
    NBMBString s("a");
    s += 'b';
    s += NBMBString("cd");
    EXPECT_EQ(s, "abcd");
    EXPECT_EQ('x' + NBMBString("y"), "xy");
    EXPECT_EQ(NBMBString("x") + 'y', "xy");
    EXPECT_EQ(NBMBString("x") + NBMBString("y"), "xy");
    EXPECT_TRUE(NBMBString("abc") < "abd");
    EXPECT_TRUE("abd" > NBMBString("abc"));
    EXPECT_TRUE(NBMBString("ABC").equalsIgnoreCase(NBMBString("abc")));
    EXPECT_TRUE(NBMBString("abc").equals(NBMBString("abc")));
    NBMBString self("z");
    // Self-assignment must keep the text rather than release it before copying.
    self = self;
    EXPECT_EQ(self, "z");
}

TEST(NBMBString, SearchAndParts) {
    NBMBString const s("abcabc");
    EXPECT_EQ(6, s.size());
    // A start equal to the size or below zero finds nothing and returns -1.
    EXPECT_EQ(3, s.indexOf('a', 1));
    EXPECT_EQ(-1, s.indexOf('a', 6));
    EXPECT_EQ(-1, s.indexOf('a', -1));
    EXPECT_EQ(4, s.indexOf("bc", 2));
    EXPECT_EQ(5, s.lastIndexOf('c'));
    EXPECT_EQ(3, s.lastIndexOf("abc"));
    // The empty needle's last match is reported at 0, not at the end of the string.
    EXPECT_EQ(0, s.lastIndexOf(""));
    // Reading past the last character yields 0.
    EXPECT_EQ(0, s.charAt(6));
    EXPECT_EQ(s.substring(3), "abc");
    // Negative starts and negative counts other than -1 give the empty string; -1 as a count runs
    // to the end and a longer count is clipped, so from 4 both give "bc".
    EXPECT_TRUE(s.substring(-7).isEmpty());
    EXPECT_TRUE(s.substring(1, -7).isEmpty());
    EXPECT_TRUE(s.substring(-1, 2).isEmpty());
    EXPECT_EQ(s.substring(4, -1), "bc");
    EXPECT_EQ(s.substring(4, 10), "bc");
    EXPECT_TRUE(s.substring(7, 1).isEmpty());
}

TEST(NBMBString, TrimReplaceUnescape) {
    NBMBString s("  a b\t");
    s.trim();
    EXPECT_EQ(s, "a b");
    s.replace(' ', '_');
    EXPECT_EQ(s, "a_b");
    NBMBString e("x%2Fy");
    // Each %XX pair becomes one byte, so the size shrinks from 5 to 3.
    e.unescape();
    EXPECT_EQ(e, "x/y");
    EXPECT_EQ(3, e.size());
    NBMBString tail("100%");
    // A trailing percent sign with no digits after it stays as it is.
    tail.unescape();
    EXPECT_EQ(tail, "100%");
    NBMBString one("%4");
    // A single digit after % fills the upper four bits: 4 gives 0x40, which is '@'.
    one.unescape();
    EXPECT_EQ(one, "@");
}

TEST(NBMBString, EscapeTable) {
    // Without the flag a space stays literal, with it a space becomes %20; escapes use lowercase
    // hex.
    EXPECT_EQ(NBMBString("a b/Z").escape(false), "a b%2fZ");
    EXPECT_EQ(NBMBString("a b/Z").escape(true), "a%20b%2fZ");
    std::string const high = bytes({0xC3, 0xA9, 0x7F, 0x1A, 0x19});
    // Bytes from 0x80 up are copied unchanged, and of the control bytes here only 0x7F and 0x1A
    // are escaped.
    EXPECT_EQ(NBMBString(high.c_str()).escape(false), (bytes({0xC3, 0xA9}) + "%7f%1a" + bytes({0x19})).c_str());
    EXPECT_EQ(NBMBString(":@[`{~").escape(false), "%3a%40%5b%60%7b%7e");
    EXPECT_TRUE(NBMBString().escape(true).isEmpty());
    std::string const long_(2000, '/');
    // Each of 2000 slashes becomes three characters, giving 6000 with no cap on the length.
    EXPECT_EQ(6000, NBMBString(long_.c_str()).escape(false).size());
}

TEST(NBMBString, Numbers) {
    EXPECT_EQ(12, NBMBString("12").atoi());
    EXPECT_EQ(1LL << 40, NBMBString("1099511627776").atoi64());
    EXPECT_DOUBLE_EQ(0.25, NBMBString("0.25").atof());
    EXPECT_EQ(NBMBString::toString(-3), "-3");
    EXPECT_EQ(NBMBString::toString(3u), "3");
    EXPECT_EQ(NBMBString::toString(static_cast<short>(-2)), "-2");
    EXPECT_EQ(NBMBString::toString(1L << 40), "1099511627776");
    // 0.1 prints with 17 significant digits and 1.5 without trailing zeros, unlike the wide
    // toString's six decimals.
    EXPECT_EQ(NBMBString::toString(1.5), "1.5");
    EXPECT_EQ(NBMBString::toString(0.1), "0.10000000000000001");
}

TEST(NBMBString, OversizedCountsAreReported) {
    // A count above 32 bits is cut to its low 32 bits, so 0x100000000 + 2 keeps 2 characters, and
    // a report is printed to stdout, which stdoutOf captures.
    std::string printed = stdoutOf([] {
        NBMBString s("abc", 0x100000000L + 2);  // narrowed to 2
        EXPECT_EQ(s, "ab");
    });
    EXPECT_NE(std::string::npos, printed.find("util/NBString line 559")) << printed;
    printed = stdoutOf([] {
        NBMBString s;
        // 0x100000000 + 1 narrows to 1, so only "a" is copied, again with a printed report.
        s.copyString(0x100000000L + 1, "abc");
        EXPECT_EQ(s, "a");
    });
    EXPECT_NE(std::string::npos, printed.find("util/NBString line 704")) << printed;
}

TEST(NBLocaleString, PosixLocaleConvertsOnlySevenBitText) {
    // Under the default C locale a character outside 7 bits fails to convert, and a failed
    // conversion yields the empty string rather than partial text.
    EXPECT_STREQ("abc", NBLocaleString(NBString(L"abc")).c_str());
    EXPECT_STREQ("", NBLocaleString(NBString(L"\xE9")).c_str());
    EXPECT_STREQ("abc", NBLocaleString(NBMBString("abc")).c_str());
    EXPECT_STREQ("", NBLocaleString(NBMBString(bytes({0xC3}).c_str())).c_str()) << "invalid UTF-8";
    std::string const e9 = bytes({0xE9});
    EXPECT_TRUE(NBLocaleString(e9.c_str()).toNBString().isEmpty());
    EXPECT_EQ(L"xyz", NBLocaleString("xyz").toNBString());
    EXPECT_EQ(NBLocaleString("xyz").toNBMBString(), "xyz");
    // A null narrow pointer yields the empty string.
    EXPECT_STREQ("", NBLocaleString(static_cast<char const*>(nullptr)).c_str());
}

TEST(NBLocaleString, IsEmptyWhenTheFirstByteIsZero) {
    // A failed conversion leaves no bytes, so it counts as empty, while a lone space converts and
    // does not.
    EXPECT_TRUE(NBLocaleString("").isEmpty());
    EXPECT_TRUE(NBLocaleString(static_cast<char const*>(nullptr)).isEmpty());
    EXPECT_TRUE(NBLocaleString(NBString(L"\xE9")).isEmpty()) << "failed conversion";
    EXPECT_FALSE(NBLocaleString("x").isEmpty());
    EXPECT_FALSE(NBLocaleString(NBString(L" ")).isEmpty());
}

TEST(NBLocaleString, CopiesOwnTheirBytes) {
    NBLocaleString a("one");
    NBLocaleString b(a);
    // Copies hold separate buffers, so their pointers differ.
    EXPECT_NE(a.c_str(), b.c_str());
    NBLocaleString c("two");
    c = a;
    EXPECT_STREQ("one", c.c_str());
    a.swap(c);
    EXPECT_STREQ("one", a.c_str());
}

TEST(NBLocaleString, Utf8LocaleConvertsEveryCharacter) {
    // The current LC_CTYPE name is saved by value because the string setlocale returns may be
    // overwritten by the next setlocale call.
    char const* previous = std::setlocale(LC_CTYPE, nullptr);
    std::string const saved = previous ? previous : "C";
    // Without a UTF-8 locale the test is skipped before anything changes; the checks below are
    // non-fatal, so a failing check still reaches the restore at the end.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no UTF-8 locale";
    }
    std::string const e9 = bytes({0xC3, 0xA9});
    EXPECT_EQ(e9, NBLocaleString(NBString(L"\xE9")).c_str());
    EXPECT_EQ(L"\xE9", NBLocaleString(e9.c_str()).toNBString());
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
