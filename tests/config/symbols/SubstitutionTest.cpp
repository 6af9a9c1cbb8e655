/*
 * Checks how NBConfig replaces dollar-brace forms with symbol values, and the environment form
 * wrapped in percent signs. It also covers whole-form lookup through getSubstitution, the raw and
 * substituted texts a parsed tree keeps, key splitting, key-value file reading, and how initialize
 * fills the table. The SymbolTest fixture empties the process-wide table and sets the program
 * directory to /opt/app/ before each test. ROOT therefore reads /opt/app, without the trailing
 * slash.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "SymbolsTestSupport.h"

using configtest::symbol;
using configtest::SymbolTest;
using configtest::TempDir;
using configtest::utf8;

namespace {

// One table row: the text handed to the function under test and the text it must return.
struct SubstitutionCase {
    char const* name;
    wchar_t const* text;
    wchar_t const* expected;
};

class Substitution : public SymbolTest, public testing::WithParamInterface<SubstitutionCase> {};

TEST_P(Substitution, Replaces) {
    // The directory need not exist: initialize still succeeds and defines ROOT and CONF, which the
    // Root and Conf rows rely on. Symbols set before this call would be cleared, so they are set
    // after it.
    ASSERT_TRUE(NBConfig::initialize(NBString(L"/nowhere/conf")));
    NBConfig::setSymbol(NBString(L"A"), NBString(L"alpha"));
    NBConfig::setSymbol(NBString(L"NESTED"), NBString(L"${A}"));
    setenv("CONFIG_TEST_VAR", "from env", 1);
    // Unsetting the variable ensures the UnsetEnvironment row never picks up a value from the
    // shell that runs the tests.
    unsetenv("CONFIG_TEST_UNSET");
    EXPECT_EQ(GetParam().expected, NBConfig::doSubstitution(NBString(GetParam().text)));
}

// Undefined names and the empty name give empty text. An unclosed form and a '}' before any "${"
// stay as written. ${%NAME%} reads the environment, while ${%%} is too short for that form, so it
// is looked up as an undefined symbol and vanishes. A value is inserted as is and never scanned
// again, so NESTED yields ${A}. Names are case sensitive, so ${a} is not ${A}.
INSTANTIATE_TEST_SUITE_P(
    Table, Substitution,
    testing::Values(SubstitutionCase{"NoForm", L"plain text", L"plain text"},
                    SubstitutionCase{"Root", L"${ROOT}/conf", L"/opt/app/conf"},
                    SubstitutionCase{"Conf", L"${CONF}/x.xml", L"/nowhere/conf/x.xml"},
                    SubstitutionCase{"Several", L"[${A}|${A}]", L"[alpha|alpha]"},
                    SubstitutionCase{"Undefined", L"a${NOPE}b", L"ab"},
                    SubstitutionCase{"Unclosed", L"x${A}y${A", L"xalphay${A"},
                    SubstitutionCase{"CloseBeforeOpen", L"}${A}", L"}alpha"},
                    SubstitutionCase{"Environment", L"<${%CONFIG_TEST_VAR%}>", L"<from env>"},
                    SubstitutionCase{"UnsetEnvironment", L"<${%CONFIG_TEST_UNSET%}>", L"<>"},
                    SubstitutionCase{"ShortPercentIsASymbol", L"<${%%}>", L"<>"},
                    SubstitutionCase{"ValueNotScannedAgain", L"${NESTED}", L"${A}"},
                    SubstitutionCase{"EmptyName", L"${}", L""},
                    SubstitutionCase{"CaseSensitive", L"${a}", L""}),
    [](testing::TestParamInfo<SubstitutionCase> const& info) { return std::string(info.param.name); });

// Only a text that is one dollar-brace form and nothing else is looked up;
// a name ends at the first '}', so a text with more after it is not one form.
class GetSubstitution : public SymbolTest, public testing::WithParamInterface<SubstitutionCase> {};

// No initialize call is made here, so only A and B are defined.
TEST_P(GetSubstitution, TakesOnlyAWholeForm) {
    NBConfig::setSymbol(NBString(L"A"), NBString(L"alpha"));
    NBConfig::setSymbol(NBString(L"B"), NBString(L"beta"));
    EXPECT_EQ(GetParam().expected, NBConfig::getSubstitution(NBString(GetParam().text)));
}

// "${${A}" counts as one form whose name is "${A". That name is undefined, so the result is empty.
// "${A}${A}" stays as written because its first '}' is not the last character. getSubstitution
// does not read the environment, so ${%HOME%} gives empty text. The empty name is left as written.
INSTANTIATE_TEST_SUITE_P(
    Table, GetSubstitution,
    testing::Values(SubstitutionCase{"Symbol", L"${A}", L"alpha"},
                    SubstitutionCase{"Undefined", L"${C}", L""},
                    SubstitutionCase{"TextBefore", L"x${A}", L"x${A}"},
                    SubstitutionCase{"TextAfter", L"${A}x", L"${A}x"},
                    SubstitutionCase{"EmptyName", L"${}", L"${}"},
                    SubstitutionCase{"NoEnvironmentForm", L"${%HOME%}", L""},
                    SubstitutionCase{"OpenInsideName", L"${${A}", L""},
                    SubstitutionCase{"TwoForms", L"${A}${A}", L"${A}${A}"},
                    SubstitutionCase{"TwoFormsWithTextBetween", L"${A}x${B}", L"${A}x${B}"},
                    SubstitutionCase{"CloseAfterForm", L"${A}}", L"${A}}"}),
    [](testing::TestParamInfo<SubstitutionCase> const& info) { return std::string(info.param.name); });

// Substitution happens once, when the text is parsed. Redefining A afterwards changes neither the
// substituted text nor the attribute value, while the raw forms keep the ${A} that was written.
TEST_F(SymbolTest, TreesKeepTheTextsOfTheirMoment) {
    NBConfig::setSymbol(NBString(L"A"), NBString(L"one"));
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r v=\"${A}\">${A}</r>"));
    NBConfig::setSymbol(NBString(L"A"), NBString(L"two"));
    EXPECT_EQ(L"one", root->getData(false));
    EXPECT_EQ(L"${A}", root->getRawData());
    EXPECT_EQ(L"one", root->getAttribute(NBString(L"v")));
    EXPECT_EQ(L"${A}", root->getAttributes().begin()->second.getRawData());
}

// Only the first colon splits the key, so "access:x" stays whole as the name. A key without a
// colon leaves the name empty.
TEST_F(SymbolTest, ParseKey) {
    NBString tag;
    NBString name;
    NBConfig::parseKey(NBString(L"Log:access:x"), tag, name);
    EXPECT_EQ(L"Log", tag);
    EXPECT_EQ(L"access:x", name);
    NBConfig::parseKey(NBString(L"Plain"), tag, name);
    EXPECT_EQ(L"Plain", tag);
    EXPECT_TRUE(name.isEmpty());
}

// The file starts with a UTF-8 byte order mark, which must not end up inside the first key.
// Comment lines, lines without '=' and lines with an empty key define nothing. Keys and values are
// trimmed, and quotes keep the inner spaces. SECOND sees FIRST as it was on its own line, giving
// 1-2, and a later line for the same key replaces the earlier value.
TEST_F(SymbolTest, KeyValueLines) {
    TempDir dir;
    std::string const path = dir.file("kv.ini",
                                      "\xEF\xBB\xBF# comment = ignored\n"
                                      "\n"
                                      "no equals sign\n"
                                      "  = empty key\n"
                                      "  KEY1  =  spaced value  \n"
                                      "QUOTED = \"  inner  \"\n"
                                      "EMPTYQ = \"\"\n"
                                      "EMPTY =\n"
                                      "FIRST = 1\n"
                                      "SECOND = ${FIRST}-2\n"
                                      "FIRST = replaced\n"
                                      "LAST=no line end");
    // Defined beforehand so the test can show that empty quotes leave an existing value alone,
    // while EMPTY with no value is stored as empty text.
    NBConfig::setSymbol(NBString(L"EMPTYQ"), NBString(L"kept"));
    ASSERT_TRUE(NBConfig::processKeyValueFile(NBString(path.c_str())));
    EXPECT_EQ(L"spaced value", symbol(L"KEY1"));
    EXPECT_EQ(L"  inner  ", symbol(L"QUOTED"));
    EXPECT_EQ(L"kept", symbol(L"EMPTYQ")) << "empty quotes leave the key unchanged";
    EXPECT_TRUE(NBConfig::m_symbols.count(NBString(L"EMPTY")) == 1);
    EXPECT_EQ(L"", symbol(L"EMPTY"));
    EXPECT_EQ(L"1-2", symbol(L"SECOND"));
    EXPECT_EQ(L"replaced", symbol(L"FIRST"));
    EXPECT_EQ(L"no line end", symbol(L"LAST"));
    EXPECT_EQ(0u, NBConfig::m_symbols.count(NBString(L"# comment")));
    EXPECT_EQ(0u, NBConfig::m_symbols.count(NBString(L"")));
}

// A 3000-character value must be read as one line. If it were cut into pieces, the piece holding
// "x=y" would become a key of its own, and the symbol count would exceed two.
TEST_F(SymbolTest, LongKeyValueLinesStayWhole) {
    TempDir dir;
    std::string const longValue(3000, 'v');
    std::string const path = dir.file("kv.ini", "LONG = " + longValue + "x=y\nAFTER = 1\n");
    ASSERT_TRUE(NBConfig::processKeyValueFile(NBString(path.c_str())));
    EXPECT_EQ(longValue + "x=y", utf8(symbol(L"LONG")));
    EXPECT_EQ(L"1", symbol(L"AFTER"));
    EXPECT_EQ(2u, NBConfig::m_symbols.size()) << "no piece of the long line became a key";
}

// A zero byte ends the text a line-reading C call hands back, not the line:
// the line after it must still be read as a line of its own.
TEST_F(SymbolTest, ZeroByteInALineKeepsTheNextLine) {
    TempDir dir;
    // The explicit length of 22 keeps the zero byte and everything after it in the file: 10 bytes,
    // then the zero byte, then "b\n", then 9 bytes for "NEXT = 2\n".
    std::string const path = dir.file("kv.ini", std::string("BROKEN = a\0b\nNEXT = 2\n", 22));
    ASSERT_TRUE(NBConfig::processKeyValueFile(NBString(path.c_str())));
    EXPECT_EQ(L"2", symbol(L"NEXT"));
    EXPECT_EQ(L"a", symbol(L"BROKEN")) << "the value ends at the zero byte";
}

// A line longer than any text can hold is skipped; the lines around it count.
TEST_F(SymbolTest, OverlongKeyValueLineIsSkipped) {
    TempDir dir;
    // The middle line holds 17 MiB of 'v' (17 << 20 bytes), which the test expects to be dropped
    // while the lines on either side still count.
    std::string const path =
        dir.file("kv.ini", "BEFORE = 1\nHUGE = " + std::string(17u << 20, 'v') + "\nAFTER = 2\n");
    ASSERT_TRUE(NBConfig::processKeyValueFile(NBString(path.c_str())));
    EXPECT_EQ(L"1", symbol(L"BEFORE"));
    EXPECT_EQ(L"2", symbol(L"AFTER"));
    EXPECT_EQ(0u, NBConfig::m_symbols.count(NBString(L"HUGE")));
}

// Symbols that would make a text longer than any string can hold leave it
// as written, in a key-value file as in a document.
TEST_F(SymbolTest, SubstitutionBeyondTheLongestTextKeepsTheText) {
    // BIG is 1 MiB long, so seventeen ${BIG} forms would expand to 17 MiB. The same text is tried
    // through doSubstitution, a key-value line and a parsed document, and each must keep the forms
    // unexpanded.
    NBConfig::setSymbol(NBString(L"BIG"), NBString(std::string(1u << 20, 'v').c_str()));
    std::string many;
    for (int i = 0; i < 17; ++i) {
        many += "${BIG}";
    }
    EXPECT_EQ(NBString(many.c_str()), NBConfig::doSubstitution(NBString(many.c_str())));
    TempDir dir;
    std::string const path = dir.file("kv.ini", "MANY = " + many + "\nAFTER = 2\n");
    ASSERT_TRUE(NBConfig::processKeyValueFile(NBString(path.c_str())));
    EXPECT_EQ(NBString(many.c_str()), symbol(L"MANY"));
    EXPECT_EQ(L"2", symbol(L"AFTER"));
    NBConfigNodePtr const root = NBConfig::processString(NBString(("<r>" + many + "</r>").c_str()));
    ASSERT_TRUE(root);
    EXPECT_EQ(NBString(many.c_str()), root->getData(false));
}

// A path that cannot be opened makes the call return false.
TEST_F(SymbolTest, MissingKeyValueFile) { EXPECT_FALSE(NBConfig::processKeyValueFile(NBString(L"/nonexistent/kv"))); }

TEST_F(SymbolTest, InitializeWithoutSymbolFile) {
    TempDir dir;
    dir.file("zul.ini", "HOST = example\n");
    NBConfig::setSymbol(NBString(L"STALE"), NBString(L"x"));
    EXPECT_TRUE(NBConfig::initialize(dir.dir()));
    EXPECT_EQ(L"/opt/app", symbol(L"ROOT"));
    EXPECT_EQ(dir.dir(), symbol(L"CONF"));
    EXPECT_EQ(L"example", symbol(L"HOST"));
    EXPECT_EQ(0u, NBConfig::m_symbols.count(NBString(L"STALE")));
}

// A Substitution.xml that does not parse makes initialize fail. ROOT and the zul.ini symbols are
// still defined by then.
TEST_F(SymbolTest, InitializeWithUnparsableSymbolFile) {
    TempDir dir;
    dir.file("zul.ini", "HOST = example\n");
    dir.file("Substitution.xml", "<Root><Symbols>");
    EXPECT_FALSE(NBConfig::initialize(dir.dir()));
    EXPECT_EQ(L"/opt/app", symbol(L"ROOT"));
    EXPECT_EQ(L"example", symbol(L"HOST"));
}

// Each leaf under Symbols becomes a symbol, so BASE is example//opt/app, from HOST, "/" and ROOT.
// The group element defines nothing, and the later BASE2 wins. KeyValueFile entries are trimmed,
// read relative to the configuration directory or through ${CONF}, and see earlier symbols: PORT
// reads BASE. The ../escape.ini entry and the empty entry do not make initialize fail.
TEST_F(SymbolTest, InitializeReadsSymbolsAndKeyValueFiles) {
    TempDir dir;
    dir.file("zul.ini", "HOST = example\n");
    dir.file("extra.ini", "PORT = ${BASE}:1935\n");
    dir.file("abs.ini", "ABS = yes\n");
    dir.file("Substitution.xml",
             "<Root>\n"
             "  <Symbols>\n"
             "    <BASE>${HOST}/${ROOT}</BASE>\n"
             "    <SEES_OTHER>[${BASE}]</SEES_OTHER>\n"
             "    <Group><Inner>x</Inner></Group>\n"
             "    <BASE2>first</BASE2>\n"
             "    <BASE2>second</BASE2>\n"
             "  </Symbols>\n"
             "  <KeyValueFile>  extra.ini  </KeyValueFile>\n"
             "  <KeyValueFile>${CONF}/abs.ini</KeyValueFile>\n"
             "  <KeyValueFile>../escape.ini</KeyValueFile>\n"
             "  <KeyValueFile></KeyValueFile>\n"
             "</Root>\n");
    EXPECT_TRUE(NBConfig::initialize(dir.dir()));
    EXPECT_EQ(L"example//opt/app", symbol(L"BASE"));
    EXPECT_EQ(L"[]", symbol(L"SEES_OTHER")) << "symbols cannot use one another";
    EXPECT_EQ(0u, NBConfig::m_symbols.count(NBString(L"Group")));
    EXPECT_EQ(L"second", symbol(L"BASE2"));
    EXPECT_EQ(L"example//opt/app:1935", symbol(L"PORT"));
    EXPECT_EQ(L"yes", symbol(L"ABS"));
}

}  // namespace
