#include "engine/AudioSpecificConfig.h"

namespace orx {
namespace mp4 {

namespace {

uint32_t const kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Escape value of the 4-bit frequency index: a 24-bit rate follows.
constexpr uint32_t kExplicitFrequency = 15;
constexpr uint32_t kSbrType = 5;
constexpr uint32_t kPsType = 29;
constexpr uint32_t kErBsacType = 22;
constexpr uint32_t kSbrSync = 0x2B7;
constexpr uint32_t kPsSync = 0x548;

// Reads bits most significant first; past the end it gives zeros and
// remembers that it ran out.
class BitReader {
public:
    BitReader(uint8_t const* data, size_t length) : m_data(data), m_bits(length * 8) {}

    uint32_t read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            uint32_t bit = 0;
            if (m_at < m_bits) {
                bit = (m_data[m_at / 8] >> (7 - m_at % 8)) & 1u;
            } else {
                m_overrun = true;
            }
            ++m_at;
            value = (value << 1) | bit;
        }
        return value;
    }
    void skip(size_t count) {
        for (; count > 0; --count) read(1);
    }
    void alignToByte() { skip((8 - m_at % 8) % 8); }
    size_t left() const { return m_at < m_bits ? m_bits - m_at : 0; }
    bool overrun() const { return m_overrun; }

private:
    uint8_t const* m_data;
    size_t m_bits;
    size_t m_at = 0;
    bool m_overrun = false;
};

uint32_t readObjectType(BitReader& bits) {
    uint32_t const type = bits.read(5);
    return type == 31 ? 32 + bits.read(6) : type;
}

uint32_t readSampleRate(BitReader& bits) {
    uint32_t const index = bits.read(4);
    return index == kExplicitFrequency ? bits.read(24) : kSampleRates[index];
}

// The types whose configuration is a GASpecificConfig.
bool isGeneralAudio(uint32_t type) {
    switch (type) {
        case 1: case 2: case 3: case 4: case 6: case 7:
        case 17: case 19: case 20: case 21: case 22: case 23:
            return true;
        default:
            return false;
    }
}

bool isErrorResilient(uint32_t type) { return type >= 17 && type <= 27 && type != 18; }

// Channels of the channel configurations that name a layout; 0 for the
// reserved ones and for 0, which leaves the count to a program config element.
uint32_t channelsOfConfiguration(uint32_t configuration) {
    static uint32_t const kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    return kChannels[configuration & 0xF];
}

// The channels a program_config_element lays out: one per single channel
// and LFE element, two per channel pair; coupling and data elements carry
// no channel of their own. 0 when the element does not fit the bytes.
uint32_t readProgramConfigElement(BitReader& bits) {
    bits.skip(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
    uint32_t const front = bits.read(4);
    uint32_t const side = bits.read(4);
    uint32_t const back = bits.read(4);
    uint32_t const lfe = bits.read(2);
    uint32_t const data = bits.read(3);
    uint32_t const coupling = bits.read(4);
    if (bits.read(1)) bits.skip(4);  // mono mixdown
    if (bits.read(1)) bits.skip(4);  // stereo mixdown
    if (bits.read(1)) bits.skip(3);  // matrix mixdown
    uint32_t channels = lfe;
    for (uint32_t i = 0; i < front + side + back; ++i) {
        channels += bits.read(1) ? 2 : 1;
        bits.skip(4);
    }
    bits.skip(4 * (lfe + data) + 5 * coupling);
    bits.alignToByte();
    bits.skip(8 * bits.read(8));  // comment
    return bits.overrun() ? 0 : channels;
}

// GASpecificConfig; returns the program config element's channels when the
// channel configuration is 0, else 0.
uint32_t readGeneralAudioConfig(BitReader& bits, uint32_t type, uint32_t channelConfiguration) {
    bits.skip(1);                 // frameLengthFlag
    if (bits.read(1)) bits.skip(14);  // dependsOnCoreCoder: coreCoderDelay
    bool const extension = bits.read(1) != 0;
    uint32_t channels = 0;
    if (channelConfiguration == 0) channels = readProgramConfigElement(bits);
    if (type == 6 || type == 20) bits.skip(3);  // layerNr
    if (extension) {
        if (type == kErBsacType) bits.skip(5 + 11);
        if (type == 17 || type == 19 || type == 20 || type == 23) bits.skip(3);
        bits.skip(1);  // extensionFlag3
    }
    return channels;
}

// The backward-compatible signalling that follows a plain configuration:
// SBR, and PS on top of it.
void readCompatibleExtension(BitReader& bits, AudioSpecificConfig& config, uint32_t& extensionRate) {
    if (bits.left() < 16 || bits.read(11) != kSbrSync) return;
    uint32_t const type = readObjectType(bits);
    if (type != kSbrType && type != kErBsacType) return;
    bool const sbr = bits.read(1) != 0;
    uint32_t const rate = sbr ? readSampleRate(bits) : 0;
    if (bits.overrun()) return;
    config.sbr = sbr;
    extensionRate = rate;
    if (type == kSbrType && sbr && bits.left() >= 12 && bits.read(11) == kPsSync) {
        config.ps = bits.read(1) != 0;
    }
}

}  // namespace

bool readAudioSpecificConfig(uint8_t const* data, size_t length, AudioSpecificConfig& config) {
    config = AudioSpecificConfig();
    BitReader bits(data, length);
    config.objectType = readObjectType(bits);
    uint32_t const rate = readSampleRate(bits);
    uint32_t const channelConfiguration = bits.read(4);
    uint32_t extensionRate = 0;
    config.coreObjectType = config.objectType;
    if (config.objectType == kSbrType || config.objectType == kPsType) {
        config.sbr = true;
        config.ps = config.objectType == kPsType;
        extensionRate = readSampleRate(bits);
        config.coreObjectType = readObjectType(bits);
        if (config.coreObjectType == kErBsacType) bits.skip(4);  // extensionChannelConfiguration
    }
    if (bits.overrun()) return false;

    uint32_t channels = channelsOfConfiguration(channelConfiguration);
    if (isGeneralAudio(config.coreObjectType)) {
        uint32_t const laidOut = readGeneralAudioConfig(bits, config.coreObjectType, channelConfiguration);
        if (channelConfiguration == 0) channels = laidOut;
        bool const protectedConfig = isErrorResilient(config.coreObjectType) && bits.read(2) >= 2;
        // The extension is looked for only where the configuration before it
        // was read whole: otherwise its bits would be taken from elsewhere.
        if (!config.sbr && !protectedConfig && !bits.overrun()) readCompatibleExtension(bits, config, extensionRate);
    }

    config.sampleRate = config.sbr ? extensionRate : rate;
    config.channels = config.ps && channels == 1 ? 2 : channels;
    return true;
}

}  // namespace mp4
}  // namespace orx
