/*
 * Writes box fields to a stream in big-endian order, and every helper skips a null stream so that
 * sizing passes can reuse the writing code. put64 and putVersioned are built on put32. WriteAt
 * seeks for an in-place rewrite and restores the earlier position when it is destroyed.
 * BlockWriter collects table entries and passes them to the stream in whole blocks.
 */
#include "mp4/base/BoxStream.h"

#include "files/WriteStream.h"

#include <algorithm>

namespace orx {
namespace mp4 {
namespace out {

void put8(Quenda::IVWriteStream* ws, uint8_t value) {
    if (ws != nullptr) ws->PutByte(value);
}

void put16(Quenda::IVWriteStream* ws, uint16_t value) {
    if (ws != nullptr) ws->PutShort(int16_t(value));
}

void put32(Quenda::IVWriteStream* ws, uint32_t value) {
    if (ws != nullptr) ws->PutUInt(value);
}

void put64(Quenda::IVWriteStream* ws, uint64_t value) {
    if (ws != nullptr) {
        ws->PutUInt(uint32_t(value >> 32));
        ws->PutUInt(uint32_t(value));
    }
}

void putVersioned(Quenda::IVWriteStream* ws, uint8_t version, uint64_t value) {
    // Any version other than 1 takes the 32-bit form and truncates the value, so 0x100000005 is
    // written as 5.
    if (version == 1) {
        put64(ws, value);
    } else {
        put32(ws, uint32_t(value));
    }
}

void putBytes(Quenda::IVWriteStream* ws, uint8_t const* data, uint64_t length) {
    if (ws == nullptr || data == nullptr) return;
    while (length > 0) {
        // Each Write call gets at most 2^30 bytes, which fits its 32-bit count; a 3 GiB buffer
        // goes out in three calls.
        uint32_t part = uint32_t(std::min<uint64_t>(length, 0x40000000));
        ws->Write(part, data);
        data += part;
        length -= part;
    }
}

void putZeros(Quenda::IVWriteStream* ws, uint64_t count) {
    if (ws != nullptr && count > 0) ws->PutZeros(count);
}

WriteAt::WriteAt(Quenda::IVWriteStream* ws, uint64_t position) : m_ws(ws) {
    // The stream is used without a null check, so ws must be non-null here and in the destructor.
    m_ws->GetPos(&m_saved);
    m_ws->SetPos(position);
}

WriteAt::~WriteAt() { m_ws->SetPos(m_saved); }

void BlockWriter::flush() {
    // The count is reset even when nothing is written, so with a null stream the collected bytes
    // are simply dropped.
    if (m_ws != nullptr && m_used > 0) m_ws->Write(m_used, m_block);
    m_used = 0;
}

}  // namespace out
}  // namespace mp4
}  // namespace orx
