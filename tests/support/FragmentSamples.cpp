/*
 * Rebuilds, per track id, the samples that a fragmented file's moof boxes describe, so tests can
 * check them against the input. Top-level boxes are walked in file order: a moov's mvex supplies
 * per-track trex defaults, which therefore apply only to the moofs that come after it. Inside each
 * moof, every traf's tfhd, tfdt and trun are read in turn, with the data position carried from one
 * run and traf to the next, and decode times accumulated per track across fragments.
 */
#include "tests/support/FragmentSamples.h"

#include "tests/support/BoxWalk.h"

namespace testsupport {

namespace {

// Per-track default duration, size and flags; all zero when the file has no trex for that track.
struct Defaults {
    uint32_t duration = 0, size = 0, flags = 0;
};

uint32_t u32(Bytes const& b, size_t at) { return static_cast<uint32_t>(bigEndianAt(b.data(), at, 4)); }

}  // namespace

std::map<uint32_t, std::vector<FragmentSample>> fragmentSamples(Bytes const& file) {
    std::map<uint32_t, Defaults> trex;
    std::map<uint32_t, std::vector<FragmentSample>> samples;
    std::map<uint32_t, uint64_t> decodeEnd;
    std::map<uint32_t, uint64_t> firstDecode;
    for (ChildBox const& top : childBoxes(file.data(), 0, file.size()).boxes) {
        if (top.type == "moov") {
            for (ChildBox const& m : childBoxes(file.data(), top.payload, top.end).boxes) {
                if (m.type != "mvex") continue;
                for (ChildBox const& t : childBoxes(file.data(), m.payload, m.end).boxes) {
                    if (t.type != "trex") continue;
                    // After version and flags, the trex holds the track id at +4 and a description
                    // index at +8, which is skipped, followed by duration, size and flags at +12,
                    // +16 and +20.
                    trex[u32(file, t.payload + 4)] = {u32(file, t.payload + 12), u32(file, t.payload + 16),
                                                      u32(file, t.payload + 20)};
                }
            }
        }
        if (top.type != "moof") continue;
        // The end of the last sample data placed in this moof; a run or traf without its own
        // offset continues from here.
        uint64_t dataEnd = top.start;
        bool firstTraf = true;
        for (ChildBox const& traf : childBoxes(file.data(), top.payload, top.end).boxes) {
            if (traf.type != "traf") continue;
            uint32_t trackId = 0;
            Defaults defaults;
            uint64_t base = 0;
            for (ChildBox const& box : childBoxes(file.data(), traf.payload, traf.end).boxes) {
                size_t at = box.payload;
                // Every child's first payload word is read as version and flags, but only the full
                // boxes handled below use them.
                uint32_t const flags = u32(file, at) & 0xFFFFFF;
                uint8_t const version = file[at];
                at += 4;
                if (box.type == "tfhd") {
                    trackId = u32(file, at);
                    at += 4;
                    // A track with no trex gets a zero-filled default entry.
                    defaults = trex[trackId];
                    // With default-base-is-moof set, or for a moof's first traf, data offsets
                    // count from the moof's start; a later traf otherwise continues where the
                    // previous one's data ended.
                    base = (flags & 0x20000) || firstTraf ? top.start : dataEnd;
                    if (flags & 0x1) { base = bigEndianAt(file.data(), at, 8); at += 8; }
                    // The sample description index is skipped.
                    if (flags & 0x2) at += 4;
                    if (flags & 0x8) { defaults.duration = u32(file, at); at += 4; }
                    if (flags & 0x10) { defaults.size = u32(file, at); at += 4; }
                    if (flags & 0x20) defaults.flags = u32(file, at);
                    dataEnd = base;
                } else if (box.type == "tfdt") {
                    uint64_t const time = version == 1 ? bigEndianAt(file.data(), at, 8) : u32(file, at);
                    if (!firstDecode.count(trackId)) firstDecode[trackId] = time;
                    // Decode times are relative to the track's first tfdt: with a first tfdt of
                    // 9000 and a later one of 12000, the later fragment's samples start at 3000.
                    decodeEnd[trackId] = time - firstDecode[trackId];
                } else if (box.type == "trun") {
                    uint32_t const count = u32(file, at);
                    at += 4;
                    uint64_t position = dataEnd;
                    // The run's signed data offset is added to the base, so a negative value
                    // points before the moof.
                    if (flags & 0x1) { position = base + int64_t(int32_t(u32(file, at))); at += 4; }
                    uint32_t firstFlags = defaults.flags;
                    if (flags & 0x4) { firstFlags = u32(file, at); at += 4; }
                    for (uint32_t i = 0; i < count; ++i) {
                        uint32_t duration = defaults.duration, size = defaults.size;
                        // The first-sample flags override the default for sample 0 only, and an
                        // explicit per-sample flags field overrides both.
                        uint32_t sampleFlags = i == 0 ? firstFlags : defaults.flags;
                        int64_t offset = 0;
                        if (flags & 0x100) { duration = u32(file, at); at += 4; }
                        if (flags & 0x200) { size = u32(file, at); at += 4; }
                        if (flags & 0x400) { sampleFlags = u32(file, at); at += 4; }
                        if (flags & 0x800) {
                            uint32_t const raw = u32(file, at);
                            // Version 0 stores the composition offset unsigned and version 1
                            // stores it signed.
                            offset = version == 0 ? int64_t(raw) : int64_t(int32_t(raw));
                            at += 4;
                        }
                        samples[trackId].push_back(
                            {position, size, (sampleFlags & 0x10000) == 0, decodeEnd[trackId], offset, top.end});
                        decodeEnd[trackId] += duration;
                        position += size;
                    }
                    // A following run in this traf, or a following traf, starts where this run's
                    // data ended.
                    dataEnd = position;
                }
            }
            // Later trafs in the moof fall back to the previous data end unless their tfhd says
            // otherwise.
            firstTraf = false;
        }
    }
    return samples;
}

}  // namespace testsupport
