#pragma once

// The user-data box `udta` of the movie, holding `meta` with the metadata
// item list. `meta` carries a handler box (handler 'mdir') before the list:
// without it common readers ignore the whole list.

#include "mp4/base/Box.h"
#include "mp4/media/HandlerBox.h"
#include "mp4/meta/IlstBox.h"

namespace orx {
namespace mp4 {

class MetaBox : public FullBox {
public:
    MetaBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    HandlerBox m_hdlr;
    IlstBox m_ilst;
};

class UdtaBox : public Box {
public:
    UdtaBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override { return m_meta.DumpBox(ws); }

    IlstBox& getItemList() { return m_meta.m_ilst; }

    MetaBox m_meta;
};

}  // namespace mp4
}  // namespace orx
