/*
 * Reads an MP4-style output file back from disk and turns its box tree into an OutputFile. The
 * result holds the top-level and moov box order, the mdat's declared and actual sizes, mvhd
 * timing, and one TrackTables per usable trak with expanded sample tables and each sample's bytes.
 * readOutput never stops at the first problem. It appends each structural fault to an error list
 * and returns what it could read. readBack turns every collected error into a non-fatal gtest
 * failure. The be32/be64 helpers return 0 for reads past the buffer, so truncated tables give zero
 * counts instead of out-of-range reads.
 */
#include "OutputReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tests/support/BoxWalk.h"
#include "tests/support/TableExactness.h"

namespace enginetest {

namespace {

// Big-endian read. If any of the four bytes lies past the end, it yields 0 rather than a partial
// value.
uint32_t be32(Bytes const& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
uint64_t be64(Bytes const& b, size_t at) { return (uint64_t(be32(b, at)) << 32) | be32(b, at + 4); }

using Box = testsupport::ChildBox;

// Walks the child boxes in [from, to). A misfit is reported with the four type bytes that follow
// the size field at the stop point. A walk that does not end exactly at `to` is reported as
// leftover bytes. The boxes found before the stop are still returned.
std::vector<Box> children(Bytes const& b, size_t from, size_t to, std::vector<std::string>& errors) {
    testsupport::ChildBoxes walk = testsupport::childBoxes(b.data(), from, to);
    if (walk.misfit) {
        std::string const type(reinterpret_cast<char const*>(&b[walk.stoppedAt + 4]), 4);
        errors.push_back("bad box " + type + " at " + std::to_string(walk.stoppedAt));
    }
    if (walk.stoppedAt != to) errors.push_back("leftover bytes at " + std::to_string(walk.stoppedAt));
    return std::move(walk.boxes);
}

}  // namespace

// Returns the first track with this ID, or nullptr if there is none.
TrackTables const* OutputFile::track(uint32_t id) const {
    for (auto const& t : tracks) {
        if (t.trackId == id) return &t;
    }
    return nullptr;
}

OutputFile readOutput(std::string const& path, std::vector<std::string>& errors) {
    OutputFile out;
    out.bytes = testsupport::readFile(path);
    Bytes const& b = out.bytes;
    auto top = children(b, 0, b.size(), errors);
    for (auto const& box : top) out.topLevel.push_back(box.type);
    if (Box const* mdat = testsupport::findBox(top, "mdat")) {
        // The declared size comes from the walker's box bounds, and the actual size runs from the
        // box start to end of file. A header not patched after the media data grew therefore shows
        // a mismatch.
        out.mdatDeclaredSize = mdat->end - mdat->start;
        out.mdatActualSize = b.size() - mdat->start;
        // A 32-bit size of 1 means a 64-bit size follows the type, at offset 8.
        if (be32(b, mdat->start) == 1) out.mdatDeclaredSize = be64(b, mdat->start + 8);
    }
    Box const* moov = testsupport::findBox(top, "moov");
    if (!moov) {
        // Without moov, only the top-level and mdat fields are filled in.
        errors.push_back("no moov");
        return out;
    }
    for (std::string const& fault : testsupport::sampleTableFaults(b)) errors.push_back(fault);
    for (std::string const& fault : testsupport::handlerFaults(b)) errors.push_back(fault);
    auto moovKids = children(b, moov->payload, moov->end, errors);
    for (auto const& box : moovKids) {
        out.moovChildren.push_back(box.type);
        if (box.type == "mvhd") {
            out.mvhdVersion = b[box.payload];
            // After 4 bytes of version/flags come two timestamps: 64-bit each in version 1 (16
            // bytes) or 32-bit (8 bytes). For version 0 with payload at P, the timescale is at
            // P+12 and the duration at P+16.
            size_t at = box.payload + 4 + (out.mvhdVersion ? 16 : 8);
            out.movieTimescale = be32(b, at);
            out.movieDuration = out.mvhdVersion ? be64(b, at + 4) : be32(b, at + 4);
        }
        if (box.type != "trak") continue;
        TrackTables t;
        auto trakKids = children(b, box.payload, box.end, errors);
        if (Box const* tkhd = testsupport::findBox(trakKids, "tkhd")) {
            t.tkhdVersion = b[tkhd->payload];
            // The track ID follows the timestamps, and 4 reserved bytes sit before the duration,
            // hence at+8.
            size_t at = tkhd->payload + 4 + (t.tkhdVersion ? 16 : 8);
            t.trackId = be32(b, at);
            t.trackDuration = t.tkhdVersion ? be64(b, at + 8) : be32(b, at + 8);
        }
        if (Box const* edts = testsupport::findBox(trakKids, "edts")) {
            auto editKids = children(b, edts->payload, edts->end, errors);
            if (Box const* elst = testsupport::findBox(editKids, "elst")) {
                t.elstVersion = b[elst->payload];
                // A version 1 entry holds a 64-bit duration, a 64-bit media time and a 4-byte rate
                // (20 bytes). A version 0 entry uses 32-bit fields (12 bytes). The entry count
                // sits right after version/flags.
                size_t const entrySize = t.elstVersion ? 20 : 12;
                uint32_t n = be32(b, elst->payload + 4);
                for (uint32_t i = 0; i < n; ++i) {
                    size_t at = elst->payload + 8 + entrySize * i;
                    if (t.elstVersion)
                        t.edits.push_back({be64(b, at), int64_t(be64(b, at + 8))});
                    else
                        t.edits.push_back({be32(b, at), int32_t(be32(b, at + 4))});
                }
            }
        }
        Box const* mdia = testsupport::findBox(trakKids, "mdia");
        if (!mdia) {
            // Such a trak is not added to tracks.
            errors.push_back("trak without mdia");
            continue;
        }
        auto mdiaKids = children(b, mdia->payload, mdia->end, errors);
        if (Box const* mdhd = testsupport::findBox(mdiaKids, "mdhd")) {
            t.mdhdVersion = b[mdhd->payload];
            size_t at = mdhd->payload + 4 + (t.mdhdVersion ? 16 : 8);
            t.mediaTimescale = be32(b, at);
            t.mediaDuration = t.mdhdVersion ? be64(b, at + 4) : be32(b, at + 4);
        }
        Box const* minf = testsupport::findBox(mdiaKids, "minf");
        // A missing minf or stbl drops the track without adding an error.
        if (!minf) continue;
        auto minfKids = children(b, minf->payload, minf->end, errors);
        Box const* stbl = testsupport::findBox(minfKids, "stbl");
        if (!stbl) continue;
        auto tables = children(b, stbl->payload, stbl->end, errors);
        for (auto const& table : tables) {
            // Each table starts with 4 bytes of version/flags, so p points at its first field.
            size_t p = table.payload + 4;
            if (table.type == "stsd") {
                t.stsdEntries = be32(b, p);
            } else if (table.type == "stts") {
                // Each stts entry is a (count, delta) pair expanded to one duration per sample.
                // For example, (3, 1024) appends 1024 three times.
                uint32_t n = be32(b, p);
                for (uint32_t i = 0; i < n; ++i)
                    for (uint32_t k = 0; k < be32(b, p + 4 + 8 * i); ++k) t.durations.push_back(be32(b, p + 8 + 8 * i));
            } else if (table.type == "ctts") {
                t.hasCtts = true;
                uint32_t n = be32(b, p);
                for (uint32_t i = 0; i < n; ++i)
                    for (uint32_t k = 0; k < be32(b, p + 4 + 8 * i); ++k)
                        t.cttsOffsets.push_back(int32_t(be32(b, p + 8 + 8 * i)));
            } else if (table.type == "stsz") {
                // The field at p is skipped. The count is read at p+4, and one size per sample
                // follows it.
                uint32_t n = be32(b, p + 4);
                for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(be32(b, p + 8 + 4 * i));
            } else if (table.type == "stss") {
                t.hasStss = true;
                uint32_t n = be32(b, p);
                for (uint32_t i = 0; i < n; ++i) t.syncSamples.push_back(be32(b, p + 4 + 4 * i));
            } else if (table.type == "co64") {
                uint32_t n = be32(b, p);
                for (uint32_t i = 0; i < n; ++i) t.chunkOffsets.push_back(be64(b, p + 4 + 8 * i));
            } else if (table.type == "stsc") {
                // Each stsc entry is three 32-bit fields: first chunk, samples per chunk and
                // description index.
                uint32_t n = be32(b, p);
                for (uint32_t i = 0; i < n; ++i)
                    t.stsc.push_back({be32(b, p + 4 + 12 * i), be32(b, p + 8 + 12 * i), be32(b, p + 12 + 12 * i)});
            }
        }
        // Samples through stsc, co64 and stsz.
        size_t sample = 0;
        for (size_t e = 0; e < t.stsc.size(); ++e) {
            // An entry covers chunks up to the one before the next entry's first chunk, and the
            // last entry covers up to the final offset. With entries starting at chunks 1 and 4
            // and five offsets, the first covers chunks 1–3 and the second covers chunks 4–5.
            uint32_t lastChunk = e + 1 < t.stsc.size() ? t.stsc[e + 1].firstChunk - 1 : uint32_t(t.chunkOffsets.size());
            for (uint32_t chunk = t.stsc[e].firstChunk; chunk <= lastChunk; ++chunk) {
                // Chunk numbers are 1-based, so 0 or one past the offset table is an error and
                // ends this entry.
                if (chunk == 0 || chunk > t.chunkOffsets.size()) {
                    errors.push_back("stsc names a missing chunk");
                    break;
                }
                uint64_t offset = t.chunkOffsets[chunk - 1];
                // Samples in a chunk are contiguous, so the offset advances by each size. Reading
                // stops once every stsz size has been used.
                for (uint32_t k = 0; k < t.stsc[e].samplesPerChunk && sample < t.sizes.size(); ++k, ++sample) {
                    // The break leaves only this chunk. The same sample is retried at the next
                    // chunk.
                    if (offset + t.sizes[sample] > b.size()) {
                        errors.push_back("sample past the end");
                        break;
                    }
                    t.samples.emplace_back(b.begin() + long(offset), b.begin() + long(offset + t.sizes[sample]));
                    offset += t.sizes[sample];
                }
            }
        }
        // The other tables must cover exactly as many samples as stsz lists. ctts is checked only
        // when present.
        if (t.samples.size() != t.sizes.size()) errors.push_back("stsc does not cover every sample");
        if (t.durations.size() != t.sizes.size()) errors.push_back("stts and stsz disagree");
        if (!t.cttsOffsets.empty() && t.cttsOffsets.size() != t.sizes.size()) errors.push_back("ctts does not cover every sample");
        out.tracks.push_back(std::move(t));
    }
    return out;
}

// Errors become non-fatal failures prefixed with the path, so the test goes on with the partial
// result.
OutputFile readBack(std::string const& path) {
    std::vector<std::string> errors;
    OutputFile out = readOutput(path, errors);
    for (auto const& e : errors) ADD_FAILURE() << path << ": " << e;
    return out;
}

// Extracts the expected payloads in order, for comparison with a track's samples.
std::vector<Bytes> dataOf(std::vector<testsupport::SampleSpec> const& samples) {
    std::vector<Bytes> out;
    for (auto const& s : samples) out.push_back(s.data);
    return out;
}

}  // namespace enginetest
