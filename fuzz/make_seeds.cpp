// Writes small crafted fragmented files into the directory given: the fuzzer
// starts from these and from the ffmpeg fixtures. Small seeds mutate fast and
// reach the rarer paths (description switches, start-code samples, gaps,
// metadata) that the fixtures never take.
#include <string>
#include <vector>

#include "tests/support/FragmentedFileBuilder.h"

using namespace testsupport;

namespace {

FragmentedFileBuilder avMovie() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    // Track 1 gets a second fragment after the audio one, so the fragments of the two tracks
    // interleave.
    b.addFragment(1, videoSamples(3, 40, 2));
    b.addFragment(2, audioSamples(3, 1024));
    b.addFragment(1, videoSamples(3, 40, 2, 3));
    return b;
}

std::vector<SampleSpec> startCodeSamples() {
    std::vector<SampleSpec> out;
    // Samples are in start-code form: the first carries SPS, PPS, SEI and an IDR slice with sync
    // flags 0, and the second alone is marked kNonSync.
    out.push_back({h264::annexB({h264::sps(), h264::pps(), h264::sei(), h264::idrSlice()}), 40, 0, 0});
    out.push_back({h264::annexB({h264::nonIdrSlice(0)}), 40, kNonSync, 0});
    out.push_back({h264::annexB({h264::idrSlice(24)}), 40, 0, 0});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output directory, is expected; any other count exits with status 2
    // and writes nothing.
    if (argc != 2) return 2;
    std::string const dir = argv[1];

    avMovie().writeTo(dir + "/crafted_av.mp4");

    FragmentedFileBuilder startCodes;
    startCodes.addVideoTrack(1, 1000);
    startCodes.addFragment(1, startCodeSamples());
    startCodes.writeTo(dir + "/crafted_startcodes.mp4");

    FragmentedFileBuilder switches;
    // The reference edits the builder's own track spec, so the descriptions and edits pushed on it
    // are what gets written.
    TrackSpec& v = switches.addVideoTrack(1, 1000);
    v.descriptions.push_back(SampleEntrySpec{});
    SampleEntrySpec second;
    second.width = 640;
    second.height = 480;
    v.descriptions.push_back(second);
    v.edits.push_back(EditSpec{500, -1});
    v.edits.push_back(EditSpec{0, 0});
    // The last argument picks descriptions 1, 2, then 1 again: the default entry, then the 640x480
    // one, then back.
    switches.addFragment(1, videoSamples(2, 40, 2), 1);
    switches.addFragment(1, videoSamples(2, 40, 2, 2), 2);
    switches.addFragment(1, videoSamples(2, 40, 2, 4), 1);
    switches.writeTo(dir + "/crafted_switches.mp4");

    // Starts from a copy of the audio-video movie. Every traf of every fragment gets the same tfhd
    // flags and defaults, and every run's flags are replaced.
    FragmentedFileBuilder defaults = avMovie();
    for (FragmentSpec& f : defaults.fragments) {
        for (TrafSpec& t : f.trafs) {
            t.tfhdFlags = kTfhdDefaultBaseIsMoof | kTfhdDefaultDuration | kTfhdDefaultFlags | kTfhdDescIndex;
            t.defaultDuration = 40;
            t.defaultFlags = kNonSyncFlags;
            for (RunSpec& r : t.runs) r.flags = kTrunDataOffset | kTrunSize | kTrunFirstSampleFlags;
        }
    }
    defaults.writeTo(dir + "/crafted_defaults.mp4");

    FragmentedFileBuilder meta = avMovie();
    // The same movie gets an "f4v " brand, one movie metadata item and XMP bytes, and is saved
    // under an .f4v name.
    meta.majorBrand = "f4v ";
    meta.movieMetadata.push_back({"\xa9too", Bytes{'u', 'n', 'f', 'r', 'a', 'g'}});
    meta.xmp = Bytes{'<', 'x', '/', '>'};
    meta.writeTo(dir + "/crafted_metadata.f4v");
    return 0;
}
