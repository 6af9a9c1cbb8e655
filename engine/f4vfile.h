#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <set>

#include "core/NBString.h"
#include "mp4/f4vboxes.h"

class IOrxFileIo;
class CWriteStream;

namespace Quenda {
class IVWriteStream;
}

namespace orx {
namespace mp4 {

// Number of sample entries a track's description box holds.
inline uint32_t takenDescriptions(SampleDescriptionBox const& stsd) {
    switch (stsd.getSampleDescType()) {
        case kSampleDescVideo:
            return stsd.getCurrentVideoSampleDesc();
        case kSampleDescSound:
            return stsd.getCurrentAudioSampleDesc();
        case kSampleDescMeta:
            return stsd.getCurrentMetaSampleDesc();
        default:
            return 0;
    }
}

// The boxes of one non-fragmented output file, in memory.
class F4VFile {
public:
    F4VFile();
    // The clone used for a chunk: copies of the other's boxes, a new empty
    // media-data box and no write stream.
    explicit F4VFile(F4VFile const* other);
    virtual ~F4VFile();
    F4VFile(F4VFile const&) = delete;
    F4VFile& operator=(F4VFile const&) = delete;

    void SetWriteStream(Quenda::IVWriteStream* stream);
    uint64_t GetWritePos() const;

    bool WriteFileTypeBox();
    bool WriteMovieBox();
    bool WriteXMPBox();
    bool WriteMediaDataBox();
    // Appends a sample after the media-data header without rewriting the
    // header; UpdateMediaDataBox makes the header count what was appended.
    bool WriteOneSample(uint8_t const* bytes, uint32_t length);
    // Rewrite the header or the movie box in place; false without a stream
    // or box, and when the box refuses (never written, or a movie box whose
    // size changed since it was written).
    bool UpdateMediaDataBox();
    bool UpdateMovieBox();

    // The movie box's track with that ID; recording status 201 when there is none.
    std::shared_ptr<TrackBox> getTrack(uint32_t trackId) const;

    Quenda::IVWriteStream* m_writeStream = nullptr;
    std::unique_ptr<FileTypeBox> m_fileTypeBox;
    std::unique_ptr<MovieBox> m_movieBox;
    std::unique_ptr<MediaDataBox> m_mediaDataBox;
    std::unique_ptr<MovieFragmentBox> m_movieFragmentBox;
    std::unique_ptr<XMPDataBox> m_xmpBox;
};

// One output file of the flattener: the model, its file I/O and its stream.
class OutputF4VFile {
public:
    explicit OutputF4VFile(NBString const& name);
    // A clone: the other's name and a copy of its model; not begun, chunk -1.
    explicit OutputF4VFile(OutputF4VFile const& other);
    ~OutputF4VFile();
    OutputF4VFile& operator=(OutputF4VFile const&) = delete;

    NBString m_name;
    std::shared_ptr<IOrxFileIo> m_fileIo;
    std::shared_ptr<F4VFile> m_model;
    std::shared_ptr<CWriteStream> m_writeStream;
    bool m_begun = false;
    int32_t m_chunkNumber = -1;
    // Index of the file among the flattener's pending files; -1 until created.
    int64_t m_pendingIndex = -1;
    // Track IDs whose last edit shows the rest of the media: it is given the
    // length of what this output holds when the output is finished.
    std::set<uint32_t> m_openEndedEdits;
    // Per track ID: the index in its track (see TrackTimeline::writtenDuration)
    // of the last sample copied into this output.
    std::map<uint32_t, uint64_t> m_lastSamples;
};

// Raises recording status 201, with the system's reason, when an open or a
// write of the stream has failed.
void throwIfStreamFailed(Quenda::IVWriteStream const& stream);
// Raises recording status 201 for a write that could not be made: with the
// system's reason when the stream (null when there is none) failed.
[[noreturn]] void failWriting(Quenda::IVWriteStream const* stream);

// Opens a closed stream for the length of a scope and closes it again.
class AutoWriteStreamOpen {
public:
    explicit AutoWriteStreamOpen(Quenda::IVWriteStream* stream);
    ~AutoWriteStreamOpen();
    AutoWriteStreamOpen(AutoWriteStreamOpen const&) = delete;
    AutoWriteStreamOpen& operator=(AutoWriteStreamOpen const&) = delete;

    bool isOpen() const;

private:
    Quenda::IVWriteStream* m_stream;
    bool m_opened;
};

}  // namespace mp4
}  // namespace orx
