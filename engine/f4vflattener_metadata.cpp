// Reading of the input's metadata: the item list (udta/meta/ilst) and the
// XMP packet of a `uuid` box.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"

namespace orx {
namespace mp4 {

using orx::streams::StreamParseError;
using orx::util::FilePos;

namespace {

// Item values (cover art included) and XMP packets beyond these sizes are
// not carried over, rather than allocated on the word of the input.
constexpr int64_t kMaxItemValue = 16 * 1024 * 1024;
constexpr int64_t kMaxXmpPacket = 64 * 1024 * 1024;

constexpr uint64_t kXmpIdHigh = 0xBE7ACFCB97A942E8ull;
constexpr uint64_t kXmpIdLow = 0x9C71999491E3AFACull;

}  // namespace

void F4VFlattener::parseMetadata(BoxHeader header) {
    skip(4);
    FilePos const children = curPos();
    try {
        parseBoxHeader(header);
    } catch (StreamParseError const&) {
        logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_METADATA));
        return;
    }
    skipTo(children);
    parseBoxes(header);
}

// Items whose value is not a plain `data` box (freeform `----` items lead
// with `mean` and `name`) are passed over, not a reason to refuse the file.
// So are items named by an index into a `keys` box (their tag's first byte
// is 0): without that box, which is not carried over, they mean nothing.
void F4VFlattener::parseIlstItem(BoxHeader item, IlstBox& items) {
    if ((item.type >> 24) == 0 || BytesUntil(item.end) < FilePos(8)) {
        logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_METADATA));
        return;
    }
    BoxHeader data = parseBoxHeader(item);
    if (data.type != fourCC("data")) {
        logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_METADATA));
        return;
    }
    if (BytesUntil(data.end) < FilePos(8)) throw StreamParseError(orx::streams::PARSE_TRUNCATED_BOX);
    uint8_t const version = read<uint8_t>();
    if (version != 0) orx::streams::failBoxVersion(version);
    uint32_t const typeIndicator = (uint32_t(read<uint16_t>()) << 8) | read<uint8_t>();
    skip(4);
    int64_t const length = BytesUntil(data.end).toINT64();
    if (length > kMaxItemValue) {
        logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_METADATA));
        return;
    }
    std::vector<uint8_t> value(static_cast<size_t>(length));
    if (length > 0) read(value.data(), length);
    items.AddMetadataBox(item.type, value.data(), static_cast<uint32_t>(length), typeIndicator);
}

void F4VFlattener::parseIlstBox(BoxHeader header) {
    if (m_pass != 1) return;
    MovieBox& movie = *currentModel().m_movieBox;
    IlstBox& items = movie.m_udta.m_meta.m_ilst;
    while (curPos() < header.end) {
        if (BytesUntil(header.end) < FilePos(8)) {
            logWarning(StreamParseError(orx::streams::PARSE_WARN_EXTRANEOUS_BYTES));
            skipTo(header.end);
            break;
        }
        BoxHeader item = parseBoxHeader(header);
        if (!item.isFreeBox()) parseIlstItem(item, items);
        skipTo(item.end);
    }
    movie.enableUntimedMeta(1);
}

void F4VFlattener::parseUniversalUniqueIDBox(BoxHeader header) {
    if (BytesUntil(header.end) < FilePos(16)) return;
    if (read<uint64_t>() != kXmpIdHigh) return;
    if (read<uint64_t>() != kXmpIdLow) return;
    int64_t const length = BytesUntil(header.end).toINT64();
    if (length <= 0) return;
    if (length > kMaxXmpPacket) {
        logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_METADATA));
        return;
    }
    std::vector<uint8_t> packet(static_cast<size_t>(length));
    read(packet.data(), length);
    auto xmp = std::make_unique<XMPDataBox>();
    xmp->SetXMPBlob(packet.data(), static_cast<uint64_t>(length));
    currentModel().m_xmpBox = std::move(xmp);
}

}  // namespace mp4
}  // namespace orx
