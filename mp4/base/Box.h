#pragma once

// The root of every box of the output file, and the full-box header.
//
// Write protocol shared by every box (see FreeSpaceBox for the reserves):
//  - WriteExtnBox(ws) returns the payload size; with a null stream it writes
//    nothing and only measures.
//  - DumpBox(ws) measures the payload, stores the size fields, writes the
//    header and the payload, and returns the total size. DumpBox(nullptr) is
//    the measuring call: it stores size fields down the tree, writes nothing
//    and records no position.
//  - Positioned boxes also record where they were written (WritePlacement)
//    and can be rewritten there by UpdateDumpedBox, which refuses when the box
//    no longer has the size it was written with.
//
// Sizes must stay cheap to measure: a box with many entries computes its
// payload size arithmetically from its counts, never by walking its entries,
// because DumpBox re-measures each subtree once per level above it.

#include <cstdint>
#include <memory>

namespace Quenda {
class IVWriteStream;
}

namespace orx {
namespace mp4 {

// Four-character code with the first character in the most significant byte.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Source name under which the box model reports impossible states.
extern char const* const kBoxModelSource;

// Reports an impossible state of the box model; the caller goes on.
void boxAssertFailed(int line);

class Box {
public:
    Box();
    Box(uint32_t type, uint8_t const* extendedType = nullptr);
    Box(Box const& other);
    explicit Box(Box const* other);
    Box& operator=(Box const& other);
    virtual ~Box() = default;

    // Header size in the current size form.
    virtual uint64_t BoxSize() const;
    // Chooses the size form for the given payload and stores the size fields.
    virtual void SetBoxSize(uint64_t payload);
    // Writes the header (nothing with a null stream); returns its size.
    virtual uint64_t WriteBaseBox(Quenda::IVWriteStream* ws) const;
    // Writes the payload (nothing with a null stream); returns its size.
    virtual uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) = 0;
    // Sizes and writes the whole box; returns its total size.
    virtual uint64_t DumpBox(Quenda::IVWriteStream* ws);

    uint32_t getType() const { return m_type; }
    // Total size as last sized (header + payload).
    uint64_t getTotalSize() const;
    bool isLargeForm() const { return m_size == 1; }

    // Header size of this box in the 64-bit or the 32-bit size form.
    uint64_t headerSize(bool largeForm) const;
    // Total size that SetBoxSize would give this box for the payload.
    virtual uint64_t totalSizeFor(uint64_t payload) const;

    uint32_t m_type = 0;
    uint32_t m_size = 0;       // 32-bit size field, or 1 in the 64-bit form
    uint64_t m_largeSize = 0;  // total size in the 64-bit form, as last computed
    uint8_t m_extendedType[16] = {};
    uint64_t m_rawLength = 0;
    std::shared_ptr<uint8_t[]> m_raw;

protected:
    // Header bytes added to the plain box header (full box: 4, entry: 8).
    virtual uint64_t extraHeaderSize() const { return 0; }
    // Stores the size fields for the payload in the given form.
    void setSizeFields(uint64_t payload, bool largeForm);
    // Whether a box whose 64-bit-form total would be `largeTotal` takes the
    // 64-bit form.
    static bool needsLargeForm(uint64_t largeTotal) { return (largeTotal >> 32) != 0; }
};

class FullBox : public Box {
public:
    FullBox() = default;
    FullBox(uint32_t type, uint8_t version, uint32_t flags);
    FullBox(FullBox const& other) = default;
    explicit FullBox(FullBox const* other) : FullBox(*other) {}
    FullBox& operator=(FullBox const& other) = default;

    uint64_t WriteBaseBox(Quenda::IVWriteStream* ws) const override;

    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t getFlags() const { return m_flags; }
    uint8_t getVersion() const { return m_version; }
    // Boxes with 64-bit fields switch to version 1 before their first write,
    // when a value does not fit in 32 bits; boxes whose size depends on the
    // version adjust what they hold.
    virtual void SetVersion(uint8_t version) { m_version = version; }

    uint8_t m_version = 0;
    uint32_t m_flags = 0;

protected:
    uint64_t extraHeaderSize() const override { return 4; }
};

// Where a positioned box was last written with a stream, and its total size
// then. The in-place rewrite writes there only while the size is unchanged.
// A copy of a box has not been written anywhere: copying gives an empty
// placement (also by assignment), so a copy can never be rewritten over
// its original.
struct WritePlacement {
    WritePlacement() = default;
    WritePlacement(WritePlacement const&) {}
    WritePlacement& operator=(WritePlacement const&) {
        position = 0;
        size = 0;
        withReserve = 0;
        return *this;
    }

    uint64_t position = 0;
    uint64_t size = 0;
    // Total of the box and the reserve written right behind it, when they
    // were last written together (see FreeSpaceBox); 0 when the box was
    // written alone.
    uint64_t withReserve = 0;
};

// DumpBox of a positioned box: the protocol plus recording the placement.
uint64_t dumpPositioned(Box& box, WritePlacement& placement, Quenda::IVWriteStream* ws);

// UpdateDumpedBox of a positioned box: measures the payload first and refuses
// (assertion report, result 0, nothing written) when the total differs from
// the size the box was written with, so the boxes behind it stay intact.
// Otherwise writes the stored header and the payload at the recorded
// position, returns to where the stream was and returns the bytes written.
uint64_t rewritePositioned(Box& box, WritePlacement const& placement, Quenda::IVWriteStream* ws);

}  // namespace mp4
}  // namespace orx
