/*
 * Writes the `ftyp` payload: the major brand, the minor version, and then each compatible brand,
 * 32 bits each.
 */
#include "mp4/base/FileTypeBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

FileTypeBox::FileTypeBox(uint32_t majorBrand, uint32_t minorVersion)
    : Box(fourCC("ftyp")), m_majorBrand(majorBrand), m_minorVersion(minorVersion) {}

uint64_t FileTypeBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, m_majorBrand);
    out::put32(ws, m_minorVersion);
    for (uint32_t brand : m_compatibleBrands) out::put32(ws, brand);
    // The size matches what is written even with a null stream; two compatible brands give 8 + 8 =
    // 16.
    return 8 + 4 * uint64_t(m_compatibleBrands.size());
}

}  // namespace mp4
}  // namespace orx
