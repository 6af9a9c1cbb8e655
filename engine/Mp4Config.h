#pragma once

#include <cstdint>

namespace orx {
namespace mp4 {

struct Mp4PlaybackConfigs {
    std::uint32_t m_cache1Size = 153600;
    std::uint32_t m_cache2Size = 51200;
    std::uint32_t m_cache3Size = 1024;
    std::uint32_t m_playbackLimit1 = 1;
    std::uint32_t m_playbackLimit2 = 65536;
    std::uint32_t m_playbackLimit3 = 10000;
    std::uint32_t m_maxTracks = 64;
    std::uint32_t m_maxDecoderSpecificInfoSize = 4194304;
    bool m_acceptOtherAVCProfiles = false;
    bool m_acceptOtherAACObjectTypes = false;
    bool m_playbackSwitch3 = false;
    std::uint32_t m_playbackLimit4 = 300;
};

struct Mp4RecordingConfigs {
    std::uint32_t m_recordingLimit1 = 100;
};

// The reader limits of the engine, playback group first. Both groups are
// bases so that their fields read as fields of the configuration itself
// (job.m_maxTracks).
struct Mp4Config : Mp4PlaybackConfigs, Mp4RecordingConfigs {
    using PlaybackConfigs = Mp4PlaybackConfigs;
    using RecordingConfigs = Mp4RecordingConfigs;
};

}  // namespace mp4
}  // namespace orx
