#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/NBConfig.h"
#include "config/NBXmlText.h"
#include "files/TempFile.h"

using orx::util::TempFile;
using NBXmlText::Kind;

namespace {

bool carriesAll(NBConfigNode::CommentVector const& comments) {
    for (NBString const& comment : comments) {
        if (!NBXmlText::carries(comment, Kind::Comment)) {
            return false;
        }
    }
    return true;
}

// Every text that writing this element (without its children) emits.
bool carriesOwnTexts(NBConfigNode const& node) {
    if (!NBXmlText::carries(node.getName(), Kind::Name) || !carriesAll(node.getOpeningComments()) ||
        !carriesAll(node.getClosingComments())) {
        return false;
    }
    for (NBConfigNode::AttrMap::value_type const& attr : node.getAttributes()) {
        if (!NBXmlText::carries(attr.first, Kind::Name) ||
            !NBXmlText::carries(attr.second.getRawData(), Kind::Content)) {
            return false;
        }
    }
    return !node.isLeaf() || NBXmlText::carries(node.getRawData(), Kind::Content);
}

// The reader refuses a document that runs longer than this without a tag,
// a comment or a piece of text ending: so must the writer, for each of them.
bool fitsOneToken(NBConfigBuffer const* buffer, int start) {
    return static_cast<unsigned long>(buffer->length() - start) <= NBConfig::kMaxTokenBytes;
}

// Attribute values also keep their line ends and tabs, which a reader would
// otherwise turn into spaces.
NBString escapeAttribute(NBString const& value) {
    NBString const escaped = NBConfigNode::escape(value);
    std::wstring result;
    for (wchar_t const* ch = escaped.c_str(); *ch != 0; ++ch) {
        switch (*ch) {
        case L'\n':
            result += L"&#10;";
            break;
        case L'\r':
            result += L"&#13;";
            break;
        case L'\t':
            result += L"&#9;";
            break;
        default:
            result += *ch;
            break;
        }
    }
    return NBString(result.c_str(), static_cast<long>(result.size()));
}

}  // namespace

void NBConfigNode::indent(NBConfigBuffer* buffer, int level) {
    static char const kSpaces[] = "                                ";
    int remaining = level * 4;
    while (remaining > 0) {
        int const count = remaining < 32 ? remaining : 32;
        buffer->write(kSpaces, count);
        remaining -= count;
    }
}

bool NBConfigNode::printComments(NBConfigBuffer* buffer, CommentVector const& comments, int level, bool lineEnd) {
    for (NBString const& comment : comments) {
        int const start = buffer->length();
        if (lineEnd) {
            indent(buffer, level);
        }
        buffer->write("<!--", 4);
        writeConfig(buffer, comment);
        buffer->write("-->", 3);
        if (!fitsOneToken(buffer, start)) {
            return false;
        }
        if (lineEnd) {
            buffer->write("\n", 1);
        }
    }
    return true;
}

void NBConfigNode::writeConfig(NBConfigBuffer* buffer, NBString const& text) {
    NBMBString const utf8 = text.toMultiByte();
    buffer->write(utf8.c_str(), utf8.size());
}

// An element the reader would refuse or read as another (a text XML cannot
// hold, a tag or comment longer than it reads, nesting deeper than it goes)
// fails the write.
bool NBConfigNode::writeToFile(NBConfigBuffer* buffer, int level) const {
    if (level >= NBConfig::kMaxDepth || !carriesOwnTexts(*this) ||
        !printComments(buffer, m_openingComments, level, true)) {
        return false;
    }
    int const tagStart = buffer->length();
    indent(buffer, level);
    buffer->write("<", 1);
    writeConfig(buffer, m_name);
    for (AttrMap::value_type const& attr : m_attributes) {
        buffer->write(" ", 1);
        writeConfig(buffer, attr.first);
        buffer->write("=\"", 2);
        writeConfig(buffer, escapeAttribute(attr.second.getRawData()));
        buffer->write("\"", 1);
    }
    buffer->write(">", 1);
    if (!fitsOneToken(buffer, tagStart)) {
        return false;
    }
    int endStart = 0;
    if (!isLeaf()) {
        buffer->write("\n", 1);
        for (NBConfigNode const* child : m_children) {
            if (!child->writeToFile(buffer, level + 1)) {
                return false;
            }
        }
        if (!m_closingComments.empty()) {
            buffer->write("\n", 1);
            if (!printComments(buffer, m_closingComments, level + 1, true)) {
                return false;
            }
        }
        endStart = buffer->length();
        indent(buffer, level);
    } else {
        writeConfig(buffer, toXmlText(m_data.m_rawData, m_data.m_bCDATA));
        if (!printComments(buffer, m_closingComments, 0, false)) {
            return false;
        }
        endStart = buffer->length();
    }
    buffer->write("</", 2);
    writeConfig(buffer, m_name);
    buffer->write(">\n", 2);
    return fitsOneToken(buffer, endStart);
}

// The file is replaced whole, synced to the disk: a full disk or a crash
// leaves the old configuration whole, never a cut one that no longer parses.
// A file with further names, or in a directory the writer may not write, is
// rewritten in place once the room for the new text is made.
bool NBConfigNode::writeToFile(NBString const& path) const {
    NBConfigBuffer buffer(16384);
    try {
        if (!writeToFile(&buffer, 0)) {
            return false;
        }
    } catch (std::length_error const&) {
        // A text that grows past the longest string once escaped or
        // converted cannot be written; the file stays as it was.
        return false;
    }
    if (path.isEmpty()) {
        std::fwrite(buffer.buffer(), 1, buffer.length(), stderr);
        return true;
    }
    TempFile::Options options;
    options.sync = true;
    options.inPlaceAllowed = true;
    return TempFile::replaceWith(path, buffer.buffer(), static_cast<size_t>(buffer.length()), options,
                                 TempFile::Existing::Replace) == 0;
}

NBString NBConfigNode::toString() const {
    NBString text;
    toString(text);
    return text;
}

void NBConfigNode::toString(NBString& out) const {
    std::wstring text;
    appendCompact(text);
    out.concatInPlace(static_cast<int>(text.size()), text.c_str());
}

void NBConfigNode::appendCompact(std::wstring& out) const {
    out += L'<';
    out.append(m_name.c_str(), m_name.length());
    for (AttrMap::value_type const& attr : m_attributes) {
        NBString const value = escapeAttribute(attr.second.getAttr());
        out += L' ';
        out.append(attr.first.c_str(), attr.first.length());
        out += L"=\"";
        out.append(value.c_str(), value.length());
        out += L'"';
    }
    out += L'>';
    if (isLeaf()) {
        NBString const data = getData(true);
        out.append(data.c_str(), data.length());
    } else {
        for (NBConfigNode const* child : m_children) {
            child->appendCompact(out);
        }
    }
    out += L"</";
    out.append(m_name.c_str(), m_name.length());
    out += L'>';
}
