/*
 * Builds an XML document as one wide string, appended to as elements, attributes and text are
 * created, while a stack of element descriptors tracks which elements are open and whether each
 * has content yet. A start tag is left without its '>' so that attributes can follow; the next
 * element, text or raw write closes it, and an element that got no content is ended with "/>".
 * With formatting on, each write starts on a new line indented m_indent spaces per open element.
 * CloseWriter ends the open elements and hands over the text.
 */
#include "engine/xmlwrite.h"

#include <boost/format.hpp>

namespace {

// Copies exactly length() characters from the NBString's buffer, so the result does not depend on
// a terminating character.
std::wstring toWide(NBString const& text) {
    return std::wstring(text.c_str(), static_cast<std::size_t>(text.length()));
}

NBString toNBString(std::wstring const& text) {
    return NBString(text.c_str(), static_cast<long>(text.size()));
}

// An empty search would match everywhere, so it changes nothing. The search resumes after the
// inserted replacement, so a replacement that contains the search text (as "&amp;" contains "&")
// is not scanned again.
void replaceAll(std::wstring& subject, std::wstring const& search, std::wstring const& replacement) {
    if (search.empty()) return;
    std::size_t pos = 0;
    while ((pos = subject.find(search, pos)) != std::wstring::npos) {
        subject.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
}

// Lower-case hexadecimal with no prefix or padding: 13 gives "d", 26 gives "1a".
std::wstring hex(int value) {
    return (boost::wformat(L"%x") % value).str();
}

}  // namespace

XMLWriter::XMLWriter() : m_elements(new ElementDescriptorStack) {}

XMLWriter::~XMLWriter() = default;

// Appending '>' lets the element take content; from then on, attributes for it are refused.
void XMLWriter::closeOpenStartTag() {
    if (!m_startTagOpen) return;
    m_text += L'>';
    m_startTagOpen = false;
}

// The parent is marked as having content before the new descriptor is pushed, so the parent later
// gets a full end tag. Indentation is taken at the parent's depth: with two elements open and
// m_indent 4, the new tag follows a line break and 8 spaces.
void XMLWriter::CreateStartElement(NBString const& name) {
    closeOpenStartTag();
    SetTopHasContent();
    WriteSpaces();
    m_text += L'<';
    m_text += toWide(name);
    m_startTagOpen = true;
    m_elements->Push(std::unique_ptr<ElementDescriptor>(new ElementDescriptor(name)));
}

// An attribute written after its tag had closed would land in the content, so it is dropped; an
// empty value is dropped as well.
void XMLWriter::appendAttribute(NBString const& name, NBString const& escapedValue) {
    if (!m_startTagOpen || escapedValue.isEmpty()) return;
    m_text += L' ';
    m_text += toWide(name);
    m_text += L"=\"";
    m_text += toWide(escapedValue);
    m_text += L'"';
}

void XMLWriter::CreateAttribute(NBString const& name, NBString const& value) {
    appendAttribute(name, HtmlEscape(value));
}

void XMLWriter::CreateAttribute(NBString const& name, wchar_t const* value) {
    CreateAttribute(name, NBString(value));
}

void XMLWriter::CreateAttribute(NBString const& name, char const* value) {
    std::wstring wide;
    // Bytes are widened through unsigned char, so bytes from 0x80 up become U+0080 to U+00FF
    // rather than negative values. A null pointer gives an empty value, which appendAttribute
    // drops.
    for (char const* p = value; p && *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    CreateAttribute(name, toNBString(wide));
}

void XMLWriter::CreateAttribute(NBString const& name, char value) {
    CreateAttribute(name, NBString(static_cast<wchar_t>(static_cast<unsigned char>(value))));
}

void XMLWriter::CreateAttribute(NBString const& name, wchar_t value) {
    CreateAttribute(name, NBString(value));
}

void XMLWriter::CreateAttribute(NBString const& name, double value) {
    // %g keeps six significant digits, so 1234567.0 is written as 1.23457e+06.
    CreateAttribute(name, toNBString((boost::wformat(L"%g") % value).str()));
}

void XMLWriter::CreateAttribute(NBString const& name, float value) {
    CreateAttribute(name, toNBString((boost::wformat(L"%g") % value).str()));
}

void XMLWriter::CreateAttribute(NBString const& name, int value) {
    CreateAttribute(name, toNBString((boost::wformat(L"%d") % value).str()));
}

// The two literals need no escaping, so the value goes straight to appendAttribute.
void XMLWriter::CreateAttribute(NBString const& name, bool value) {
    appendAttribute(name, NBString(value ? L"true" : L"false"));
}

void XMLWriter::CreateEndElement() {
    // Popping first puts the end tag at the same depth as its start tag. When there is no element
    // or it has no name, nothing is written.
    std::unique_ptr<ElementDescriptor> element = m_elements->Pop();
    if (!element || element->m_name.isEmpty()) return;
    if (element->m_hasContent) {
        closeOpenStartTag();
        WriteSpaces();
        m_text += L"</";
        m_text += toWide(element->m_name);
        m_text += L'>';
    } else {
        // No content means the start tag is still open, so "/>" completes it on the same line,
        // without indentation.
        m_text += L"/>";
        m_startTagOpen = false;
    }
}

void XMLWriter::CreateText(NBString const& text, bool cdata) {
    closeOpenStartTag();
    WriteSpaces();
    if (cdata) {
        m_text += L"<![CDATA[";
        m_text += toWide(HtmlEscape(text));
        m_text += L"]]>";
    } else {
        m_text += toWide(HtmlEscape(text));
    }
    // Marking the element after the text makes CreateEndElement write a full end tag for it.
    SetTopHasContent();
}

void XMLWriter::WriteRaw(NBString const& text) {
    closeOpenStartTag();
    WriteSpaces();
    m_text += toWide(text);
    SetTopHasContent();
}

void XMLWriter::WriteSpaces() {
    if (!m_formatXML) return;
    // Each break is CR LF, followed by m_indent spaces for every element on the stack.
    m_text += L"\r\n";
    m_text.append(static_cast<std::size_t>(m_indent) * static_cast<std::size_t>(m_elements->GetStackSize()), L' ');
}

void XMLWriter::SetTopHasContent() {
    if (ElementDescriptor* top = m_elements->Top()) top->m_hasContent = true;
}

NBString XMLWriter::CloseWriter() {
    while (!m_elements->IsEmpty()) CreateEndElement();
    NBString document = toNBString(m_text);
    m_text.clear();
    m_startTagOpen = false;
    return document;
}

NBString XMLWriter::HtmlEscape(NBString const& text) {
    std::wstring result = toWide(text);
    // '&' goes first; escaped later, it would also turn the '&' of the entities just written into
    // "&amp;".
    replaceAll(result, L"&", L"&amp;");
    replaceAll(result, L"<", L"&lt;");
    replaceAll(result, L">", L"&gt;");
    replaceAll(result, L"\"", L"&quot;");
    replaceAll(result, L"\r", L"&#x0D;");
    replaceAll(result, L"\n", L"&#x0A;");
    replaceAll(result, L"\v", L"&#x0D;&#x0A;");
    for (int code = 1; code < 16; ++code) {
        replaceAll(result, std::wstring(1, static_cast<wchar_t>(code)), L"&amp;#x0" + hex(code) + L";");
    }
    for (int code = 16; code < 32; ++code) {
        replaceAll(result, std::wstring(1, static_cast<wchar_t>(code)), L"&amp;#x" + hex(code) + L";");
    }
    return toNBString(result);
}

NBString XMLWriter::HtmlUnEscape(NBString const& text) {
    std::wstring result = toWide(text);
    replaceAll(result, L"&amp;", L"&");
    replaceAll(result, L"&lt;", L"<");
    replaceAll(result, L"&gt;", L">");
    replaceAll(result, L"&quot;", L"\"");
    replaceAll(result, L"&#x0D;", L"\r");
    replaceAll(result, L"&#x0A;", L"\n");
    // A code 0 would end the text at the decoded character; it is left escaped.
    for (int code = 1; code < 16; ++code) {
        replaceAll(result, L"&#x0" + hex(code) + L";", std::wstring(1, static_cast<wchar_t>(code)));
    }
    for (int code = 16; code < 32; ++code) {
        replaceAll(result, L"&#x" + hex(code) + L";", std::wstring(1, static_cast<wchar_t>(code)));
    }
    return toNBString(result);
}

// Every occurrence is replaced; an empty search leaves the subject unchanged.
NBString XMLWriter::Replace(NBString const& subject, NBString const& search, NBString const& replacement) {
    std::wstring result = toWide(subject);
    replaceAll(result, toWide(search), toWide(replacement));
    return toNBString(result);
}

NBString XMLWriter::IntToHexString(int value) {
    return toNBString(hex(value));
}
