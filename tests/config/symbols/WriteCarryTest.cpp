// A write-back either leaves a file that the library's own reader takes back
// as the tree it was written from, or is refused and leaves the file as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "SymbolsTestSupport.h"

using configtest::readAll;
using configtest::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A comment before the root, a root attribute, a leaf and a group give every case something to
// change. A refused write must leave exactly these bytes in the file.
std::string const kOriginal =
    "<!-- kept -->\n"
    "<Config id=\"1\">\n"
    "    <Item>old</Item>\n"
    "    <Group>\n"
    "        <Leaf>x</Leaf>\n"
    "    </Group>\n"
    "</Config>\n";

// Every character of a text, printable or as its code point, so that two
// texts that differ by one invisible character are told apart.
std::string shown(NBString const& text) {
    // Printable ASCII passes through as is. Every other code point becomes {hex}, so a tab and a
    // space, or a lone surrogate and nothing at all, never look alike in a failure message.
    std::string out;
    for (int i = 0; i < text.length(); ++i) {
        long const ch = static_cast<long>(text.c_str()[i]);
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char code[24];
            // Masking to 32 bits keeps the hex from depending on the width of long: a char of -255
            // widened to long prints as {FFFFFF01}. The 24-byte buffer easily holds the braces and
            // eight hex digits.
            std::snprintf(code, sizeof(code), "{%lX}", static_cast<unsigned long>(ch) & 0xFFFFFFFFul);
            out += code;
        }
    }
    return out;
}

// All that a write-back writes: tags, raw attribute values, raw texts and
// their CDATA flags, comments; one line per element.
void describe(NBConfigNode const& node, std::string& out) {
    // Attribute values and leaf texts are taken raw, so a difference in substitution or in the
    // CDATA flag also shows up. Children are walked in order, so the two strings match only if the
    // whole tree matches.
    for (NBString const& comment : node.getOpeningComments()) {
        out += "<!--" + shown(comment) + "-->";
    }
    out += "<" + shown(node.getName());
    for (NBConfigNode::AttrMap::value_type const& attr : node.getAttributes()) {
        out += " " + shown(attr.first) + "=[" + shown(attr.second.getRawData()) + "]";
    }
    out += ">";
    if (node.isLeaf()) {
        out += (node.isCDATA() ? "cdata[" : "text[") + shown(node.getRawData()) + "]";
    }
    for (NBString const& comment : node.getClosingComments()) {
        out += "<!--" + shown(comment) + "-->";
    }
    out += "\n";
    for (NBConfigNode const* child : node.getChildren()) {
        describe(*child, out);
    }
}

std::string described(NBConfigNodePtr const& root) {
    std::string out;
    if (root) {
        describe(*root, out);
    }
    // A tree that fails to read back gives "(not read)", which can never equal a real description.
    return root ? out : "(not read)";
}

// Builds a text around one code point that a wide literal could not spell portably, such as a lone
// surrogate or a value above U+10FFFF. The length is passed explicitly.
NBString withChar(wchar_t const* before, wchar_t ch, wchar_t const* after) {
    std::wstring text(before);
    text += ch;
    text += after;
    return NBString(text.c_str(), static_cast<long>(text.size()));
}

// Both lookups assume kOriginal, which always has an Item and a Group under the root.
NBConfigNode& item(NBConfigNode& root) { return *root.findNode(NBString(L"Item")); }
NBConfigNode& group(NBConfigNode& root) { return *root.findNode(NBString(L"Group")); }
// Returns the new child so that a case can give it data in the same expression, as the deep-text
// case does.
NBConfigNode& addChild(NBConfigNode& parent, NBString const& name) {
    NBConfigNode* child = new NBConfigNode(name);
    parent.addChild(child, -1);
    return *child;
}

// A chain of elements below the parent, its last one with a text.
void nest(NBConfigNode& parent, int levels) {
    // Config sits at depth 1 and Group at depth 2, so levels added below Group put the
    // text-bearing leaf at depth 2 + levels.
    NBConfigNode* node = &parent;
    for (int i = 0; i < levels; ++i) {
        node = &addChild(*node, NBString(L"d"));
    }
    node->setData(NBString(L"deep"));
}

NBString repeated(wchar_t ch, unsigned long count) { return NBString(std::wstring(count, ch).c_str()); }

// change is applied to a freshly read copy of kOriginal before each write.
struct TreeCase {
    char const* label;
    std::function<void(NBConfigNode&)> change;
};

// Texts that XML 1.0 cannot hold, or that its reader would give back as
// other texts, of every kind the writer emits.
TreeCase const kRefused[] = {
    {"value with control characters", [](NBConfigNode& r) { item(r).setData(NBString(L"ctl\x01\x07 end")); }},
    {"value with an escape sequence", [](NBConfigNode& r) { item(r).setData(NBString(L"a\x1b[31mred")); }},
    {"value with a vertical tab", [](NBConfigNode& r) { item(r).setData(NBString(L"a\vb")); }},
    {"value with a form feed", [](NBConfigNode& r) { item(r).setData(NBString(L"a\fb")); }},
    {"value with a NUL", [](NBConfigNode& r) { item(r).setData(NBString(L"a\0b", 3)); }},
    {"value with U+FFFE", [](NBConfigNode& r) { item(r).setData(withChar(L"a", 0xFFFE, L"b")); }},
    {"value with U+FFFF", [](NBConfigNode& r) { item(r).setData(withChar(L"a", 0xFFFF, L"b")); }},
    {"value with a lone high surrogate", [](NBConfigNode& r) { item(r).setData(withChar(L"a", 0xD800, L"b")); }},
    {"value with a lone low surrogate", [](NBConfigNode& r) { item(r).setData(withChar(L"a", 0xDFFF, L"b")); }},
    {"value beyond U+10FFFF", [](NBConfigNode& r) { item(r).setData(withChar(L"a", 0x110000, L"b")); }},
    {"value with a negative character", [](NBConfigNode& r) {
         // The cast yields a value with no valid code point, negative or wrapped, depending on
         // whether wchar_t is signed.
         item(r).setData(withChar(L"a", static_cast<wchar_t>(-255), L"b"));
     }},
    {"CDATA value with control characters", [](NBConfigNode& r) { item(r).setData(NBString(L"c\x01"), true); }},
    {"CDATA value with U+D800", [](NBConfigNode& r) { item(r).setData(withChar(L"c", 0xD800, L""), true); }},
    {"attribute value with control characters", [](NBConfigNode& r) {
         r.setAttribute(NBString(L"id"), NBString(L"v\x02"));
     }},
    {"attribute value with U+FFFE", [](NBConfigNode& r) {
         group(r).setAttribute(NBString(L"v"), withChar(L"", 0xFFFE, L""));
     }},
    {"attribute named with a space and '<'", [](NBConfigNode& r) {
         r.setAttribute(NBString(L"bad name<"), NBString(L"v"));
     }},
    {"attribute with an empty name", [](NBConfigNode& r) { r.setAttribute(NBString(), NBString(L"v")); }},
    {"attribute name that a reader takes for two", [](NBConfigNode& r) {
         item(r).setAttribute(NBString(L"a b"), NBString(L"v"));
     }},
    {"element named with a space and '<'", [](NBConfigNode& r) { addChild(r, NBString(L"bad name<")); }},
    {"element with an empty name", [](NBConfigNode& r) { addChild(group(r), NBString()); }},
    {"element name starting with a digit", [](NBConfigNode& r) { addChild(r, NBString(L"1st")); }},
    {"element name that a reader takes for a tag with an attribute", [](NBConfigNode& r) {
         addChild(r, NBString(L"a b=\"c\""));
     }},
    {"element name with U+D800", [](NBConfigNode& r) { addChild(r, withChar(L"n", 0xD800, L"")); }},
    {"element name with a character outside the reader's names", [](NBConfigNode& r) {
         addChild(r, withChar(L"n", 0x10400, L""));
     }},
    {"opening comment holding \"--\"", [](NBConfigNode& r) { r.addOpeningComment(NBString(L"a -- b")); }},
    {"opening comment ending in '-'", [](NBConfigNode& r) { item(r).addOpeningComment(NBString(L"dash-")); }},
    {"opening comment holding \"-->\"", [](NBConfigNode& r) { item(r).addOpeningComment(NBString(L"x-->y")); }},
    {"closing comment of a leaf holding \"--\"", [](NBConfigNode& r) {
         item(r).addClosingComment(NBString(L"x--y"));
     }},
    {"closing comment of a group holding \"--\"", [](NBConfigNode& r) {
         group(r).addClosingComment(NBString(L"--"));
     }},
    {"comment with control characters", [](NBConfigNode& r) { r.addOpeningComment(NBString(L"c\x01")); }},
    {"comment with U+FFFF", [](NBConfigNode& r) { r.addOpeningComment(withChar(L"c", 0xFFFF, L"")); }},
    {"comment with a carriage return, read back as a line feed", [](NBConfigNode& r) {
         r.addOpeningComment(NBString(L"a\rb"));
     }},
    {"unsafe text deep in the tree", [](NBConfigNode& r) {
         addChild(group(r), NBString(L"Deep")).setData(NBString(L"d\x7f\x01"));
     }},
    // What the reader bounds: the length of one tag or comment, the depth.
    {"attribute longer than the reader reads in one tag", [](NBConfigNode& r) {
         // The attribute value alone is kMaxTokenBytes long, so the whole tag holding it, with
         // name, quotes and brackets, exceeds the bound.
         group(r).setAttribute(NBString(L"big"), repeated(L'a', NBConfig::kMaxTokenBytes));
     }},
    {"comment longer than the reader reads as one", [](NBConfigNode& r) {
         item(r).addClosingComment(repeated(L'c', NBConfig::kMaxTokenBytes));
     }},
    {"elements nested deeper than the reader reads", [](NBConfigNode& r) {
         // With Group at depth 2, kMaxDepth - 1 more levels put the deepest element at kMaxDepth +
         // 1, one past the limit.
         nest(group(r), NBConfig::kMaxDepth - 1);
     }},
};

// Texts at the edge of what XML 1.0 holds, which are written so that the
// reader takes them back unchanged.
TreeCase const kWritten[] = {
    {"value with a tab", [](NBConfigNode& r) { item(r).setData(NBString(L"a\tb")); }},
    {"value with a carriage return", [](NBConfigNode& r) { item(r).setData(NBString(L"a\rb")); }},
    {"value with DEL and C1 controls", [](NBConfigNode& r) { item(r).setData(NBString(L"a\x7f\x80\x85\x9f b")); }},
    {"value with U+2028 and U+2029", [](NBConfigNode& r) { item(r).setData(NBString(L"a\u2028b\u2029c")); }},
    {"value with noncharacters XML holds", [](NBConfigNode& r) {
         // U+FDD0, U+FDEF, U+1FFFE and U+10FFFF are noncharacters, but XML 1.0 still allows them,
         // so they must round-trip.
         item(r).setData(NBString(L"a\uFDD0b\uFDEF\U0001FFFE\U0010FFFF"));
     }},
    {"value at the edges of the ranges", [](NBConfigNode& r) {
         item(r).setData(NBString(L"\uD7FF\uE000\uFFFD\U00010000"));
     }},
    {"value with markup characters", [](NBConfigNode& r) { item(r).setData(NBString(L"<a> & \"b\" 'c' ]]>")); }},
    {"CDATA value with a tab, C1 and \"]]>\"", [](NBConfigNode& r) {
         item(r).setData(NBString(L"x\ty\x85]]>z\rw"), true);
     }},
    {"empty CDATA value", [](NBConfigNode& r) { item(r).setData(NBString(), true); }},
    {"blank CDATA value", [](NBConfigNode& r) { item(r).setData(NBString(L" \t "), true); }},
    {"value that is an empty CDATA section", [](NBConfigNode& r) { item(r).setData(NBString(L"<![CDATA[]]>")); }},
    {"attribute value with tab, line feed, return and markup", [](NBConfigNode& r) {
         // Tab, line feed and carriage return inside an attribute must come back as themselves,
         // not as spaces.
         r.setAttribute(NBString(L"id"), NBString(L"\tp\nq\rr<&>\"'\u2028\x85"));
     }},
    {"element names the reader takes", [](NBConfigNode& r) {
         // An accented letter, a colon and a trailing middle dot are all name characters the
         // reader accepts.
         addChild(r, NBString(L"caf\u00e9"));
         addChild(r, NBString(L"ns:a"));
         addChild(r, NBString(L"_a.b-c9\u00b7"));
     }},
    {"attribute names the reader takes", [](NBConfigNode& r) {
         group(r).setAttribute(NBString(L"x:y"), NBString(L"1"));
         group(r).setAttribute(NBString(L"\u00e9t\u00e9"), NBString(L"2"));
     }},
    {"comments with single dashes", [](NBConfigNode& r) {
         r.addOpeningComment(NBString(L"-lead"));
         item(r).addOpeningComment(NBString(L"a-b - c"));
         item(r).addClosingComment(NBString(L"- x -y"));
     }},
    {"comments with line feeds, tabs, C1 and U+2028", [](NBConfigNode& r) {
         group(r).addClosingComment(NBString(L"one\ntwo\tthree\x85\u2028"));
     }},
    {"attribute and comment just within the reader's bound", [](NBConfigNode& r) {
         // Leaves 64 bytes of room for the surrounding tag or comment markers, keeping both tokens
         // under kMaxTokenBytes.
         group(r).setAttribute(NBString(L"big"), repeated(L'a', NBConfig::kMaxTokenBytes - 64));
         item(r).addClosingComment(repeated(L'c', NBConfig::kMaxTokenBytes - 64));
     }},
    {"elements nested as deep as the reader reads", [](NBConfigNode& r) {
         // With Group at depth 2, kMaxDepth - 2 more levels put the deepest element exactly at
         // kMaxDepth.
         nest(group(r), NBConfig::kMaxDepth - 2);
     }},
};

// Reads the file through the library's own reader, giving null when it cannot.
NBConfigNodePtr readOriginal(std::string const& path) {
    return NBConfig::processFile(NBString(path.c_str()), true);
}

// For every refused change, the write to the file must fail, the bytes must stay as first written,
// and the file must still parse. Writing with an empty path must also fail and print nothing to
// standard error, so the bad text reaches no output by either route.
TEST(WriteCarry, TextsXmlCannotHoldAreRefusedAndTheFileKept) {
    for (TreeCase const& c : kRefused) {
        TempDir dir;
        std::string const path = dir.file("config.xml", kOriginal);
        NBConfigNodePtr root = readOriginal(path);
        ASSERT_TRUE(root) << c.label;
        c.change(*root);
        EXPECT_FALSE(root->writeToFile(NBString(path.c_str()))) << c.label;
        EXPECT_EQ(kOriginal, readAll(path)) << c.label;
        EXPECT_TRUE(readOriginal(path)) << c.label;
        CaptureStderr();
        bool const shownOnError = root->writeToFile(NBString());
        std::string const printed = GetCapturedStderr();
        EXPECT_FALSE(shownOnError) << c.label;
        EXPECT_EQ("", printed) << c.label;
    }
}

// Each accepted change must survive the round trip: the reread tree must describe exactly like the
// tree in memory. On a mismatch, the written file is shown when it is under 4096 bytes.
TEST(WriteCarry, TextsAtTheEdgeReadBackUnchanged) {
    for (TreeCase const& c : kWritten) {
        TempDir dir;
        std::string const path = dir.file("config.xml", kOriginal);
        NBConfigNodePtr root = readOriginal(path);
        ASSERT_TRUE(root) << c.label;
        c.change(*root);
        ASSERT_TRUE(root->writeToFile(NBString(path.c_str()))) << c.label;
        std::string const written = readAll(path);
        EXPECT_EQ(described(root), described(readOriginal(path)))
            << c.label << "\nfile:\n" << (written.size() < 4096 ? written : "(long)");
    }
}

}  // namespace
