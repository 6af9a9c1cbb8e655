#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/NBSystemPath.h"
#include "engine/F4VRecordingError.h"
#include "engine/f4vflattener.h"
#include "engine/splittingmanager.h"
#include "engine/xmlwrite.h"
#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"

namespace orx {
namespace mp4 {

namespace {

wchar_t const kSmilNamespace[] = L"http://www.w3.org/2005/SMIL21/Language";
// The chunks are played by the streaming server on this machine.
wchar_t const kStreamingHost[] = L"localhost";
// The document is written in one go: a larger one goes to the file directly.
uint32_t const kSmilBufferSize = 4096;

// True for the characters a name may hold that the document's text cannot
// carry as themselves: a byte that is not UTF-8, a control character (which
// the attribute escaping would turn into other text) and the two characters
// XML excludes; '%' too, so that the server decodes every name back to its
// bytes.
bool needsPercentEncoding(wchar_t ch) {
    return NBSystemPath::escapedByte(ch) >= 0 || ch < 0x20 || ch == 0x7F || ch == L'%' || ch == 0xFFFE ||
           ch == 0xFFFF;
}

// The file name as the stream URL names it.
NBString urlFileName(NBString const& fileName) {
    NBString url;
    for (int i = 0; i < fileName.length(); ++i) {
        wchar_t const ch = fileName.charAt(i);
        if (!needsPercentEncoding(ch)) {
            url += ch;
            continue;
        }
        wchar_t const one[] = {ch, 0};
        NBSystemPath const bytes{NBString(one)};
        for (unsigned char byte : bytes.bytes()) {
            // The same lower-case form as the library's URI escaping.
            url += NBString::formatString(L"%%%02x", byte);
        }
    }
    return url;
}

}  // namespace

void F4VFlattener::initSMILFile() {
    m_xmlWriter.reset(new XMLWriter);
    // The blank belongs to the element name: it separates the name from the
    // attributes and stands before the end tag's closing bracket.
    m_xmlWriter->CreateStartElement(L"smil ");
    m_xmlWriter->CreateAttribute(L"xmlns", kSmilNamespace);
    m_xmlWriter->CreateStartElement(L"head");
    m_xmlWriter->CreateEndElement();
    m_xmlWriter->CreateStartElement(L"body");
    m_xmlWriter->CreateStartElement(L"seq");
    m_smilOpenElements += 3;
}

void F4VFlattener::addNewFileNameToSmil(NBString const& path) {
    if (!m_xmlWriter) return;
    m_xmlWriter->CreateStartElement(L"video");
    m_xmlWriter->CreateAttribute(L"region", L"content");
    int const slash = path.lastIndexOf(L'/');
    NBString const fileName = slash < 0 ? path : path.substring(slash + 1, -1);
    m_xmlWriter->CreateAttribute(L"src",
                                 NBString(L"rtmp://") + kStreamingHost + L"/vod/mp4:" + urlFileName(fileName));
    m_xmlWriter->CreateEndElement();
}

void F4VFlattener::notePlaylistChunk(OutputF4VFile const& chunk) {
    if (m_job.m_split) {
        m_playlistChunks.emplace(chunk.m_chunkNumber, static_cast<size_t>(chunk.m_pendingIndex));
        m_pendingFiles[static_cast<size_t>(chunk.m_pendingIndex)].namedByPlaylist = true;
    }
}

void F4VFlattener::addChunksToSmil() {
    for (auto const& chunk : m_playlistChunks) {
        char text[64];
        if (m_splittingManager->showsNothing(chunk.first)) {
            std::snprintf(text, sizeof text, "FileChunk[%d]:", chunk.first);
            logVerbose(text);
            logVerbose(" This file holds only samples the edit list hides; it is left out of the playlist.\n");
            continue;
        }
        if (m_splittingManager->isFileWithoutKF(chunk.first)) {
            std::snprintf(text, sizeof text, "FileChunk[%d]:", chunk.first);
            logVerbose(text);
            logVerbose(" This file does not contain any key frame.");
            logVerbose(" Hence, it may not play properly in some tools.\n");
            // What the playlist lacks is said even without verbose output.
            std::pair<double, double> const span = m_splittingManager->chunkSpan(chunk.first);
            char line[160];
            std::snprintf(line, sizeof line,
                          "Warning:\tFileChunk[%d] starts between key frames and is left out of the playlist: "
                          "%.3f s to %.3f s are not played.\n",
                          chunk.first, span.first, span.second);
            if (m_job.m_logger) {
                m_job.m_logger->logMessage(line);
            }
            continue;
        }
        std::snprintf(text, sizeof text, "FileChunk[%d]: Created successfully.\n", chunk.first);
        logVerbose(text);
        addNewFileNameToSmil(m_pendingFiles[chunk.second].finalName);
    }
}

void F4VFlattener::termSMILFile() {
    while (m_smilOpenElements != 0) {
        if (m_xmlWriter) m_xmlWriter->CreateEndElement();
        --m_smilOpenElements;
    }
}

std::shared_ptr<CWriteStream> F4VFlattener::openSMILFile(F4VFlattenJob& job) {
    auto fileIo = std::make_shared<SimpleOrxSyncFileIo>(orx::util::VERBOSE_NONE);
    m_smilFileIo = fileIo;
    // Written beside its name and moved there after the chunks: a free name
    // unless --force, never the input file.
    size_t pending = 0;
    return createOutputStream(*fileIo, job.m_smilFileName, kSmilBufferSize, pending);
}

}  // namespace mp4
}  // namespace orx
