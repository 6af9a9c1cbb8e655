#pragma once

// One item of the metadata item list: a box whose type is the item's tag,
// holding a `data` box with the value.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"

#include <string>

namespace orx {
namespace mp4 {

// The item's value. Its flags are the value's type indicator (1 text, 13
// JPEG, 21 integer, ...); the value is bytes, not necessarily text.
class DataBox : public FullBox {
public:
    static constexpr uint32_t kTextType = 1;

    DataBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    // Stores the value; an enabled reserve shrinks by its length (never
    // below zero).
    void SetDataString(std::string const& value);
    // The reserve carries `size` bytes and is enabled.
    void SetMaxDataSize(uint32_t size);

    bool m_reserveEnabled = false;
    std::string m_value;
    FreeSpaceBox m_reserve;
};

class ItunesMetadataBox : public Box {
public:
    ItunesMetadataBox(uint32_t tag, uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void SetMetadataString(std::string const& value) { m_data.SetDataString(value); }
    void SetMaxMetadataSize(uint32_t size) { m_data.SetMaxDataSize(size); }

    DataBox m_data;
};

}  // namespace mp4
}  // namespace orx
