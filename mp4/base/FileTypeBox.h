/*
 * Declares the `ftyp` box with its brands as public fields. Compatible brands are appended in call
 * order, duplicates included, and are written in that order.
 */
#pragma once

#include "mp4/base/Box.h"

#include <vector>

namespace orx {
namespace mp4 {

// The `ftyp` box.
class FileTypeBox : public Box {
public:
    FileTypeBox(uint32_t majorBrand, uint32_t minorVersion);
    FileTypeBox(FileTypeBox const& other) = default;
    // The pointer is dereferenced, so it must not be null.
    explicit FileTypeBox(FileTypeBox const* other) : FileTypeBox(*other) {}
    FileTypeBox& operator=(FileTypeBox const& other) = default;

    void AddCompatibleBrand(uint32_t brand) { m_compatibleBrands.push_back(brand); }

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    uint32_t m_majorBrand;
    uint32_t m_minorVersion;
    std::vector<uint32_t> m_compatibleBrands;
};

}  // namespace mp4
}  // namespace orx
