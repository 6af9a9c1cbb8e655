#pragma once

// The `skip` box: the reserve at the end of every box that still grows after
// the movie box is first written (it shrinks by what its owner gains, so the
// owner keeps its size), and the filler written over a removed track.

#include "mp4/base/Box.h"

namespace orx {
namespace mp4 {

class FreeSpaceBox : public Box {
public:
    FreeSpaceBox();
    explicit FreeSpaceBox(uint64_t skipSize);
    FreeSpaceBox(FreeSpaceBox const& other) = default;
    explicit FreeSpaceBox(FreeSpaceBox const* other) : FreeSpaceBox(*other) {}
    FreeSpaceBox& operator=(FreeSpaceBox const& other) = default;

    void SetBoxSize(uint64_t payload) override;
    uint64_t totalSizeFor(uint64_t payload) const override;
    // Total size of the box as it would be written now.
    uint64_t totalSize() const { return totalSizeFor(m_skipSize); }
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    // Writes the box at the given position and returns the stream to where
    // it was. Nothing happens with a null stream.
    void DumpBoxAt(Quenda::IVWriteStream* ws, uint64_t position);

    void setSkipSize(uint64_t size) { m_skipSize = size; }
    uint64_t getSkipSize() const { return m_skipSize; }

    // Sets the skip size from a signed amount; below zero becomes 0.
    void setSkipSizeClamped(int64_t size) { m_skipSize = size < 0 ? 0 : uint64_t(size); }
    // Takes bytes from the reserve; refuses (false, unchanged) when it holds
    // fewer.
    bool take(uint64_t bytes);
    // Gives bytes back to the reserve.
    void give(uint64_t bytes) { m_skipSize += bytes; }

    // Makes the box exactly `total` bytes long (header included), for
    // covering a box of that size. From 4 GiB - 8 on the box takes the
    // 16-byte header of the 64-bit form. A total below 8 cannot be covered:
    // the box becomes the 8-byte empty skip.
    void setCoveredSize(uint64_t total);

    uint64_t m_skipSize = 0;
    bool m_forceLargeForm = false;
};

}  // namespace mp4
}  // namespace orx
