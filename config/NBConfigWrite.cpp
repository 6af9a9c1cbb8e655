#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/NBConfig.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/TempFile.h"

using orx::util::NBFileUtil;
using orx::util::TempFile;

namespace {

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

// For what is not a plain file (a device, a pipe, a link): written through,
// as a rename would replace the special file itself.
bool writeInPlace(NBString const& path, NBConfigBuffer const& buffer) {
    FILE* file = NBFileUtil::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    size_t const written = NBFileUtil::fwrite(buffer.buffer(), 1, buffer.length(), file);
    bool const closed = NBFileUtil::fclose(file);
    return written == static_cast<size_t>(buffer.length()) && closed;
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

void NBConfigNode::printComments(NBConfigBuffer* buffer, CommentVector const& comments, int level, bool lineEnd) {
    for (NBString const& comment : comments) {
        if (lineEnd) {
            indent(buffer, level);
        }
        buffer->write("<!--", 4);
        writeConfig(buffer, comment);
        buffer->write("-->", 3);
        if (lineEnd) {
            buffer->write("\n", 1);
        }
    }
}

void NBConfigNode::writeConfig(NBConfigBuffer* buffer, NBString const& text) {
    NBMBString const utf8 = text.toMultiByte();
    buffer->write(utf8.c_str(), utf8.size());
}

bool NBConfigNode::writeToFile(NBConfigBuffer* buffer, int level) const {
    printComments(buffer, m_openingComments, level, true);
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
    if (!isLeaf()) {
        buffer->write("\n", 1);
        for (NBConfigNode const* child : m_children) {
            child->writeToFile(buffer, level + 1);
        }
        if (!m_closingComments.empty()) {
            buffer->write("\n", 1);
            printComments(buffer, m_closingComments, level + 1, true);
        }
        indent(buffer, level);
    } else {
        writeConfig(buffer, toXmlText(m_data.m_rawData, m_data.m_bCDATA));
        printComments(buffer, m_closingComments, 0, false);
    }
    buffer->write("</", 2);
    writeConfig(buffer, m_name);
    buffer->write(">\n", 2);
    return true;
}

// A plain file is written beside itself, flushed to the disk and renamed
// over: a full disk or a crash leaves the old configuration whole, never a
// cut one that no longer parses.
bool NBConfigNode::writeToFile(NBString const& path) const {
    NBConfigBuffer buffer(16384);
    try {
        writeToFile(&buffer, 0);
    } catch (std::length_error const&) {
        // A text that grows past the longest string once escaped or
        // converted cannot be written; the file stays as it was.
        return false;
    }
    if (path.isEmpty()) {
        std::fwrite(buffer.buffer(), 1, buffer.length(), stderr);
        return true;
    }
    struct stat existing;
    bool const exists =
        NBSystemPath::apply(path, -1, [&](char const* local) { return ::lstat(local, &existing); }) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        return writeInPlace(path, buffer);
    }
    NBString const temp = TempFile::siblingName(path);
    int const fd = NBFileUtil::open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd == -1) {
        return false;
    }
    // The replaced file's permissions stay, as they did when it was rewritten in place.
    if (exists) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    long const length = buffer.length();
    bool written = NBFileUtil::writeUntilDone(fd, buffer.buffer(), static_cast<unsigned long>(length)) == length &&
                   TempFile::syncFile(fd) == 0;
    written = NBFileUtil::close(fd) == 0 && written;
    if (!written || TempFile::commit(temp, path, true) != 0) {
        NBFileUtil::remove(temp);
        return false;
    }
    TempFile::syncParentDir(path);
    return true;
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
