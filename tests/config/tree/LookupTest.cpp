/*
 * Checks how typed values are read out of a configuration tree through the NB_CONFIG_* and
 * GET_NODE_DATA_* macros and the orx::config::GetChildData family. sample parses one tree whose
 * children hold integers, a value wider than 32 bits, floating-point texts, boolean words, an
 * empty text and a plain word, and the tests look children up in it by tag. The tests fix what
 * happens for null nodes, missing children, empty texts and out-of-range values. The macros then
 * leave the target variable as it was, and the GetChildData helpers return the default or, with
 * clamping, the nearer bound of the range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../ConfigTestSupport.h"

namespace {

NBConfigNodePtr sample() {
    // big needs more than 32 bits, and flt overflows a float but not a double.
    return NBConfig::processString(NBString(
        L"<cfg><num>42</num><neg>-7</neg><big>99999999999</big><flt>1e300</flt><dbl>2.5</dbl>"
        L"<yes>TRUE</yes><no>false</no><odd>maybe</odd><empty></empty><text>hello</text></cfg>"));
}

// Every lookup accepts an empty smart pointer or a raw null and gives no node, an empty list, an
// empty string or the default passed in.
TEST(Lookup, NullNodesGiveAbsentResults) {
    NBConfigNodePtr none;
    EXPECT_FALSE(NB_CONFIG_FIND_NODE(none, NBString(L"a")));
    EXPECT_FALSE(NB_CONFIG_FIND_NODE(static_cast<NBConfigNode*>(nullptr), NBString(L"a")));
    EXPECT_TRUE(NB_CONFIG_GET_NODES(none, NBString(L"a")).empty());
    EXPECT_FALSE(NODE_HAS_DATA(none));
    EXPECT_TRUE(orx::config::GetChildData(none, NBString(L"a")).isEmpty());
    EXPECT_EQ(L"dflt", orx::config::GetChildData(none, NBString(L"a"), L"dflt"));
    // The arguments are default 5, range 0 to 10 and clamp on; with no node the default 5 comes
    // back.
    EXPECT_EQ(5, orx::config::GetChildData(none, NBString(L"a"), 5, 0, 10, true));
    EXPECT_TRUE(orx::config::GetChildDataBool(none, NBString(L"a"), true));
}

TEST(Lookup, ChainedLookupsThroughMissingSteps) {
    NBConfigNodePtr root = sample();
    // The inner lookup gives null and the outer lookup on null is null too, so chained lookups
    // need no check between steps.
    NBConfigNodePtr missing = NB_CONFIG_FIND_NODE(NB_CONFIG_FIND_NODE(root, NBString(L"x")), NBString(L"y"));
    EXPECT_FALSE(missing);
    int value = 3;
    GET_NODE_DATA_INT(missing, value);
    EXPECT_EQ(3, value);
}

TEST(Lookup, TypedNodeData) {
    NBConfigNodePtr root = sample();
    auto node = [&](wchar_t const* tag) { return NB_CONFIG_FIND_NODE(root, NBString(tag)); };

    int i = 1;
    GET_NODE_DATA_INT(node(L"num"), i);
    EXPECT_EQ(42, i);
    // The empty text leaves i at 42 from the previous read.
    GET_NODE_DATA_INT(node(L"empty"), i);
    EXPECT_EQ(42, i) << "an empty text leaves the variable";
    unsigned int u = 0;
    GET_NODE_DATA_INT(node(L"num"), u);
    EXPECT_EQ(42u, u);
    long l = 0;
    GET_NODE_DATA_I64(node(L"big"), l);
    EXPECT_EQ(99999999999L, l);
    unsigned long ul = 0;
    GET_NODE_DATA_U64(node(L"big"), ul);
    EXPECT_EQ(99999999999UL, ul);
    // GET_NODE_DATA_Size_t writes into an unsigned long.
    GET_NODE_DATA_Size_t(node(L"num"), ul);
    EXPECT_EQ(42UL, ul);
    double d = 0;
    GET_NODE_DATA_DOUBLE(node(L"dbl"), d);
    EXPECT_DOUBLE_EQ(2.5, d);
    float f = 0;
    GET_NODE_DATA_FLOAT(node(L"dbl"), f);
    EXPECT_FLOAT_EQ(2.5f, f);
    // 1e300 is beyond float range, so it reads as positive infinity.
    GET_NODE_DATA_FLOAT(node(L"flt"), f);
    EXPECT_TRUE(std::isinf(f) && f > 0);

    bool b = false;
    GET_NODE_DATA_BOOL(node(L"yes"), b);
    EXPECT_TRUE(b);
    GET_NODE_DATA_BOOL(node(L"odd"), b);
    EXPECT_FALSE(b) << "neither true nor false gives false";
    // b is set to true first, so the check shows that an empty text leaves the variable instead of
    // writing false.
    b = true;
    GET_NODE_DATA_BOOL(node(L"empty"), b);
    EXPECT_TRUE(b);

    NBString s(L"before");
    GET_NODE_DATA_STR(node(L"empty"), s);
    EXPECT_EQ(L"before", s);
    GET_NODE_DATA_STR(node(L"text"), s);
    EXPECT_EQ(L"hello", s);
    NBString raw(L"x");
    // The macro also accepts a const raw pointer taken with Ptr().
    GET_NODE_DATA_STR(static_cast<NBConfigNode const*>(node(L"num").Ptr()), raw);
    EXPECT_EQ(L"42", raw);

    EXPECT_TRUE(NODE_HAS_DATA(node(L"text")));
    EXPECT_FALSE(NODE_HAS_DATA(node(L"empty")));
    // root holds only children and no text, so it has no data.
    EXPECT_FALSE(NODE_HAS_DATA(root));
}

struct RangeCase {
    // A null text means the v child is not created at all.
    wchar_t const* text;  // null: no child
    bool clamp;
    int expected;
};

class IntRange : public testing::TestWithParam<RangeCase> {};

TEST_P(IntRange, DefaultOrClamp) {
    NBConfigNodePtr root(new NBConfigNode(NBString(L"r")));
    if (GetParam().text != nullptr) {
        root->findNode(NBString(L"v"), true)->setData(NBString(GetParam().text));
    }
    // Each case uses default 20 and the range 1 to 100.
    EXPECT_EQ(GetParam().expected, orx::config::GetChildData(root, NBString(L"v"), 20, 1, 100, GetParam().clamp));
}

// Without clamping, a missing child, an empty text, any value outside 1 to 100 and 4294967297 all
// give the default 20. With clamping they give the nearer bound. 4294967297 is 2^32 + 1: it clamps
// to 100 and does not wrap to 1, and -4294967297 clamps to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, IntRange,
    testing::Values(RangeCase{nullptr, false, 20}, RangeCase{L"", false, 20}, RangeCase{L"0", false, 20},
                    RangeCase{L"500", false, 20}, RangeCase{L"0", true, 1}, RangeCase{L"500", true, 100},
                    RangeCase{L"50", false, 50}, RangeCase{L"1", false, 1}, RangeCase{L"100", true, 100},
                    RangeCase{L"4294967297", true, 100}, RangeCase{L"-4294967297", true, 1},
                    RangeCase{L"4294967297", false, 20}));

TEST(Lookup, DoubleAndBoolChildren) {
    NBConfigNodePtr root = sample();
    using orx::config::GetChildDataBool;
    using orx::config::GetChildDataDbl;
    // GetChildDataDbl uses default 1.0 and the range 0 to 10 here.
    EXPECT_DOUBLE_EQ(2.5, GetChildDataDbl(root, NBString(L"dbl"), 1.0, 0.0, 10.0, false));
    // 1e300 is out of range, so unclamped it gives the default 1.0 and clamped it gives 10.
    EXPECT_DOUBLE_EQ(1.0, GetChildDataDbl(root, NBString(L"flt"), 1.0, 0.0, 10.0, false));
    EXPECT_DOUBLE_EQ(10.0, GetChildDataDbl(root, NBString(L"flt"), 1.0, 0.0, 10.0, true));
    // -7 clamps to 0, while the empty text gives the default even with clamping on.
    EXPECT_DOUBLE_EQ(0.0, GetChildDataDbl(root, NBString(L"neg"), 1.0, 0.0, 10.0, true));
    EXPECT_DOUBLE_EQ(1.0, GetChildDataDbl(root, NBString(L"empty"), 1.0, 0.0, 10.0, true));

    EXPECT_TRUE(GetChildDataBool(root, NBString(L"yes"), false));
    EXPECT_FALSE(GetChildDataBool(root, NBString(L"no"), true));
    // For maybe, which is neither true nor false, GetChildDataBool returns whichever default it
    // was given.
    EXPECT_TRUE(GetChildDataBool(root, NBString(L"odd"), true));
    EXPECT_FALSE(GetChildDataBool(root, NBString(L"odd"), false));
    EXPECT_TRUE(GetChildDataBool(root, NBString(L"missing"), true));

    EXPECT_EQ(L"hello", orx::config::GetChildData(root, NBString(L"text"), NBString(L"d")));
    // An empty text gives the default string.
    EXPECT_EQ(L"d", orx::config::GetChildData(root, NBString(L"empty"), NBString(L"d")));
}

}  // namespace
