#pragma once

// What an AAC decoder makes of an AudioSpecificConfig (ISO/IEC 14496-3): the
// object type it decodes, and the sample rate and channel count it puts
// out. The audio sample entry states the same two values, and players take
// them from there, so they are derived the way decoders derive them: channel
// configuration 7 is eight channels, configuration 0 counts the channels of
// the program config element, SBR (signalled explicitly or in the
// backward-compatible extension) puts out its extension rate, and parametric
// stereo makes one channel two.

#include <cstddef>
#include <cstdint>

namespace orx {
namespace mp4 {

struct AudioSpecificConfig {
    // As signalled first: 5 (SBR) and 29 (PS) announce the explicit form.
    uint32_t objectType = 0;
    // The type of the core the extensions stand on; objectType without them.
    uint32_t coreObjectType = 0;
    bool sbr = false;
    bool ps = false;
    // What the decoder puts out; 0 where the configuration leaves the value
    // open (a reserved index or channel configuration, a program config
    // element that cannot be read), so that the sample entry's stands.
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

// Reads the configuration; false when it is too short to hold its object
// type, frequency and channel configuration (and, in the explicit form, the
// extension's frequency and core type).
bool readAudioSpecificConfig(uint8_t const* data, size_t length, AudioSpecificConfig& config);

}  // namespace mp4
}  // namespace orx
