/*
 * Checks how NBConfig::processString and NBConfig::processFile turn XML text into a node tree,
 * comparing each result in compact form, where "(null)" means the document was refused. A table of
 * documents drives one parameterised case. Separate tests cover the stderr report, the nesting
 * limit, node depths and parent links, where comments attach, the ".." text filter, reading from
 * files, and the limits on entity expansion and text size. Parses that may print a report run with
 * stderr captured.
 */
#include <gtest/gtest.h>

#include <string>

#include "../ConfigTestSupport.h"

using configtest::compact;
using configtest::entityExpansionDocument;
using configtest::TempDir;
using configtest::utf8;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// One row of the table: name becomes the case's test name through the naming lambda, and expected
// is compared with compact() of the parsed root.
struct ParseCase {
    char const* name;
    char const* xml;
    char const* expected;  // compact form, or "(null)"
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

// Stderr is captured and thrown away because some refused documents print a report (see
// TextBeforeChildReportsOneLine) and others stay silent.
TEST_P(ParseTable, GivesTreeOrNull) {
    CaptureStderr();
    NBConfigNodePtr root = NBConfig::processString(NBString(GetParam().xml));
    GetCapturedStderr();
    EXPECT_EQ(GetParam().expected, compact(root));
}

// As the rows expect, attributes come out sorted by name (z, b becomes b, z), and text is trimmed
// at both ends. A line break inside text is dropped but the next line's indentation is kept. CDATA
// is kept verbatim, line ends included. Text after the last child replaces the children, while
// text before a child refuses the whole document.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseTable,
    testing::Values(
        ParseCase{"EmptyElement", "<a/>", "<a></a>"},
        ParseCase{"Attributes", "<a z=\"2\" b=\"1\"><c>t</c></a>", "<a b=\"1\" z=\"2\"><c>t</c></a>"},
        ParseCase{"Entities", "<a>&lt;x&gt; &amp; &quot;&apos;</a>", "<a>&lt;x&gt; &amp; &quot;&apos;</a>"},
        ParseCase{"AttributeEntities", "<a v=\"&lt;&amp;\"/>", "<a v=\"&lt;&amp;\"></a>"},
        ParseCase{"TrimmedText", "<a>   x y  </a>", "<a>x y</a>"},
        ParseCase{"TextOverTwoLines", "<a>x\n    y</a>", "<a>x    y</a>"},
        ParseCase{"Cdata", "<a><![CDATA[<b>&]]></a>", "<a><![CDATA[<b>&]]></a>"},
        ParseCase{"CdataKeepsLineEnds", "<a><![CDATA[one\n  two]]></a>", "<a><![CDATA[one\n  two]]></a>"},
        ParseCase{"CdataAmidIndentation", "<a>\n  <![CDATA[x]]>\n</a>", "<a><![CDATA[x]]></a>"},
        ParseCase{"Nested", "<a>\n <b>\n  <c>1</c>\n  <c>2</c>\n </b>\n</a>", "<a><b><c>1</c><c>2</c></b></a>"},
        ParseCase{"TextAfterLastChildReplacesChildren", "<a><b>1</b>tail</a>", "<a>tail</a>"},
        ParseCase{"TextBeforeChild", "<a>head<b>1</b></a>", "(null)"},
        ParseCase{"RootNeverClosed", "<a><b>1</b>", "(null)"},
        ParseCase{"MismatchedTags", "<a><b></a></b>", "(null)"},
        ParseCase{"TwoRoots", "<a/><b/>", "(null)"},
        ParseCase{"OnlyComment", "<!-- nothing -->", "(null)"},
        ParseCase{"OnlyText", "plain words", "(null)"},
        ParseCase{"Empty", "", "(null)"},
        ParseCase{"BadEntity", "<a>&nope;</a>", "(null)"},
        ParseCase{"UnquotedAttribute", "<a v=1/>", "(null)"},
        ParseCase{"NonAscii", "<a n=\"\xc3\xa9\">\xe2\x82\xac</a>", "<a n=\"\xc3\xa9\">\xe2\x82\xac</a>"}),
    [](testing::TestParamInfo<ParseCase> const& info) { return std::string(info.param.name); });

// find returning 0 means the report starts with the prefix, and the last character being a newline
// means it ends as one line.
TEST(Parse, TextBeforeChildReportsOneLine) {
    CaptureStderr();
    EXPECT_FALSE(NBConfig::processString(NBString(L"<a>head<b/></a>")));
    std::string const err = GetCapturedStderr();
    EXPECT_EQ(0u, err.find("NBConfig::processString XMLParse exception, pNode = ")) << err;
    EXPECT_EQ('\n', err.back());
}

// A tag mismatch is refused with nothing written to stderr, unlike the text-before-child case
// above.
TEST(Parse, MalformedDocumentReportsNothing) {
    CaptureStderr();
    EXPECT_FALSE(NBConfig::processString(NBString(L"<a><b></a>")));
    EXPECT_EQ("", GetCapturedStderr());
}

// Wraps "x" in depth levels of <n>; for example, nested(2) gives "<n><n>x</n></n>".
std::string nested(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) {
        xml += "<n>";
    }
    xml += "x";
    for (int i = 0; i < depth; ++i) {
        xml += "</n>";
    }
    return xml;
}

// The root has depth 0, so the innermost of kMaxDepth levels has depth kMaxDepth - 1. The loop
// follows the first child until it reaches a leaf.
TEST(Parse, NestingUpToTheLimitIsRead) {
    NBConfigNodePtr root = NBConfig::processString(NBString(nested(NBConfig::kMaxDepth).c_str()));
    ASSERT_TRUE(root);
    NBConfigNode* node = root.Ptr();
    while (!node->isLeaf()) {
        node = node->getChildren().front();
    }
    EXPECT_EQ(NBConfig::kMaxDepth - 1, node->getDepth());
    EXPECT_EQ(L"x", node->getData(false));
}

// Nesting to 100000 levels must give null rather than overflow the stack. Stderr is captured in
// case a report is printed.
TEST(Parse, DeeperNestingIsRefusedWithoutCrash) {
    CaptureStderr();
    EXPECT_FALSE(NBConfig::processString(NBString(nested(100000).c_str())));
    GetCapturedStderr();
}

TEST(Parse, DepthsFollowNesting) {
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<a><b><c>1</c></b></a>"));
    ASSERT_TRUE(root);
    NBConfigNode* b = root->getChildren()[0];
    EXPECT_EQ(0, root->getDepth());
    EXPECT_EQ(1, b->getDepth());
    EXPECT_EQ(2, b->getChildren()[0]->getDepth());
    EXPECT_EQ(root.Ptr(), b->getParent().Ptr());
    EXPECT_FALSE(root->getParent());
}

// A comment before an element goes into that element's opening comments. A comment after an
// element's last content goes into its closing comments. The comment after the root is not
// checked.
TEST(Parse, CommentsAttachWhereTheyStand) {
    NBConfigNodePtr root = NBConfig::processString(NBString(
        L"<!--before root--><a><b>1</b><!--between--><c>2<!--inside c--></c><!--before end--></a><!--after-->"));
    ASSERT_TRUE(root);
    ASSERT_EQ(1u, root->getOpeningComments().size());
    EXPECT_EQ(L"before root", root->getOpeningComments()[0]);
    NBConfigNode* b = root->getChildren()[0];
    NBConfigNode* c = root->getChildren()[1];
    EXPECT_TRUE(b->getOpeningComments().empty());
    ASSERT_EQ(1u, c->getOpeningComments().size());
    EXPECT_EQ(L"between", c->getOpeningComments()[0]);
    ASSERT_EQ(1u, c->getClosingComments().size());
    EXPECT_EQ(L"inside c", c->getClosingComments()[0]);
    ASSERT_EQ(1u, root->getClosingComments().size());
    EXPECT_EQ(L"before end", root->getClosingComments()[0]);
}

// With the flag false, an element whose text contains ".." is left out. For the root itself, only
// its text is emptied and the root is kept.
TEST(Parse, DotDotTextsAreLeftOutWhenNotAllowed) {
    TempDir dir;
    std::string const path =
        dir.file("c.xml", "<root>\n  <a>one</a>\n  <b>../etc</b>\n  <c>three</c>\n</root>\n");
    NBConfigNodePtr refused = NBConfig::processFile(NBString(path.c_str()), false);
    EXPECT_EQ("<root><a>one</a><c>three</c></root>", compact(refused));
    NBConfigNodePtr allowed = NBConfig::processFile(NBString(path.c_str()), true);
    EXPECT_EQ("<root><a>one</a><b>../etc</b><c>three</c></root>", compact(allowed));

    std::string const rootOnly = dir.file("r.xml", "<root>a..b</root>");
    EXPECT_EQ("<root></root>", compact(NBConfig::processFile(NBString(rootOnly.c_str()), false)));
}

// Null for an empty path, a missing file, an empty file, a file holding only a byte order mark,
// whitespace and a comment, and a directory.
TEST(ParseFile, NothingToReadGivesNull) {
    TempDir dir;
    EXPECT_FALSE(NBConfig::processFile(NBString(), true));
    EXPECT_FALSE(NBConfig::processFile(NBString((dir.path() + "/missing.xml").c_str()), true));
    EXPECT_FALSE(NBConfig::processFile(NBString(dir.file("empty.xml", "").c_str()), true));
    EXPECT_FALSE(NBConfig::processFile(
        NBString(dir.file("bom.xml", "\xEF\xBB\xBF  \n<!-- only a comment -->\n  ").c_str()), true));
    EXPECT_FALSE(NBConfig::processFile(NBString(dir.path().c_str()), true));
}

// The size check ensures the document is longer than 4096 bytes. The leading byte order mark must
// not reach the parser as text.
TEST(ParseFile, ReadsAcrossBlocksAndSkipsByteOrderMark) {
    TempDir dir;
    std::string xml = "\xEF\xBB\xBF<root>\n";
    for (int i = 0; i < 200; ++i) {
        xml += "  <item name=\"n" + std::to_string(i) + "\">value " + std::to_string(i) + "</item>\n";
    }
    xml += "</root>\n";
    ASSERT_GT(xml.size(), 4096u);
    NBConfigNodePtr root = NBConfig::processFile(NBString(dir.file("big.xml", xml).c_str()), true);
    ASSERT_TRUE(root);
    ASSERT_EQ(200u, root->getChildren().size());
    EXPECT_EQ(L"value 199", root->getChildren()[199]->getData(false));
    EXPECT_EQ(L"n137", root->getChildren()[137]->getAttribute(NBString(L"name")));
}

// A path joined with a backslash still finds the file written with "/".
TEST(ParseFile, BackslashesInThePathAreSeparators) {
    TempDir dir;
    dir.file("s.xml", "<s>1</s>");
    std::string path = dir.path() + "\\s.xml";
    EXPECT_EQ("<s>1</s>", compact(NBConfig::processFile(NBString(path.c_str()), true)));
}

// A root that is never closed gives null, as processString does for RootNeverClosed.
TEST(ParseFile, TruncatedDocumentGivesNull) {
    TempDir dir;
    EXPECT_FALSE(NBConfig::processFile(NBString(dir.file("t.xml", "<root><a>1</a>").c_str()), true));
}

TEST(ParseLimits, EntityExpansionIsRefused) {
    std::string const doc = entityExpansionDocument();
    EXPECT_EQ("(null)", compact(NBConfig::processString(NBString(doc.c_str()))));
    TempDir dir;
    EXPECT_EQ("(null)", compact(NBConfig::processFile(NBString(dir.file("laughs.xml", doc).c_str()), true)));
    // A value handed to handleSetConfig is parsed the same way.
    NBConfigNodePtr root = NBConfig::processString(NBString(L"<r/>"));
    // The expansion document given as a setting value must not make handleSetConfig fail.
    EXPECT_TRUE(NBConfig::handleSetConfig(root, NBConfig::KeyVector{NBString(L"k")}, NBString(doc.c_str())));
}

TEST(ParseLimits, TooLongAttributeOrTextIsAParseError) {
    // 17u << 20 is 17 MiB (17825792 bytes). Both an attribute value and a text of that length must
    // give null.
    std::string const huge(17u << 20, 'x');
    TempDir dir;
    for (std::string const& doc : {"<r a=\"" + huge + "\"/>", "<r>" + huge + "</r>"}) {
        CaptureStderr();
        NBConfigNodePtr root = NBConfig::processFile(NBString(dir.file("huge.xml", doc).c_str()), true);
        GetCapturedStderr();
        EXPECT_EQ("(null)", compact(root));
    }
}

// 200000 copies of "ab&amp;" (7 bytes each, 1400000 in all) must come back as one text of 600000
// characters, every entity-separated piece joined.
TEST(ParseLimits, LongTextOfManyPiecesIsReadWhole) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        text += "ab&amp;";
        expected += "ab&";
    }
    NBConfigNodePtr root = NBConfig::processString(NBString(("<r>" + text + "</r>").c_str()));
    ASSERT_TRUE(root);
    EXPECT_EQ(expected, utf8(root->getData(false)));
}

}  // namespace
