/*
 * Exercises the wide-to-UTF-8 and UTF-8-to-wide converters. The underscored forms handle one
 * character or one sequence, and the plain forms handle whole texts with a terminator. Each
 * encoder returns the bytes written or needed, and 0 when the room is too small. The decoder
 * returns characters plus terminator, and 0 for bad input. Sequences run up to six bytes, so
 * values up to 0x7FFFFFFF and surrogates round-trip, while overlong, cut or badly continued
 * sequences and the bytes FE and FF are refused. A null output with room 0 asks for the size only.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/core/strings/StringTestHelpers.h"

namespace {

// One character and its expected bytes; the byte count doubles as the expected return value.
struct EncodeCase {
    wchar_t code;
    std::string utf8;
};

TEST(Utf8Encode, EachSequenceLengthAndItsMarkers) {
    EncodeCase const cases[] = {
        {0x41, "A"},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0xC2, 0x80})},
        {0xE9, bytes({0xC3, 0xA9})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},  // surrogates pass unchanged
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x1FFFFF, bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        {0x200000, bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {0x3FFFFFF, bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF})},
        {0x4000000, bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80})},
        {0x7FFFFFFF, bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.code));
        // Eight bytes cover the longest, six-byte, form, and zero-filling keeps stray bytes out of
        // the comparison.
        char out[8] = {};
        // The return is the number of bytes written: 0xE9 splits into the bits 00011 and 101001
        // behind the markers 110 and 10, giving C3 A9 and a return of 2.
        ASSERT_EQ(static_cast<int>(c.utf8.size()), _WideCharToUTF8(c.code, out, 8));
        EXPECT_EQ(c.utf8, std::string(out, c.utf8.size()));
        EXPECT_EQ(static_cast<int>(c.utf8.size()), _WideCharToUTF8(c.code, nullptr, 0)) << "room 0 measures";
        if (c.utf8.size() > 1) {
            // For the three-byte 0x20AC, room 2 must give 0 rather than a partial sequence.
            EXPECT_EQ(0, _WideCharToUTF8(c.code, out, static_cast<int>(c.utf8.size()) - 1)) << "too little room";
        }
        // And back again.
        wchar_t back = 0;
        // Decoding the same bytes with room for one character returns the bytes consumed, for
        // example 2 for C3 A9, and must yield the original value.
        EXPECT_EQ(static_cast<int>(c.utf8.size()),
                  _UTF8ToWideChar(c.utf8.data(), static_cast<int>(c.utf8.size()), &back, 1));
        EXPECT_EQ(c.code, back);
    }
}

TEST(Utf8Encode, NegativeCharacterTakesItsLowByte) {
    char out[2] = {};
    // The test expects one byte holding the value's low byte, so -2 comes out as 0xFE.
    EXPECT_EQ(1, _WideCharToUTF8(static_cast<wchar_t>(-2), out, 2));
    EXPECT_EQ(static_cast<char>(0xFE), out[0]);
}

TEST(Utf8Encode, TextAndItsSizeQuery) {
    char out[16];
    EXPECT_EQ(0, WideCharToUTF8(nullptr, out, 16));
    // The 'a' takes one byte, U+00E9 takes two and the terminator one, which makes 4.
    EXPECT_EQ(4, WideCharToUTF8(L"a\xE9", nullptr, 0)) << "size query counts the terminator";
    EXPECT_EQ(4, WideCharToUTF8(L"a\xE9", out, 16));
    EXPECT_STREQ("a\xC3\xA9", out);
    // An empty text still needs its terminator, so room 1 returns 1 and a negative room returns 0.
    EXPECT_EQ(1, WideCharToUTF8(L"", out, 1));
    EXPECT_EQ(0, WideCharToUTF8(L"", out, -1));
}

// A caller that measures first and then gives exactly that room gets the
// text; one byte less fails without writing past the room.
TEST(Utf8Encode, TextFillsExactlyTheRoomItMeasured) {
    wchar_t const* const texts[] = {
        L"A", L"ab", L"a\xE9", L"\x20AC\x20AC", L"x\x1F600", L"\x200000", L"\x7FFFFFFF", L"\x7FFFFFFFz", L"mixed \xE9\x20AC\x1F600",
    };
    for (wchar_t const* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        int const measured = WideCharToUTF8(text, nullptr, 0);
        // One byte beyond the measured room is filled with '#' as a sentinel; for L"a\xE9" the
        // measure is 4, so index 3 must hold the terminator and index 4 must still be '#'.
        std::string room(static_cast<size_t>(measured) + 1, '#');
        ASSERT_EQ(measured, WideCharToUTF8(text, &room[0], measured));
        EXPECT_EQ(0, room[static_cast<size_t>(measured) - 1]) << "terminated";
        EXPECT_EQ('#', room[static_cast<size_t>(measured)]) << "nothing past the room";
        EXPECT_EQ(static_cast<size_t>(measured) - 1, std::strlen(room.data()));
        std::string cramped(static_cast<size_t>(measured), '#');
        // With one byte less the whole call fails with 0, and the last byte of the smaller buffer
        // stays untouched.
        EXPECT_EQ(0, WideCharToUTF8(text, &cramped[0], measured - 1));
        EXPECT_EQ('#', cramped[static_cast<size_t>(measured) - 1]) << "nothing past the room";
    }
}

struct DecodeCase {
    char const* name;
    std::string utf8;
    int result;  // characters + 1, 0 for invalid
    std::wstring text;
};

TEST(Utf8Decode, ValidAndInvalidSequences) {
    DecodeCase const cases[] = {
        {"ascii", "abc", 4, L"abc"},
        {"two bytes", bytes({0xC3, 0xA9}), 2, L"\xE9"},
        {"three bytes", bytes({0xE2, 0x82, 0xAC}), 2, L"\x20AC"},
        {"four bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), 2, L"\x1F600"},
        {"surrogate accepted", bytes({0xED, 0xA0, 0x80}), 2, L"\xD800"},
        {"above 0x10FFFF accepted", bytes({0xF4, 0x90, 0x80, 0x80}), 2, L"\x110000"},
        {"five bytes", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 2, L"\x200000"},
        {"six bytes", bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), 2, L"\x4000000"},
        {"empty", "", 1, L""},
        {"lone continuation", bytes({0x80}), 0, L""},
        {"overlong pair C0", bytes({0xC0, 0x80}), 0, L""},
        {"overlong pair C1", bytes({0xC1, 0xBF}), 0, L""},
        {"overlong three", bytes({0xE0, 0x9F, 0xBF}), 0, L""},
        {"overlong four", bytes({0xF0, 0x8F, 0xBF, 0xBF}), 0, L""},
        {"overlong five", bytes({0xF8, 0x87, 0xBF, 0xBF, 0xBF}), 0, L""},
        {"overlong six", bytes({0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}), 0, L""},
        {"cut sequence", bytes({0xE2, 0x82}), 0, L""},
        {"cut at the end", bytes({0x61, 0xC3}), 0, L""},
        {"bad continuation", bytes({0xC3, 0x41}), 0, L""},
        {"continuation above BF", bytes({0xC3, 0xC0}), 0, L""},
        {"FE", bytes({0xFE}), 0, L""},
        {"FF", bytes({0xFF}), 0, L""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t out[16];
        long const n = static_cast<long>(c.utf8.size());
        // Each character takes at least one byte, so room for n + 1 characters always holds the
        // text and its terminator.
        int const result = UTF8ToWideChar(c.utf8.data(), n, out, n + 1);
        EXPECT_EQ(c.result, result);
        if (result > 0) {
            // The result - 1 characters come before the terminator that the decoder writes.
            EXPECT_EQ(c.text, std::wstring(out, result - 1));
            EXPECT_EQ(0, out[result - 1]);
        }
    }
}

TEST(Utf8Decode, SizeQueryCountsByLeadBytesOnly) {
    std::string const overlong = bytes({0xE0, 0x9F, 0xBF});
    // E0 announces three bytes and three are present, so the size is one character plus
    // terminator, although a full decode refuses this overlong sequence.
    EXPECT_EQ(2, UTF8ToWideChar(overlong.data(), 3, nullptr, 0)) << "continuations are not checked";
    std::string const cut = bytes({0x61, 0xE2, 0x82});
    // After the 'a', E2 announces three bytes but only two remain, and this is refused even when
    // only measuring.
    EXPECT_EQ(0, UTF8ToWideChar(cut.data(), 3, nullptr, 0)) << "but the input may not end inside a sequence";
    EXPECT_EQ(0, UTF8ToWideChar(nullptr, 3, nullptr, 0));
}

TEST(Utf8Decode, RoomMustHoldTheTextAndTheTerminator) {
    wchar_t out[4];
    // Three characters need room 4.
    EXPECT_EQ(0, UTF8ToWideChar("abc", 3, out, 3)) << "no room for the terminator";
    EXPECT_EQ(0, UTF8ToWideChar("abcd", 4, out, 2)) << "room filled before the input was used up";
    EXPECT_EQ(4, UTF8ToWideChar("abc", 3, out, 4));
}

TEST(Utf8Decode, StoreFlagZeroLooksAtTheLeadByteOnly) {
    std::string const bad = bytes({0xC3, 0x41});
    // With no output and room 0 only the lead byte C3 is read; it announces two bytes, so 2 is
    // returned although 41 is no continuation.
    EXPECT_EQ(2, _UTF8ToWideChar(bad.data(), 2, nullptr, 0));
    EXPECT_EQ(0, _UTF8ToWideChar(bad.data(), 1, nullptr, 0)) << "longer than the bytes available";
}

TEST(Utf8Decode, OversizedRoomAndCountAreReported) {
    wchar_t out[4];
    // 0x80000000 is one past the largest 32-bit int; an oversized room and an oversized count each
    // print a report to standard output, which the test finds by its text.
    std::string const printed = stdoutOf([&] { UTF8ToWideChar("ab", 2, out, 0x80000000L); });
    EXPECT_NE(std::string::npos, printed.find("util/NBString line 321")) << printed;
    std::string const printed2 = stdoutOf([&] { UTF8ToWideChar("ab", 0x80000000L, out, 4); });
    EXPECT_NE(std::string::npos, printed2.find("util/NBString line 322")) << printed2;
}

}  // namespace
