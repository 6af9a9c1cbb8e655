// Paths as the system's bytes: every byte string survives the trip through
// the text types unchanged, and text without a byte form is refused.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "core/NBSystemPath.h"
#include "tests/core/strings/StringTestHelpers.h"

namespace {

TEST(SystemPath, EveryByteStringComesBackUnchanged) {
    std::string const cases[] = {
        "plain.mp4",
        "vid\xc3\xa9o.mp4",            // UTF-8
        "f\xc3\xafilm \xc3\xa9.mp4",
        "\xf0\x9f\x98\x80",            // four bytes
        "o\xe9.mp4",                   // Latin-1
        "a\x80" "b\xff\xfe",
        "\xed\xa0\x80\xed\xb3\xa9",    // encoded surrogates are not UTF-8
        "\xc0\xaf\xe0\x80\xaf",        // overlong forms
        "\xf4\x90\x80\x80\xf8\x88\x80\x80\x80",  // above U+10FFFF
        "\xe2\x82",                    // cut short
        "\xe2\x82" "a",
    };
    // The codec never consults the locale.
    for (char const* locale : {"C", "C.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        for (std::string const& bytes : cases) {
            NBString const text = NBSystemPath::toNBString(bytes.c_str(), bytes.size());
            NBSystemPath const path(text);
            EXPECT_TRUE(path.isValid());
            EXPECT_EQ(bytes, path.bytes()) << locale;
            EXPECT_EQ(text, NBSystemPath::toNBString(bytes.c_str()));
        }
    }
    std::setlocale(LC_ALL, "C");
}

TEST(SystemPath, Utf8DecodesToItsCharactersAndOtherBytesToEscapes) {
    EXPECT_EQ(NBString(L"vid\u00e9o"), NBSystemPath::toNBString("vid\xc3\xa9o"));
    NBString const latin = NBSystemPath::toNBString("o\xe9");
    ASSERT_EQ(2, latin.length());
    EXPECT_EQ(0xE9, NBSystemPath::escapedByte(latin.charAt(1)));
    EXPECT_EQ(-1, NBSystemPath::escapedByte(L'o'));
    EXPECT_EQ(-1, NBSystemPath::escapedByte(0xE9));
    EXPECT_TRUE(NBSystemPath::toNBString(nullptr).isEmpty());
}

TEST(SystemPath, TextWithoutByteFormIsRefused) {
    wchar_t const lone[] = {L'a', 0xD800, 0};
    wchar_t const escapedAscii[] = {L'a', 0xDC41, 0};  // ASCII is never escaped
    wchar_t const tooLarge[] = {L'a', 0x110000, 0};
    for (wchar_t const* text : {lone, escapedAscii, tooLarge}) {
        NBSystemPath const path{NBString(text)};
        EXPECT_FALSE(path.isValid());
        EXPECT_STREQ("", path.c_str());
        errno = 0;
        bool called = false;
        EXPECT_EQ(-1, NBSystemPath::apply(NBString(text), -1, [&](char const*) {
                      called = true;
                      return 0;
                  }));
        EXPECT_EQ(EILSEQ, errno);
        EXPECT_FALSE(called);
    }
}

}  // namespace
