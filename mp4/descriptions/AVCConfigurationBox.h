#pragma once

// The `avcC` box of an `avc1` entry: the AVC decoder configuration record,
// byte for byte.

#include "mp4/base/Box.h"

#include <vector>

namespace orx {
namespace mp4 {

class AVCConfigurationBox : public Box {
public:
    static constexpr uint32_t kMaxRecordLength = 1024;

    AVCConfigurationBox() : Box(fourCC("avcC")) {}

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    // Stores a copy of the record, replacing the previous one; returns 1. A
    // record above 1024 bytes is refused (assertion report, 0, unchanged).
    uint32_t setConfigBuffer(uint8_t const* data, uint32_t length);
    uint8_t const* getConfigBuffer() const { return m_record.empty() ? nullptr : m_record.data(); }
    uint32_t getConfigBufferLength() const { return uint32_t(m_record.size()); }

    std::vector<uint8_t> m_record;
};

}  // namespace mp4
}  // namespace orx
