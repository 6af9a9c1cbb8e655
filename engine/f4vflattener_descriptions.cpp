// Reading of a track's sample descriptions into the track's output `stsd`:
// the kind of the track, and the H.264 and AAC configurations it carries.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/AudioSpecificConfig.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"

namespace orx {
namespace mp4 {

using orx::streams::fail;
using orx::streams::trackFail;
using orx::streams::ParseStatus;
using orx::streams::StreamParseError;
using orx::util::FilePos;

namespace {

enum class Kind { Video, Audio, Data, Ignored, Unsupported };

Kind kindOf(uint32_t type) {
    static uint32_t const kVideo[] = {fourCC("avc1"), fourCC("encv"), fourCC("h263"), fourCC("h264"), fourCC("H263"),
                                      fourCC("H264"), fourCC("VP6F"), fourCC("VP6A"), fourCC("VP60"), fourCC("VP61"),
                                      fourCC("VP62"), fourCC("ASS1"), fourCC("ASS2")};
    static uint32_t const kAudio[] = {fourCC("mp4a"), fourCC("enca"), fourCC(".mp3"), fourCC("nmos"), fourCC("spex")};
    static uint32_t const kData[] = {fourCC("amf0"), fourCC("amf3")};
    static uint32_t const kIgnored[] = {fourCC("gif "), fourCC("jpeg"), fourCC("png "), fourCC("text"), fourCC("tx3g")};
    for (uint32_t t : kVideo)
        if (t == type) return Kind::Video;
    for (uint32_t t : kAudio)
        if (t == type) return Kind::Audio;
    for (uint32_t t : kData)
        if (t == type) return Kind::Data;
    for (uint32_t t : kIgnored)
        if (t == type) return Kind::Ignored;
    return Kind::Unsupported;
}

// Fixed fields of the sample entries after their first 8 payload bytes.
constexpr int64_t kVideoFixedFields = 70;
constexpr int64_t kAudioFixedFields = 20;
constexpr int64_t kAudioVersion1Extra = 16;
constexpr uint32_t kMaxAvcConfig = 1024;
constexpr uint32_t kAudioBufferSizeDB = 1536;
// Children of one sample entry carried beyond its configuration; real ones
// take a few dozen bytes.
constexpr uint64_t kMaxCarriedChildren = 65536;
// Object type indications of MPEG-1 and MPEG-2 (part 3) audio.
constexpr uint8_t kMpeg1Audio = 0x6B;
constexpr uint8_t kMpeg2Audio = 0x69;

SampleTableBox& stblOf(TrackBox& track) { return track.m_mdia.m_minf.m_stbl; }

// Entry types that say their samples are encrypted.
bool isEncryptedType(uint32_t type) { return type == fourCC("encv") || type == fourCC("enca"); }

}  // namespace

void F4VFlattener::parseSampleDescription(BoxHeader header) {
    if (m_pass != 1) return;
    currentModel();
    // A description outside any track has nothing to describe.
    if (!m_curTrack) return;
    if (m_inTrack) return readSampleDescription(header);
    // A track whose boxes stand in the movie box itself (a size before
    // them that swallowed their trak header) is left out alone, as one in
    // its trak is: the tracks after it are read.
    try {
        readSampleDescription(header);
    } catch (orx::streams::Mp4TrackError const& error) {
        leaveCurrentTrackOut(error);
    }
}

void F4VFlattener::readSampleDescription(BoxHeader header) {
    SampleDescriptionBox& stsd = stblOf(*m_curTrack).m_stsd;
    if (stsd.getSampleDescType() != kSampleDescUnset) fail(orx::streams::PARSE_DUPLICATE_BOX);

    verifyBoxVersion(0);
    uint32_t const count = parseNumEntries(false);
    for (uint32_t i = 0; i < count; ++i) {
        BoxHeader entry = parseBoxHeader(header);
        if (entry.size < FilePos(16)) fail(orx::streams::PARSE_TRUNCATED_BOX);
        BoxScope const bound(*this, entry);
        skip(8);
        switch (kindOf(entry.type)) {
            case Kind::Video:
                parseVideoDescription(entry);
                break;
            case Kind::Audio:
                parseAudioDescription(entry);
                break;
            case Kind::Data:
                parseDataDescription(entry);
                break;
            case Kind::Ignored:
                break;
            case Kind::Unsupported:
                trackFail(orx::streams::PARSE_WARN_UNSUPPORTED_SAMPLE_TYPE);
        }
        skipTo(entry.end);
    }
    // Every entry was of a type passed over: the track is whole, but holds
    // nothing the output can describe.
    if (!m_curTrack->m_usable) trackFail(orx::streams::PARSE_WARN_UNSUPPORTED_SAMPLE_TYPE);

    // Keep the room the recorder left inside the input's stsd.
    if (BytesUntil(header.end) > FilePos(8)) {
        BoxHeader padding = parseBoxHeader(header);
        if (padding.isFreeBox()) stsd.setReserveFromInputSkip(static_cast<uint64_t>(padding.size.toINT64()));
    }
}

void F4VFlattener::setUpDescriptionKind(uint32_t kind) {
    TrackBox& track = *m_curTrack;
    bool* movieSeen = &m_videoTrackSeen;
    bool* trackSeen = &track.m_videoDescRead;
    ParseStatus duplicate = orx::streams::PARSE_WARN_DUPLICATE_VIDEO_TRACK;
    minfHeaderType mediaType = kMinfVideo;
    uint32_t handler = fourCC("vide");
    if (kind == kSampleDescSound) {
        movieSeen = &m_audioTrackSeen;
        trackSeen = &track.m_audioDescRead;
        duplicate = orx::streams::PARSE_WARN_DUPLICATE_AUDIO_TRACK;
        mediaType = kMinfSound;
        handler = fourCC("soun");
    } else if (kind == kSampleDescMeta) {
        movieSeen = &m_dataTrackSeen;
        trackSeen = &track.m_dataDescRead;
        duplicate = orx::streams::PARSE_WARN_DUPLICATE_DATA_TRACK;
        mediaType = kMinfData;
        handler = fourCC("data");
    }

    // One usable track of each kind per movie.
    if (*movieSeen && !*trackSeen) trackFail(duplicate);
    SampleTableBox& stbl = stblOf(track);
    if (!*trackSeen) {
        *trackSeen = true;
        stbl.m_stsd.setSampleDescType(static_cast<sampleDescType>(kind), 1);
        track.m_mdia.m_minf.setMediaType(mediaType);
        track.m_mdia.m_hdlr.setHandlerType(handler);
        if (kind == kSampleDescVideo) stbl.setSyncSamplePresent(1);
    }
    // The output holds as many entries as the input: the room for each is
    // made as it is read, before the movie box is first written.
    stbl.m_stsd.makeRoomForEntry();
}

void F4VFlattener::parseDataDescription(BoxHeader header) {
    setUpDescriptionKind(kSampleDescMeta);
    SampleDescriptionBox& stsd = stblOf(*m_curTrack).m_stsd;
    int32_t const index = stsd.addNewMetaSampleDesc();
    if (index < 0) throw F4VRecordingError(Quenda_New::RECORDING_STSD_FULL);
    MetaSampleDescBox& entry = stsd.m_metaEntries[index];
    entry.m_type = header.type;
    entry.setDataRefIndex(1);
    // The entry carries none of its children: only their protection counts.
    walkEntryChildren(header, [](uint32_t, FilePos, FilePos) {});
    m_curTrack->m_usable = true;
    m_dataTrackSeen = true;
}

void F4VFlattener::parseVideoDescription(BoxHeader header) {
    setUpDescriptionKind(kSampleDescVideo);
    TrackBox& track = *m_curTrack;
    SampleDescriptionBox& stsd = stblOf(track).m_stsd;
    int32_t const index = stsd.addNewVideoSampleDesc();
    if (index < 0) throw F4VRecordingError(Quenda_New::RECORDING_STSD_FULL);
    VideoSampleDescBox& entry = stsd.m_videoEntries[index];
    entry.m_type = header.type;
    entry.setDataRefIndex(1);

    if (BytesUntil(header.end) < FilePos(kVideoFixedFields)) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
    skip(16);
    int32_t const width = read<uint16_t>();
    int32_t const height = read<uint16_t>();
    // A rotating matrix turns the dimensions negative; the entry holds sizes.
    std::pair<int32_t, int32_t> const shown = track.m_transform.transform({width, height});
    entry.setDimension(static_cast<uint16_t>(std::abs(shown.first)), static_cast<uint16_t>(std::abs(shown.second)));
    uint32_t const horizontal = read<uint32_t>();
    uint32_t const vertical = read<uint32_t>();
    entry.setRes(horizontal, vertical);
    if (read<uint32_t>() != 0) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
    if (read<uint16_t>() != 1) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);

    uint8_t const nameLength = read<uint8_t>();
    uint8_t name[32] = {};
    read(name, 31);
    for (int i = nameLength < 31 ? nameLength : 31; i < 32; ++i) name[i] = 0;
    entry.setCompressorName(name);

    skip(2);
    if (read<int16_t>() != -1) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);

    if (header.type == fourCC("avc1") || header.type == fourCC("encv")) {
        findEntryConfig(header, fourCC("avcC"), entry.m_carried, orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
        entry.setAVCInfoPresent(1);
        BoxHeader avcC = parseBoxHeader(header);
        FilePos const payload = curPos();
        int64_t const length = BytesUntil(avcC.end).toINT64();
        if (length < 0 || length > static_cast<int64_t>(kMaxAvcConfig))
            throw F4VRecordingError(Quenda_New::RECORDING_BAD_AVC_CONFIG_LENGTH);
        std::vector<uint8_t> record(static_cast<size_t>(length));
        if (length > 0) read(record.data(), length);
        if (entry.m_avcC.setConfigBuffer(record.data(), static_cast<uint32_t>(length)) == 0)
            throw F4VRecordingError(Quenda_New::RECORDING_BAD_AVC_CONFIG_LENGTH);
        if (header.type == fourCC("avc1")) takeInputLengthSize(static_cast<uint32_t>(index) + 1);
        skipTo(payload);

        // version, profile, compatibility and level
        if (length < 4) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
        if (read<uint8_t>() != 1) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
        uint8_t const profile = read<uint8_t>();
        bool const knownProfile = profile == 66 || profile == 77 || profile == 100 || profile == 110;
        if (!knownProfile && !m_job.m_acceptOtherAVCProfiles) trackFail(orx::streams::PARSE_WARN_INVALID_VIDEO_CODEC);
        skip(1);
        read<uint8_t>();

        refuseProtectionLost(header, entry.m_carried);
        stblOf(track).setCTTSPresent(1);
    } else {
        entry.setAVCInfoPresent(0);
        carryEntryChildren(header, 0, entry.m_carried);
    }
    track.m_usable = true;
    m_videoTrackSeen = true;
}

template <class Visit>
void F4VFlattener::walkEntryChildren(BoxHeader entry, Visit const& visit) {
    while (BytesUntil(entry.end) >= FilePos(8)) {
        FilePos const start = curPos();
        int64_t const room = BytesUntil(entry.end).toINT64();
        uint64_t size = read<uint32_t>();
        uint32_t const type = read<uint32_t>();
        if (size == 1) {
            if (room < 16) break;
            size = read<uint64_t>();
        } else if (size == 0) {
            size = static_cast<uint64_t>(room);
        }
        // A child that does not fit ends the walk: nothing after it is
        // read, since its bounds cannot be trusted.
        if (size < 8 || size > static_cast<uint64_t>(room)) break;
        FilePos const end = start + FilePos(static_cast<int64_t>(size));
        if (type == fourCC("sinf")) refuseProtectionNotCarried(entry.type, end);
        skipTo(start);
        visit(type, start, end);
        skipTo(end);
    }
}

bool F4VFlattener::carryEntryChildren(BoxHeader entry, uint32_t config, CarriedBoxes& carried) {
    FilePos configStart(-1);
    walkEntryChildren(entry, [&](uint32_t type, FilePos start, FilePos end) {
        uint64_t const size = static_cast<uint64_t>((end - start).toINT64());
        bool const padding = type == fourCC("free") || type == fourCC("skip");
        if (type == config && configStart < FilePos(0)) {
            configStart = start;
        } else if (!padding && carried.totalSize() + size > kMaxCarriedChildren) {
            logWarning(StreamParseError(orx::streams::PARSE_WARN_EXTRANEOUS_BYTES));
        } else if (!padding) {
            std::vector<uint8_t> box(static_cast<size_t>(size));
            read(box.data(), FilePos(static_cast<int64_t>(size)));
            carried.add(box.data(), size, configStart < FilePos(0));
        }
    });
    if (configStart < FilePos(0)) return false;
    skipTo(configStart);
    return true;
}

void F4VFlattener::findEntryConfig(BoxHeader entry, uint32_t config, CarriedBoxes& carried, ParseStatus missing) {
    FilePos const children = curPos();
    if (carryEntryChildren(entry, config, carried)) return;
    // Not among well-formed children: look for it the old way, by its
    // type, and carry nothing beside it.
    carried = CarriedBoxes();
    skipTo(children);
    if (!skipToBox(config, entry.end)) trackFail(missing);
}

void F4VFlattener::refuseProtectionNotCarried(uint32_t entryType, FilePos sinfEnd) {
    // Under a type that names no protection a player takes the samples for
    // clear ones, whatever the entry holds beside them.
    if (!isEncryptedType(entryType)) trackFail(orx::streams::PARSE_WARN_UNSUPPORTED_SAMPLE_TYPE);
    // Common encryption keeps each sample's initialisation vector and clear
    // ranges in the track fragments (senc, saiz, saio), which a flat file
    // made from the fragments does not carry: its samples could never be
    // decrypted again. Schemes whose samples carry their own parameters are
    // copied as they are.
    static uint32_t const kKeptBeside[] = {fourCC("cenc"), fourCC("cens"), fourCC("cbc1"), fourCC("cbcs"),
                                           fourCC("piff")};
    // A child that does not fit ends the look: the sinf is carried as it is.
    while (BytesUntil(sinfEnd) >= FilePos(8)) {
        FilePos const start = curPos();
        uint32_t const size = read<uint32_t>();
        uint32_t const type = read<uint32_t>();
        if (size < 8 || FilePos(size) > sinfEnd - start) return;
        if (type == fourCC("schm") && size >= 16) {
            skip(4);  // version and flags
            uint32_t const scheme = read<uint32_t>();
            for (uint32_t kept : kKeptBeside)
                if (scheme == kept) trackFail(orx::streams::PARSE_WARN_UNSUPPORTED_SAMPLE_TYPE);
        }
        skipTo(start + FilePos(size));
    }
}

void F4VFlattener::refuseProtectionLost(BoxHeader entry, CarriedBoxes const& carried) {
    // What says how to decrypt the samples of an encrypted entry is in its
    // protection-scheme box: an entry written without it (none found among
    // its whole children) could never be decrypted.
    if (isEncryptedType(entry.type) && !carried.holds(fourCC("sinf")))
        trackFail(orx::streams::PARSE_WARN_UNSUPPORTED_SAMPLE_TYPE);
}

void F4VFlattener::parseAudioDescription(BoxHeader header) {
    setUpDescriptionKind(kSampleDescSound);
    TrackBox& track = *m_curTrack;
    if (BytesUntil(header.end) < FilePos(kAudioFixedFields)) trackFail(orx::streams::PARSE_WARN_INVALID_AUDIO_CODEC);
    uint16_t const version = read<uint16_t>();
    skip(6);
    SampleDescriptionBox& stsd = stblOf(track).m_stsd;
    int32_t const index = stsd.addNewAudioSampleDesc();
    if (index < 0) throw F4VRecordingError(Quenda_New::RECORDING_STSD_FULL);
    AudioSampleDescBox& entry = stsd.m_audioEntries[index];
    entry.m_type = header.type;
    entry.setDataRefIndex(1);
    ESDescriptor& es = entry.getESDescriptor();
    DecoderConfigDescriptor& config = es.m_decoderConfig;
    // Entries without a descriptor of their own (MP3 and its kin) announce
    // this decoder buffer.
    config.setBufferSizeDB(kAudioBufferSizeDB);

    entry.setChannelCnt(read<uint16_t>());
    entry.setSampleSize(read<uint16_t>());
    skip(4);
    entry.setSampleRate(read<uint32_t>() / 65536.0);
    if (version == 1) {
        if (BytesUntil(header.end) < FilePos(kAudioVersion1Extra))
            trackFail(orx::streams::PARSE_WARN_INVALID_AUDIO_CODEC);
        skip(kAudioVersion1Extra);
    }

    if (header.type == fourCC("mp4a") || header.type == fourCC("enca")) {
        findEntryConfig(header, fourCC("esds"), entry.m_carried, orx::streams::PARSE_WARN_INVALID_AUDIO_CODEC);
        BoxHeader const esds = parseBoxHeader(header);
        parseElementaryStreamDescriptor(esds, entry);
        skipTo(esds.end);
        refuseProtectionLost(header, entry.m_carried);
    } else {
        config.setSpecificInfoFlag(0);
        carryEntryChildren(header, 0, entry.m_carried);
    }
    track.m_usable = true;
    m_audioTrackSeen = true;
}

void F4VFlattener::parseElementaryStreamDescriptor(BoxHeader esds, AudioSampleDescBox& entry) {
    BoxScope const bound(*this, esds);
    auto invalid = [] { trackFail(orx::streams::PARSE_WARN_INVALID_AUDIO_CODEC); };
    ESDescriptor& es = entry.getESDescriptor();
    DecoderConfigDescriptor& config = es.m_decoderConfig;
    verifyBoxVersion(0);
    entry.setESDSPresent(1);

    uint8_t tag = read<uint8_t>();
    if (tag == 3) {
        parseVarLenInt();
        es.setESID(read<uint16_t>());
        uint8_t const flags = read<uint8_t>();
        es.setStreamDependence((flags >> 7) & 1);
        es.setURLflag((flags >> 6) & 1);
        es.setOCRstreamFlag((flags >> 5) & 1);
        es.setStreamPriority(flags & 0x1F);
        // The optional fields come in this order; each is kept, so the
        // flags written announce what follows them.
        if (flags & 0x80) es.setDependsOnESID(read<uint16_t>());
        if (flags & 0x40) {
            uint8_t const length = read<uint8_t>();
            if (BytesUntil(esds.end) < FilePos(length)) invalid();
            uint8_t url[255];
            read(url, length);
            es.setURL(url, length);
        }
        if (flags & 0x20) es.setOCRESID(read<uint16_t>());
    } else {
        skip(2);
    }

    if (read<uint8_t>() != 4) invalid();
    parseVarLenInt();
    uint8_t const objectTypeIndication = read<uint8_t>();
    config.setProfileAndLevelIndication(objectTypeIndication);
    uint8_t const streamByte = read<uint8_t>();
    config.setStreamType(streamByte >> 2);
    config.setUpStream((streamByte >> 1) & 1);
    config.setBufferSizeDB(static_cast<uint32_t>(readUInt(3)));
    uint32_t const maxBitrate = read<uint32_t>();
    config.setBitrates(maxBitrate, read<uint32_t>());

    // MPEG-1/2 audio (MP3 and its kin) needs no decoder specific info.
    if (objectTypeIndication == kMpeg1Audio || objectTypeIndication == kMpeg2Audio) {
        config.setSpecificInfoFlag(0);
        return;
    }
    if (read<uint8_t>() != 5) invalid();
    uint32_t const infoSize = parseVarLenInt();
    if (infoSize >= m_job.m_maxDecoderSpecificInfoSize) invalid();
    int64_t const left = BytesUntil(esds.end).toINT64();
    if (left < 0 || static_cast<int64_t>(infoSize) > left) invalid();
    std::vector<uint8_t> info(infoSize);
    if (infoSize > 0) read(info.data(), infoSize);
    if (config.m_specificInfo.setSpecificInfo(info.data(), infoSize) == 0)
        throw F4VRecordingError(Quenda_New::RECORDING_BAD_AUDIO_SPECIFIC_CONFIG_LENGTH);
    // Written whatever the reserved bit of the stream-type byte says.
    config.setSpecificInfoFlag(1);

    AudioSpecificConfig aac;
    if (!readAudioSpecificConfig(info.data(), info.size(), aac)) invalid();
    bool const knownCore = aac.coreObjectType == 1 || aac.coreObjectType == 2;
    bool const knownType = aac.objectType == aac.coreObjectType || aac.objectType == 5 || aac.objectType == 29;
    if (!(knownCore && knownType) && !m_job.m_acceptOtherAACObjectTypes) invalid();
    // What decoders put out; the entry keeps its own values where the
    // configuration leaves them open.
    if (aac.sampleRate != 0) entry.setSampleRate(aac.sampleRate);
    if (aac.channels != 0) entry.setChannelCnt(static_cast<uint16_t>(aac.channels));
}

}  // namespace mp4
}  // namespace orx
