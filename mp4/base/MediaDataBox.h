#pragma once

// The `mdat` box. The samples are never held: they are appended to the
// stream after the header, and the header (always the 16-byte form) is
// rewritten in place to count them.

#include "mp4/base/Box.h"

namespace orx {
namespace mp4 {

class MediaDataBox : public Box {
public:
    MediaDataBox();
    MediaDataBox(MediaDataBox const& other) = default;
    explicit MediaDataBox(MediaDataBox const* other) : MediaDataBox(*other) {}
    MediaDataBox& operator=(MediaDataBox const& other) = default;

    void SetBoxSize(uint64_t payload) override;
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;

    // Appends bytes at the stream position and rewrites the header; returns
    // the bytes appended (0 with a null stream, null data or length 0).
    uint64_t WriteMediaData(Quenda::IVWriteStream* ws, uint8_t const* data, uint32_t length);
    // Appends and counts bytes like WriteMediaData but leaves the header as it
    // is: a writer of many samples rewrites it once (UpdateBaseBox) when the
    // file is finished or abandoned, instead of seeking back per sample.
    uint64_t AppendMediaData(Quenda::IVWriteStream* ws, uint8_t const* data, uint32_t length);
    // Counts bytes that reached the stream by another way (a copy from file to file).
    void CountMediaData(uint64_t length) { m_largeSize += length; }
    // Rewrites the header at its position; returns 16. Returns 0 with a null
    // stream, and refuses (assertion report, 0, nothing written) a header
    // never written with a stream.
    uint64_t UpdateBaseBox(Quenda::IVWriteStream* ws);

    uint64_t GetBaseDataOffset() const { return m_baseDataOffset; }
    uint64_t getHeaderPos() const { return m_header.position; }

    uint64_t m_baseDataOffset = 0;
    WritePlacement m_header;
};

}  // namespace mp4
}  // namespace orx
