/*
 * Builds per-track timing tables (decode times, composition offsets, durations, key flags, sample
 * bytes and edits) from three sources: a crafted FragmentedFileBuilder, a fragmented file read box
 * by box, and an OutputFile read back. TrackTiming::shownTimes turns any of them into shown
 * seconds by the same edit-list rules. expectSameTimes then walks the outputs in order, matching
 * each output sample with the next unmatched input sample of the same track. inputTimings and
 * fragmentedFileTimings return tracks in ascending track ID because they gather into std::map,
 * while outputTimings keeps the output's track order.
 */
#include "tests/engine/timeline/ShownTimes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/support/BoxWalk.h"

namespace timelinetest {

using testsupport::FragmentedFileBuilder;

std::vector<std::optional<double>> TrackTiming::shownTimes() const {
    std::vector<std::optional<double>> shown(decodeTimes.size());
    uint64_t mediaEnd = 0;
    for (size_t i = 0; i < decodeTimes.size(); ++i) {
        mediaEnd = std::max<uint64_t>(mediaEnd, decodeTimes[i] + durations[i]);
    }
    for (size_t i = 0; i < decodeTimes.size(); ++i) {
        // The composition time is the decode time plus the signed offset. For example, decode 3600
        // with offset -3600 gives 0.
        int64_t const composition = int64_t(decodeTimes[i]) + offsets[i];
        // With no edits, a sample is shown at its composition time in the media timescale.
        if (edits.empty()) {
            shown[i] = double(composition) / mediaTimescale;
            continue;
        }
        // at holds the presentation time, in seconds, at which the current edit starts.
        double at = 0;  // seconds
        // The loop stops at the first edit that shows the sample. With edits of 18000 empty,
        // 180000 from 0, 90000 empty and 0 from 180000 (both timescales 90000), composition 270000
        // misses the second edit (3 s is not below 2 s) and is shown in the last one at 0.2 + 2 +
        // 1 + 1 = 4.2 s.
        for (size_t e = 0; e < edits.size() && !shown[i]; ++e) {
            Edit const& edit = edits[e];
            bool const last = e + 1 == edits.size();
            // An empty edit (negative media time) only moves the presentation time on by its
            // duration.
            if (edit.mediaTime < 0) {
                at += double(edit.duration) / movieTimescale;
                continue;
            }
            // The last edit, and an edit of duration 0, run to the end of the
            // media (an output's last edit is rounded to the movie timescale).
            double const length = edit.duration == 0 || last ? INFINITY : double(edit.duration) / movieTimescale;
            // from is how far into this edit the sample falls, in seconds from the edit's media
            // time.
            double const from = double(composition - edit.mediaTime) / mediaTimescale;
            // A sample composed before the edit's media time, or at or past its length, is not
            // shown by this edit.
            if (composition >= edit.mediaTime && from < length) shown[i] = at + from;
            // An edit of infinite length can only be the last one looked at, so at needs no
            // further increase.
            if (!std::isinf(length)) at += length;
        }
    }
    return shown;
}

std::vector<TrackTiming> inputTimings(FragmentedFileBuilder const& input) {
    std::map<uint32_t, TrackTiming> tracks;
    std::map<uint32_t, uint64_t> reached;
    for (testsupport::TrackSpec const& spec : input.tracks) {
        // tracks[] creates the entry on first use. The std::map keeps the result ordered by track
        // ID.
        TrackTiming& t = tracks[spec.trackId];
        t.trackId = spec.trackId;
        t.mediaTimescale = spec.timescale;
        t.movieTimescale = input.movieTimescale;
        for (testsupport::EditSpec const& e : spec.edits) t.edits.push_back({e.segmentDuration, e.mediaTime});
        auto start = input.trackStartTimes.find(spec.trackId);
        // A track's decode times begin at its start time when one is given, otherwise at 0.
        reached[spec.trackId] = start == input.trackStartTimes.end() ? 0 : start->second;
    }
    for (testsupport::FragmentSpec const& fragment : input.fragments) {
        for (testsupport::TrafSpec const& traf : fragment.trafs) {
            TrackTiming& t = tracks[traf.trackId];
            uint64_t& time = reached[traf.trackId];
            // A traf's baseMediaDecodeTime replaces the running time, so gaps and jumps are taken
            // as stated. Without it, the traf continues where the track's previous traf ended.
            if (traf.baseMediaDecodeTime) time = *traf.baseMediaDecodeTime;
            for (testsupport::RunSpec const& run : traf.runs) {
                for (testsupport::SampleSpec const& s : run.samples) {
                    t.decodeTimes.push_back(time);
                    t.offsets.push_back(s.compositionOffset);
                    t.durations.push_back(s.duration);
                    // A sample counts as key unless its flags carry kNonSync.
                    t.sync.push_back((s.flags & testsupport::kNonSync) == 0);
                    t.data.push_back(s.data);
                    time += s.duration;
                }
            }
        }
    }
    std::vector<TrackTiming> out;
    for (auto& entry : tracks) out.push_back(entry.second);
    return out;
}

namespace {

struct FileReader {
    testsupport::Bytes bytes;
    uint64_t at(std::size_t pos, int n) const {
        // A read that would pass the end of the file gives 0, so truncated boxes parse as zeros
        // instead of reading past the buffer.
        return pos + std::size_t(n) <= bytes.size() ? testsupport::bigEndianAt(bytes.data(), pos, n) : 0;
    }
    std::vector<testsupport::ChildBox> children(std::size_t from, std::size_t to) const {
        return testsupport::childBoxes(bytes.data(), from, to).boxes;
    }
    std::vector<testsupport::ChildBox> children(testsupport::ChildBox const& box) const {
        return children(box.payload, box.end);
    }
};

// Per-track sample defaults from trex, and then from tfhd, used when a trun leaves a field out.
struct Defaults {
    uint32_t duration = 0, size = 0, flags = 0;
};

}  // namespace

std::vector<TrackTiming> fragmentedFileTimings(std::string const& path) {
    using testsupport::ChildBox;
    FileReader f{testsupport::readFile(path)};
    std::map<uint32_t, TrackTiming> tracks;
    std::map<uint32_t, Defaults> trex;
    std::map<uint32_t, uint64_t> reached;
    uint32_t movieTimescale = 0;
    for (ChildBox const& top : f.children(0, f.bytes.size())) {
        if (top.type == "moov") {
            for (ChildBox const& box : f.children(top)) {
                // Version 1 headers keep 64-bit times before the timescale
                // (mvhd, mdhd) or the track ID (tkhd).
                auto field = [&](ChildBox const& header) {
                    // In a version-0 header the timescale or track ID follows 4 bytes of version
                    // and flags and two 32-bit times (offset 12). In version 1 those times are
                    // 64-bit (4 + 8 + 8 = 20).
                    return uint32_t(f.at(header.payload + (f.at(header.payload, 1) ? 20 : 12), 4));
                };
                if (box.type == "mvhd") movieTimescale = field(box);
                if (box.type == "mvex") {
                    for (ChildBox const& t : f.children(box)) {
                        if (t.type != "trex") continue;
                        // trex payload layout: version and flags, track ID at +4, description
                        // index at +8, then default duration, size and flags at +12, +16 and +20.
                        trex[uint32_t(f.at(t.payload + 4, 4))] = {uint32_t(f.at(t.payload + 12, 4)),
                                                                   uint32_t(f.at(t.payload + 16, 4)),
                                                                   uint32_t(f.at(t.payload + 20, 4))};
                    }
                }
                if (box.type != "trak") continue;
                TrackTiming t;
                for (ChildBox const& part : f.children(box)) {
                    if (part.type == "tkhd") t.trackId = field(part);
                    if (part.type == "mdia") {
                        std::vector<ChildBox> const inside = f.children(part);
                        ChildBox const* mdhd = testsupport::findBox(inside, "mdhd");
                        if (mdhd) t.mediaTimescale = field(*mdhd);
                    }
                    if (part.type == "edts") {
                        std::vector<ChildBox> const inside = f.children(part);
                        ChildBox const* elst = testsupport::findBox(inside, "elst");
                        if (!elst) continue;
                        // In elst version 1, duration and media time are 64-bit and each entry is
                        // 8 + 8 + 4 bytes (20). In version 0 they are 32-bit (12 bytes). Both
                        // widths include the 4-byte media rate, which is skipped.
                        bool const wide = f.at(elst->payload, 1) == 1;
                        std::size_t pos = elst->payload + 8;
                        for (uint64_t n = f.at(elst->payload + 4, 4); n > 0; --n) {
                            uint64_t const duration = f.at(pos, wide ? 8 : 4);
                            int64_t const media =
                                wide ? int64_t(f.at(pos + 8, 8)) : int64_t(int32_t(f.at(pos + 4, 4)));
                            t.edits.push_back({duration, media});
                            pos += wide ? 20 : 12;
                        }
                    }
                }
                // A trak without a tkhd lands under track ID 0.
                tracks[t.trackId] = t;
            }
        }
        if (top.type != "moof") continue;
        // The end of the data of the previous traf in this moof; it starts at the moof itself.
        std::size_t trafDataEnd = top.start;
        bool firstTraf = true;
        for (ChildBox const& traf : f.children(top)) {
            if (traf.type != "traf") continue;
            std::vector<ChildBox> const parts = f.children(traf);
            ChildBox const* tfhd = testsupport::findBox(parts, "tfhd");
            if (!tfhd) continue;
            // The low 24 bits are the tfhd flags; the top byte is the version.
            uint32_t const flags = uint32_t(f.at(tfhd->payload, 4)) & 0xFFFFFF;
            uint32_t const id = uint32_t(f.at(tfhd->payload + 4, 4));
            TrackTiming& t = tracks[id];
            Defaults d = trex[id];
            std::size_t pos = tfhd->payload + 8;
            // With default-base-is-moof (0x20000), or for the first traf of a moof, offsets count
            // from the moof's start. Otherwise they continue at the end of the previous traf's
            // data.
            uint64_t base = (flags & 0x20000) || firstTraf ? top.start : trafDataEnd;
            // Then the optional tfhd fields are read in their fixed order: base data offset (0x1),
            // description index (0x2, skipped), and default duration, size and flags (0x8, 0x10,
            // 0x20), each replacing the trex default.
            if (flags & 0x1) base = f.at(pos, 8), pos += 8;
            if (flags & 0x2) pos += 4;
            if (flags & 0x8) d.duration = uint32_t(f.at(pos, 4)), pos += 4;
            if (flags & 0x10) d.size = uint32_t(f.at(pos, 4)), pos += 4;
            if (flags & 0x20) d.flags = uint32_t(f.at(pos, 4)), pos += 4;
            // The running decode time is kept per track across moofs, so a traf without tfdt
            // continues from the last sample's end.
            uint64_t& time = reached[id];
            std::size_t data = std::size_t(base);
            for (ChildBox const& part : parts) {
                // The tfdt decode time is 64-bit in version 1 and 32-bit in version 0.
                if (part.type == "tfdt") time = f.at(part.payload + 4, f.at(part.payload, 1) ? 8 : 4);
                if (part.type != "trun") continue;
                uint32_t const version = uint32_t(f.at(part.payload, 1));
                uint32_t const runFlags = uint32_t(f.at(part.payload, 4)) & 0xFFFFFF;
                uint64_t const count = f.at(part.payload + 4, 4);
                std::size_t p = part.payload + 8;
                // The trun's signed data offset (0x1) is added to the base. Without it, the run's
                // data follows the previous run's data.
                if (runFlags & 0x1) data = std::size_t(int64_t(base) + int32_t(f.at(p, 4))), p += 4;
                uint32_t firstFlags = d.flags;
                bool const hasFirst = runFlags & 0x4;
                // First-sample flags (0x4) apply only to sample 0, and only when the run has no
                // per-sample flags (0x400).
                if (hasFirst) firstFlags = uint32_t(f.at(p, 4)), p += 4;
                for (uint64_t i = 0; i < count; ++i) {
                    // Per-sample fields appear in the order duration (0x100), size (0x200), flags
                    // (0x400), composition offset (0x800). Each one absent falls back to the
                    // defaults and takes no bytes.
                    uint32_t const duration = runFlags & 0x100 ? uint32_t(f.at(p, 4)) : d.duration;
                    p += runFlags & 0x100 ? 4 : 0;
                    uint32_t const size = runFlags & 0x200 ? uint32_t(f.at(p, 4)) : d.size;
                    p += runFlags & 0x200 ? 4 : 0;
                    uint32_t const sampleFlags =
                        runFlags & 0x400 ? uint32_t(f.at(p, 4)) : (i == 0 && hasFirst ? firstFlags : d.flags);
                    p += runFlags & 0x400 ? 4 : 0;
                    int64_t offset = 0;
                    if (runFlags & 0x800) {
                        uint64_t const raw = f.at(p, 4);
                        // Version 1 runs carry signed offsets, so 0xFFFFF1F0 becomes -3600.
                        // Version 0 offsets are read unsigned.
                        offset = version == 1 ? int64_t(int32_t(raw)) : int64_t(raw);
                        p += 4;
                    }
                    t.decodeTimes.push_back(time);
                    t.offsets.push_back(offset);
                    t.durations.push_back(duration);
                    // Bit 0x10000 of the sample flags marks a non-sync sample.
                    t.sync.push_back((sampleFlags & 0x10000) == 0);
                    // Both ends of the byte range are clamped to the file size, so data past the
                    // end gives a short or empty sample instead of an out-of-range copy.
                    t.data.emplace_back(f.bytes.begin() + long(std::min(data, f.bytes.size())),
                                        f.bytes.begin() + long(std::min(data + size, f.bytes.size())));
                    time += duration;
                    data += size;
                }
            }
            // The next traf of this moof, when it has no base-is-moof flag, takes its data from
            // where this one ended.
            trafDataEnd = data;
            firstTraf = false;
        }
    }
    std::vector<TrackTiming> out;
    for (auto& entry : tracks) {
        // The movie timescale is set last because mvhd may come after the trak boxes within moov.
        entry.second.movieTimescale = movieTimescale;
        out.push_back(entry.second);
    }
    return out;
}

std::vector<TrackTiming> outputTimings(enginetest::OutputFile const& output) {
    std::vector<TrackTiming> out;
    for (enginetest::TrackTables const& tables : output.tracks) {
        TrackTiming t;
        t.trackId = tables.trackId;
        t.mediaTimescale = tables.mediaTimescale;
        t.movieTimescale = output.movieTimescale;
        // Output decode times are rebuilt from 0 by adding up the stts durations.
        uint64_t time = 0;
        for (size_t i = 0; i < tables.durations.size(); ++i) {
            t.decodeTimes.push_back(time);
            // Without ctts, or past its end, the offset is 0.
            t.offsets.push_back(tables.hasCtts && i < tables.cttsOffsets.size() ? tables.cttsOffsets[i] : 0);
            t.durations.push_back(tables.durations[i]);
            bool key = !tables.hasStss;
            // Without stss every sample is key. Otherwise sample i is key when its 1-based number
            // i + 1 is listed.
            for (uint32_t s : tables.syncSamples) key = key || s == i + 1;
            t.sync.push_back(key);
            // A sample with no bytes read back is compared as empty.
            t.data.push_back(i < tables.samples.size() ? tables.samples[i] : testsupport::Bytes());
            time += tables.durations[i];
        }
        for (auto const& e : tables.edits) t.edits.push_back({e.duration, e.mediaTime});
        out.push_back(t);
    }
    return out;
}

std::vector<double> expectSameTimes(std::vector<TrackTiming> const& input,
                                    std::vector<std::vector<TrackTiming>> const& outputs, double start,
                                    double tolerance) {
    std::vector<double> starts;
    // Because next is kept across outputs, chunk 2 of a track is matched from the input sample
    // right after the last one chunk 1 held.
    std::map<uint32_t, size_t> next;  // per track: its first sample not yet met in an output
    std::map<uint32_t, std::vector<std::optional<double>>> inputShown;
    for (TrackTiming const& t : input) inputShown[t.trackId] = t.shownTimes();
    for (size_t o = 0; o < outputs.size(); ++o) {
        // A failure message then names the output and track it happened in.
        SCOPED_TRACE("output " + std::to_string(o + 1));
        std::optional<double> outputStart;
        for (TrackTiming const& out : outputs[o]) {
            SCOPED_TRACE("track " + std::to_string(out.trackId));
            TrackTiming const* in = nullptr;
            for (TrackTiming const& candidate : input) {
                if (candidate.trackId == out.trackId) in = &candidate;
            }
            if (!in) {
                ADD_FAILURE() << "no such track in the input";
                continue;
            }
            std::vector<std::optional<double>> const shown = out.shownTimes();
            size_t& from = next[out.trackId];
            for (size_t i = 0; i < shown.size(); ++i) {
                size_t const j = from + i;
                // An output that holds more samples than the input has left for that track fails
                // once, and the rest of that track is skipped.
                if (j >= in->data.size()) {
                    ADD_FAILURE() << "more samples than the input has";
                    break;
                }
                EXPECT_EQ(out.data[i], in->data[j]) << "sample " << j;
                EXPECT_EQ(out.sync[i], in->sync[j]) << "sample " << j;
                std::optional<double> const wanted = inputShown[out.trackId][j];
                // A sample shown in only one of the two files fails here and gets no time check.
                EXPECT_EQ(bool(shown[i]), bool(wanted)) << "sample " << j << " shown in one only";
                if (!shown[i] || !wanted) continue;
                double const inputTime = *wanted - start;
                // The first sample shown in both fixes this output's start for all its tracks. If
                // the input shows it at 5.0 s with start 0 and the output at 1.0 s, the start is
                // 4.0, and an input time of 5.5 s must then appear at 1.5 s.
                if (!outputStart) outputStart = inputTime - *shown[i];
                EXPECT_NEAR(*shown[i], inputTime - *outputStart, tolerance) << "sample " << j;
            }
            from += shown.size();
        }
        // An output that shows no sample reports -1 as its start.
        starts.push_back(outputStart.value_or(-1));
    }
    for (TrackTiming const& t : input) {
        // next[] gives 0 for a track that no output held, so any input track left wholly or partly
        // unmatched fails here.
        EXPECT_EQ(next[t.trackId], t.data.size()) << "samples of track " << t.trackId << " are missing";
    }
    return starts;
}

}  // namespace timelinetest
