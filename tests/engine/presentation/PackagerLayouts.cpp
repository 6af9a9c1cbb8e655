// Box layouts that segmenters, streaming packagers and recorders write and
// the crafted recordings elsewhere do not: where a run's data is found
// (continuing runs and track fragments, bases of every kind, media data
// before its fragment), defaults from the movie-extends box alone, boxes
// of no use to the conversion anywhere in the tree, 64-bit and open-ended
// box sizes, decode times after the runs, offsets of version 0 runs with
// their top bit set, and boxes of the movie box met outside it.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/presentation/PresentationInputs.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/FragmentedFileBuilder.h"

namespace presentationtest {

using namespace testsupport;

namespace {

InputMaker crafted(std::string const& name, std::function<FragmentedFileBuilder()> build) {
    return {name,
            [=](std::string const& dir) {
                std::string const path = dir + "/" + name + ".mp4";
                build().writeTo(path);
                return MadeInput{path, ""};
            },
            false};
}

InputMaker correctedTooLayout(InputMaker input) {
    input.correctToo = true;
    return input;
}

Bytes concat(std::vector<Bytes> const& parts) {
    Bytes all;
    for (Bytes const& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes u32s(std::vector<uint32_t> const& values) {
    ByteWriter w;
    for (uint32_t v : values) w.u32(v);
    return w.data();
}

Bytes fourcc(char const* type) { return Bytes(type, type + 4); }

// The characters and their terminating zero.
Bytes text(std::string const& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes uuidBox(uint8_t tag) { return makeBox("uuid", concat({Bytes(16, tag), Bytes{1, 2, 3, 4}})); }

// Top-level boxes that DASH and CMAF segmenters put before each movie
// fragment: segment type, segment index, producer reference time, event.
std::vector<Bytes> segmentPrefix(uint32_t sequence) {
    return {
        makeBox("styp", concat({fourcc("msdh"), u32s({0}), fourcc("msdh"), fourcc("msix")})),
        makeFullBox("sidx", 0, 0, u32s({1, 1000, sequence * 400, 0, 1, 0x00000100, 400, 0x90000000})),
        makeFullBox("prft", 0, 0, u32s({1, 0xE3000000, sequence, sequence * 400})),
        makeFullBox("emsg", 0, 0,
                    concat({text("urn:example:event"), text("1"), u32s({1000, 0, 400, sequence}), Bytes{'h', 'i'}})),
        makeBox("free", Bytes(3, 0)),
    };
}

// What encrypting and sample-grouping packagers add to a track fragment
// around its runs: dependency, sample groups, sub-samples, auxiliary
// information.
std::vector<Bytes> trafSideBoxes(uint32_t samples) {
    return {
        makeFullBox("sdtp", 0, 0, Bytes(samples, 0x10)),
        makeFullBox("sbgp", 0, 0, concat({fourcc("roll"), u32s({1, samples, 1})})),
        makeFullBox("sgpd", 1, 0, concat({fourcc("roll"), u32s({2, 1}), Bytes{0xFF, 0xFF}})),
        makeFullBox("subs", 0, 0, u32s({0})),
        makeFullBox("saiz", 0, 0, concat({Bytes{8}, u32s({samples})})),
        makeFullBox("saio", 0, 0, u32s({1, 64})),
        uuidBox(0xA5),
    };
}

std::vector<Bytes> trafSideBoxesAfterRuns(uint32_t samples) {
    Bytes ivs = u32s({samples});
    ivs.resize(ivs.size() + 8 * samples, 0x5A);
    return {makeFullBox("senc", 0, 0, ivs), makeBox("skip", Bytes(5, 0))};
}

// I P B B at `duration` a frame, shown with negative composition offsets
// (the I frame at its decode time, the B-frames before theirs).
std::vector<SampleSpec> negativeOffsetVideo(size_t count, uint32_t duration, size_t gop) {
    std::vector<SampleSpec> samples = videoSamples(count, duration, gop);
    int32_t const pattern[] = {0, 2, -1, -1};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].compositionOffset = pattern[i % 4] * int32_t(duration);
    return samples;
}

std::vector<SampleSpec> slice(std::vector<SampleSpec> const& all, size_t from, size_t count) {
    return {all.begin() + long(from), all.begin() + long(std::min(all.size(), from + count))};
}

// Movie fragments of both tracks that name no base: the first track
// fragment's data is found from the movie fragment's start, the audio's
// continues where the video's ends. The video comes in two runs, the second
// without an offset (its data follows the first run's), in version 1 with
// negative composition offsets.
FragmentedFileBuilder continuingRunsAndTrackFragments() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    std::vector<SampleSpec> const video = negativeOffsetVideo(40, 40, 8);
    std::vector<SampleSpec> const audio = audioSamples(70, 1024);
    for (size_t f = 0; f < 5; ++f) {
        FragmentSpec fragment;
        TrafSpec v;
        v.trackId = 1;
        v.tfhdFlags = 0;
        RunSpec first;
        first.flags |= kTrunCompositionOffset;
        first.samples = slice(video, 8 * f, 3);
        RunSpec second = first;
        second.flags &= ~kTrunDataOffset;
        second.samples = slice(video, 8 * f + 3, 5);
        v.runs = {first, second};
        TrafSpec a;
        a.trackId = 2;
        a.tfhdFlags = 0;
        RunSpec sound;
        sound.flags &= ~kTrunDataOffset;
        sound.samples = slice(audio, 14 * f, 14);
        a.runs = {sound};
        fragment.trafs = {v, a};
        b.fragments.push_back(fragment);
    }
    return b;
}

// Nothing but the movie-extends box gives the audio's duration, size and
// flags; the video's duration and flags come from there too (every frame
// not a key frame) and each run names its first frame a key frame. Track
// fragment headers name only their track and their base, the movie fragment.
FragmentedFileBuilder defaultsFromTrackExtends() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.trexDuration = 40;
    video.trexFlags = kNonSyncFlags;
    TrackSpec& audio = b.addAudioTrack(2, 44100);
    audio.trexDuration = 1024;
    audio.trexSize = 20;
    audio.trexFlags = 0;
    std::vector<SampleSpec> const frames = videoSamples(40, 40, 10);
    std::vector<SampleSpec> const audioFrames = audioSamples(70, 1024);
    for (size_t f = 0; f < 4; ++f) {
        FragmentSpec fragment;
        TrafSpec v;
        v.tfhdFlags = kTfhdDefaultBaseIsMoof;
        v.writeTfdt = f == 0;
        RunSpec r;
        r.flags = kTrunDataOffset | kTrunFirstSampleFlags | kTrunSize;
        r.firstSampleFlags = kSyncFlags;
        r.samples = slice(frames, 10 * f, 10);
        v.runs = {r};
        TrafSpec a;
        a.trackId = 2;
        a.tfhdFlags = kTfhdDefaultBaseIsMoof;
        RunSpec sound;
        sound.flags = kTrunDataOffset;
        sound.samples = slice(audioFrames, 17 * f, f == 3 ? 19 : 17);
        a.runs = {sound};
        fragment.trafs = {v, a};
        b.fragments.push_back(fragment);
    }
    return b;
}

// A DASH or CMAF stream as one file: a segment type, segment index,
// producer reference time and event before every movie fragment, boxes of
// no use to the conversion in the movie box, its movie-extends box (the
// fragments' duration), every movie and track fragment, and the random
// access index at the end.
FragmentedFileBuilder segmentedStream() {
    FragmentedFileBuilder b;
    b.majorBrand = "iso6";
    b.addVideoTrack(1, 12800).extraTrakBoxes = {makeBox("free", {}), uuidBox(0x11)};
    b.addAudioTrack(2, 48000).extraStblBoxes = {makeFullBox("sgpd", 1, 0, concat({fourcc("roll"), u32s({2, 1}),
                                                                                   Bytes{0xFF, 0xFF}}))};
    b.extraMoovBoxes = {makeBox("skip", Bytes(8, 0)), uuidBox(0x22), makeFullBox("pssh", 0, 0, concat({Bytes(16, 0x33), u32s({0})}))};
    b.extraMvexBoxes = {makeFullBox("mehd", 0, 0, u32s({1600}))};
    b.leadingTopLevelBoxes = {makeBox("free", Bytes(4, 0))};
    std::vector<SampleSpec> const video = negativeOffsetVideo(40, 512, 10);
    std::vector<SampleSpec> const audio = audioSamples(75, 1024);
    uint64_t videoTime = 0, audioTime = 0;
    for (size_t f = 0; f < 4; ++f) {
        FragmentSpec fragment;
        fragment.boxesBefore = segmentPrefix(uint32_t(f + 1));
        fragment.moofBoxes = {makeBox("free", Bytes(2, 0)), uuidBox(0x44)};
        for (uint32_t track : {1u, 2u}) {
            TrafSpec t;
            t.trackId = track;
            t.tfhdFlags = kTfhdDefaultBaseIsMoof | kTfhdDescIndex;
            std::vector<SampleSpec> const part =
                track == 1 ? slice(video, 10 * f, 10) : slice(audio, 18 * f, f == 3 ? 21 : 18);
            t.baseMediaDecodeTime = track == 1 ? videoTime : audioTime;
            (track == 1 ? videoTime : audioTime) += part.size() * (track == 1 ? 512 : 1024);
            t.boxesBeforeRuns = trafSideBoxes(uint32_t(part.size()));
            t.boxesAfterRuns = trafSideBoxesAfterRuns(uint32_t(part.size()));
            RunSpec r;
            if (track == 1) r.flags |= kTrunCompositionOffset;
            r.samples = part;
            t.runs = {r};
            fragment.trafs.push_back(t);
        }
        b.fragments.push_back(fragment);
    }
    Bytes tfra = u32s({1, 0x3F, 1});
    tfra.resize(tfra.size() + 19, 1);
    Bytes const mfro = makeFullBox("mfro", 0, 0, u32s({8 + uint32_t(makeFullBox("tfra", 1, 0, tfra).size()) + 16}));
    b.extraTopLevelBoxes = {makeBox("mfra", concat({makeFullBox("tfra", 1, 0, tfra), mfro}))};
    return b;
}

// Every movie fragment and media-data box with a 64-bit size, the last
// media-data box open-ended (size 0: to the end of the file).
FragmentedFileBuilder largeAndOpenEndedSizes() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    std::vector<SampleSpec> const video = videoSamples(30, 40, 10);
    std::vector<SampleSpec> const audio = audioSamples(52, 1024);
    for (size_t f = 0; f < 3; ++f) {
        FragmentSpec fragment;
        fragment.largeSizes = f != 2;
        for (uint32_t track : {1u, 2u}) {
            TrafSpec t;
            t.trackId = track;
            RunSpec r;
            r.samples = track == 1 ? slice(video, 10 * f, 10) : slice(audio, 17 * f, f == 2 ? 18 : 17);
            t.runs = {r};
            fragment.trafs.push_back(t);
        }
        b.fragments.push_back(fragment);
    }
    b.postProcess = [](Bytes& file) {
        size_t last = 0;
        for (ChildBox const& box : childBoxes(file.data(), 0, file.size()).boxes)
            if (box.type == "mdat") last = box.start;
        for (size_t i = 0; i < 4; ++i) file[last + i] = 0;
    };
    return b;
}

// Recorders that write every track into each movie fragment, whether it
// has samples or not: the video's samples in two track fragments of one
// movie fragment (the second one without a decode time), the audio with a
// run of no samples, a track fragment without runs, and a second video
// track that has no fragments at all.
FragmentedFileBuilder emptyRunsAndSplitTrackFragments() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    b.addVideoTrack(3, 1000);
    std::vector<SampleSpec> const video = videoSamples(30, 40, 10);
    std::vector<SampleSpec> const audio = audioSamples(52, 1024);
    for (size_t f = 0; f < 3; ++f) {
        FragmentSpec fragment;
        TrafSpec first;
        first.trackId = 1;
        first.runs = {RunSpec()};
        first.runs[0].samples = slice(video, 10 * f, 4);
        TrafSpec sound;
        sound.trackId = 2;
        sound.runs = {RunSpec(), RunSpec()};
        sound.runs[1].samples = slice(audio, 17 * f, f == 2 ? 18 : 17);
        TrafSpec second = first;
        second.writeTfdt = false;
        second.tfhdFlags = 0;
        second.runs[0].samples = slice(video, 10 * f + 4, 6);
        TrafSpec idle;
        idle.trackId = 3;
        idle.writeTfdt = f == 0;
        fragment.trafs = {first, sound, second, idle};
        b.fragments.push_back(fragment);
        if (f == 0) b.fragments.push_back(FragmentSpec());
    }
    return b;
}

// Without the file-type box, as a recorder that leaves it out writes it.
FragmentedFileBuilder withoutFileType() {
    FragmentedFileBuilder b = defaultsFromTrackExtends();
    b.postProcess = [](Bytes& file) {
        uint32_t const size = uint32_t(file[0]) << 24 | uint32_t(file[1]) << 16 | uint32_t(file[2]) << 8 | file[3];
        file.erase(file.begin(), file.begin() + size);
    };
    return b;
}

// Frames a recorder dropped, kept as samples of no bytes; the track
// extends box names the second description, which no fragment header
// overrides; decode times in 32 bits.
FragmentedFileBuilder emptySamplesUnderTrackExtendsDescription() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    SampleEntrySpec wide;
    wide.width = 640;
    wide.height = 480;
    wide.avcC = h264::avcC(66, 4, 640, 480);
    video.descriptions = {SampleEntrySpec(), wide};
    video.trexDescIndex = 2;
    std::vector<SampleSpec> frames = videoSamples(30, 40, 10);
    for (size_t i : {3u, 4u, 17u, 29u}) frames[i].data.clear();
    for (size_t f = 0; f < 3; ++f) {
        FragmentSpec fragment;
        TrafSpec t;
        t.tfhdFlags = kTfhdDefaultBaseIsMoof;
        t.writeTfdt = false;
        t.boxesBeforeRuns = {makeFullBox("tfdt", 0, 0, u32s({uint32_t(400 * f)}))};
        RunSpec r;
        r.samples = slice(frames, 10 * f, 10);
        t.runs = {r};
        fragment.trafs = {t};
        b.fragments.push_back(fragment);
    }
    return b;
}

// Version 0 runs whose composition offsets have their top bit set, as
// writers that mean them negative put them: unsigned, they show the
// frames long after their decode times.
FragmentedFileBuilder version0OffsetsWithTopBitSet() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    std::vector<SampleSpec> const video = negativeOffsetVideo(30, 40, 10);
    std::vector<SampleSpec> const audio = audioSamples(51, 1024);
    for (size_t f = 0; f < 3; ++f) {
        FragmentSpec fragment;
        for (uint32_t track : {1u, 2u}) {
            TrafSpec t;
            t.trackId = track;
            t.tfhdFlags = kTfhdDefaultBaseIsMoof;
            RunSpec r;
            if (track == 1) r.flags |= kTrunCompositionOffset;
            r.versionOverride = 0;
            r.samples = track == 1 ? slice(video, 10 * f, 10) : slice(audio, 17 * f, 17);
            t.runs = {r};
            fragment.trafs.push_back(t);
        }
        b.fragments.push_back(fragment);
    }
    return b;
}

// Boxes of the movie box's tree met outside it, as damage leaves them: a
// movie-extends box with other defaults inside a movie fragment, a track
// with another picture size between fragments. They describe nothing.
FragmentedFileBuilder movieBoxesOutsideTheMovie() {
    FragmentedFileBuilder b = defaultsFromTrackExtends();
    Bytes const trex = makeFullBox("trex", 0, 0, u32s({2, 1, 512, 7, kNonSync}));
    b.fragments[1].moofBoxes = {makeBox("mvex", trex), trex};
    Bytes tkhd = u32s({0, 0, 1, 0, 400, 0, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000, 640 << 16,
                       480 << 16});
    b.fragments[2].boxesBefore = {makeBox("trak", makeFullBox("tkhd", 0, 3, tkhd)), makeFullBox("tkhd", 0, 3, tkhd),
                                  trex};
    return b;
}

// Each track fragment's decode time after its runs instead of before
// them; it still gives the time of the fragment's first sample, and the
// second fragment of each track starts 0.2 s after the first one ends.
FragmentedFileBuilder decodeTimesAfterTheRuns() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 48000);
    uint64_t const videoStarts[] = {0, 600, 1000};
    uint64_t const audioStarts[] = {0, 28800, 48000};
    for (size_t f = 0; f < 3; ++f) {
        for (uint32_t track : {1u, 2u}) {
            FragmentSpec& fragment =
                b.addFragment(track, track == 1 ? videoSamples(10, 40, 10) : audioSamples(19, 1024));
            TrafSpec& t = fragment.trafs[0];
            t.writeTfdt = false;
            uint64_t const start = track == 1 ? videoStarts[f] : audioStarts[f];
            t.boxesAfterRuns = {makeFullBox("tfdt", 1, 0, u32s({uint32_t(start >> 32), uint32_t(start)}))};
        }
    }
    return b;
}

uint32_t be32(Bytes const& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Each movie fragment's media data before it, as recorders that write the
// samples first and their tables once the fragment is complete do: the
// runs' offsets from the movie fragment's start are negative.
FragmentedFileBuilder mediaDataBeforeItsFragment() {
    FragmentedFileBuilder b = defaultsFromTrackExtends();
    b.postProcess = [](Bytes& file) {
        Bytes out;
        std::vector<ChildBox> const top = childBoxes(file.data(), 0, file.size()).boxes;
        for (size_t i = 0; i < top.size(); ++i) {
            Bytes box(file.begin() + long(top[i].start), file.begin() + long(top[i].end));
            if (top[i].type != "moof" || i + 1 == top.size() || top[i + 1].type != "mdat") {
                out.insert(out.end(), box.begin(), box.end());
                continue;
            }
            uint32_t const moved = uint32_t(top[i + 1].end - top[i].start);
            for (ChildBox const& traf : childBoxes(box.data(), 8, box.size()).boxes) {
                for (ChildBox const& run : childBoxes(box.data(), traf.payload, traf.end).boxes) {
                    if (run.type != "trun" || (be32(box, run.payload) & kTrunDataOffset) == 0) continue;
                    uint32_t const offset = be32(box, run.payload + 8) - moved;
                    for (int k = 0; k < 4; ++k) box[run.payload + 8 + size_t(k)] = uint8_t(offset >> (24 - 8 * k));
                }
            }
            out.insert(out.end(), file.begin() + long(top[i + 1].start), file.begin() + long(top[i + 1].end));
            out.insert(out.end(), box.begin(), box.end());
            ++i;
        }
        file = out;
    };
    return b;
}

}  // namespace

std::vector<InputMaker> packagerLayoutInputs() {
    return {
        crafted("layout_continuing_runs_and_track_fragments", continuingRunsAndTrackFragments),
        crafted("layout_defaults_from_track_extends", defaultsFromTrackExtends),
        crafted("layout_segmented_stream", segmentedStream),
        crafted("layout_large_and_open_ended_sizes", largeAndOpenEndedSizes),
        crafted("layout_empty_runs_and_split_track_fragments", emptyRunsAndSplitTrackFragments),
        crafted("layout_without_file_type", withoutFileType),
        crafted("layout_movie_boxes_outside_the_movie", movieBoxesOutsideTheMovie),
        crafted("layout_decode_times_after_the_runs", decodeTimesAfterTheRuns),
        crafted("layout_media_data_before_its_fragment", mediaDataBeforeItsFragment),
        crafted("layout_version_0_offsets_with_top_bit_set", version0OffsetsWithTopBitSet),
        correctedTooLayout(crafted("layout_empty_samples_under_track_extends_description",
                                   emptySamplesUnderTrackExtendsDescription)),
    };
}

}  // namespace presentationtest
