#include "tests/engine/timeline/ShownTimes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace timelinetest {

using testsupport::FragmentedFileBuilder;

std::vector<std::optional<double>> TrackTiming::shownTimes() const {
    std::vector<std::optional<double>> shown(decodeTimes.size());
    uint64_t mediaEnd = 0;
    for (size_t i = 0; i < decodeTimes.size(); ++i) {
        mediaEnd = std::max<uint64_t>(mediaEnd, decodeTimes[i] + durations[i]);
    }
    for (size_t i = 0; i < decodeTimes.size(); ++i) {
        int64_t const composition = int64_t(decodeTimes[i]) + offsets[i];
        if (edits.empty()) {
            shown[i] = double(composition) / mediaTimescale;
            continue;
        }
        double at = 0;  // seconds
        for (size_t e = 0; e < edits.size() && !shown[i]; ++e) {
            Edit const& edit = edits[e];
            bool const last = e + 1 == edits.size();
            if (edit.mediaTime < 0) {
                at += double(edit.duration) / movieTimescale;
                continue;
            }
            // The last edit, and an edit of duration 0, run to the end of the
            // media (an output's last edit is rounded to the movie timescale).
            double const length = edit.duration == 0 || last ? INFINITY : double(edit.duration) / movieTimescale;
            double const from = double(composition - edit.mediaTime) / mediaTimescale;
            if (composition >= edit.mediaTime && from < length) shown[i] = at + from;
            if (!std::isinf(length)) at += length;
        }
    }
    return shown;
}

std::vector<TrackTiming> inputTimings(FragmentedFileBuilder const& input) {
    std::map<uint32_t, TrackTiming> tracks;
    std::map<uint32_t, uint64_t> reached;
    for (testsupport::TrackSpec const& spec : input.tracks) {
        TrackTiming& t = tracks[spec.trackId];
        t.trackId = spec.trackId;
        t.mediaTimescale = spec.timescale;
        t.movieTimescale = input.movieTimescale;
        for (testsupport::EditSpec const& e : spec.edits) t.edits.push_back({e.segmentDuration, e.mediaTime});
        auto start = input.trackStartTimes.find(spec.trackId);
        reached[spec.trackId] = start == input.trackStartTimes.end() ? 0 : start->second;
    }
    for (testsupport::FragmentSpec const& fragment : input.fragments) {
        for (testsupport::TrafSpec const& traf : fragment.trafs) {
            TrackTiming& t = tracks[traf.trackId];
            uint64_t& time = reached[traf.trackId];
            if (traf.baseMediaDecodeTime) time = *traf.baseMediaDecodeTime;
            for (testsupport::RunSpec const& run : traf.runs) {
                for (testsupport::SampleSpec const& s : run.samples) {
                    t.decodeTimes.push_back(time);
                    t.offsets.push_back(s.compositionOffset);
                    t.durations.push_back(s.duration);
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

std::vector<TrackTiming> outputTimings(enginetest::OutputFile const& output) {
    std::vector<TrackTiming> out;
    for (enginetest::TrackTables const& tables : output.tracks) {
        TrackTiming t;
        t.trackId = tables.trackId;
        t.mediaTimescale = tables.mediaTimescale;
        t.movieTimescale = output.movieTimescale;
        uint64_t time = 0;
        for (size_t i = 0; i < tables.durations.size(); ++i) {
            t.decodeTimes.push_back(time);
            t.offsets.push_back(tables.hasCtts && i < tables.cttsOffsets.size() ? tables.cttsOffsets[i] : 0);
            t.durations.push_back(tables.durations[i]);
            bool key = !tables.hasStss;
            for (uint32_t s : tables.syncSamples) key = key || s == i + 1;
            t.sync.push_back(key);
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
    std::map<uint32_t, size_t> next;  // per track: its first sample not yet met in an output
    std::map<uint32_t, std::vector<std::optional<double>>> inputShown;
    for (TrackTiming const& t : input) inputShown[t.trackId] = t.shownTimes();
    for (size_t o = 0; o < outputs.size(); ++o) {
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
                if (j >= in->data.size()) {
                    ADD_FAILURE() << "more samples than the input has";
                    break;
                }
                EXPECT_EQ(out.data[i], in->data[j]) << "sample " << j;
                EXPECT_EQ(out.sync[i], in->sync[j]) << "sample " << j;
                std::optional<double> const wanted = inputShown[out.trackId][j];
                EXPECT_EQ(bool(shown[i]), bool(wanted)) << "sample " << j << " shown in one only";
                if (!shown[i] || !wanted) continue;
                double const inputTime = *wanted - start;
                if (!outputStart) outputStart = inputTime - *shown[i];
                EXPECT_NEAR(*shown[i], inputTime - *outputStart, tolerance) << "sample " << j;
            }
            from += shown.size();
        }
        starts.push_back(outputStart.value_or(-1));
    }
    for (TrackTiming const& t : input) {
        EXPECT_EQ(next[t.trackId], t.data.size()) << "samples of track " << t.trackId << " are missing";
    }
    return starts;
}

}  // namespace timelinetest
