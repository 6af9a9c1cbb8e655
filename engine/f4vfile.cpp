/*
 * Builds and writes the boxes of one flat output file. F4VFile holds the file-type, movie,
 * media-data, XMP and fragment boxes in memory, and writes or rewrites the first four through a
 * write stream that must be set first. Each of those writes returns false without a stream or box.
 * OutputF4VFile ties a model to its stream and closes the stream when dropped open, and
 * AutoWriteStreamOpen opens a stream for a scope. Failures surface as F4VRecordingError through
 * throwIfStreamFailed and failWriting.
 */
#include "engine/f4vfile.h"

#include <algorithm>

#include "engine/F4VRecordingError.h"
#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"

namespace orx {
namespace mp4 {

F4VFile::F4VFile()
    : m_fileTypeBox(new FileTypeBox(fourCC("f4v "), 0)),
      m_movieBox(new MovieBox(0, 0)),
      m_mediaDataBox(new MediaDataBox()) {}

// Only the boxes the other has are copied. The media-data box starts empty and no stream is set,
// so the clone writes nothing until SetWriteStream.
F4VFile::F4VFile(F4VFile const* other) : m_mediaDataBox(new MediaDataBox()) {
    if (other->m_fileTypeBox) {
        m_fileTypeBox.reset(new FileTypeBox(other->m_fileTypeBox.get()));
    }
    if (other->m_movieBox) {
        m_movieBox.reset(new MovieBox(other->m_movieBox.get()));
    }
    if (other->m_xmpBox) {
        m_xmpBox.reset(new XMPDataBox(other->m_xmpBox.get()));
    }
    if (other->m_movieFragmentBox) {
        m_movieFragmentBox.reset(new MovieFragmentBox(other->m_movieFragmentBox.get()));
    }
}

F4VFile::~F4VFile() = default;

void F4VFile::SetWriteStream(Quenda::IVWriteStream* stream) {
    // A null stream is ignored: the stream already set stays.
    if (stream != nullptr) {
        m_writeStream = stream;
    }
}

uint64_t F4VFile::GetWritePos() const {
    uint64_t pos = 0;
    if (m_writeStream != nullptr) {
        m_writeStream->GetPos(&pos);
    }
    return pos;
}

bool F4VFile::WriteFileTypeBox() {
    if (m_writeStream == nullptr || !m_fileTypeBox) {
        return false;
    }
    // A chunk's model is cloned from the chunk before it, whose brands are
    // already listed: each brand once, or the list grows with every chunk.
    std::vector<uint32_t>& brands = m_fileTypeBox->m_compatibleBrands;
    for (uint32_t brand : {fourCC("isom"), fourCC("mp42"), fourCC("m4v ")}) {
        if (std::find(brands.begin(), brands.end(), brand) == brands.end()) {
            m_fileTypeBox->AddCompatibleBrand(brand);
        }
    }
    m_fileTypeBox->DumpBox(m_writeStream);
    return true;
}

bool F4VFile::WriteMovieBox() {
    if (m_writeStream == nullptr || !m_movieBox) {
        return false;
    }
    m_movieBox->DumpBox(m_writeStream);
    return true;
}

bool F4VFile::WriteXMPBox() {
    if (m_writeStream == nullptr || !m_xmpBox) {
        return false;
    }
    m_xmpBox->DumpBox(m_writeStream);
    return true;
}

bool F4VFile::WriteMediaDataBox() {
    if (m_writeStream == nullptr || !m_mediaDataBox) {
        return false;
    }
    m_mediaDataBox->DumpBox(m_writeStream);
    return true;
}

bool F4VFile::WriteOneSample(uint8_t const* bytes, uint32_t length) {
    if (m_writeStream == nullptr || !m_mediaDataBox) {
        return false;
    }
    m_mediaDataBox->AppendMediaData(m_writeStream, bytes, length);
    return true;
}

bool F4VFile::UpdateMediaDataBox() {
    if (m_writeStream == nullptr || !m_mediaDataBox) {
        return false;
    }
    return m_mediaDataBox->UpdateBaseBox(m_writeStream) != 0;
}

bool F4VFile::UpdateMovieBox() {
    if (m_writeStream == nullptr || !m_movieBox) {
        return false;
    }
    // A refused rewrite (the box no longer has the size it was written
    // with) must not pass for a finished file.
    return m_movieBox->UpdateDumpedBox(m_writeStream) != 0;
}

// Linear search by track ID; when IDs repeat, the first match wins.
std::shared_ptr<TrackBox> F4VFile::getTrack(uint32_t trackId) const {
    if (m_movieBox) {
        for (auto const& track : m_movieBox->m_tracks) {
            if (track->m_tkhd.getTrackID() == trackId) {
                return track;
            }
        }
    }
    // Reached with no movie box or no track of that ID: callers get an exception, never a null
    // pointer.
    throw F4VRecordingError(Quenda_New::RECORDING_UNKNOWN_ERROR);
}

void throwIfStreamFailed(Quenda::IVWriteStream const& stream) {
    if (stream.GetError() != Quenda::kVWSOk) {
        // Carries the system's error code along with the recording status.
        throw F4VRecordingError(Quenda_New::RECORDING_UNKNOWN_ERROR, stream.GetSystemError());
    }
}

void failWriting(Quenda::IVWriteStream const* stream) {
    if (stream != nullptr) {
        throwIfStreamFailed(*stream);
    }
    // Thrown also when there is no stream or the stream reports no error, so this never returns.
    throw F4VRecordingError(Quenda_New::RECORDING_UNKNOWN_ERROR);
}

OutputF4VFile::OutputF4VFile(NBString const& name) : m_name(name) {}

// A source without a model gives a clone without one; file I/O, stream, begun state and the
// per-track sets start empty.
OutputF4VFile::OutputF4VFile(OutputF4VFile const& other)
    : m_name(other.m_name),
      m_model(other.m_model ? std::make_shared<F4VFile>(other.m_model.get()) : nullptr) {}

OutputF4VFile::~OutputF4VFile() {
    // The stream leaves its descriptor open when destroyed; an output that
    // is dropped while still open must not leak it.
    if (m_writeStream && m_writeStream->isOpen()) {
        m_writeStream->Flush(true);
        m_writeStream->close();
    }
}

AutoWriteStreamOpen::AutoWriteStreamOpen(Quenda::IVWriteStream* stream) : m_stream(stream), m_opened(false) {
    if (m_stream != nullptr && !m_stream->isOpen()) {
        m_stream->open();
        // True only when this call opened the stream, so the destructor leaves alone a stream that
        // was already open or failed to open.
        m_opened = m_stream->isOpen();
    }
}

AutoWriteStreamOpen::~AutoWriteStreamOpen() {
    if (m_opened) {
        // Flushed before closing so buffered bytes reach the file.
        m_stream->Flush(true);
        m_stream->close();
    }
}

bool AutoWriteStreamOpen::isOpen() const { return m_stream != nullptr && m_stream->isOpen(); }

}  // namespace mp4
}  // namespace orx
