#pragma once

// The metadata item list `ilst`. The tool fills it completely in pass 1,
// before anything is written, so its reserve stays disabled there.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"
#include "mp4/meta/ItunesMetadataBox.h"

#include <vector>

namespace orx {
namespace mp4 {

class IlstBox : public Box {
public:
    IlstBox();

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;
    // Rewrites the box where it was last written; refused (0) when its size
    // changed since.
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws);

    // Appends an item with the given tag and value. The type indicator is the
    // one the input's `data` box gave (text by default). An enabled reserve
    // gives up the item's size (never below zero).
    void AddMetadataBox(uint32_t tag, uint8_t const* bytes, uint32_t length,
                        uint32_t typeIndicator = DataBox::kTextType);

    // Both size the reserve for count items of the largest value, and
    // enable it.
    void SetMaxNumOfEntries(uint32_t count);
    void SetMaxITuneMetadataSize(uint32_t size);

    WritePlacement m_placement;
    std::vector<ItunesMetadataBox> m_items;
    FreeSpaceBox m_reserve;
    uint32_t m_maxItemValue = 1000;
    uint32_t m_maxItems = 1;
    bool m_reserveEnabled = false;

private:
    void sizeReserve();
};

}  // namespace mp4
}  // namespace orx
