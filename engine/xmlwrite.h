#pragma once

#include <memory>
#include <string>

#include "core/NBString.h"
#include "engine/ElementDescriptorStack.h"

// A forward-only writer of wide-character XML text. Attributes are accepted
// only while their element's start tag is still open; an element without
// content is closed with "/>".
class XMLWriter {
public:
    XMLWriter();
    ~XMLWriter();
    XMLWriter(XMLWriter const&) = delete;
    XMLWriter& operator=(XMLWriter const&) = delete;

    void CreateStartElement(NBString const& name);

    // Attributes with an empty value, and attributes given after the start
    // tag has been closed, are dropped.
    void CreateAttribute(NBString const& name, wchar_t const* value);
    void CreateAttribute(NBString const& name, NBString const& value);
    // Each byte becomes one character.
    void CreateAttribute(NBString const& name, char const* value);
    void CreateAttribute(NBString const& name, char value);
    void CreateAttribute(NBString const& name, wchar_t value);
    void CreateAttribute(NBString const& name, double value);
    void CreateAttribute(NBString const& name, float value);
    void CreateAttribute(NBString const& name, int value);
    void CreateAttribute(NBString const& name, bool value);

    // Must only be called while an element is open; otherwise it does nothing.
    void CreateEndElement();
    // The text is escaped; with cdata it is wrapped in a CDATA section.
    void CreateText(NBString const& text, bool cdata);
    void WriteRaw(NBString const& text);
    void WriteSpaces();
    void SetTopHasContent();

    // Ends every open element, hands the document over and empties the writer.
    NBString CloseWriter();

    void SetFormatXML(bool format) { m_formatXML = format; }
    bool GetFormatXML() const { return m_formatXML; }

    static NBString HtmlEscape(NBString const& text);
    static NBString HtmlUnEscape(NBString const& text);
    static NBString Replace(NBString const& subject, NBString const& search, NBString const& replacement);
    static NBString IntToHexString(int value);

private:
    void closeOpenStartTag();
    void appendAttribute(NBString const& name, NBString const& escapedValue);

    std::unique_ptr<ElementDescriptorStack> m_elements;
    std::wstring m_text;
    bool m_startTagOpen = false;
    // Line breaks and indentation make the text readable but change nothing
    // for a player; the playlist is written without them.
    bool m_formatXML = false;
    int m_indent = 4;
};
