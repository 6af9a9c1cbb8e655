#include "tests/engine/presentation/PresentationInputs.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tests/support/FragmentedFileBuilder.h"
#include "tests/tool/cli/ProcessRun.h"

namespace presentationtest {

using namespace testsupport;

namespace {

// ---- ffmpeg ----------------------------------------------------------------

bool haveFfmpeg() {
    static bool const have = testproc::haveProgram("ffmpeg");
    return have;
}

MadeInput failed(std::string const& what) { return {"", what}; }

// Two seconds of a test pattern (25 fps, a key frame a second) and a sine
// tone, bit-exact and single-threaded; `bframes` B-frames between references.
std::vector<std::string> encode(int bframes, double seconds = 2) {
    std::string const length = std::to_string(seconds);
    return {"ffmpeg",    "-hide_banner",
            "-loglevel", "error",
            "-nostdin",  "-y",
            "-fflags",   "+bitexact",
            "-threads",  "1",
            "-f",        "lavfi",
            "-i",        "testsrc=size=160x120:rate=25:duration=" + length,
            "-f",        "lavfi",
            "-i",        "sine=frequency=440:sample_rate=44100:duration=" + length,
            "-map",      "0:v",
            "-map",      "1:a",
            "-c:v",      "libx264",
            "-pix_fmt",  "yuv420p",
            "-g",        "25",
            "-bf",       std::to_string(bframes),
            "-flags:v",  "+bitexact",
            "-c:a",      "aac",
            "-flags:a",  "+bitexact",
            "-b:a",      "64k"};
}

MadeInput runFfmpeg(std::vector<std::string> args, std::string const& path) {
    if (!haveFfmpeg()) return failed("ffmpeg is not installed");
    args.push_back(path);
    testproc::Result const r = testproc::run(args);
    if (r.status != 0) return failed("ffmpeg failed: " + r.err);
    return {path, ""};
}

InputMaker muxed(std::string const& name, int bframes, std::vector<std::string> muxer) {
    return {name, [=](std::string const& dir) {
                std::vector<std::string> args = encode(bframes);
                args.insert(args.end(), muxer.begin(), muxer.end());
                return runFfmpeg(args, dir + "/" + name + ".mp4");
            }};
}

std::vector<std::string> const kFragmented = {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"};

std::vector<std::string> plus(std::vector<std::string> a, std::vector<std::string> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Joins files into one, in order.
MadeInput joined(std::vector<std::string> const& parts, std::string const& path) {
    Bytes all;
    for (std::string const& part : parts) {
        Bytes const bytes = readFile(part);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    writeFile(path, all);
    return {path, ""};
}

// An HLS stream of fMP4 segments: the initialisation segment and every
// media segment, in the playlist's order, in one file.
MadeInput hlsJoined(std::string const& dir) {
    std::string const hls = dir + "/hls";
    testproc::run({"mkdir", "-p", hls});
    MadeInput made = runFfmpeg(plus(encode(2), {"-f", "hls", "-hls_segment_type", "fmp4", "-hls_time", "1",
                                                "-hls_playlist_type", "vod", "-hls_fmp4_init_filename", "init.mp4"}),
                               hls + "/stream.m3u8");
    if (made.path.empty()) return made;
    std::vector<std::string> parts = {hls + "/init.mp4"};
    for (std::string const& line : testproc::lines(testproc::readFile(made.path))) {
        if (line[0] != '#') parts.push_back(hls + "/" + line);
    }
    if (parts.size() < 3) return failed("the HLS playlist names fewer than two segments");
    return joined(parts, dir + "/hls_fmp4_joined.mp4");
}

// One DASH representation: its initialisation segment and its media
// segments in one file (the muxer writes every representation apart).
MadeInput dashJoined(std::string const& dir, int stream) {
    std::string const dash = dir + "/dash";
    testproc::run({"mkdir", "-p", dash});
    MadeInput made = runFfmpeg(plus(encode(2), {"-f", "dash", "-seg_duration", "1"}), dash + "/stream.mpd");
    if (made.path.empty()) return made;
    std::string const prefix = "chunk-stream" + std::to_string(stream) + "-";
    std::vector<std::string> parts = {dash + "/init-stream" + std::to_string(stream) + ".m4s"};
    for (std::string const& name : testproc::listDir(dash)) {
        if (name.compare(0, prefix.size(), prefix) == 0) parts.push_back(dash + "/" + name);
    }
    if (parts.size() < 3) return failed("the DASH muxer wrote fewer than two segments");
    return joined(parts, dir + "/dash_stream" + std::to_string(stream) + ".mp4");
}

// A copy that starts 0.5 s into a flat file, between key frames: the frames
// before the cut stay in the media and an edit list (media time past them,
// to the end of the media) hides them; the first fragment's samples are
// listed in the movie box itself.
MadeInput cut(std::string const& dir) {
    MadeInput source = runFfmpeg(encode(2, 3), dir + "/source.mp4");
    if (source.path.empty()) return source;
    return runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", "0.5", "-i", source.path,
                      "-c", "copy", "-use_editlist", "1", "-movflags", "+frag_keyframe+default_base_moof"},
                     dir + "/ss_cut.mp4");
}

// ---- crafted ----------------------------------------------------------------

// Adds a track's samples as fragments of `perFragment` samples, every one
// with its decode time stated, from `start` on; returns the time after them.
uint64_t addFragments(FragmentedFileBuilder& b, uint32_t trackId, std::vector<SampleSpec> const& samples,
                      size_t perFragment, uint64_t start, uint32_t description = 1) {
    uint64_t time = start;
    for (size_t from = 0; from < samples.size(); from += perFragment) {
        std::vector<SampleSpec> const part(samples.begin() + long(from),
                                           samples.begin() + long(std::min(samples.size(), from + perFragment)));
        FragmentSpec& f = b.addFragment(trackId, part, description);
        f.trafs[0].baseMediaDecodeTime = time;
        bool offsets = false;
        for (SampleSpec const& s : part) {
            time += s.duration;
            offsets |= s.compositionOffset != 0;
        }
        if (offsets) f.trafs[0].runs[0].flags |= kTrunCompositionOffset;
    }
    return time;
}

// I P B B, P P B B, ... at `duration` a frame: shown two frames after they
// are decoded, so the first frame is shown at 2 * duration.
std::vector<SampleSpec> bFrameVideo(size_t count, uint32_t duration, size_t gop = 8) {
    std::vector<SampleSpec> samples = videoSamples(count, duration, gop);
    int32_t const pattern[] = {2, 4, 1, 1};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].compositionOffset = pattern[i % 4] * int32_t(duration);
    return samples;
}

MadeInput written(FragmentedFileBuilder const& b, std::string const& path) {
    b.writeTo(path);
    return {path, ""};
}

InputMaker crafted(std::string const& name, std::function<FragmentedFileBuilder()> build) {
    return {name, [=](std::string const& dir) { return written(build(), dir + "/" + name + ".mp4"); }, false};
}

// A recorder that was paused twice: each track shows 0.1 s of nothing, one
// second, 0.5 s of nothing and the rest of its media; the video shows its
// frames two frames after their decode time.
FragmentedFileBuilder pauseEdits() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).edits = {{100, -1}, {1000, 80}, {500, -1}, {920, 1080}};
    b.addAudioTrack(2, 44100).edits = {{100, -1}, {1000, 0}, {500, -1}, {996, 44100}};
    addFragments(b, 1, bFrameVideo(50, 40), 8, 0);
    addFragments(b, 2, audioSamples(86, 1024), 20, 0);
    return b;
}

// The audio starts half a second after the video: by its first decode
// time, or by a leading empty edit of the audio.
FragmentedFileBuilder lateAudio(bool byEdit) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    TrackSpec& audio = b.addAudioTrack(2, 44100);
    if (byEdit) audio.edits = {{500, -1}, {0, 0}};
    addFragments(b, 1, videoSamples(50, 40, 10), 10, 0);
    addFragments(b, 2, audioSamples(64, 1024), 16, byEdit ? 0 : 22050);
    return b;
}

// Edits that hide the first 1.2 s of both tracks and show the rest of the
// media (a duration of 0).
FragmentedFileBuilder hiddenLeadIn() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).edits = {{0, 1280}};
    b.addAudioTrack(2, 44100).edits = {{0, 52920}};
    addFragments(b, 1, bFrameVideo(75, 40), 8, 0);
    addFragments(b, 2, audioSamples(129, 1024), 20, 0);
    return b;
}

// As DASH packagers write them: media time 1024 on both tracks, the video's
// two-frame delay at 12800 units a second and the audio's priming frame.
FragmentedFileBuilder aacPriming() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 12800).edits = {{0, 1024}};
    b.addAudioTrack(2, 44100).edits = {{0, 1024}};
    addFragments(b, 1, bFrameVideo(50, 512), 8, 0);
    addFragments(b, 2, audioSamples(88, 1024), 22, 0);
    return b;
}

// A pause in both tracks that is longer than 2^32 units of the video's
// timescale: 48240 s (13.4 h) at 90 kHz, 500 s at 10 MHz (the smooth-
// streaming timescale). Ten frames of each track before it, ten after it.
FragmentedFileBuilder longGap(uint32_t videoTimescale, uint64_t pauseSeconds) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, videoTimescale);
    b.addAudioTrack(2, 44100);
    uint32_t const frame = videoTimescale / 25;
    uint64_t const videoEnd = addFragments(b, 1, videoSamples(10, frame, 5), 10, 0);
    uint64_t const audioEnd = addFragments(b, 2, audioSamples(10, 1024), 10, 0);
    addFragments(b, 1, videoSamples(10, frame, 5), 10, videoEnd + videoTimescale * pauseSeconds);
    addFragments(b, 2, audioSamples(10, 1024), 10, audioEnd + 44100 * pauseSeconds);
    return b;
}

SampleEntrySpec wideVideo() {
    SampleEntrySpec e;
    e.width = 640;
    e.height = 480;
    e.avcC = h264::avcC(66, 4, 640, 480);
    return e;
}

SampleEntrySpec monoAudio(uint32_t rate) {
    SampleEntrySpec e;
    e.type = "mp4a";
    e.sampleRate = rate;
    e.channels = 1;
    return e;
}

// The audio changes its description with its first frame that starts
// after the video key frame at 0.8 s, 1.1 ms after it in decode time (the
// audio starts 11.8 ms after the video); the video changes its own at that
// key frame, or not at all.
FragmentedFileBuilder descriptionChangeAfterKeyFrame(bool videoChanges) {
    FragmentedFileBuilder b;
    if (videoChanges) {
        b.addVideoTrack(1, 48000).descriptions = {SampleEntrySpec(), wideVideo()};
    } else {
        b.addVideoTrack(1, 48000);
    }
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    addFragments(b, 1, videoSamples(20, 1920, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(30, 1920, 10, 20), 10, 38400, videoChanges ? 2 : 1);
    uint64_t const audioStart = 38400 + 53 - 37 * 1024;
    uint64_t const switched = addFragments(b, 2, audioSamples(37, 1024), 20, audioStart, 1);
    addFragments(b, 2, audioSamples(56, 1024), 20, switched, 2);
    return b;
}

// One second of video and 1.09 s of audio, a 3 s recording gap, and one
// second more of both with new descriptions.
FragmentedFileBuilder gapThenNewDescription() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 4000, 2);
    addFragments(b, 2, audioSamples(51, 1024), 20, 0, 1);
    addFragments(b, 2, audioSamples(47, 1024), 20, 4 * 48000, 2);
    return b;
}

// The same recording with its pause kept by the edit lists instead: the
// media runs on and an empty edit of about 3 s stands between the parts.
FragmentedFileBuilder pauseThenNewDescription() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec(), wideVideo()};
    video.edits = {{1000, 0}, {3000, -1}, {0, 1000}};
    TrackSpec& audio = b.addAudioTrack(2, 48000);
    audio.descriptions.push_back(monoAudio(48000));
    audio.edits = {{1088, 0}, {2912, -1}, {0, 51 * 1024}};
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 1000, 2);
    addFragments(b, 2, audioSamples(51, 1024), 20, 0, 1);
    addFragments(b, 2, audioSamples(47, 1024), 20, 51 * 1024, 2);
    return b;
}

}  // namespace

std::vector<InputMaker> ffmpegInputs() {
    return {
        muxed("ffmpeg_frag_bf2", 2, kFragmented),
        muxed("ffmpeg_frag_bf3", 3, kFragmented),
        muxed("ffmpeg_cmaf_bf2", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+cmaf"}),
        muxed("ffmpeg_cmaf_bf3", 3, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+cmaf"}),
        muxed("ffmpeg_negative_cts_bf2", 2,
              {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"}),
        muxed("ffmpeg_negative_cts_bf3", 3,
              {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"}),
        muxed("ffmpeg_ismv_bf2", 2, {"-f", "ismv"}),
        {"ffmpeg_hls_fmp4_joined", hlsJoined},
        {"ffmpeg_dash_video_joined", [](std::string const& dir) { return dashJoined(dir, 0); }},
        {"ffmpeg_dash_audio_joined", [](std::string const& dir) { return dashJoined(dir, 1); }},
        {"ffmpeg_ss_cut", cut},
    };
}

std::vector<InputMaker> craftedInputs() {
    return {
        crafted("crafted_pause_edits", pauseEdits),
        crafted("crafted_late_audio", [] { return lateAudio(false); }),
        crafted("crafted_late_audio_by_edit", [] { return lateAudio(true); }),
        crafted("crafted_hidden_lead_in", hiddenLeadIn),
        crafted("crafted_aac_priming", aacPriming),
        crafted("crafted_long_gap_90khz", [] { return longGap(90000, 48240); }),
        crafted("crafted_long_gap_10mhz", [] { return longGap(10000000, 500); }),
        crafted("crafted_description_changes_after_key_frame", [] { return descriptionChangeAfterKeyFrame(true); }),
        crafted("crafted_audio_description_change_after_key_frame",
                [] { return descriptionChangeAfterKeyFrame(false); }),
        crafted("crafted_gap_then_new_description", gapThenNewDescription),
        crafted("crafted_pause_then_new_description", pauseThenNewDescription),
    };
}

std::vector<InputMaker> bundledFixtures() {
    std::string const dir = UNFRAG_SOURCE_DIR "/tests/fixtures";
    std::vector<InputMaker> fixtures;
    for (std::string const& file : testproc::listDir(dir)) {
        size_t const dot = file.rfind('.');
        if (dot == std::string::npos || (file.substr(dot) != ".mp4" && file.substr(dot) != ".f4v")) continue;
        std::string name = "fixture_" + file;
        std::replace(name.begin(), name.end(), '.', '_');
        fixtures.push_back({name, [=](std::string const&) { return MadeInput{dir + "/" + file, ""}; }});
    }
    return fixtures;
}

}  // namespace presentationtest
