/*
 * Writes an audio sample entry: 20 bytes of fixed fields, m_carried's output before and after an
 * optional `esds`, and then a `skip` reserve. The reserve starts as large as the `esds` and
 * shrinks by that amount when the `esds` is turned on. The entry therefore keeps one size either
 * way, as long as the `esds` size does not change. DumpBox and UpdateDumpedBox share m_placement.
 */
#include "mp4/descriptions/AudioSampleDescBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

AudioSampleDescBox::AudioSampleDescBox() : AudioSampleDescBox(fourCC("mp4a")) {}

AudioSampleDescBox::AudioSampleDescBox(uint32_t type) : SampleDescTypeBox(type) {
    m_reserve.setSkipSize(m_esds.DumpBox(nullptr));
}

void AudioSampleDescBox::setSampleRate(double rate) {
    // Negated test so that NaN lands here too.
    if (!(rate >= 0.0 && rate < 65536.0)) {
        m_sampleRate = 0;
        return;
    }
    // The rate is stored as 16.16 fixed point with the fraction dropped, so 44100.7 becomes 44100
    // << 16.
    m_sampleRate = uint32_t(rate) << 16;
}

void AudioSampleDescBox::setESDSPresent(uint8_t present) {
    m_esdsPresent = present;
    uint64_t esdsSize = m_esds.DumpBox(nullptr);
    if (present != 0) {
        // Starting from a reserve of the `esds` size, turning the `esds` on leaves a skip size of
        // 0; the result is clamped so it never goes negative.
        m_reserve.setSkipSizeClamped(int64_t(m_reserve.getSkipSize()) - int64_t(esdsSize));
    } else {
        m_reserve.setSkipSize(esdsSize);
    }
}

uint64_t AudioSampleDescBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::putZeros(ws, 8);
    out::put16(ws, m_channelCount);
    out::put16(ws, m_sampleSize);
    out::put16(ws, 0);
    out::put16(ws, 0);
    out::put32(ws, m_sampleRate);
    uint64_t size = 20;
    size += m_carried.write(ws, true);
    if (m_esdsPresent != 0) {
        size += m_esds.DumpBox(ws);
    }
    size += m_carried.write(ws, false);
    size += m_reserve.DumpBox(ws);
    return size;
}

uint64_t AudioSampleDescBox::DumpBox(Quenda::IVWriteStream* ws) { return dumpPositioned(*this, m_placement, ws); }

uint64_t AudioSampleDescBox::UpdateDumpedBox(Quenda::IVWriteStream* ws) {
    return rewritePositioned(*this, m_placement, ws);
}

}  // namespace mp4
}  // namespace orx
