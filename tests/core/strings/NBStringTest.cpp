/*
 * Tests NBString, the wide string class, together with NBStringPool, whose type and capacityFor
 * describe its buffers: empty sources share one empty character of type TYPE_NULL, while text
 * lives in private buffers whose capacity grows in steps of 32. Checks cover UTF-8 and locale
 * conversion on construction and assignment, buffer reuse and appends that read from the string
 * itself, the MAX_LENGTH limit, comparison, search, substring and erase bounds, trimming,
 * unescaping and number printing. Helpers such as isSharedEmpty and capacityOf look inside the
 * buffer.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/NBStrUtil.h"
#include "core/NBStringPool.h"
#include "tests/core/strings/StringTestHelpers.h"

namespace {

TEST(NBStringConstruct, EmptySourcesShareTheEmptyCharacter) {
    std::string const c080 = bytes({0xC0, 0x80});
    // Every way to make no text, among them a null pointer, a count of 0 or -2 and a two-byte
    // sequence that decodes to nothing, ends in the same shared empty buffer.
    NBString const made[] = {NBString(), NBString(static_cast<wchar_t const*>(nullptr)), NBString(""),
                             NBString(c080.c_str()), NBString(static_cast<char const*>(nullptr)),
                             NBString(L"abc", 0), NBString(L"abc", -2), NBString::EMPTY};
    for (auto const& s : made) {
        EXPECT_EQ(0, s.length());
        EXPECT_TRUE(s.isEmpty());
        EXPECT_TRUE(isSharedEmpty(s));
        EXPECT_EQ(NBStringPool::TYPE_NULL, NBStringPool::type(s.c_str()));
    }
}

TEST(NBStringConstruct, Utf8InAndOut) {
    std::string const e9 = bytes({0xC3, 0xA9});
    // The two UTF-8 bytes decode to the single character 0xE9, and toMultiByte encodes it back to
    // the same bytes.
    NBString const s(e9.c_str());
    ASSERT_EQ(1, s.length());
    EXPECT_EQ(0xE9, s.charAt(0));
    EXPECT_EQ(e9, std::string(s.toMultiByte().c_str()));

    // An invalid sequence gives the empty string.
    EXPECT_TRUE(NBString(bytes({0xE2, 0x82}).c_str()).isEmpty()) << "cut sequence";
    EXPECT_TRUE(NBString(bytes({0xE0, 0x9F, 0xBF}).c_str()).isEmpty()) << "overlong";
    // An encoded surrogate is accepted and stored as the single value 0xD800.
    NBString const surrogate(bytes({0xED, 0xA0, 0x80}).c_str());
    ASSERT_EQ(1, surrogate.length());
    EXPECT_EQ(0xD800, surrogate.charAt(0));
    EXPECT_EQ(L"\xE9", utf8_cast<NBString>(e9.c_str()));
}

TEST(NBStringConstruct, CountedForms) {
    EXPECT_TRUE(NBString("abc", -1).isEmpty()) << "narrow: any negative count is empty";
    EXPECT_EQ(L"ab", NBString("abc", 2));
    EXPECT_EQ(L"abc", NBString(L"abc", -1)) << "wide: -1 is up to the terminator";
    EXPECT_EQ(L"ab", NBString(L"abc", 2));
    EXPECT_EQ(L"x", NBString(L'x'));
}

TEST(NBStringConstruct, CopiesNeverShareAPrivateBuffer) {
    NBString const a(L"hello");
    // The copy gets its own buffer: the pointers differ while the contents are equal.
    NBString const b(a);
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_TRUE(a.equals(b));
    NBString moved(std::move(NBString(b)));
    EXPECT_EQ(L"hello", moved);
}

TEST(NBStringBuffer, GrowthRuleOf32Characters) {
    NBString s;
    s += L'a';
    EXPECT_EQ(NBStringPool::TYPE_PRIVATE, NBStringPool::type(s.c_str()));
    EXPECT_EQ(1, s.length());
    // Capacity is the length plus two rounded up to a multiple of 32: 1 + 2 gives 32, 30 + 2 = 32
    // still fits, 31 + 2 = 33 needs 64, 62 + 2 = 64 stays at 64, and 63 + 2 = 65 gives 96.
    EXPECT_EQ(32, capacityOf(s));
    wchar_t const* buffer = s.c_str();
    for (int i = 0; i < 29; ++i) {
        s += L'b';
    }
    EXPECT_EQ(30, s.length());
    EXPECT_EQ(buffer, s.c_str()) << "lengths up to 30 stay in the first buffer";
    s += L'c';
    EXPECT_EQ(31, s.length());
    EXPECT_NE(buffer, s.c_str()) << "the 31st character moves the text";
    EXPECT_EQ(64, capacityOf(s));
    EXPECT_EQ(L'c', s.charAt(30));
    EXPECT_EQ(64, NBStringPool::capacityFor(62));
    EXPECT_EQ(96, NBStringPool::capacityFor(63));
}

TEST(NBStringBuffer, AppendingNothingStillGivesAPrivateBuffer) {
    NBString s;
    // Appending zero characters to the shared empty string still allocates a private buffer while
    // the length stays 0.
    s.concatInPlace(0, L"x");
    EXPECT_EQ(NBStringPool::TYPE_PRIVATE, NBStringPool::type(s.c_str()));
    EXPECT_EQ(0, s.length());
}

TEST(NBStringBuffer, CopyWritesInPlaceOnlyWithRoom) {
    NBString s(L"0123456789");
    wchar_t const* buffer = s.c_str();
    // Shorter text is written into the existing buffer of the 10-character string, keeping its
    // address.
    s = L"abc";
    EXPECT_EQ(buffer, s.c_str());
    EXPECT_EQ(L"abc", s);
    // The source starts one character into the string's own buffer, so the copy must cope with the
    // overlap: 2 characters from offset 1 of "abc" give "bc".
    s.copy(2, s.c_str() + 1);  // source inside the buffer itself
    EXPECT_EQ(L"bc", s);
    // 40 characters need 40 + 2 = 42 slots, more than the 32 in hand, so the text moves.
    s = std::wstring(40, L'z').c_str();
    EXPECT_NE(buffer, s.c_str());
    EXPECT_EQ(40, s.length());
}

TEST(NBStringBuffer, SelfAppendAcrossAGrowth) {
    NBString s(std::wstring(20, L'q').c_str());
    // Appending the string to itself grows 20 characters to 40, which needs a new buffer of 64, so
    // the source must be read before the old buffer goes.
    s += s;
    EXPECT_EQ(std::wstring(40, L'q'), wide(s));
    // The tail from offset 35 is 5 characters in the current buffer; 45 + 2 still fits in 64, so
    // this append stays in place.
    s += s.c_str() + 35;
    EXPECT_EQ(std::wstring(45, L'q'), wide(s));
}

TEST(NBStringBuffer, LengthAboveTheHeaderLimitIsRefused) {
    // A string of exactly MAX_LENGTH characters is allowed; one more character throws
    // std::length_error and the string keeps its old text.
    std::wstring const big(NBStringPool::MAX_LENGTH, L'x');
    NBString s(big.c_str(), static_cast<long>(big.size()));
    EXPECT_EQ(NBStringPool::MAX_LENGTH, s.length());
    EXPECT_THROW(s += L'y', std::length_error);
    EXPECT_EQ(NBStringPool::MAX_LENGTH, s.length()) << "the string keeps its text";
    EXPECT_THROW(NBString(big.c_str(), static_cast<long>(big.size()) + 1), std::length_error);
    NBString small(L"ab");
    // A count of -1 takes all of big, so big plus two characters exceeds the limit and small is
    // left as it was.
    EXPECT_THROW(small.append(-1, big.c_str(), 2, L"cd"), std::length_error);
    EXPECT_EQ(L"ab", small);
}

TEST(NBStringAssign, NarrowForms) {
    NBString s(L"keep");
    // Assigning a null narrow pointer empties the string.
    s = static_cast<char const*>(nullptr);
    EXPECT_TRUE(s.isEmpty());
    s = "abc";
    EXPECT_EQ(L"abc", s);
    s = bytes({0xC3}).c_str();
    EXPECT_TRUE(s.isEmpty()) << "invalid UTF-8 assigns the empty text";

    s = L"keep";
    s.copyString(2, "xyz");
    EXPECT_EQ(L"xy", s);
    // Count 1 cuts the two-byte sequence after its first byte, so decoding fails and the string
    // drops back to the shared empty buffer.
    s.copyString(1, bytes({0xC3, 0xA9}).c_str());
    EXPECT_TRUE(isSharedEmpty(s)) << "a failed decode releases the buffer";
}

TEST(NBStringAssign, LocaleByteThatCannotConvertChangesNothing) {
    NBString s(L"ab");
    // A single char converts through the current locale; under the C locale 'x' and 'y' are 7-bit
    // and succeed.
    s = 'x';
    EXPECT_EQ(L"x", s);
    s += 'y';
    EXPECT_EQ(L"xy", s);
    // The default C locale converts only 7-bit bytes in this library.
    char const* previous = std::setlocale(LC_CTYPE, nullptr);
    std::string const saved = previous ? previous : "C";
    // When a UTF-8 locale exists, a lone 0xC3 is an incomplete character, so both assignment and
    // append leave "xy"; the previous locale is put back either way.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        s = static_cast<char>(0xC3);
        EXPECT_EQ(L"xy", s) << "a lead byte alone is no character";
        s += static_cast<char>(0xC3);
        EXPECT_EQ(L"xy", s);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(NBStringAppend, NarrowAndWideForms) {
    NBString s(L"a");
    s += static_cast<char const*>(nullptr);
    s += static_cast<wchar_t const*>(nullptr);
    s += bytes({0xC3}).c_str();
    EXPECT_EQ(L"a", s) << "null and invalid text append nothing";
    s += bytes({0xC3, 0xA9}).c_str();
    s += L"bc";
    s += NBString(L"d");
    EXPECT_EQ(L"a\xE9" L"bcd", s);
    EXPECT_EQ(L"ab", NBString(L"a") + L'b');
    EXPECT_EQ(L"ab", L'a' + NBString(L"b"));
    EXPECT_EQ(L"ab", L"a" + NBString(L"b"));
    EXPECT_EQ(L"ab", NBString(L"a") + NBString(L"b"));
    NBString t;
    // append builds the result from two parts, each with its own count where -1 means up to the
    // terminator: 2 of "xyz" and all of "12" give "xy12".
    t.append(2, L"xyz", -1, L"12");
    EXPECT_EQ(L"xy12", t);
    // The two parts replace the old text: 1 character from offset 1, "y", then 2 from the start,
    // "xy", give "yxy", so both parts are read from the old buffer before it is overwritten.
    t.append(1, t.c_str() + 1, 2, t.c_str());  // both parts from the string itself
    EXPECT_EQ(L"yxy", t);
}

TEST(NBStringCompare, OrderAndEquality) {
    EXPECT_TRUE(NBString(L"abc") < NBString(L"abd"));
    EXPECT_TRUE(NBString(L"abc") == L"abc");
    EXPECT_TRUE(L"abc" != NBString(L"abd"));
    EXPECT_TRUE(L"b" > NBString(L"a"));
    EXPECT_TRUE(NBString(L"abc") >= L"abc");
    // A null pointer compares as the empty text, so only an empty NBString equals it.
    EXPECT_FALSE(NBString(L"abc") == static_cast<wchar_t const*>(nullptr));
    EXPECT_TRUE(NBString() == static_cast<wchar_t const*>(nullptr)) << "null compares as the empty text";
    EXPECT_TRUE(NBString(L"same").equals(NBString(L"same")));
    EXPECT_TRUE(NBString(L"MiXed").equalsIgnoreCase(NBString(L"mixED")));
    EXPECT_GT(0, NBString(L"ABC").compareIgnoreCaseTo(L"abd"));
    EXPECT_EQ(0, NBString(L"ABC").compareIgnoreCaseTo(L"abc"));
}

TEST(NBStringQuery, BoundsOfCharAtAndSizes) {
    NBString const s(L"abc");
    EXPECT_EQ(0, s.charAt(-1));
    EXPECT_EQ(0, s.charAt(3));
    EXPECT_EQ(L'c', s.charAt(2));
    EXPECT_EQ(12, s.getBufferSize());
}

TEST(NBStringSearch, IndexOfTable) {
    NBString const s(L"abcabc");
    // A start at the length or below zero finds nothing, a null needle gives -1, and an empty
    // needle's last match is at 0.
    EXPECT_EQ(-1, s.indexOf(L'a', 6));
    EXPECT_EQ(-1, s.indexOf(L'a', -1));
    EXPECT_EQ(3, s.indexOf(L'a', 1));
    EXPECT_EQ(4, s.indexOf(L"bc", 2));
    EXPECT_EQ(-1, s.indexOf(static_cast<wchar_t const*>(nullptr), 0));
    EXPECT_EQ(5, s.lastIndexOf(L'c'));
    EXPECT_EQ(-1, s.lastIndexOf(L'z'));
    EXPECT_EQ(0, s.lastIndexOf(L""));
    EXPECT_EQ(3, s.lastIndexOf(L"abc"));
    EXPECT_EQ(1, NBString(L"aaa").lastIndexOf(L"aa")) << "overlapping occurrences count";
    EXPECT_EQ(-1, NBString().indexOf(L'a', 0));
}

// With two arguments substring takes a start and a count: -1 runs to the end and a longer count is
// clipped, while a start at or past the length, a negative start or any other negative count gives
// the empty string.
TEST(NBStringPart, SubstringTable) {
    NBString const s(L"abcdef");
    struct Case {
        int start;
        int count;
        wchar_t const* expected;
    } const cases[] = {
        {2, -1, L"cdef"}, {7, 1, L""},   {4, 10, L"ef"}, {0, 0, L""}, {6, 1, L""},
        {1, 2, L"bc"},    {2, -7, L""}, {-1, 3, L""},   {-5, -1, L""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
        EXPECT_EQ(c.expected, s.substring(c.start, c.count));
    }
    // With one argument it takes a prefix: -1 or a length past the end gives the whole text, while
    // 0 and other negatives give nothing.
    EXPECT_EQ(L"abc", s.substring(3)) << "the FIRST n characters";
    EXPECT_EQ(L"abcdef", s.substring(-1));
    EXPECT_EQ(L"abcdef", s.substring(99));
    EXPECT_EQ(L"", s.substring(0));
    EXPECT_EQ(L"", s.substring(-7));
}

TEST(NBStringModify, CaseReplaceTrim) {
    NBString s(L"AbC");
    s.toLowerCase();
    EXPECT_EQ(L"abc", s);
    s.toUpperCase();
    EXPECT_EQ(L"ABC", s);
    s.replace(L'B', L'x');
    EXPECT_EQ(L"AxC", s);

    NBString t(L"  a b \t\n");
    t.trim();
    EXPECT_EQ(L"a b", t);
    NBString untouched(L"ab");
    wchar_t const* buffer = untouched.c_str();
    // With nothing to trim the buffer stays where it was.
    untouched.trim();
    EXPECT_EQ(buffer, untouched.c_str());
    NBString slashes(L"//a/b//");
    // Leading and trailing slashes go, inner ones stay.
    slashes.trimSlashes();
    EXPECT_EQ(L"a/b", slashes);
    NBString blank(L"   ");
    blank.trim();
    EXPECT_TRUE(blank.isEmpty());
}

// erase does nothing for an index at or past the length, a negative index, or a count of zero or
// below, and clips a count that runs past the end, so from 4 a count of 10 removes "ef".
TEST(NBStringModify, EraseTable) {
    struct Case {
        int index;
        int count;
        wchar_t const* expected;
    } const cases[] = {
        {1, 2, L"adef"}, {4, 10, L"abcd"}, {6, 1, L"abcdef"}, {9, 1, L"abcdef"},
        {0, 6, L""},     {-2, 3, L"abcdef"}, {2, -1, L"abcdef"}, {2, 0, L"abcdef"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "," + std::to_string(c.count));
        NBString s(L"abcdef");
        s.erase(c.index, c.count);
        EXPECT_EQ(c.expected, s);
    }
    NBString s(L"a-b-c");
    // erase with a pattern removes only the first match and returns true; an empty pattern changes
    // nothing.
    EXPECT_TRUE(s.erase(NBString(L"-")));
    EXPECT_EQ(L"ab-c", s);
    EXPECT_FALSE(s.eraseAll(NBString(L"-")));
    EXPECT_EQ(L"abc", s);
    EXPECT_FALSE(s.erase(NBString()));
    EXPECT_FALSE(s.eraseAll(NBString()));
    EXPECT_EQ(L"abc", s);
}

TEST(NBStringModify, UnescapeTable) {
    struct Case {
        wchar_t const* in;
        wchar_t const* out;
    } const cases[] = {
        {L"a%41%42", L"aAB"}, {L"%4", L"\x40"},   {L"x%2fy", L"x/y"}, {L"50%", L"50%"},
        {L"%", L"%"},         {L"plain", L"plain"}, {L"", L""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(NBString(c.in).toMultiByte().c_str()));
        NBString s(c.in);
        s.unescape();
        EXPECT_EQ(c.out, s);
        // The length must follow the shortened text, not the original one.
        EXPECT_EQ(static_cast<int>(std::wcslen(c.out)), s.length());
    }
}

TEST(NBStringModify, UnescapeOfCharactersFarOutsideHexWraps) {
    // The character after % lies far outside the hex digits, yet it and the 'z' are still consumed
    // with the %, leaving one character.
    NBString s(L"%\x7FFFFFF0z");
    s.unescape();
    EXPECT_EQ(1, s.length());
}

TEST(NBStringNumbers, ParseAndPrint) {
    // atoi skips leading blanks, reads the sign and stops at the first non-digit.
    EXPECT_EQ(-42, NBString(L" -42x").atoi());
    EXPECT_EQ(1234567890123LL, NBString(L"1234567890123").atoi64());
    EXPECT_DOUBLE_EQ(2.5, NBString(L"2.5").atof());
    EXPECT_EQ(0, NBString(L"\x7FFFFFFF").atoi());
    EXPECT_EQ(L"-5", NBString::toString(-5));
    // Doubles print with six decimals here, unlike NBMBString::toString.
    EXPECT_EQ(L"1.500000", NBString::toString(1.5));
    EXPECT_EQ(L"18446744073709551615", NBString::toString(18446744073709551615UL));
    EXPECT_EQ(L"-9223372036854775807", NBString::toString(-9223372036854775807L));
    EXPECT_EQ(L"4294967295", NBString::toString(4294967295U));
    EXPECT_EQ(L"-7", NBString::toString(static_cast<short>(-7)));
    // Each byte becomes two lowercase hex digits; a null pointer gives the empty string.
    EXPECT_EQ(L"0aff", orx::util::convertBytesToHexString("\x0a\xff", 2));
    EXPECT_EQ(L"", orx::util::convertBytesToHexString(nullptr, 2));
}

TEST(NBStringNumbers, OversizedWideCountIsReportedAndNarrowed) {
    // 4294967296 is 2^32, whose low 32 bits are 0, so the count narrows to zero characters and a
    // report is printed to stdout.
    std::string printed = stdoutOf([] { EXPECT_TRUE(NBString(L"abc", 4294967296L).isEmpty()); });
    EXPECT_NE(std::string::npos, printed.find("util/typeconvertor line 62")) << printed;
}

}  // namespace
