#pragma once

// The data information box `dinf` with its data reference `dref`. The tool
// always writes one `url ` entry with flags 1: the media is in this file.

#include "mp4/base/Box.h"

#include <string>

namespace orx {
namespace mp4 {

class DataEntryUrlBox : public FullBox {
public:
    DataEntryUrlBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    std::string m_location;
};

class DataEntryUrnBox : public FullBox {
public:
    DataEntryUrnBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    std::string m_name;
    std::string m_location;
};

class DataReferenceBox : public FullBox {
public:
    // Which entry is written.
    static constexpr uint32_t kUrlEntry = 1;
    static constexpr uint32_t kUrnEntry = 2;

    DataReferenceBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    uint32_t m_entryKind = kUrlEntry;
    uint32_t m_entryCount = 1;
    DataEntryUrlBox m_url;
    DataEntryUrnBox m_urn;
};

class DataInfoBox : public Box {
public:
    DataInfoBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    DataReferenceBox m_dref;
};

}  // namespace mp4
}  // namespace orx
