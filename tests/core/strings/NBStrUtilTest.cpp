/*
 * Covers the string helpers: case-insensitive comparison and case changing for narrow and wide C
 * strings, splitStr on vectors and lists of both string types, bounded and wide formatting,
 * strlcpy-style copying, hex parsing, the quoting check and five in-place tokenizers. Table tests
 * run each case under SCOPED_TRACE so a failure names its input. The tokenizers share one calling
 * form: they take the address of a cursor into a writable buffer, return the next token or null,
 * and advance the cursor, and the tokens helper drives them until they return null.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "core/NBStrUtil.h"
#include "core/dosfuncs.h"
#include "tests/core/strings/StringTestHelpers.h"

namespace {

TEST(DosFuncs, CaseInsensitiveCompare) {
    // strcmpi returns the difference of the first differing characters after folding case, so "ab"
    // against "abc" gives 0 - 'c'.
    EXPECT_GT(0, strcmpi("ABC", "abd"));
    EXPECT_EQ(0, strcmpi("abc", "ABC"));
    EXPECT_EQ(-'c', strcmpi("ab", "abc"));
    EXPECT_EQ('c', strcmpi(L"abc", L"AB"));
    // Non-ASCII characters that match exactly do not disturb the wide comparison; only t against T
    // differs, and that folds to 0.
    EXPECT_EQ(0, strcmpi(L"\xC9t\xE9", L"\xC9T\xE9"));
    char narrow[] = "MiX";
    // strlwr and strupr change the buffer in place and return it, so both calls act on the same
    // array.
    EXPECT_STREQ("mix", strlwr(narrow));
    EXPECT_STREQ("MIX", strupr(narrow));
    wchar_t wideText[] = L"MiX";
    EXPECT_STREQ(L"mix", wstrlwr(wideText));
    EXPECT_STREQ(L"MIX", wstrupr(wideText));
}

// Converts the pieces to std::wstring so they can be compared with the expected vectors and
// printed on failure.
std::vector<std::wstring> pieces(std::vector<NBString> const& v) {
    std::vector<std::wstring> out;
    for (auto const& s : v) {
        out.push_back(wide(s));
    }
    return out;
}

// With keepEmpty an empty first piece and an empty last piece are dropped while inner empty pieces
// stay: ",," splits into three empty pieces and keeps only the middle one, and "a,," keeps one
// empty piece. Without keepEmpty every empty piece goes.
TEST(SplitStr, KeepEmptyTable) {
    struct Case {
        wchar_t const* text;
        bool keepEmpty;
        std::vector<std::wstring> expected;
    } const cases[] = {
        {L"a,,b", false, {L"a", L"b"}},
        {L"a,,b", true, {L"a", L"", L"b"}},
        {L",,", false, {}},
        {L",,", true, {L""}},
        {L",a", true, {L"a"}},
        {L",,a", true, {L"", L"a"}},
        {L"a,", true, {L"a"}},
        {L"a,,", true, {L"a", L""}},
        {L"", true, {}},
        {L",,,a,,,b,,,", false, {L"a", L"b"}},
        {L"one", false, {L"one"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(NBString(c.text).toMultiByte().c_str()) + (c.keepEmpty ? " keep" : " drop"));
        // The output starts with a stale entry to show that splitStr clears it before filling; the
        // return value is the number of pieces.
        std::vector<NBString> out{NBString(L"stale")};
        int const n = splitStr(NBString(c.text), out, L',', c.keepEmpty);
        EXPECT_EQ(static_cast<int>(c.expected.size()), n);
        EXPECT_EQ(c.expected, pieces(out));
    }
}

// A zero character is one more character of its piece: the text is split
// to its end, wide and narrow.
TEST(SplitStr, AZeroCharacterBelongsToItsPiece) {
    std::vector<NBString> wide;
    // With count 5 the text is "a", zero, "b", '/', "c", giving two pieces, the first three
    // characters long with the zero inside.
    EXPECT_EQ(2, splitStr(NBString(L"a\0b/c", 5), wide, L'/', false));
    EXPECT_EQ(3, wide[0].length());
    EXPECT_EQ(NBString(L"a\0b", 3), wide[0]);
    std::vector<NBMBString> narrow;
    // The count 6 covers the literal's own terminator, so the pieces are the zero character, "x",
    // and "y" followed by a zero.
    EXPECT_EQ(3, splitStr(NBMBString("\0;x;y", 6), narrow, ';', true));
    EXPECT_EQ(1, narrow[0].size());
}

TEST(SplitStr, ListAndNarrowInstances) {
    std::list<NBString> list;
    // The same template fills a std::list and produces NBMBString pieces.
    EXPECT_EQ(2, splitStr(NBString(L"x y"), list, L' ', false));
    EXPECT_EQ(L"y", list.back());
    std::vector<NBMBString> narrow;
    EXPECT_EQ(3, splitStr(NBMBString("a;;b"), narrow, ';', true));
    EXPECT_TRUE(narrow[1].isEmpty());
    EXPECT_EQ(narrow[2], "b");
}

TEST(NBStrUtilFormat, BoundedNarrowFormattingReportsTruncation) {
    char buffer[4];
    // mbSnprintf returns the full length of the result; an exact fit of 3 characters plus the
    // terminator prints nothing.
    std::string printed = stdoutOf([&] { EXPECT_EQ(3, NBStrUtil::mbSnprintf(buffer, 4, "%s", "abc")); });
    EXPECT_EQ("", printed);
    // One character too many is cut and a report is printed; the buffer keeps 3 characters and its
    // terminator.
    printed = stdoutOf([&] { EXPECT_EQ(4, NBStrUtil::mbSnprintf(buffer, 4, "%s", "abcd")); });
    EXPECT_NE(std::string::npos, printed.find("util/NBStrUtil line 500")) << printed;
    EXPECT_STREQ("abc", buffer);
    printed = stdoutOf([&] { EXPECT_EQ(6, NBStrUtil::mbSnprintf(buffer, 4, "%s", "abcdef")); });
    EXPECT_EQ("", printed) << "a longer result is cut without a report";
    EXPECT_STREQ("abc", buffer);
}

TEST(NBStrUtilFormat, FormatBuffer) {
    unsigned char const data[] = {0x41, 0x0A};
    // Without the flag 0x41 appears as its character A and 0x0A as uppercase hex; with the flag
    // both are hex. Every item is followed by a space.
    EXPECT_EQ(L"A 0A ", NBStrUtil::formatBuffer(data, 2, false));
    EXPECT_EQ(L"41 0A ", NBStrUtil::formatBuffer(data, 2, true));
    EXPECT_TRUE(NBStrUtil::formatBuffer(nullptr, 2, true).isEmpty());
    std::vector<unsigned char> const many(2000, 0xFF);
    // Output stops after 1024 of the 2000 bytes, each giving three characters ("FF "), so the
    // length is 3072.
    EXPECT_EQ(1024 * 3, NBStrUtil::formatBuffer(many.data(), many.size(), false).length());
}

TEST(NBStrUtilFormat, WideOutputKeepsTheStreamByteOriented) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(nullptr, stream);
    std::fputs("narrow ", stream);
    // The return value counts the characters written, 7 for "wide 42", and the text goes out as
    // bytes so the fputs calls before and after still mix with it.
    EXPECT_EQ(7, NBStrUtil::fprintf(stream, L"%S %d", L"wide", 42));
    std::fputs(" again", stream);
    // fwide with a mode of 0 only queries the orientation; a negative result means byte-oriented.
    EXPECT_GT(0, fwide(stream, 0)) << "still byte-oriented";
    std::wstring const longText(100000, L'w');
    // 100000 wide characters go through without a length cap.
    EXPECT_EQ(100000, NBStrUtil::fprintf(stream, L"%S", longText.c_str()));
    std::rewind(stream);
    char head[32] = {};
    // fgets with 22 reads at most 21 bytes, and the 21st is the first 'w' of the long text, so
    // only the first 20 bytes are compared.
    ASSERT_NE(nullptr, std::fgets(head, 22, stream));
    EXPECT_STREQ("narrow wide 42 again", std::string(head, 20).c_str());
    std::fclose(stream);
}

TEST(NBStrUtilFormat, PrintfHonoursConsoleSwitch) {
    std::string printed = stdoutOf([] { EXPECT_EQ(5, NBStrUtil::printf(L"%S", L"hello")); });
    EXPECT_EQ("hello", printed);
    // m_ConsoleOutputEnabled is a static switch seen by every test; it is set back before the
    // check so a failure cannot leave console output off.
    NBStrUtil::m_ConsoleOutputEnabled = false;
    // With output off printf writes nothing and returns 0.
    printed = stdoutOf([] { EXPECT_EQ(0, NBStrUtil::printf(L"%S", L"hidden")); });
    NBStrUtil::m_ConsoleOutputEnabled = true;
    EXPECT_EQ("", printed);
}

TEST(NBStrUtilCopy, LcpyAndLcat) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The return is the source length, 6, which exceeds the size and so signals truncation; 3
    // characters and a terminator fit in 4.
    EXPECT_EQ(6u, NBStrUtil::mbStrlcpy(buffer, "abcdef", 4));
    EXPECT_STREQ("abc", buffer);
    char untouched[2] = {'q', 'q'};
    // A size of 0 writes nothing, not even a terminator, but still returns the source length.
    EXPECT_EQ(6u, NBStrUtil::mbStrlcpy(untouched, "abcdef", 0));
    EXPECT_EQ('q', untouched[0]);

    char cat[8] = "ab";
    // mbStrlcat returns the existing length plus the source length: 2 + 5 = 7 here, and 2 + 4 = 6
    // below, where only "cd" fits in a size of 5.
    EXPECT_EQ(7u, NBStrUtil::mbStrlcat(cat, "cdefg", 8));
    EXPECT_STREQ("abcdefg", cat);
    char small[5] = "ab";
    EXPECT_EQ(6u, NBStrUtil::mbStrlcat(small, "cdef", 5));
    EXPECT_STREQ("abcd", small);
    char full[3] = {'a', 'b', 'c'};  // no terminator within the size
    // With no terminator inside the size, the existing length counts as the size itself, so 3 + 2
    // = 5 and nothing is written.
    EXPECT_EQ(5u, NBStrUtil::mbStrlcat(full, "xy", 3));
}

TEST(NBStrUtilParse, HexStrToInt) {
    EXPECT_EQ(31, NBStrUtil::hexStrToInt(NBString(L"1f")));
    // 'g' is not a hex digit and adds nothing, so the result is 1; both letter cases parse, and
    // the empty string gives 0.
    EXPECT_EQ(1, NBStrUtil::hexStrToInt(NBString(L"g1")));
    EXPECT_EQ(0x100, NBStrUtil::hexStrToInt(NBString(L"100")));
    EXPECT_EQ(0xABCDEF, NBStrUtil::hexStrToInt(NBString(L"AbCdEf")));
    EXPECT_EQ(0, NBStrUtil::hexStrToInt(NBString()));
    EXPECT_EQ(0x23456789, NBStrUtil::hexStrToInt(NBString(L"123456789"))) << "keeps the low 32 bits";
}

// isStringNeedQuote edits the value in place, putting a backslash before inner quotes, and returns
// a flag. A value already wrapped in quotes returns false, force makes plain text true unless the
// value or the special set is empty, and characters or quotes already behind a backslash are left
// alone.
TEST(NBStrUtilQuote, IsStringNeedQuoteTable) {
    struct Case {
        wchar_t const* value;
        wchar_t const* specials;
        bool force;
        bool result;
        wchar_t const* after;
    } const cases[] = {
        {L"say \"hi\"", L" ", false, true, L"say \\\"hi\\\""},
        {L"\"quoted text\"", L" ", false, false, L"\"quoted text\""},
        {L"\"in \"side\"", L" ", false, false, L"\"in \\\"side\""},
        {L"plain", L" ", false, false, L"plain"},
        {L"plain", L" ", true, true, L"plain"},
        {L"", L" ", true, false, L""},
        {L"a b", L"", true, false, L"a b"},
        {L"a\\ b", L" ", false, false, L"a\\ b"},
        {L"already \\\"", L"x", false, false, L"already \\\""},
        {L"\"", L" ", false, false, L"\\\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(NBString(c.value).toMultiByte().c_str()));
        NBString value(c.value);
        EXPECT_EQ(c.result, NBStrUtil::isStringNeedQuote(value, NBString(c.specials), c.force));
        EXPECT_EQ(c.after, value);
    }
}

using Tokenizer = char* (*)(char**);

// Runs a tokenizer over a private writable copy until it returns null; the guard of 100 calls
// turns a tokenizer that never stops into a failure instead of a hang, and at the end the cursor
// must sit on the terminator.
std::vector<std::string> tokens(Tokenizer next, char const* text) {
    std::string buffer(text);
    char* cursor = &buffer[0];
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        char* token = next(&cursor);
        if (token == nullptr) {
            EXPECT_EQ(0, *cursor) << "cursor left at the end";
            return out;
        }
        out.push_back(token);
    }
    ADD_FAILURE() << "tokenizer does not stop";
    return out;
}

struct TokenCase {
    char const* name;
    Tokenizer next;
    char const* text;
    std::vector<std::string> expected;
};

// getNextPair splits at commas and semicolons, strips a quote or angle bracket that opens a token,
// skips parenthesised comments and keeps the backslash of an escaped quote; a quote in mid-token
// has no effect, text after a closing quote starts a new token, and an unclosed comment ends the
// input. getNextParam splits at semicolons only, getNextField also at blanks and '=' and strips
// quotes, getNextLWSToken splits at white space alone, and getNextElement splits at commas outside
// quotes, brackets and parentheses, keeping those and trailing blanks but dropping leading ones.
TEST(Tokenizers, Table) {
    TokenCase const cases[] = {
        {"pair plain", NBStrUtil::getNextPair, "a=1, b=2;c", {"a=1", " b=2", "c"}},
        {"pair quote mid-token", NBStrUtil::getNextPair, "b=\"x;y\"", {"b=\"x", "y\""}},
        {"pair quoted", NBStrUtil::getNextPair, "\"x;y\",z", {"x;y", "z"}},
        {"pair angle", NBStrUtil::getNextPair, "<a,b>;c", {"a,b", "c"}},
        {"pair comment", NBStrUtil::getNextPair, "(skip, this)a,b", {"a", "b"}},
        {"pair escaped quote", NBStrUtil::getNextPair, "\"a\\\"b\",c", {"a\\\"b", "c"}},
        {"pair after quote", NBStrUtil::getNextPair, "\"a\"rest,c", {"a", "rest", "c"}},
        {"pair unclosed comment", NBStrUtil::getNextPair, "a,(open", {"a"}},
        {"pair trailing backslash in quote", NBStrUtil::getNextPair, "\"ab\\", {"ab\\"}},
        {"pair trailing backslash in comment", NBStrUtil::getNextPair, "x,(ab\\", {"x"}},
        {"pair only separators", NBStrUtil::getNextPair, ",;,;", {}},
        {"param", NBStrUtil::getNextParam, "a,b;c", {"a,b", "c"}},
        {"field", NBStrUtil::getNextField, "  key = \"v 1\" ;x,y", {"key", "v 1", "x", "y"}},
        {"lws", NBStrUtil::getNextLWSToken, " \t a  \"b c\"\n", {"a", "\"b", "c\""}},
        {"element", NBStrUtil::getNextElement, "\"a,b\" ,c", {"\"a,b\" ", "c"}},
        {"element sections", NBStrUtil::getNextElement, " <x,y>(p,q) z , w", {"<x,y>(p,q) z ", "w"}},
        {"element unclosed", NBStrUtil::getNextElement, "a, \"b,c", {"a", "\"b,c"}},
        {"element trailing backslash", NBStrUtil::getNextElement, "(a\\", {"(a\\"}},
        {"element escaped close", NBStrUtil::getNextElement, "\"a\\\",b\",c", {"\"a\\\",b\"", "c"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, tokens(c.next, c.text));
    }
}

// Both a null cursor address and a null cursor return null and leave the cursor null.
TEST(Tokenizers, NullCursorChangesNothing) {
    Tokenizer const all[] = {NBStrUtil::getNextPair, NBStrUtil::getNextParam, NBStrUtil::getNextField,
                             NBStrUtil::getNextLWSToken, NBStrUtil::getNextElement};
    for (Tokenizer next : all) {
        EXPECT_EQ(nullptr, next(nullptr));
        char* cursor = nullptr;
        EXPECT_EQ(nullptr, next(&cursor));
        EXPECT_EQ(nullptr, cursor);
    }
}

}  // namespace
