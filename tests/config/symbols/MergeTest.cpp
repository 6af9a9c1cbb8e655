/*
 * Checks the NBConfig operations that combine or edit parsed configuration trees: merging an
 * override tree into a base, merging two files, override protection inherited from ancestors,
 * setting values by key path with change handlers, and masking. Each test parses XML text with
 * processString, applies one operation, and compares the support header's compact rendering with
 * the expected markup. A null tree renders as "(null)". The table-driven merge test also parses
 * the base a second time, which proves that mergeNodes builds its result without touching the base
 * it was given.
 */
#include <gtest/gtest.h>

#include <string>

#include "SymbolsTestSupport.h"

using configtest::compact;
using configtest::TempDir;

namespace {

// Gives back whatever processString gives, so a text that does not parse yields a null pointer
// rather than a failed assertion.
NBConfigNodePtr parse(char const* xml) { return NBConfig::processString(NBString(xml)); }

// addMissing is passed straight to mergeNodes as its third argument. expected is the compact
// markup of the result, or "(null)" when the merge gives no tree.
struct MergeCase {
    char const* name;
    char const* base;
    char const* override;
    bool addMissing;
    char const* expected;
};

// Rules the table pins down. A replaced leaf moves after its siblings: <a>1</a><b>2</b> merged
// with <a>9</a> gives <b>2</b><a>9</a>. Leaves with a name attribute match on that name without
// regard to case and take the override's spelling. One unnamed leaf replaces every unnamed sibling
// of its tag. Root tags compare without case, and roots that differ give a null tree.
class MergeTable : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, Merges) {
    MergeCase const& c = GetParam();
    NBConfigNodePtr base = parse(c.base);
    NBConfigNodePtr over = parse(c.override);
    NBConfigNodePtr merged = NBConfig::mergeNodes(base, over, c.addMissing);
    EXPECT_EQ(c.expected, compact(merged));
    // Comparing a fresh parse of the same text with base shows the merge result is a separate tree
    // and the base kept its order and texts.
    EXPECT_EQ(compact(parse(c.base)), compact(base)) << "the base is not changed";
}

// Protection is an override attribute equal to no in any case. Under it, texts stay and no new
// children appear, yet attributes still arrive on inner groups, as g gains x="y". With addMissing
// true, existing texts stay, while missing elements and attributes are added even under
// protection. Attributes on the override's root are not taken. Each case name becomes the test
// name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Rules, MergeTable,
    testing::Values(
        MergeCase{"LeafReplacedAndMovedToEnd", "<r><a>1</a><b>2</b></r>", "<r><a>9</a></r>", false,
                  "<r><b>2</b><a>9</a></r>"},
        MergeCase{"MissingLeafAppended", "<r><a>1</a></r>", "<r><c>3</c></r>", false, "<r><a>1</a><c>3</c></r>"},
        MergeCase{"NamedLeavesMatchByName", "<r><x name=\"p\">1</x><x name=\"q\">2</x></r>",
                  "<r><x name=\"Q\">9</x></r>", false, "<r><x name=\"p\">1</x><x name=\"Q\">9</x></r>"},
        MergeCase{"UnnamedLeafReplacesEveryUnnamedOne", "<r><s><x>1</x><x>2</x><y>3</y></s></r>",
                  "<r><s><x>9</x></s></r>", false, "<r><s><y>3</y><x>9</x></s></r>"},
        MergeCase{"MissingSubtreeAppendedWhole", "<r><a>1</a></r>", "<r><g><h>1</h><i>2</i></g></r>", false,
                  "<r><a>1</a><g><h>1</h><i>2</i></g></r>"},
        MergeCase{"SubtreeMergedChildByChildAndTakesAttributes", "<r><g k=\"1\" j=\"0\"><h>1</h><i>2</i></g></r>",
                  "<r><g k=\"2\"><i>9</i></g></r>", false, "<r><g j=\"0\" k=\"2\"><h>1</h><i>9</i></g></r>"},
        MergeCase{"ProtectedRootKeepsEverything", "<r override=\"No\"><a>1</a><g><h>1</h></g></r>",
                  "<r><a>9</a><b>2</b><g x=\"y\"><h>9</h><n>1</n></g><new><k>1</k></new></r>", false,
                  "<r override=\"No\"><a>1</a><g x=\"y\"><h>1</h></g></r>"},
        MergeCase{"ProtectedSubtree", "<r><g override=\"NO\"><h>1</h></g><a>1</a></r>",
                  "<r><g><h>9</h><n>2</n></g><a>9</a></r>", false,
                  "<r><g override=\"NO\"><h>1</h></g><a>9</a></r>"},
        MergeCase{"ProtectedLeaf", "<r><a override=\"no\">1</a></r>", "<r><a>9</a></r>", false,
                  "<r><a override=\"no\">1</a></r>"},
        MergeCase{"AddMissingKeepsTexts", "<r><a>1</a><g k=\"1\"><h>1</h></g></r>",
                  "<r><a>9</a><b>2</b><g k=\"2\"><h>9</h><n>3</n></g></r>", true,
                  "<r><a>1</a><g k=\"2\"><h>1</h><n>3</n></g><b>2</b></r>"},
        MergeCase{"AddMissingIgnoresProtection", "<r override=\"no\"><a>1</a></r>", "<r><b>2</b></r>", true,
                  "<r override=\"no\"><a>1</a><b>2</b></r>"},
        MergeCase{"RootTagsCompareWithoutCase", "<R><a>1</a></R>", "<r><a>2</a></r>", false, "<R><a>2</a></R>"},
        MergeCase{"DifferentRootsGiveNull", "<r><a>1</a></r>", "<s><a>2</a></s>", false, "(null)"},
        MergeCase{"OverrideRootAttributesNotTaken", "<r k=\"1\"/>", "<r k=\"2\"><a>1</a></r>", false,
                  "<r k=\"1\"><a>1</a></r>"}),
    [](testing::TestParamInfo<MergeCase> const& info) { return std::string(info.param.name); });

// A null base gives a null result. A null override gives a copy: a different node with identical
// content, so the caller may change it freely.
TEST(Merge, NullTrees) {
    NBConfigNodePtr base = parse("<r><a>1</a></r>");
    EXPECT_FALSE(NBConfig::mergeNodes(NBConfigNodePtr(), base, false));
    NBConfigNodePtr copy = NBConfig::mergeNodes(base, NBConfigNodePtr(), false);
    ASSERT_TRUE(copy);
    EXPECT_NE(base.Ptr(), copy.Ptr());
    EXPECT_EQ(compact(base), compact(copy));
}

// An override file that cannot be read leaves the base alone in the result. A base that cannot be
// read gives null. A value such as ../x is taken as plain text.
TEST(Merge, Files) {
    TempDir dir;
    std::string const base = dir.file("base.xml", "<r><a>1</a><b>2</b></r>");
    std::string const over = dir.file("over.xml", "<r><b>../x</b></r>");
    EXPECT_EQ("<r><a>1</a><b>../x</b></r>",
              compact(NBConfig::mergeFiles(NBString(base.c_str()), NBString(over.c_str()), false)));
    EXPECT_EQ("<r><a>1</a><b>2</b></r>",
              compact(NBConfig::mergeFiles(NBString(base.c_str()), NBString(L"/missing.xml"), false)));
    EXPECT_FALSE(NBConfig::mergeFiles(NBString(L"/missing.xml"), NBString(over.c_str()), false));
}

// g carries nO, which counts as no, so g and its grandchild i both report not overridable. The
// sibling k keeps the default of overridable.
TEST(Overridable, InheritedFromAncestors) {
    NBConfigNodePtr root = parse("<r><g override=\"nO\"><h><i>1</i></h></g><k>2</k></r>");
    EXPECT_TRUE(root->isOverridable());
    NBConfigNode* g = root->getChildren()[0];
    EXPECT_FALSE(g->isOverridable());
    EXPECT_FALSE(g->getChildren()[0]->getChildren()[0]->isOverridable());
    EXPECT_TRUE(root->getChildren()[1]->isOverridable());
}

// Records each call of a change handler. When a node is watched, it notes whether that node was
// dirty and still attached to a parent at the moment of the call.
struct Handler {
    static void onChange(void* arg) {
        Handler* self = static_cast<Handler*>(arg);
        ++self->calls;
        self->sawDirty = self->watched != nullptr && self->watched->isDirty();
        self->stillPresent = self->watched != nullptr && self->watched->getParentNode() != nullptr;
    }
    int calls = 0;
    bool sawDirty = false;
    bool stillPresent = false;
    NBConfigNode* watched = nullptr;
};

// Each key makes one level: Logs is created, then Log:access becomes <Log name="access">. The
// value is trimmed from "  on  " to "on". The root's handler runs once, and the new node is no
// longer dirty afterwards.
TEST(SetConfig, CreatesElementsAndStoresText) {
    NBConfigNodePtr root = parse("<r/>");
    Handler handler;
    root->setConfigHandler(&Handler::onChange, &handler);
    NBConfig::KeyVector keys{NBString(L"Logs"), NBString(L"Log:access")};
    EXPECT_TRUE(NBConfig::handleSetConfig(root, keys, NBString(L"  on  ")));
    EXPECT_EQ("<r><Logs><Log name=\"access\">on</Log></Logs></r>", compact(root));
    EXPECT_EQ(1, handler.calls);
    EXPECT_FALSE(root->getChildren()[0]->getChildren()[0]->isDirty());
}

// An empty value removes the addressed node. The handler on Logs, the nearest one, sees that node
// still attached and flagged dirty, so it can react before the node disappears.
TEST(SetConfig, EmptyValueRemovesAfterNotifying) {
    NBConfigNodePtr root = parse("<r><Logs><Log name=\"access\">on</Log><Log name=\"error\">on</Log></Logs></r>");
    Handler outer;
    Handler inner;
    root->setConfigHandler(&Handler::onChange, &outer);
    NBConfigNode* logs = root->getChildren()[0];
    logs->setConfigHandler(&Handler::onChange, &inner);
    inner.watched = logs->getChildren()[0];
    NBConfig::KeyVector keys{NBString(L"Logs"), NBString(L"Log:access")};
    EXPECT_TRUE(NBConfig::handleSetConfig(root, keys, NBString()));
    EXPECT_EQ(1, inner.calls);
    EXPECT_EQ(0, outer.calls) << "only the nearest handler is called";
    EXPECT_TRUE(inner.sawDirty);
    EXPECT_TRUE(inner.stillPresent);
    EXPECT_EQ("<r><Logs><Log name=\"error\">on</Log></Logs></r>", compact(root));
}

// A value that is markup is parsed and appended after the existing children rather than replacing
// them.
TEST(SetConfig, XmlValueIsAppendedAsChild) {
    NBConfigNodePtr root = parse("<r><a><old>1</old></a></r>");
    EXPECT_TRUE(NBConfig::handleSetConfig(root, {NBString(L"a")}, NBString(L"<new k=\"v\">2</new>")));
    EXPECT_EQ("<r><a><old>1</old><new k=\"v\">2</new></a></r>", compact(root));
}

// The CDATA wrapper is removed from the stored data and kept as a flag. The writer puts it back
// and indents the child by four spaces.
TEST(SetConfig, CdataValueIsStoredAsCdataAndWrittenBack) {
    TempDir dir;
    NBConfigNodePtr root = parse("<r/>");
    EXPECT_TRUE(NBConfig::handleSetConfig(root, {NBString(L"s")}, NBString(L"<![CDATA[a<b]]>")));
    NBConfigNode* s = root->getChildren()[0];
    EXPECT_TRUE(s->isCDATA());
    EXPECT_EQ(L"a<b", s->getData(false));
    std::string const path = dir.path() + "/out.xml";
    ASSERT_TRUE(root->writeToFile(NBString(path.c_str())));
    EXPECT_EQ("<r>\n    <s><![CDATA[a<b]]></s>\n</r>\n", configtest::readAll(path));
}

// Refusals return false. A null root has nowhere to write. A path through a protected element is
// rejected, and the tree stays byte for byte as parsed.
TEST(SetConfig, Refusals) {
    EXPECT_FALSE(NBConfig::handleSetConfig(NBConfigNodePtr(), {NBString(L"a")}, NBString(L"1")));
    NBConfigNodePtr root = parse("<r><p override=\"no\"><a>1</a></p></r>");
    EXPECT_FALSE(NBConfig::handleSetConfig(root, {NBString(L"p"), NBString(L"a")}, NBString(L"2")));
    EXPECT_EQ("<r><p override=\"no\"><a>1</a></p></r>", compact(root));
}

// An empty key list addresses the root itself. An empty value clears its text and marks it for
// removal, but the root cannot be detached.
TEST(SetConfig, EmptyValueOnRootLeavesItEmpty) {
    NBConfigNodePtr root = parse("<r>text</r>");
    EXPECT_TRUE(NBConfig::handleSetConfig(root, {}, NBString()));
    EXPECT_EQ("<r></r>", compact(root));
    EXPECT_TRUE(root->isMarkedForRemoval());
}

// Masking keeps the target's texts (x stays 1) and adds what is missing (z and the protected c). A
// protected element in the mask replaces the target's whole element, which moves to the end, so x
// and y vanish with the old a.
TEST(Mask, ReplacesProtectedAndRecursesOtherwise) {
    NBConfigNodePtr target = parse("<r><a><x>1</x><y>2</y></a><b>keep</b></r>");
    NBConfigNodePtr mask = parse("<r><a><x>9</x><z>3</z></a><c override=\"no\"><d>4</d></c></r>");
    EXPECT_TRUE(target->mask(mask));
    EXPECT_EQ("<r><a><x>1</x><y>2</y><z>3</z></a><b>keep</b><c override=\"no\"><d>4</d></c></r>",
              compact(target));

    NBConfigNodePtr protectedMask = parse("<r><a override=\"no\"><q>1</q></a></r>");
    EXPECT_TRUE(target->mask(protectedMask));
    EXPECT_EQ("<r><b>keep</b><c override=\"no\"><d>4</d></c><a override=\"no\"><q>1</q></a></r>",
              compact(target));

    // The call fails for a mask with another root tag and for a protected root, since a root
    // cannot be swapped. Masking a tree with itself succeeds.
    EXPECT_FALSE(target->mask(parse("<other/>")));
    EXPECT_FALSE(target->mask(parse("<r override=\"no\"/>"))) << "a root cannot be replaced";
    EXPECT_TRUE(target->mask(target));
}

}  // namespace
