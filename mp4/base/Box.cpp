/*
 * Sizes and writes the header shared by every output box, in two passes. First
 * WriteExtnBox(nullptr) measures the payload and SetBoxSize stores the size fields; then the
 * header and payload are written to the stream. FullBox adds a word holding version and flags to
 * that header. dumpPositioned also records where a box was written, and rewritePositioned writes
 * it again at that spot only when its total size has not changed.
 */
#include "mp4/base/Box.h"

#include "core/NBAssert.h"
#include "files/WriteStream.h"
#include "mp4/base/BoxStream.h"

#include <cstring>

namespace orx {
namespace mp4 {

char const* const kBoxModelSource = "z4azovoveduvadi/source/f4vboxes";

void boxAssertFailed(int line) { orx::util::assertFailed(kBoxModelSource, line); }

namespace {
// Only a box of this type carries the 16-byte extended type after its header.
constexpr uint32_t kUuid = fourCC("uuid");
}  // namespace

Box::Box() = default;

Box::Box(uint32_t type, uint8_t const* extendedType) : m_type(type) {
    // Other types, or a null pointer, leave the extended type as zeros.
    if (type == kUuid && extendedType != nullptr) {
        std::memcpy(m_extendedType, extendedType, sizeof m_extendedType);
    }
}

Box::Box(Box const& other)
    : m_type(other.m_type), m_size(other.m_size), m_largeSize(other.m_largeSize), m_rawLength(other.m_rawLength) {
    std::memcpy(m_extendedType, other.m_extendedType, sizeof m_extendedType);
    // The raw bytes are copied into a new buffer, so the copy and the original never share
    // storage.
    if (other.m_raw && other.m_rawLength > 0) {
        m_raw.reset(new uint8_t[other.m_rawLength]);
        std::memcpy(m_raw.get(), other.m_raw.get(), other.m_rawLength);
    }
}

Box::Box(Box const* other) : Box(*other) {}

Box& Box::operator=(Box const& other) {
    if (this != &other) {
        // The new buffer is built before any field changes, so a failed allocation leaves this box
        // untouched.
        std::shared_ptr<uint8_t[]> raw;
        if (other.m_raw && other.m_rawLength > 0) {
            raw.reset(new uint8_t[other.m_rawLength]);
            std::memcpy(raw.get(), other.m_raw.get(), other.m_rawLength);
        }
        m_type = other.m_type;
        m_size = other.m_size;
        m_largeSize = other.m_largeSize;
        std::memcpy(m_extendedType, other.m_extendedType, sizeof m_extendedType);
        m_rawLength = other.m_rawLength;
        m_raw = std::move(raw);
    }
    return *this;
}

uint64_t Box::headerSize(bool largeForm) const {
    // For example, a plain box has an 8-byte header, a full box 12, and a large-form uuid full box
    // 16+16+4=36.
    return (largeForm ? 16 : 8) + (m_type == kUuid ? 16 : 0) + extraHeaderSize();
}

uint64_t Box::BoxSize() const { return headerSize(isLargeForm()); }

void Box::SetBoxSize(uint64_t payload) {
    // The form is chosen from the 64-bit header, so a payload just below the
    // 32-bit limit already takes the large form; readers accept either.
    setSizeFields(payload, needsLargeForm(payload + headerSize(true)));
}

void Box::setSizeFields(uint64_t payload, bool largeForm) {
    m_largeSize = payload + headerSize(true);
    // m_largeSize is stored in both forms; m_size set to 1 is what marks the large form.
    m_size = largeForm ? 1 : uint32_t(payload + headerSize(false));
}

uint64_t Box::totalSizeFor(uint64_t payload) const {
    uint64_t large = payload + headerSize(true);
    // This uses the same rule as SetBoxSize but stores nothing.
    return needsLargeForm(large) ? large : payload + headerSize(false);
}

uint64_t Box::getTotalSize() const { return isLargeForm() ? m_largeSize : m_size; }

uint64_t Box::WriteBaseBox(Quenda::IVWriteStream* ws) const {
    if (ws != nullptr) {
        // The order (size, type, optional 64-bit size, optional extended type) matches the sum in
        // headerSize.
        out::put32(ws, m_size);
        out::put32(ws, m_type);
        if (isLargeForm()) {
            out::put64(ws, m_largeSize);
        }
        if (m_type == kUuid) {
            out::putBytes(ws, m_extendedType, sizeof m_extendedType);
        }
    }
    return BoxSize();
}

uint64_t Box::DumpBox(Quenda::IVWriteStream* ws) {
    uint64_t payload = WriteExtnBox(nullptr);
    // The payload is measured before the header is written, so the header carries the right size;
    // the payload is then produced a second time for the stream.
    SetBoxSize(payload);
    if (ws == nullptr) {
        // Measuring only: walking the payload again would double the cost at
        // every level of the tree.
        return getTotalSize();
    }
    uint64_t header = WriteBaseBox(ws);
    return header + WriteExtnBox(ws);
}

FullBox::FullBox(uint32_t type, uint8_t version, uint32_t flags) : Box(type), m_version(version), m_flags(flags) {}

uint64_t FullBox::WriteBaseBox(Quenda::IVWriteStream* ws) const {
    uint64_t size = Box::WriteBaseBox(ws);
    if (ws != nullptr) {
        // The version fills the top byte and the flags the low 24 bits; higher flag bits are
        // dropped. For example, version 1 with flags 1 gives 0x01000001.
        out::put32(ws, (uint32_t(m_version) << 24) | (m_flags & 0xFFFFFF));
    }
    return size;
}

uint64_t dumpPositioned(Box& box, WritePlacement& placement, Quenda::IVWriteStream* ws) {
    if (ws == nullptr) {
        // The qualified call runs the base DumpBox, skipping any override that positioned boxes
        // may have.
        return box.Box::DumpBox(nullptr);
    }
    // The position is read before writing, so it points at the start of the header.
    ws->GetPos(&placement.position);
    placement.size = box.Box::DumpBox(ws);
    // Cleared because this write is the box alone, with no reserve behind it.
    placement.withReserve = 0;
    return placement.size;
}

uint64_t rewritePositioned(Box& box, WritePlacement const& placement, Quenda::IVWriteStream* ws) {
    if (ws == nullptr) {
        return 0;
    }
    // Re-measuring gives the current total, which is then compared with the size recorded at the
    // first write.
    box.SetBoxSize(box.WriteExtnBox(nullptr));
    if (placement.size == 0 || box.getTotalSize() != placement.size) {
        // Written at another size (or never): overwriting would damage the
        // boxes that follow it.
        boxAssertFailed(__LINE__);
        return 0;
    }
    out::WriteAt at(ws, placement.position);
    // The stream is placed at the recorded position, and the header is written from the size
    // fields SetBoxSize just stored.
    uint64_t total = box.WriteBaseBox(ws);
    return total + box.WriteExtnBox(ws);
}

}  // namespace mp4
}  // namespace orx
