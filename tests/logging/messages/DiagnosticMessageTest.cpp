/*
 * Tests how diagnostic messages are rendered and how the message catalog map behaves. A global
 * environment builds a catalog from kCatalog in the scratch program directory, and REQUIRE_CATALOG
 * skips the tests that depend on it when gencat failed. Without catalog text, a message renders as
 * its id followed by its arguments. With catalog text, the text is filled in as a format, unless
 * the arguments cannot fill it, in which case the message falls back to the id form. The
 * ResourceMap and UnixResourceMap tests cover the default path, the single process map and how the
 * open-handle count follows copy, reinit, assignment and close.
 */
#include <gtest/gtest.h>

#include <string>

#include "../LogTestSupport.h"
#include "logging/DiagnosticMessage.h"
#include "logging/ResourceMap.h"
#include "logging/UnixResourceMap.h"

namespace {

// The catalog of the process: texts for a few ids only, so that both the
// catalog texts and the fallback rendering can be seen.
char const kCatalog[] =
    "258 ServerLogs\n"
    "1214 syntax problem: %S\n"
    "1173 open %S: %S\n"
    "9001 %S %S %S\n"
    "9002 count %d\n"
    "9003 %-6S|\n"
    "9004 caf\xc3\xa9 %S\n";

// Runs once before all tests, so every test shares one catalog and one program directory.
class CatalogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        logtest::useProgramDir(dir.path());
        catalogMade = logtest::makeCatalog(dir.file("nbSrvMsg"), kCatalog);
    }
    logtest::ScratchDir dir;
    bool catalogMade = false;
};

CatalogEnvironment* const g_env =
    static_cast<CatalogEnvironment*>(::testing::AddGlobalTestEnvironment(new CatalogEnvironment));

// Expands to a bare if-statement; GTEST_SKIP returns from the test body, so it must be used
// directly in a test, not in a helper.
#define REQUIRE_CATALOG()                                          \
    if (!g_env->catalogMade) {                                     \
        GTEST_SKIP() << "gencat could not build a test catalog";   \
    }

// Id 1008 has no catalog text, so the string is the id and both arguments joined by spaces; getID
// and getMsgID give the same id.
TEST(DiagnosticMessage, RendersIdAndArgumentsWithoutCatalogText) {
    WarningMessage const message(263, 1008, NBString(L"NBCloseSocket"),
                                 NBString(L"close failed on socket 7 with 9 (Bad file descriptor)"));
    EXPECT_EQ(NBString(L"1008 NBCloseSocket close failed on socket 7 with 9 (Bad file descriptor)"),
              message.getString());
    EXPECT_EQ(DiagnosticMessage::Warning, message.getSeverity());
    EXPECT_EQ(263, message.getFacility());
    EXPECT_EQ(1008, message.getID());
    EXPECT_EQ(1008, message.getMsgID());
    ASSERT_EQ(2u, message.getValues().size());
    EXPECT_EQ(NBString(L"NBCloseSocket"), message.getValues()[0]);
}

// With no arguments and no catalog text, nothing is rendered, not even the id.
TEST(DiagnosticMessage, MessageWithoutArgumentsAndCatalogTextIsEmpty) {
    ErrorMessage const message(258, 1217);
    EXPECT_TRUE(message.getString().isEmpty());
    EXPECT_EQ(DiagnosticMessage::Error, message.getSeverity());
    EXPECT_TRUE(message.getValues().empty());
    EXPECT_TRUE(message.getUnformatted().isEmpty());
}

TEST(DiagnosticMessage, ThreeAndFourArgumentFallbacks) {
    ErrorMessage const three(263, 1407, NBString(L"/tmp/sock"), NBString(L"200"), NBString(L"108"));
    EXPECT_EQ(NBString(L"1407 /tmp/sock 200 108"), three.getString());
    DiagnosticMessage const four(DiagnosticMessage::Debug, 1, 2, NBString(L"a"), NBString(L"b"), NBString(L"c"),
                                 NBString(L"d"));
    EXPECT_EQ(NBString(L"2 a b c d"), four.getString());
}

// A 4095-character argument is kept, while one of 4096 is replaced by a marker both in the values
// and in the rendered string.
TEST(DiagnosticMessage, OverlongArgumentIsReplaced) {
    NBString const kept(std::wstring(4095, L'k').c_str());
    NBString const tooLong(std::wstring(4096, L'x').c_str());
    WarningMessage const message(263, 1008, kept, tooLong);
    ASSERT_EQ(2u, message.getValues().size());
    EXPECT_EQ(kept, message.getValues()[0]);
    EXPECT_EQ(NBString(L"!!! string too long !!!"), message.getValues()[1]);
    EXPECT_EQ(NBString(L"1008 ") + kept + L" !!! string too long !!!", message.getString());
}

TEST(DiagnosticMessage, FacilityNameFallsBackToTheNumber) {
    // Facility 263 has no catalog name, so the number is used instead.
    EXPECT_EQ(NBString(L"263"), ErrorMessage(263, 1).getFacilityName());
}

TEST(DiagnosticMessage, CatalogTextsAreUsed) {
    REQUIRE_CATALOG();
    // The catalog gives 258 the name ServerLogs, its formats are filled with wide arguments, and a
    // width such as %-6S pads on the right.
    EXPECT_EQ(NBString(L"ServerLogs"), ErrorMessage(258, 1217).getFacilityName());
    WarningMessage const message(258, 1214, NBString(L"syntax error in x.[Q].log"));
    EXPECT_EQ(NBString(L"syntax problem: syntax error in x.[Q].log"), message.getString());
    EXPECT_EQ(NBString(L"syntax problem: %S"), message.getUnformatted());
    EXPECT_EQ(NBString(L"open a: b"), WarningMessage(258, 1173, NBString(L"a"), NBString(L"b")).getString());
    EXPECT_EQ(NBString(L"caf\u00e9 ok"), ErrorMessage(1, 9004, NBString(L"ok")).getString());
    EXPECT_EQ(NBString(L"a     |"), ErrorMessage(1, 9003, NBString(L"a")).getString());
}

TEST(DiagnosticMessage, CatalogTextThatCannotBeFilledFallsBack) {
    REQUIRE_CATALOG();
    // More conversions than arguments, or conversions of other types, would
    // read arguments that are not there.
    EXPECT_EQ(NBString(L"9001 only"), ErrorMessage(1, 9001, NBString(L"only")).getString());
    // 9002 uses %d, and a string argument cannot fill it, so the id form is used.
    EXPECT_EQ(NBString(L"9002 x"), ErrorMessage(1, 9002, NBString(L"x")).getString());
    // Without arguments the text is not a format at all.
    EXPECT_EQ(NBString(L"count %d"), ErrorMessage(1, 9002).getString());
}

// Swap exchanges facility, severity, id and values, so b takes a's rendering. copyFrom replaces
// the values rather than appending to them, leaving one.
TEST(DiagnosticMessage, CopySwapAndAssign) {
    WarningMessage const a(263, 1008, NBString(L"a"), NBString(L"b"));
    ErrorMessage b(258, 1217);
    DiagnosticMessage copy(a);
    EXPECT_EQ(a.getString(), copy.getString());
    EXPECT_EQ(a.getValues(), copy.getValues());
    copy.Swap(b);
    EXPECT_EQ(258, copy.getFacility());
    EXPECT_EQ(DiagnosticMessage::Error, copy.getSeverity());
    EXPECT_EQ(NBString(L"1008 a b"), b.getString());
    EXPECT_EQ(1008, b.getID());
    copy = a;
    EXPECT_EQ(NBString(L"1008 a b"), copy.getString());
    copy.copyFrom(ErrorMessage(1, 2, NBString(L"z")));
    EXPECT_EQ(NBString(L"2 z"), copy.getString());
    ASSERT_EQ(1u, copy.getValues().size());
}

TEST(ResourceMap, DefaultPathIsInTheProgramDirectory) {
    // The path is the program directory, a double slash and nbSrvMsg.
    NBString const expected = NBString((g_env->dir.path() + "//nbSrvMsg").c_str());
    EXPECT_EQ(expected, ResourceMap::getDefaultMessageModulePath());
}

// Repeated lookups return the same object, for the server map and for DiagnosticMessage's map.
TEST(ResourceMap, ProcessCatalogIsMadeOnce) {
    IResourceMap& first = ResourceMap::getResourceMap(ResourceMap::SERVER_MESSAGES);
    EXPECT_EQ(&first, &ResourceMap::getResourceMap(ResourceMap::SERVER_MESSAGES));
    EXPECT_EQ(&DiagnosticMessage::getMap(), &DiagnosticMessage::getMap());
}

// A missing catalog opens nothing. getFormat still builds "id" plus one %S per argument, apply
// fills that format, and substitute with zero arguments gives an empty string.
TEST(UnixResourceMap, MissingCatalogLeavesNothingOpen) {
    int const before = UnixResourceMap::getOpenCount();
    UnixResourceMap map(g_env->dir.wide() + L"/absent");
    EXPECT_FALSE(map.isOpen());
    EXPECT_EQ(before, UnixResourceMap::getOpenCount());
    EXPECT_TRUE(map.getString(1214).isEmpty());
    EXPECT_EQ(NBString(L"12 %S %S"), map.getFormat(12, 2));
    EXPECT_EQ(NBString(L"7 p q"), map.apply(7, NBString(L"p"), NBString(L"q")));
    EXPECT_TRUE(map.substitute(7, 0).isEmpty());
}

// Every open map holds its own handle: a copy opens another, reinit to an absent path closes one,
// assignment reopens, and a second closeMessageTable changes nothing. Leaving the block destroys
// both maps and brings the count back to the start.
TEST(UnixResourceMap, CountFollowsOpenCatalogs) {
    REQUIRE_CATALOG();
    int const before = UnixResourceMap::getOpenCount();
    NBString const path = g_env->dir.wide() + L"/nbSrvMsg";
    {
        UnixResourceMap map(path);
        EXPECT_TRUE(map.isOpen());
        EXPECT_EQ(before + 1, UnixResourceMap::getOpenCount());
        UnixResourceMap copy(map);
        EXPECT_EQ(before + 2, UnixResourceMap::getOpenCount());
        EXPECT_EQ(NBString(L"ServerLogs"), copy.getString(258));
        copy.reinit(g_env->dir.wide() + L"/absent");
        EXPECT_EQ(before + 1, UnixResourceMap::getOpenCount());
        EXPECT_EQ(path, map.getMessageTableName());
        copy = map;
        EXPECT_TRUE(copy.isOpen());
        EXPECT_EQ(before + 2, UnixResourceMap::getOpenCount());
        map.closeMessageTable();
        map.closeMessageTable();
        EXPECT_EQ(before + 1, UnixResourceMap::getOpenCount());
    }
    EXPECT_EQ(before, UnixResourceMap::getOpenCount());
}

}  // namespace
