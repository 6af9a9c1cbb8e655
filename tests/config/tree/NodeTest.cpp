/*
 * Checks how NBConfigNode trees are built and edited directly. The tests cover lookup and creation
 * by tag and name attribute, insertion at positions, removal, parent links, copies, resets,
 * attributes, stored text in plain and CDATA form, entity escaping and path walks. Trees come from
 * processString through parse, or from nodes made with new and held by NBConfigNodePtr, and many
 * results are checked through compact, which renders a tree as one line. The tests also fix rules
 * the node keeps: it is never its own parent, storing text and holding children exclude each
 * other, and releasing a very deep chain leaves a still-held node with no parent.
 */
#include <gtest/gtest.h>

#include <string>

#include "../ConfigTestSupport.h"

using configtest::compact;
using configtest::utf8;

namespace {

NBConfigNodePtr parse(wchar_t const* xml) { return NBConfig::processString(NBString(xml)); }

TEST(Node, FindAndNamedLookups) {
    NBConfigNodePtr root = parse(L"<r><x name=\"a\">1</x><x name=\"b\">2</x><y>3</y></r>");
    ASSERT_TRUE(root);
    EXPECT_EQ(L"1", root->findNode(NBString(L"x"))->getData(false));
    // Tag lookup is case-sensitive, so X finds nothing.
    EXPECT_EQ(nullptr, root->findNode(NBString(L"X")));
    EXPECT_EQ(L"2", root->getNamedNode(NBString(L"x"), NBString(L"b"))->getData(false));
    // An empty name matches the first x.
    EXPECT_EQ(L"1", root->getNamedNode(NBString(L"x"), NBString())->getData(false));
    // With create false, a name that no child carries gives null.
    EXPECT_EQ(nullptr, root->getNamedNode(NBString(L"x"), NBString(L"c"), false));
    EXPECT_EQ(2u, root->getNodes(NBString(L"x")).size());

    // With create true, a new x carrying name="c" is appended as the last child.
    NBConfigNode* created = root->getNamedNode(NBString(L"x"), NBString(L"c"), true);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(created, root->getChildren().back());
    EXPECT_EQ(L"c", created->getAttribute(NBString(L"name")));
    // findNode with create appends a plain child with no attributes.
    NBConfigNode* plain = root->findNode(NBString(L"z"), true);
    EXPECT_EQ(plain, root->getChildren().back());
    EXPECT_TRUE(plain->getAttributes().empty());
}

TEST(Node, AddChildPositionsAndTextRule) {
    NBConfigNodePtr root(new NBConfigNode(NBString(L"r")));
    root->setData(NBString(L"text"));
    // -1 appends; adding the first child clears the node's text.
    root->addChild(new NBConfigNode(NBString(L"b")), -1);
    EXPECT_TRUE(root->getData(false).isEmpty()) << "the first child clears the text";
    root->addChild(new NBConfigNode(NBString(L"a")), 0);
    // Index 99, past the end, appends d; index 2 then puts c between b and d, giving a, b, c, d.
    root->addChild(new NBConfigNode(NBString(L"d")), 99);
    root->addChild(new NBConfigNode(NBString(L"c")), 2);
    // A null child and the node itself are both refused, which leaves exactly four children.
    root->addChild(nullptr, 0);
    root->addChild(root.Ptr(), 0);
    EXPECT_EQ("<r><a></a><b></b><c></c><d></d></r>", compact(root));
    // Children sit at depth 1 below the root at depth 0.
    EXPECT_EQ(1, root->getChildren()[3]->getDepth());

    root->setData(NBString(L"again"));
    EXPECT_TRUE(root->isLeaf()) << "storing a text removes the children";
}

TEST(Node, RemoveAndClearChildren) {
    NBConfigNodePtr root = parse(L"<r><a>1</a><b>2</b></r>");
    // kept holds its own reference, so the child outlives its removal from the tree.
    NBConfigNodePtr kept(root->getChildren()[0]);
    EXPECT_TRUE(root->removeChild(kept.Ptr()));
    // A second removal returns false because it is no longer a child.
    EXPECT_FALSE(root->removeChild(kept.Ptr()));
    EXPECT_FALSE(kept->getParent()) << "a removed child that is still held loses its parent";
    EXPECT_EQ(L"1", kept->getData(false));
    root->clearChildren();
    EXPECT_TRUE(root->isLeaf());
}

TEST(Node, NeverItsOwnParent) {
    NBConfigNodePtr node(new NBConfigNode(NBString(L"n")));
    // Setting a node as its own parent is refused, and it stays without a parent.
    node->setParent(node.Ptr());
    EXPECT_FALSE(node->getParent());
}

TEST(Node, DeepCopyIsIndependent) {
    NBConfigNodePtr root = parse(L"<!--c--><r k=\"v\"><a><b>1</b></a><!--end--></r>");
    ASSERT_TRUE(root);
    // clone gives a detached copy of a: it has no parent, sits at depth 0, and its children's
    // depths count from it.
    NBConfigNodePtr copy(root->getChildren()[0]->clone());
    EXPECT_FALSE(copy->getParent());
    EXPECT_EQ(0, copy->getDepth());
    EXPECT_EQ(1, copy->getChildren()[0]->getDepth());
    copy->getChildren()[0]->setData(NBString(L"2"));
    // Changing the copy's child leaves the original's text at 1.
    EXPECT_EQ("<a><b>1</b></a>", compact(NBConfigNodePtr(root->getChildren()[0])));

    NBConfigNode assigned(NBString(L"x"));
    // Assignment takes over the tag, the attribute, the children and both the opening and the
    // closing comment.
    assigned = *root;
    EXPECT_EQ(compact(root), utf8(assigned.toString()));
    EXPECT_EQ(1u, assigned.getOpeningComments().size());
    EXPECT_EQ(1u, assigned.getClosingComments().size());
    // Self-assignment leaves the node unchanged.
    assigned = assigned;
    EXPECT_EQ(compact(root), utf8(assigned.toString()));
}

TEST(Node, InitResetsEverything) {
    NBConfigNodePtr root = parse(L"<r k=\"v\"><a/></r>");
    NBConfigNode* child = root->getChildren()[0];
    // held keeps the child alive across init, which detaches it from its parent and clears the
    // dirty and removal flags.
    NBConfigNodePtr held(child);
    child->setDirty(true);
    child->markForRemoval();
    child->init();
    EXPECT_FALSE(child->getParent());
    EXPECT_FALSE(child->isDirty());
    EXPECT_FALSE(child->isMarkedForRemoval());
    // init on the root drops its children and attributes.
    root->init();
    EXPECT_TRUE(root->isLeaf());
    EXPECT_TRUE(root->getAttributes().empty());
}

TEST(Node, AttributesByName) {
    NBConfigNodePtr node(new NBConfigNode(NBString(L"n")));
    NBString value(L"unchanged");
    // A missing attribute returns false and leaves value untouched.
    EXPECT_FALSE(node->getAttribute(NBString(L"a"), value));
    EXPECT_EQ(L"unchanged", value);
    EXPECT_TRUE(node->getAttribute(NBString(L"a")).isEmpty());
    node->setAttribute(NBString(L"a"), NBString(L"1"));
    // Setting an existing attribute again replaces its value.
    node->setAttribute(NBString(L"a"), NBString(L"2"));
    EXPECT_TRUE(node->getAttribute(NBString(L"a"), value));
    EXPECT_EQ(L"2", value);

    NBConfigNodePtr source(new NBConfigNode(NBString(L"s")));
    source->setAttribute(NBString(L"a"), NBString(L"3"));
    source->setAttribute(NBString(L"b"), NBString(L"4"));
    node->setAttribute(NBString(L"c"), NBString(L"5"));
    // a takes the source's value 3, b is added, and c keeps its value 5.
    node->cloneAttributes(source);
    EXPECT_EQ("<n a=\"3\" b=\"4\" c=\"5\"></n>", compact(node));
}

TEST(Node, SetDataCdataForms) {
    NBConfigNodePtr node(new NBConfigNode(NBString(L"n")));
    // Spaces around a single CDATA section are dropped and the node is marked as CDATA.
    // getData(true) returns the raw form with its markers.
    EXPECT_TRUE(node->setData(NBString(L"  <![CDATA[a < b]]>  ")));
    EXPECT_TRUE(node->isCDATA());
    EXPECT_EQ(L"a < b", node->getData(false));
    EXPECT_EQ(L"<![CDATA[a < b]]>", node->getData(true));

    // An unclosed section and text after the section are both refused with false.
    EXPECT_FALSE(node->setData(NBString(L"<![CDATA[open")));
    EXPECT_FALSE(node->setData(NBString(L"<![CDATA[a]]>tail")));
    EXPECT_EQ(L"a < b", node->getData(false)) << "a refused text leaves the old one";

    EXPECT_TRUE(node->setData(NBString(L"x & y")));
    EXPECT_FALSE(node->isCDATA());
    // The raw form of plain text is escaped.
    EXPECT_EQ(L"x &amp; y", node->getData(true));
}

TEST(Node, CdataHoldingItsOwnEndStillReadsBack) {
    NBConfigNodePtr node(new NBConfigNode(NBString(L"n")));
    // The second argument set to true stores the text as CDATA; even text holding ]]> must parse
    // back to the same value.
    node->setData(NBString(L"a]]>b"), true);
    NBConfigNodePtr reread = NBConfig::processString(node->toString());
    ASSERT_TRUE(reread);
    EXPECT_EQ(L"a]]>b", reread->getData(false));
}

TEST(Node, DotDotRefusedOnlyWhenNotAllowed) {
    NBConfigNodePtr node(new NBConfigNode(NBString(L"n")));
    EXPECT_TRUE(node->setData(NBString(L"ok")));
    // The third argument allows ../ in the text; when it is false the text is refused and the old
    // one stays.
    EXPECT_FALSE(node->setData(NBString(L"../x"), false, false));
    EXPECT_EQ(L"ok", node->getData(false));
    EXPECT_TRUE(node->setData(NBString(L"../x"), false, true));
}

struct EscapeCase {
    wchar_t const* plain;
    wchar_t const* escaped;
};

class EscapeTable : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTable, BothWays) {
    // Each row must hold both ways: escaping the plain text gives the escaped form, and unescaping
    // the escaped form gives the plain text back.
    EXPECT_EQ(GetParam().escaped, NBConfigNode::escape(NBString(GetParam().plain)));
    EXPECT_EQ(GetParam().plain, NBConfigNode::unescape(NBString(GetParam().escaped)));
}

INSTANTIATE_TEST_SUITE_P(Entities, EscapeTable,
                         testing::Values(EscapeCase{L"", L""}, EscapeCase{L"plain", L"plain"},
                                         EscapeCase{L"\"", L"&quot;"}, EscapeCase{L"&", L"&amp;"},
                                         EscapeCase{L"'", L"&apos;"}, EscapeCase{L"<", L"&lt;"},
                                         EscapeCase{L">", L"&gt;"},
                                         EscapeCase{L"a<b>&\"c'", L"a&lt;b&gt;&amp;&quot;c&apos;"}));

TEST(Unescape, UnknownEntitiesAreKept) {
    // Only the five named entities with their semicolon are decoded; &nbsp;, the numeric &#65; and
    // an &amp without a semicolon stay as written.
    EXPECT_EQ(L"&nbsp; &#65; &amp & x", NBConfigNode::unescape(NBString(L"&nbsp; &#65; &amp &amp; x")));
    EXPECT_EQ(L"&lt", NBConfigNode::unescape(NBString(L"&lt")));
    // Only the first semicolon ends the entity; the second stays as text.
    EXPECT_EQ(L"<;", NBConfigNode::unescape(NBString(L"&lt;;")));
}

TEST(Node, GetNodeAtWalksPaths) {
    NBConfigNodePtr root = parse(L"<r><a><b><c>deep</c></b></a></r>");
    EXPECT_EQ(L"deep", NBConfigNode::GetNodeAt(root, NBString(L"a/b/c"))->getData(false));
    // Empty segments from leading, doubled or trailing slashes are skipped.
    EXPECT_EQ(L"deep", NBConfigNode::GetNodeAt(root, NBString(L"/a//b/c/"))->getData(false));
    // An empty path gives back the start node itself.
    EXPECT_EQ(root.Ptr(), NBConfigNode::GetNodeAt(root, NBString()).Ptr());
    // A missing middle step gives null.
    EXPECT_FALSE(NBConfigNode::GetNodeAt(root, NBString(L"a/x/c")));
    EXPECT_FALSE(NBConfigNode::GetNodeAt(NBConfigNodePtr(), NBString(L"a")));
}

TEST(Node, AttributeHelpers) {
    NBConfigNodePtr root = parse(L"<r on=\"TRUE\" off=\"yes\"/>");
    bool flag = false;
    EXPECT_TRUE(NBConfigNode::GetNodeAttrBool(root, NBString(L"on"), flag));
    EXPECT_TRUE(flag);
    // yes is not read as true. flag becomes false, and the call still returns true because the
    // attribute exists.
    EXPECT_TRUE(NBConfigNode::GetNodeAttrBool(root, NBString(L"off"), flag));
    EXPECT_FALSE(flag);
    flag = true;
    // A missing attribute returns false and leaves flag as it was.
    EXPECT_FALSE(NBConfigNode::GetNodeAttrBool(root, NBString(L"missing"), flag));
    EXPECT_TRUE(flag);
    NBString text(L"keep");
    // A null node returns false and leaves the text untouched.
    EXPECT_FALSE(NBConfigNode::GetNodeAttrStr(NBConfigNodePtr(), NBString(L"on"), text));
    EXPECT_EQ(L"keep", text);
}

TEST(Node, DeepTreeIsReleasedWithoutRecursion) {
    NBConfigNodePtr root(new NBConfigNode(NBString(L"n")));
    NBConfigNode* tip = root.Ptr();
    // This builds a chain 200000 nodes deep, with each node the only child of the one above it.
    for (int i = 0; i < 200000; ++i) {
        NBConfigNode* child = new NBConfigNode(NBString(L"n"));
        tip->addChild(child, -1);
        tip = child;
    }
    NBConfigNodePtr heldTip(tip);
    // Dropping the last reference to root releases every node above the held tip, and the tip must
    // end with no parent.
    root = NBConfigNodePtr();
    EXPECT_FALSE(heldTip->getParent());
}

}  // namespace
