#pragma once

// The handler reference `hdlr`: the media kind of a track (or 'mdir' for the
// metadata item list) and a free-form name.

#include "mp4/base/Box.h"

#include <string>

namespace orx {
namespace mp4 {

class HandlerBox : public FullBox {
public:
    HandlerBox(uint8_t version, uint32_t flags);
    HandlerBox(HandlerBox const& other) = default;
    explicit HandlerBox(HandlerBox const* other) : HandlerBox(*other) {}
    HandlerBox& operator=(HandlerBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void setHandlerType(uint32_t type) { m_handlerType = type; }
    uint32_t getHandlerType() const { return m_handlerType; }
    // Takes the text before the zero byte; a null pointer gives an empty name.
    void setHandlerName(char const* name);
    std::string const& getHandlerName() const { return m_name; }
    uint32_t getHdlrStringLength() const { return uint32_t(m_name.size()); }

    uint32_t m_preDefined = 0;
    uint32_t m_handlerType = 0;
    // Written as is; the metadata handler carries its manufacturer code in
    // the first word.
    uint32_t m_reserved[3] = {0, 0, 0};
    std::string m_name;  // written with its terminating zero byte
};

}  // namespace mp4
}  // namespace orx
