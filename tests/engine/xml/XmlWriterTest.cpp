/*
 * Tests the XML writer and a LIFO stack of element descriptors. The writer builds its text from
 * calls made in document order: a start element, attributes for the element just opened, text, raw
 * markup or children, then an end element. CloseWriter ends whatever is still open, returns the
 * text and empties the writer for reuse. Static helpers escape and unescape text, replace
 * substrings and format hex.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "engine/ElementDescriptorStack.h"
#include "engine/xmlwrite.h"

namespace {

std::string narrow(NBString const& text) { return text.toMultiByte().c_str(); }

// Push returns the size after the push. Pop on an empty stack returns null instead of failing. A
// new descriptor starts with m_hasContent false.
TEST(ElementDescriptorStack, PushPopInLastInFirstOutOrder) {
    ElementDescriptorStack stack;
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(nullptr, stack.Pop());
    EXPECT_EQ(1, stack.Push(std::unique_ptr<ElementDescriptor>(new ElementDescriptor(L"a"))));
    EXPECT_EQ(2, stack.Push(std::unique_ptr<ElementDescriptor>(new ElementDescriptor(L"b"))));
    EXPECT_EQ(2, stack.GetStackSize());
    EXPECT_FALSE(stack.Top()->m_hasContent);
    EXPECT_EQ("b", narrow(stack.Pop()->m_name));
    EXPECT_EQ("a", narrow(stack.Top()->m_name));
    EXPECT_EQ(1, stack.GetStackSize());
    // The destructor frees what is left.
}

// An element that got no text, child or raw markup closes itself as <name/>. Any content makes it
// take a separate end tag. Text passed with false is escaped, while true wraps it in CDATA.
// WriteRaw inserts markup unescaped.
TEST(XmlWriter, EmptyElementsCloseThemselvesAndContentGetsEndTags) {
    XMLWriter writer;
    writer.CreateStartElement(L"root");
    writer.CreateAttribute(L"id", L"1");
    writer.CreateStartElement(L"empty");
    writer.CreateEndElement();
    writer.CreateStartElement(L"text");
    writer.CreateText(L"a<b", false);
    writer.CreateEndElement();
    writer.CreateStartElement(L"data");
    writer.CreateText(L"x&y", true);
    writer.CreateEndElement();
    writer.CreateStartElement(L"raw");
    writer.WriteRaw(L"<k/>");
    writer.CreateEndElement();
    writer.CreateEndElement();
    EXPECT_EQ("<root id=\"1\"><empty/><text>a&lt;b</text><data><![CDATA[x&amp;y]]></data><raw><k/></raw></root>",
              narrow(writer.CloseWriter()));
}

// Attribute values escape '&' and '"' but keep the apostrophe, since values sit inside double
// quotes. An empty value drops the attribute. An attribute added after a child has closed the
// start tag is dropped.
TEST(XmlWriter, AttributesAreEscapedAndDroppedWhenEmptyOrLate) {
    XMLWriter writer;
    writer.CreateStartElement(L"e");
    writer.CreateAttribute(L"amp", L"a&b");
    writer.CreateAttribute(L"quote", L"say \"hi\"");
    writer.CreateAttribute(L"empty", L"");
    writer.CreateAttribute(L"apostrophe", L"it's");
    writer.CreateStartElement(L"child");
    writer.CreateEndElement();
    writer.CreateAttribute(L"late", L"dropped");
    EXPECT_EQ("<e amp=\"a&amp;b\" quote=\"say &quot;hi&quot;\" apostrophe=\"it's\"><child/></e>",
              narrow(writer.CloseWriter()));
}

// Numbers are written without trailing zeros (1.5, 0.25). A bool is written as true or false, and
// a narrow or wide char as that single character. An element with only attributes still closes
// itself.
TEST(XmlWriter, AttributeValueOverloads) {
    XMLWriter writer;
    writer.CreateStartElement(L"e");
    writer.CreateAttribute(L"n", 42);
    writer.CreateAttribute(L"d", 1.5);
    writer.CreateAttribute(L"f", 0.25f);
    writer.CreateAttribute(L"t", true);
    writer.CreateAttribute(L"b", false);
    writer.CreateAttribute(L"c", 'x');
    writer.CreateAttribute(L"w", L'y');
    writer.CreateAttribute(L"s", "narrow");
    writer.CreateAttribute(L"ns", NBString(L"wide"));
    EXPECT_EQ("<e n=\"42\" d=\"1.5\" f=\"0.25\" t=\"true\" b=\"false\" c=\"x\" w=\"y\" s=\"narrow\" ns=\"wide\"/>",
              narrow(writer.CloseWriter()));
}

// CloseWriter ends open elements innermost first, so the content-less c closes itself. Calling it
// again returns nothing, and the writer then starts a new document.
TEST(XmlWriter, CloseWriterEndsOpenElementsAndEmptiesTheWriter) {
    XMLWriter writer;
    writer.CreateStartElement(L"a");
    writer.CreateStartElement(L"b");
    writer.CreateStartElement(L"c");
    EXPECT_EQ("<a><b><c/></b></a>", narrow(writer.CloseWriter()));
    EXPECT_EQ("", narrow(writer.CloseWriter()));
    writer.CreateStartElement(L"again");
    EXPECT_EQ("<again/>", narrow(writer.CloseWriter()));
}

// An end call with nothing open is ignored instead of writing a stray end tag.
TEST(XmlWriter, EndWithoutOpenElementDoesNothing) {
    XMLWriter writer;
    writer.CreateEndElement();
    EXPECT_EQ("", narrow(writer.CloseWriter()));
}

// Formatting is off by default. When it is on, each tag starts a CR LF line indented four spaces
// per enclosing open element, so the text begins with a line break.
TEST(XmlWriter, FormattedLayoutIndentsByOpenElements) {
    XMLWriter writer;
    EXPECT_FALSE(writer.GetFormatXML());
    writer.SetFormatXML(true);
    writer.CreateStartElement(L"a");
    writer.CreateStartElement(L"b");
    writer.CreateStartElement(L"c");
    writer.CreateEndElement();
    writer.CreateEndElement();
    writer.CreateEndElement();
    EXPECT_EQ("\r\n<a>\r\n    <b>\r\n        <c/>\r\n    </b>\r\n</a>", narrow(writer.CloseWriter()));
}

// The markup characters except the apostrophe become named entities, and CR and LF become hex
// references. Non-ASCII characters pass through and narrow to their UTF-8 bytes.
TEST(XmlWriter, HtmlEscapeTable) {
    struct Case {
        wchar_t const* in;
        char const* out;
    };
    for (Case const& c : std::vector<Case>{
             {L"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
             {L"\r", "&#x0D;"},
             {L"\n", "&#x0A;"},
             {L"\v", "&#x0D;&#x0A;"},
             {L"\t", "&amp;#x09;"},
             {L"\x01", "&amp;#x01;"},
             {L"\x1f", "&amp;#x1f;"},
             {L"\x10", "&amp;#x10;"},
             {L" ~\x00e9", " ~\xc3\xa9"},
         }) {
        EXPECT_EQ(c.out, narrow(XMLWriter::HtmlEscape(c.in)));
    }
}

TEST(XmlWriter, HtmlUnEscapeReversesTheEntities) {
    EXPECT_EQ("a&b<c>d\"e", narrow(XMLWriter::HtmlUnEscape(L"a&amp;b&lt;c&gt;d&quot;e")));
    EXPECT_EQ("\r\n\t\x1f", narrow(XMLWriter::HtmlUnEscape(L"&#x0D;&#x0A;&#x09;&#x1f;")));
}

// Scanning resumes after the inserted text, so replacing "a" with "aa" terminates: "xaxa" gives
// "xaaxaa". Matches don't overlap: in "aaa" the first "aa" is removed and the last "a" stays. An
// empty pattern leaves the text unchanged. IntToHexString writes lowercase digits without a prefix
// or padding.
TEST(XmlWriter, ReplaceContinuesAfterEachReplacement) {
    EXPECT_EQ("xaaxaa", narrow(XMLWriter::Replace(L"xaxa", L"a", L"aa")));
    EXPECT_EQ("a", narrow(XMLWriter::Replace(L"aaa", L"aa", L"")));
    EXPECT_EQ("same", narrow(XMLWriter::Replace(L"same", L"", L"x")));
    EXPECT_EQ("ff", narrow(XMLWriter::IntToHexString(255)));
    EXPECT_EQ("0", narrow(XMLWriter::IntToHexString(0)));
}

}  // namespace
