#pragma once

// The `skip` box: the reserve of every box that still grows after the movie
// box is first written (it shrinks by what its owner gains, so the owner
// keeps its size), and the filler written over a removed track.
//
// A reserve keeps the header form it was given when its size was set: taking
// bytes from it never switches it from the 16-byte to the 8-byte header, so
// its total shrinks by exactly the bytes taken, also across 4 GiB.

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

    // Sets the skip size and chooses the header form for it.
    void setSkipSize(uint64_t size);
    uint64_t getSkipSize() const { return m_skipSize; }

    // Sets the skip size from a signed amount; below zero becomes 0.
    void setSkipSizeClamped(int64_t size) { setSkipSize(size < 0 ? 0 : uint64_t(size)); }
    // Takes bytes from the reserve, keeping the header form; refuses (false,
    // unchanged) when it holds fewer.
    bool take(uint64_t bytes);
    // Gives bytes back to the reserve: its total grows by exactly that many.
    void give(uint64_t bytes);

    // Makes the box exactly `total` bytes long (header included), for
    // covering a box of that size. From 4 GiB - 8 on the box takes the
    // 16-byte header of the 64-bit form. A total below 8 cannot be covered:
    // the box becomes the 8-byte empty skip.
    void setCoveredSize(uint64_t total);

    uint64_t m_skipSize = 0;
    bool m_largeForm = false;
};

// A box whose syntax leaves no room for trailing bytes (the sample tables,
// `stsd`) keeps its reserve beside it: the reserve is written right after the
// box, as the next child of their parent, and the two keep one size together.
// Writes the box (recording its placement) and then the reserve; returns
// their total. A null reserve writes the box alone.
uint64_t dumpWithReserve(Box& box, WritePlacement& placement, FreeSpaceBox* reserve, Quenda::IVWriteStream* ws);
// Rewrites the box and the reserve behind it where they were last written
// together (a box last written alone is rewritten alone). A pair whose total
// changed since is refused: assertion report, result 0, nothing written.
uint64_t rewriteWithReserve(Box& box, WritePlacement const& placement, FreeSpaceBox* reserve,
                            Quenda::IVWriteStream* ws);

}  // namespace mp4
}  // namespace orx
