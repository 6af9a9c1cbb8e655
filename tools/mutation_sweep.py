#!/usr/bin/env python3
"""Damages one header field of a fragmented recording at a time and checks
that unfrag never loses samples without saying so.

    tools/mutation_sweep.py [--jobs 4] [--modes plain,s,c] [--limit N] [--pairs N] [--seed S]
                            [--timeout SEC] [--report FILE] [--records FILE.jsonl] [TOOL [INPUT ...]]
    tools/mutation_sweep.py --only 'h264_high_aac.f4v@1970:size=0' [--keep DIR] [TOOL [INPUT ...]]

Exit status 1 when a run fails. A full run over the default inputs (about
25000 mutants, 76000 runs) takes 4 to 9 minutes with 4 jobs.

TOOL defaults to build/bin/unfrag, the inputs to tests/fixtures/*.mp4 *.f4v
and two made from one of them at the start (sweep_inputs.py): its samples
with runs that state no durations (each track's usual one in its `trex`),
and that again with tracks the movie box declares a second longer (the
unchanged file gives a warning, 117, that a loss may hide behind). Each
input's box tree is walked (the movie box and everything below it, every
movie fragment and the boxes below it, every top-level mdat header) and one
mutant is made per change: a box's size field (0, 1, +/-1, +/-8, +100, 2^31,
past the end of the file; a top-level box's also grown over the box after
it, and over that and the next header), its type (one byte changed, one
letter's case flipped), the version byte of a full box (0 <-> 1) and each of
its 24 flag bits, a data offset +/-1 (a run's, a track fragment's base, the
movie box's first chunk offset), and a free box put in before a movie
fragment, its size ending where the media data after it starts, at its first
sample or 100 bytes in. With --pairs N, N mutants more each hold two of
those changes of one input at once, drawn at random (--seed). Controls leave
the structure whole (class "control", "control-tail"): the input unchanged,
a copy of the first fragment (also renumbered as the next), a movie fragment
alone or text naming one, inside a free box or a box of unknown type after
the last media data, or after the movie box where nothing addresses bytes by
absolute offset; the last media data grown over a copy of the last fragment,
of the first renumbered, or of fragment headers. A control fails unless the
run exits 0 with every sample in place, with its bytes and timing, and no
warning code the unchanged input does not give (but 130 for a grown tail).
The tool runs on each mutant in every mode, without -v, in a directory of
its own, and once on each unchanged input. Only a warning line that run does
not print tells of the change: the same line (say 117 of a file whose movie
box declares more than its fragments hold) says nothing of a loss. A run
fails when it crashes, dies by a signal or times out, or when it exits 0 and
its output(s) hold fewer samples of a carried track kind than the mutant
holds with no warning of its own ("silent loss"), or with only such warnings
that leave no sample out (metadata, decode time stepping back:
"loss-unannounced"). A sample of 0 bytes is not counted as kept: an output
that holds more of them than the original fails ("empty-sample"), as does
one that holds a sample whose bytes are no sample's, nor the start of one,
of the original or the mutant's clean reading ("foreign-bytes": plain and
-s). The carried kinds are the first track of each: H.264 video, AAC or MP3
audio, AMF data. An output that holds every sample must also keep every
sample's decode time and composition offset, counted from its track's first
sample (a split output's chunks one after the other, each from where the one
before it ends), and (plain, -s) its bytes, as the mutant's clean reading or
the original's has them, or, of a mutant of two changes, the clean reading
of either change alone; a change that no warning of the run's own tells
fails ("timing"), one told is "warned". A clean reading states each sample's
duration (in its run, its track fragment's header or its `trex`, where 0
states none): where none does, only the original's timing is allowed.

What a mutant holds: the mutant is read with the same reader as the
original. A mutant that is damaged (a box that does not fit its parent or
the file, fields that do not fill their box (tfhd, trun) or fit it, a sample
outside the file, samples of a carried kind that share bytes or lie partly
outside the media data they reach, a version the reader does not know) holds
what the original holds: the damage changes no meaning, the tool must
recover or say what it left out. A mutant that reads cleanly holds what that
reading finds plus the original's fragment samples that still lie in a
top-level mdat, unreferenced, with bytes that are not all zero (the tool
announces such media data). Where the output holds fewer samples than the
original but not fewer than that, the run is listed as "ambiguous" (the
mutation changed what the file means), not as a failure.

--only ID runs one mutant (its id as listed), writes it to --keep (default:
the current directory) and prints the tool's console for every mode.
"""
import argparse
import bisect
import concurrent.futures
import glob
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import sweep_inputs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Boxes whose payload is boxes, with the bytes before the first child.
CONTAINERS = {b"moov": 0, b"trak": 0, b"mdia": 0, b"minf": 0, b"stbl": 0, b"edts": 0, b"dinf": 0,
              b"mvex": 0, b"udta": 0, b"moof": 0, b"traf": 0, b"tref": 0, b"ilst": 0,
              b"meta": 4, b"stsd": 8, b"dref": 8}
VISUAL_ENTRIES = {b"avc1", b"avc3", b"encv", b"h264", b"H264", b"hev1", b"hvc1", b"mp4v"}
AUDIO_ENTRIES = {b"mp4a", b".mp3", b"enca", b"ac-3", b"Opus"}
FULL = {b"mvhd", b"tkhd", b"mdhd", b"hdlr", b"vmhd", b"smhd", b"nmhd", b"sthd", b"dref", b"url ",
        b"urn ", b"stsd", b"stts", b"ctts", b"cslg", b"stsc", b"stsz", b"stz2", b"stco", b"co64",
        b"stss", b"sdtp", b"elst", b"mehd", b"trex", b"mfhd", b"tfhd", b"tfdt", b"trun", b"esds",
        b"meta", b"iods", b"sbgp", b"sgpd", b"subs", b"saiz", b"saio", b"pssh", b"tenc", b"elng"}
# Sample entries whose track the tool carries, by handler.
CARRIED = {b"vide": ("video", {b"avc1", b"h264", b"H264"}),
           b"soun": ("audio", {b"mp4a", b".mp3"}),
           b"data": ("data", {b"amf0", b"amf3"})}
KINDS = ("video", "audio", "data")
# The recording the inputs whose runs state no durations are made from.
DEFAULTS_SOURCE = "h264_high_bframes_aac.mp4"
MODES = {"plain": [], "s": ["-s"], "c": ["-c"]}
WARNING = re.compile(r"^\s*Warning", re.M)
WARNING_CODE = re.compile(r"^\s*Warning:\s*-?(\d+)", re.M)
# Warnings that speak of no sample left out: metadata, and samples an edit hides.
SAMPLES_KEPT = {"111", "128"}


def u32(data, pos):
    return struct.unpack_from(">I", data, pos)[0]


def payload_start(data, pos, kind, header):
    """Where the children of a box start, or None for a box without children."""
    if kind in CONTAINERS:
        return pos + header + CONTAINERS[kind]
    if kind in VISUAL_ENTRIES:
        return pos + header + 78
    if kind in AUDIO_ENTRIES and pos + header + 10 <= len(data):
        version = struct.unpack_from(">H", data, pos + header + 8)[0]
        return pos + header + 28 + {1: 16, 2: 36}.get(version, 0)
    return None


class Damaged(Exception):
    pass


def header_at(data, pos, stop, top):
    """(size, type, header length) of the box at pos, in a parent ending at stop."""
    if pos + 8 > stop:
        raise Damaged(f"{stop - pos} bytes that hold no box header at {pos}")
    size, kind = struct.unpack_from(">I4s", data, pos)
    header = 8
    if size == 1:
        if pos + 16 > stop:
            raise Damaged(f"no room for the 64-bit size at {pos}")
        size = struct.unpack_from(">Q", data, pos + 8)[0]
        header = 16
    elif size == 0:
        if not top:
            raise Damaged(f"size 0 below the top at {pos}")
        size = stop - pos
    if size < header or pos + size > stop:
        raise Damaged(f"{kind!r} at {pos}: size {size} does not fit")
    return size, kind, header


def enumerate_boxes(data):
    """Every box the sweep damages: (offset, size, type, header, path)."""
    boxes = []

    def children(start, stop, path, top):
        pos = start
        counts = {}
        while pos + 8 <= stop:
            size, kind, header = header_at(data, pos, stop, top)
            name = kind.decode("latin-1")
            counts[name] = counts.get(name, 0) + 1
            here = f"{path}/{name}" if path else name
            if top and kind in (b"moof", b"mdat"):
                here += f"#{counts[name]}"
            if not top or kind in (b"moov", b"moof", b"mdat"):
                boxes.append((pos, size, kind, header, here))
            inner = payload_start(data, pos, kind, header)
            if inner is not None and (not top or kind in (b"moov", b"moof")):
                children(inner, pos + size, here, False)
            pos += size

    children(0, len(data), "", True)
    return boxes


def offset_mutations(data, box):
    """(name, class, offset, new bytes) that move a box's data offset by one."""
    pos, size, kind, header, _ = box
    body = pos + header
    out = []
    # A run's data offset or a track fragment's base offset (flag 1 of each),
    # or the first offset of a chunk-offset table that lists one.
    if kind in (b"trun", b"tfhd"):
        present = body + 4 <= pos + size and u32(data, body) & 1
    elif kind in (b"stco", b"co64"):
        present = body + 8 <= pos + size and u32(data, body + 4) > 0
    else:
        present = False
    wide = kind in (b"tfhd", b"co64")
    field = body + 8
    if present and field + (8 if wide else 4) <= pos + size:
        value = struct.unpack_from(">Q" if wide else ">I", data, field)[0]
        for delta in (1, -1):
            moved = (value + delta) % (1 << (64 if wide else 32))
            out.append((f"offset{delta:+d}", "offset", field, struct.pack(">Q" if wide else ">I", moved)))
    return out


def top_boxes(data):
    """The top-level boxes as (offset, size, type, header length), up to the
    first damaged header, and whether none was damaged."""
    top = []
    pos = 0
    while pos + 8 <= len(data):
        try:
            size, kind, header = header_at(data, pos, len(data), True)
        except Damaged:
            return top, False
        top.append((pos, size, kind, header))
        pos += size
    return top, True


def top_mutations(data):
    """(name, class, offset, new bytes, bytes replaced) that change the top
    level: a box grown over the box after it (and over the next header
    too), a free box put in before a movie fragment."""
    top, _ = top_boxes(data)
    out = []
    for (pos, size, kind, header), after in zip(top, top[1:]):
        name = kind.decode("latin-1")
        for more, what in ((0, "next"), (8, "next+8")):
            grown = size + after[1] + more
            if header == 8 and grown < 1 << 32 and pos + grown <= len(data):
                out.append((f"{name}@{pos}:size+{what}", f"size+{what}", pos, struct.pack(">I", grown), 4))
        if after[2] == b"moof":
            mdat = next((box for box in top if box[0] >= after[0] + after[1] and box[2] == b"mdat"), None)
            if mdat is None:
                continue
            for into, what in ((0, "mdat"), (8, "sample"), (100, "100")):
                if mdat[0] + into < mdat[0] + mdat[1]:
                    free = struct.pack(">I4s", 8 + mdat[0] + into - after[0], b"free")
                    out.append((f"moof@{after[0]}:free-over-{what}", "free-over", after[0], free, 0))
    return out


def control_mutations(data):
    """(name, class, edits) that leave the structure whole: the input
    unchanged, bytes that look like a fragment inside a free box, a box of
    unknown type or the unused tail of the last media data (its size grown
    over them), and a free box after the movie box where nothing addresses
    bytes by absolute offset. Each box's size still leads to the next box or
    the end of the file."""
    unchanged = [("control:unchanged", "control", [(0, bytes(data[:4]), 4)])]
    top, whole = top_boxes(data)
    if not whole:
        return unchanged
    moofs = [box for box in top if box[2] == b"moof"]
    mdats = [box for box in top if box[2] == b"mdat" and moofs and box[0] > moofs[0][0]]
    if not moofs or not mdats:
        return unchanged
    first_mdat = next(box for box in mdats if box[0] > moofs[0][0])
    first = bytearray(data[moofs[0][0]:first_mdat[0] + first_mdat[1]])
    last_moof = moofs[-1]
    last_number = u32(data, last_moof[0] + last_moof[3] + 12) if data[last_moof[0] + 12:last_moof[0] + 16] == b"mfhd" else 0
    renumbered = bytearray(first)
    if renumbered[12:16] == b"mfhd":
        renumbered[20:24] = struct.pack(">I", last_number + 1)
    last_mdat = mdats[-1]
    last = data[last_moof[0]:last_mdat[0] + last_mdat[1]] if last_mdat[0] > last_moof[0] else bytes(first)
    at = last_mdat[0] + last_mdat[1]

    def box(kind, payload):
        return struct.pack(">I4s", 8 + len(payload), kind) + bytes(payload)

    out = unchanged + [
        ("control:free-copy", "control", [(at, box(b"free", first), 0)]),
        ("control:free-copy-renumbered", "control", [(at, box(b"free", renumbered), 0)]),
        ("control:free-text", "control", [(at, box(b"free", b"....moof....mfhd and some text"), 0)]),
        ("control:unknown-copy", "control", [(at, box(b"junk", first), 0)]),
        ("control:free-moof-alone", "control", [(at, box(b"free", data[moofs[0][0]:moofs[0][0] + moofs[0][1]]), 0)]),
    ]
    if last_mdat[3] == 8:
        for name, tail in (("control-tail:copy", last), ("control-tail:renumbered", renumbered),
                           ("control-tail:headers", bytes(first[:16]) + bytes(8))):
            grown = struct.pack(">I", last_mdat[1] + len(tail))
            out.append((name, "control-tail", [(last_mdat[0], grown, 4), (at, bytes(tail), 0)]))
    absolute = False
    for pos_, size, kind, header, _ in enumerate_boxes(data):
        body = pos_ + header
        if kind == b"tfhd" and body + 4 <= pos_ + size and u32(data, body) & 1:
            absolute = True
        if kind in (b"stco", b"co64") and body + 8 <= pos_ + size and u32(data, body + 4) > 0:
            absolute = True
    moov = next((b for b in top if b[2] == b"moov"), None)
    if not absolute and moov is not None:
        out.append(("control:free-copy-after-moov", "control", [(moov[0] + moov[1], box(b"free", first), 0)]))
    return out


def mutations(data, box):
    """(name, class, offset, new bytes) for one box."""
    pos, size, kind, header, _ = box
    out = offset_mutations(data, box)
    sizes = [("size=0", 0), ("size=1", 1), ("size+1", size + 1), ("size-1", size - 1),
             ("size+8", size + 8), ("size-8", size - 8), ("size+100", size + 100),
             ("size=2^31", 1 << 31), ("size=past-eof", len(data) - pos + 1)]
    seen = {u32(data, pos)}
    for name, value in sizes:
        if header == 16 and name not in ("size=0", "size=1"):
            # A 64-bit size: the large field is the one that is damaged.
            if 0 <= value < 1 << 64:
                out.append((name, name, pos + 8, struct.pack(">Q", value)))
            continue
        if 0 <= value < 1 << 32 and value not in seen:
            seen.add(value)
            out.append((name, name, pos, struct.pack(">I", value)))
    for i in range(4):
        byte = kind[i]
        out.append((f"type-byte@{i}", "type-byte", pos + 4 + i, bytes([byte ^ 0x80])))
        if chr(byte).isalpha():
            out.append((f"type-case@{i}", "type-case", pos + 4 + i, bytes([byte ^ 0x20])))
    if kind in FULL and size >= header + 4:
        version = data[pos + header]
        out.append((f"version={0 if version else 1}", "version", pos + header, bytes([0 if version else 1])))
        flags = int.from_bytes(data[pos + header + 1:pos + header + 4], "big")
        for bit in range(24):
            value = flags ^ (1 << bit)
            out.append((f"flag^0x{1 << bit:06x}", "flag", pos + header + 1, value.to_bytes(3, "big")))
    return out


class Reading:
    """What a file holds: samples per carried track kind, as the boxes say."""

    def __init__(self, data):
        self.data = data
        self.tracks = {}  # track ID -> dict(kind, movie, trex)
        self.samples = {}  # track ID -> [(offset, size)] of fragment samples
        self.mdats = []  # (start, end) of top-level mdat payloads
        self.times = {}  # track ID -> [(decode time, composition offset, duration)] of the movie's samples
        self.fragment_times = {}  # track ID -> the same of its fragment samples
        self.next_decode = {}  # track ID -> where its next fragment sample is decoded
        self.unknown_durations = set()  # track IDs with a fragment sample whose duration no box states
        self.damage = None
        try:
            self._read()
        except Damaged as damage:
            self.damage = str(damage)
        except (struct.error, IndexError) as damage:
            self.damage = f"short field: {damage}"

    def counts(self, first_only=True, empty=False):
        """Samples that hold bytes (with empty, those that hold none) per
        carried kind: of the first track of each kind (the one the tool
        carries), or of every track (an output's)."""
        result = dict.fromkeys(KINDS, 0)
        for kind in KINDS:
            for tid, track in self.tracks.items():
                if track["kind"] == kind:
                    holding = sum(1 for _, size in track["places"] or [] if size)
                    holding += sum(1 for _, size in self.samples.get(tid, []) if size)
                    if track["places"] is None:
                        holding += track["movie"]
                    total = track["movie"] + len(self.samples.get(tid, []))
                    result[kind] += total - holding if empty else holding
                    if first_only:
                        break
        return result

    def track_samples(self, kind, with_bytes):
        """(decode time, composition offset, duration) of each sample of a
        kind's carried track, and its size and a checksum of its bytes when
        asked. None without such a track, where the tables do not say, or
        where no box states a sample's duration."""
        tid = next((t for t, track in self.tracks.items() if track["kind"] == kind), None)
        if tid is None or tid in self.unknown_durations:
            return None
        times = self.times.get(tid, []) + self.fragment_times.get(tid, [])
        places = self.tracks[tid]["places"]
        if len(times) != self.tracks[tid]["movie"] + len(self.fragment_times.get(tid, [])) or places is None:
            return None
        places = places + self.samples.get(tid, [])
        return [time_ + ((size, zlib.crc32(self.data[at:at + size])) if with_bytes else ())
                for time_, (at, size) in zip(times, places)]

    def sample_bytes(self, kind):
        """The bytes of each sample of a kind's carried track."""
        tid = next((t for t, track in self.tracks.items() if track["kind"] == kind), None)
        if tid is None:
            return []
        places = (self.tracks[tid]["places"] or []) + self.samples.get(tid, [])
        return [self.data[at:at + size] for at, size in places]

    def timeline(self, kind, with_bytes):
        """Decode times and composition offsets of a kind's carried track,
        each from its first sample's (what a flat file keeps of the timing
        whatever it does to its start), and each sample's size and checksum
        when asked; None where track_samples is."""
        samples = self.track_samples(kind, with_bytes)
        if not samples:
            return samples
        decode0, offset0 = samples[0][0], samples[0][1]
        return [(d - decode0, o - offset0) + tuple(rest) for d, o, _, *rest in samples]

    def _movie_places(self, stbl, sizes):
        """(offset, size) of the samples the sample tables list; None where
        the tables do not add up."""
        data = self.data
        stsc = self._child(*stbl, b"stsc")
        stco = self._child(*stbl, b"stco") or self._child(*stbl, b"co64")
        if sizes is None or (sizes and (stsc is None or stco is None)):
            return None
        if not sizes:
            return []
        wide = data[stco[0] - 4:stco[0]] == b"co64"
        chunks = u32(data, stco[0] + 4)
        if stco[0] + 8 + chunks * (8 if wide else 4) > stco[1]:
            return None
        offsets = struct.unpack_from(f">{chunks}{'Q' if wide else 'I'}", data, stco[0] + 8)
        runs = u32(data, stsc[0] + 4)
        if stsc[0] + 8 + 12 * runs > stsc[1]:
            return None
        table = [struct.unpack_from(">3I", data, stsc[0] + 8 + 12 * i) for i in range(runs)]
        places = []
        for i, (first, per, _) in enumerate(table):
            last = table[i + 1][0] - 1 if i + 1 < runs else chunks
            for chunk in range(first, last + 1):
                if not 1 <= chunk <= chunks:
                    return None
                at = offsets[chunk - 1]
                for _ in range(per):
                    if len(places) == len(sizes):
                        return None
                    places.append((at, sizes[len(places)]))
                    at += places[-1][1]
        return places if len(places) == len(sizes) else None

    def _read(self):
        data = self.data
        pos = 0
        moofs = []
        while pos < len(data):
            size, kind, header = header_at(data, pos, len(data), True)
            if kind == b"moov":
                self._movie(pos + header, pos + size)
            elif kind == b"moof":
                moofs.append((pos, size, header))
            elif kind == b"mdat":
                self.mdats.append((pos + header, pos + size))
            pos += size
        for moof in moofs:
            self._fragment(*moof)
        self._require_samples_in_place()

    def _require_samples_in_place(self):
        """Samples of carried kinds that share bytes, or that lie partly
        outside the media data they reach (its header too), are damage: an
        offset or size one off, not a meaning."""
        places = []
        for tid, track in self.tracks.items():
            if track["kind"] is None:
                continue
            for at, size in (track["places"] or []) + self.samples.get(tid, []):
                if size:
                    places.append((at, at + size))
        places.sort()
        mdats = sorted(self.mdats)
        reach = -1
        for start, end in places:
            if start < reach:
                raise Damaged(f"samples share the bytes at {start}")
            reach = max(reach, end)
            for begin, stop in mdats:
                if start < stop and end > begin - 8 and not (begin <= start and end <= stop):
                    raise Damaged(f"a sample at {start} lies partly outside the media data at {begin}")

    def _boxes(self, start, stop):
        pos = start
        while pos + 8 <= stop:
            size, kind, header = header_at(self.data, pos, stop, False)
            yield pos, size, kind, header
            pos += size
        if pos != stop:
            raise Damaged(f"{stop - pos} stray bytes at {pos}")

    def _child(self, start, stop, kind):
        for pos, size, k, header in self._boxes(start, stop):
            if k == kind:
                return pos + header, pos + size
        return None

    def _movie(self, start, stop):
        data = self.data
        trex = {}
        for pos, size, kind, header in self._boxes(start, stop):
            body, end = pos + header, pos + size
            if kind == b"mvex":
                for p, s, k, h in self._boxes(body, end):
                    if k == b"trex":
                        if s - h < 24:
                            raise Damaged(f"trex at {p} too short")
                        tid, _, duration, size_, _ = struct.unpack_from(">5I", data, p + h + 4)
                        trex[tid] = {"size": size_, "duration": duration}
            elif kind == b"trak":
                self._track(body, end)
        for tid, track in self.tracks.items():
            track["trex"] = trex.get(tid)

    def _track(self, start, stop):
        data = self.data
        tkhd = self._child(start, stop, b"tkhd")
        mdia = self._child(start, stop, b"mdia")
        if tkhd is None or mdia is None:
            return
        version = data[tkhd[0]]
        field = tkhd[0] + (20 if version == 1 else 12)
        if version > 1 or field + 4 > tkhd[1] or tkhd[1] - tkhd[0] < (96 if version == 1 else 84):
            raise Damaged(f"tkhd at {tkhd[0]} does not fit its version")
        tid = u32(data, field)
        hdlr = self._child(*mdia, b"hdlr")
        minf = self._child(*mdia, b"minf")
        stbl = minf and self._child(*minf, b"stbl")
        stsd = stbl and self._child(*stbl, b"stsd")
        if hdlr is None or stsd is None or hdlr[1] - hdlr[0] < 12:
            return
        handler = data[hdlr[0] + 8:hdlr[0] + 12]
        entries = list(self._boxes(stsd[0] + 8, stsd[1]))
        entry = entries[0][2] if entries else None
        kind = CARRIED.get(handler, (None, set()))
        movie = 0
        sizes = []
        stsz = self._child(*stbl, b"stsz")
        stz2 = self._child(*stbl, b"stz2")
        if stsz:
            if data[stsz[0]] != 0 or stsz[1] - stsz[0] < 12:
                raise Damaged(f"stsz at {stsz[0]}")
            uniform, movie = struct.unpack_from(">2I", data, stsz[0] + 4)
            if uniform == 0 and stsz[0] + 12 + 4 * movie > stsz[1]:
                raise Damaged(f"stsz at {stsz[0]} lists more sizes than it holds")
            sizes = [uniform] * movie if uniform else list(struct.unpack_from(f">{movie}I", data, stsz[0] + 12))
        elif stz2:
            if data[stz2[0]] != 0 or stz2[1] - stz2[0] < 12:
                raise Damaged(f"stz2 at {stz2[0]}")
            bits, movie = data[stz2[0] + 7], u32(data, stz2[0] + 8)
            if bits not in (4, 8, 16) or stz2[0] + 12 + (movie * bits + 7) // 8 > stz2[1]:
                raise Damaged(f"stz2 at {stz2[0]}")
            sizes = None
        if tid in self.tracks:
            return
        self.tracks[tid] = {"kind": kind[0] if entry in kind[1] else None, "movie": movie, "trex": None,
                            "places": self._movie_places(stbl, sizes)}
        self.times[tid] = self._movie_times(stbl, movie)
        self.next_decode[tid] = self.times[tid][-1][0] + self.times[tid][-1][2] if self.times[tid] else 0

    def _movie_times(self, stbl, count):
        """(decode time, composition offset, duration) of the samples the
        sample tables list; [] where the tables do not add up."""
        data = self.data
        stts = self._child(*stbl, b"stts")
        ctts = self._child(*stbl, b"ctts")
        times = []
        decode = 0
        if stts and stts[0] + 8 <= stts[1]:
            entries = u32(data, stts[0] + 4)
            if stts[0] + 8 + 8 * entries <= stts[1]:
                for i in range(entries):
                    n, delta = struct.unpack_from(">2I", data, stts[0] + 8 + 8 * i)
                    if len(times) + n > count:
                        return []
                    for _ in range(n):
                        times.append([decode, 0, delta])
                        decode += delta
        if len(times) != count:
            return []
        if ctts and ctts[0] + 8 <= ctts[1]:
            signed = ">Ii" if data[ctts[0]] == 1 else ">2I"
            entries = u32(data, ctts[0] + 4)
            index = 0
            if ctts[0] + 8 + 8 * entries <= ctts[1]:
                for i in range(entries):
                    n, offset = struct.unpack_from(signed, data, ctts[0] + 8 + 8 * i)
                    for time_ in times[index:index + n]:
                        time_[1] = offset
                    index += n
        return [tuple(t) for t in times]

    def _fragment(self, moof, size, header):
        data = self.data
        following = moof
        for pos, s, kind, h in self._boxes(moof + header, moof + size):
            if kind != b"traf":
                continue
            boxes = list(self._boxes(pos + h, pos + s))
            tfhd = [(p + hh, p + ss) for p, ss, k, hh in boxes if k == b"tfhd"]
            if not tfhd:
                raise Damaged(f"traf at {pos} without tfhd")
            body, end = tfhd[0]
            flags = u32(data, body) & 0xFFFFFF
            if data[body] != 0:
                raise Damaged(f"tfhd at {body} of version {data[body]}")
            need = 8 + sum(n for bit, n in ((1, 8), (2, 4), (8, 4), (0x10, 4), (0x20, 4)) if flags & bit)
            if body + need != end:
                raise Damaged(f"tfhd at {body} states fields that do not fill it")
            tid = u32(data, body + 4)
            field = body + 8
            # Without a stated base, a track fragment's data follows the one before it.
            base = moof if flags & 0x20000 else following
            # A trex duration of 0 states none: a run that names no duration
            # then has samples that last no known time.
            defaults = dict((self.tracks.get(tid) or {}).get("trex") or {"size": 0, "duration": 0})
            defaults["duration"] = defaults["duration"] or None
            if flags & 1:
                base = struct.unpack_from(">Q", data, field)[0]
                field += 8
            if flags & 2:
                field += 4
            for bit, name in ((8, "duration"), (0x10, "size")):
                if flags & bit:
                    defaults[name] = u32(data, field)
                    field += 4
            for p, ss, k, hh in boxes:
                if k == b"tfdt":
                    version = data[p + hh]
                    if version > 1 or p + hh + (12 if version else 8) > p + ss:
                        raise Damaged(f"tfdt at {p} does not fit its version")
                    self.next_decode[tid] = (struct.unpack_from(">Q", data, p + hh + 4)[0] if version
                                             else u32(data, p + hh + 4))
            cursor = base
            for p, ss, k, hh in boxes:
                if k == b"trun":
                    cursor = self._run(p + hh, p + ss, tid, base, cursor, defaults)
            following = cursor

    def _run(self, body, end, tid, base, cursor, defaults):
        data = self.data
        version = data[body]
        flags = u32(data, body) & 0xFFFFFF
        if version > 1 or body + 8 > end:
            raise Damaged(f"trun at {body}")
        count = u32(data, body + 4)
        field = body + 8
        if flags & 1:
            cursor = base + struct.unpack_from(">i", data, field)[0]
            field += 4
        if flags & 4:
            field += 4
        per = 4 * bin(flags & 0xF00).count("1")
        if field + count * per != end:
            raise Damaged(f"trun at {body} lists samples that do not fill it")
        samples = self.samples.setdefault(tid, [])
        times = self.fragment_times.setdefault(tid, [])
        decode = self.next_decode.get(tid, 0)
        for i in range(count):
            entry = field + i * per
            duration, size, offset = defaults["duration"], defaults["size"], 0
            if flags & 0x100:
                duration = u32(data, entry)
                entry += 4
            if flags & 0x200:
                size = u32(data, entry)
                entry += 4
            if flags & 0x400:
                entry += 4
            if flags & 0x800:
                offset = struct.unpack_from(">i" if version else ">I", data, entry)[0]
            if cursor < 0 or cursor + size > len(data):
                raise Damaged(f"sample of trun at {body} outside the file")
            if duration is None:
                self.unknown_durations.add(tid)
                duration = 0
            samples.append((cursor, size))
            times.append((decode, offset, duration))
            cursor += size
            decode += duration
        self.next_decode[tid] = decode
        return cursor


def reference(original, mutant):
    """The samples per kind the mutant holds, and whether its meaning changed."""
    if mutant.damage:
        return original.counts()
    held = mutant.counts()
    covered = sorted(s for samples in mutant.samples.values() for s in samples if s[1])
    starts = [s[0] for s in covered]
    ends = []
    reach = -1
    for start, size in covered:
        reach = max(reach, start + size)
        ends.append(reach)
    first = original.counts()
    for kind in KINDS:
        tid = next((t for t, tr in original.tracks.items() if tr["kind"] == kind), None)
        if tid is None or held[kind] >= first[kind]:
            continue
        for start, size in original.samples.get(tid, []):
            i = bisect.bisect_left(starts, start + size) - 1
            if i >= 0 and ends[i] > start:
                continue
            if not any(a <= start and start + size <= b for a, b in mutant.mdats):
                continue
            if any(mutant.data[start:start + size]):
                held[kind] += 1
        held[kind] = min(held[kind], first[kind])
    return held


def chunk_order(path):
    """A split output's chunks in order: out_2.mp4 before out_10.mp4."""
    number = re.search(r"_(\d+)\.mp4$", path)
    return (int(number.group(1)) if number else 0, path)


def read_outputs(paths):
    """Samples that hold bytes and samples that hold none, per kind over
    every output, what does not read in them, and the readings themselves."""
    total = dict.fromkeys(KINDS, 0)
    empty = dict.fromkeys(KINDS, 0)
    problems = []
    readings = []
    for path in sorted(paths, key=chunk_order):
        with open(path, "rb") as f:
            reading = Reading(f.read())
        if reading.damage:
            problems.append(f"{os.path.basename(path)}: {reading.damage}")
        holding, holding_none = reading.counts(first_only=False), reading.counts(first_only=False, empty=True)
        for kind in KINDS:
            total[kind] += holding[kind]
            empty[kind] += holding_none[kind]
        readings.append(reading)
    return total, empty, problems, readings


def joined_timeline(chunks, kind, with_bytes):
    """The timeline of a kind over an output's chunks (or its one file), as
    Reading.timeline has it, each chunk's samples decoded from where the
    chunk before it ends; None without such samples or where a chunk's
    tables do not say."""
    joined = []
    start = 0
    offset0 = None
    for chunk in chunks:
        samples = chunk.track_samples(kind, with_bytes)
        if samples is None:
            if any(track["kind"] == kind for track in chunk.tracks.values()):
                return None
            continue
        if not samples:
            continue
        decode0 = samples[0][0]
        offset0 = samples[0][1] if offset0 is None else offset0
        joined += [(start + d - decode0, o - offset0) + tuple(rest) for d, o, _, *rest in samples]
        start += samples[-1][0] + samples[-1][2] - decode0
    return joined if offset0 is not None else None


def timing_change(chunks, references, with_bytes):
    """The first carried sample whose timing (or bytes) the output (its
    chunks) changed against every reading the input allows, or None."""
    for kind in KINDS:
        wanted = [r.timeline(kind, with_bytes) for r in references]
        got = joined_timeline(chunks, kind, with_bytes)
        if got is None or any(w == got for w in wanted if w is not None):
            continue
        for w in wanted:
            if w is not None:
                index = next((i for i, (a, b) in enumerate(zip(w, got)) if a != b), min(len(w), len(got)))
                return (f"{kind} sample {index}: decode/composition{'/size/crc' if with_bytes else ''} "
                        f"{w[index] if index < len(w) else '-'}"
                        f" became {got[index] if index < len(got) else '-'}")
    return None


def foreign_samples(chunks, references):
    """Per kind, the output's samples holding bytes that no sample of a
    reading the input allows holds, whole or as its start (what a file cut
    short still holds of its last sample)."""
    foreign = dict.fromkeys(KINDS, 0)
    for kind in KINDS:
        known = [sample for reference in references for sample in reference.sample_bytes(kind)]
        whole = set(known)
        for chunk in chunks:
            for sample in chunk.sample_bytes(kind):
                if sample and sample not in whole and not any(k.startswith(sample) for k in known):
                    foreign[kind] += 1
    return foreign


ORIGINALS = {}


def original(path):
    if path not in ORIGINALS:
        with open(path, "rb") as f:
            data = f.read()
        ORIGINALS[path] = (data, Reading(data))
    return ORIGINALS[path]


def build_mutant(path, edits):
    """The original with each (offset, new bytes, bytes replaced) made, the
    last first so that an insertion moves no other edit's place."""
    data = bytearray(original(path)[0])
    for offset, patch, replaced in sorted(edits, key=lambda edit: -edit[0]):
        data[offset:offset + replaced] = patch
    return bytes(data)


def run_mutant(task):
    """Runs one mutant in the given modes; returns one record per mode."""
    tool, path, ident, edits, cls, boxpath, modes, timeout, keep = task
    offset = edits[0][0]
    reading0 = original(path)[1]
    data = build_mutant(path, edits)
    mutant = Reading(data)
    expected = reference(reading0, mutant)
    first = reading0.counts()
    records = []
    with tempfile.TemporaryDirectory(prefix="mutsweep.") as work:
        name = os.path.join(work, "in" + os.path.splitext(path)[1])
        with open(name, "wb") as f:
            f.write(data)
        if keep:
            kept = os.path.join(keep, ident.replace("/", "_").replace(":", "_").replace("@", "_")
                                + os.path.splitext(path)[1])
            with open(kept, "wb") as f:
                f.write(data)
            records.append({"kept": kept})
        for mode in modes:
            outdir = os.path.join(work, mode)
            os.mkdir(outdir)
            out = os.path.join(outdir, "out.mp4")
            command = [tool, "-f", "-i", name, "-o", out] + MODES[mode]
            record = {"id": ident, "input": os.path.basename(path), "offset": offset, "class": cls,
                      "box": boxpath, "mode": mode, "in": first, "expected": expected,
                      "in_empty": reading0.counts(empty=True), "damage": mutant.damage}
            started = time.monotonic()
            try:
                done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=timeout, cwd=outdir)
                record["exit"] = done.returncode
                console = done.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired as expired:
                record["exit"] = "timeout"
                console = (expired.stdout or b"").decode("utf-8", "replace")
            record["seconds"] = round(time.monotonic() - started, 3)
            record["console"] = console
            record["original_warnings"] = original_warnings(tool, path, mode, timeout)
            # Only words the unchanged input does not give speak of the change.
            told = set(warning_lines(console, (name, outdir))) - set(record["original_warnings"])
            record["told"] = sorted(told)
            record["announced"] = any(code not in SAMPLES_KEPT for line in told for code in WARNING_CODE.findall(line))
            outputs = [p for p in glob.glob(os.path.join(outdir, "*")) if p.endswith(".mp4")]
            record["out"], record["empty"], record["problems"], record["timing"] = None, None, [], None
            record["foreign"] = None
            if record["exit"] == 0:
                record["out"], record["empty"], record["problems"], readings = read_outputs(outputs)
                if readings:
                    references = [reading0] if mutant.damage else [mutant, reading0]
                    # Of two changes, one may change the meaning and the other only damage.
                    if len(edits) > 1:
                        alone = [Reading(build_mutant(path, [edit])) for edit in edits]
                        references += [reading for reading in alone if not reading.damage]
                    # Of a start-code rewrite the bytes change.
                    record["timing"] = timing_change(readings, references, mode != "c")
                    if mode != "c":
                        record["foreign"] = foreign_samples(readings, references)
            record["verdict"] = judge(record)
            records.append(record)
    return records


def warning_lines(console, names):
    """The console's warning lines, each of the run's file and directory
    names in them replaced by one word."""
    lines = []
    for line in console.splitlines():
        if WARNING.match(line):
            for name in names:
                line = line.replace(name, "<file>")
            lines.append(line.strip())
    return lines


ORIGINAL_WARNINGS = {}


def original_warnings(tool, path, mode, timeout):
    """The warning lines the tool prints for the unchanged input: they say
    nothing of a change, be it a loss or a control's copy."""
    key = (tool, path, mode)
    if key not in ORIGINAL_WARNINGS:
        with tempfile.TemporaryDirectory(prefix="mutsweep.") as work:
            done = subprocess.run([tool, "-f", "-i", path, "-o", os.path.join(work, "out.mp4")] + MODES[mode],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=timeout, cwd=work)
            if done.returncode != 0:
                raise RuntimeError(f"{path}: the unchanged input gives exit status {done.returncode} ({mode})")
            ORIGINAL_WARNINGS[key] = sorted(set(warning_lines(done.stdout.decode("utf-8", "replace"), (path, work))))
    return ORIGINAL_WARNINGS[key]


def judge(record):
    code = record["exit"]
    if code == "timeout":
        return "FAIL:timeout"
    if code < 0:
        return f"FAIL:signal {-code}"
    if record["class"] in ("control", "control-tail"):
        # A whole structure: every sample, and no word but the 130 of a
        # media data tail that holds bytes.
        allowed = {c for line in record["original_warnings"] for c in WARNING_CODE.findall(line)}
        allowed |= {"130"} if record["class"] == "control-tail" else set()
        if code != 0:
            return "FAIL:control"
        if set(WARNING_CODE.findall(record["console"])) - allowed:
            return "FAIL:control"
        if any(record["out"][k] < record["in"][k] or record["empty"][k] > record["in_empty"][k] for k in KINDS):
            return "FAIL:control"
        if record["timing"] or any((record["foreign"] or {}).values()):
            return "FAIL:control"
        return "whole"
    if code != 0:
        return "refused"
    out, expected, first = record["out"], record["expected"], record["in"]
    short = [k for k in KINDS if out[k] < expected[k]]
    lost = any(out[k] < first[k] for k in KINDS)
    if lost and short and not record["told"]:
        return "FAIL:silent-loss"
    if lost and short and not record["announced"]:
        return "FAIL:loss-unannounced"
    # A sample kept without bytes, or with bytes the input holds in no
    # sample, is kept in name only, told or not.
    if any(record["empty"][k] > record["in_empty"][k] for k in KINDS):
        return "FAIL:empty-sample"
    if record["foreign"] and any(record["foreign"].values()):
        return "FAIL:foreign-bytes"
    if lost:
        return "warned" if record["told"] else "ambiguous"
    if record["timing"]:
        return "warned" if record["told"] else "FAIL:timing"
    return "whole+warning" if record["told"] else "whole"


def describe(record):
    def counts(per_kind):
        return "/".join(str(per_kind[k]) for k in KINDS) if per_kind else "-"

    return (f"{record['id']} [{record['box']}] mode={record['mode']} exit={record['exit']} "
            f"samples v/a/d in={counts(record['in'])} expected={counts(record['expected'])} "
            f"out={counts(record['out'])}"
            + (f" empty={counts(record['empty'])}" if record.get("empty") and any(record["empty"].values()) else "")
            + (f" foreign={counts(record['foreign'])}" if record.get("foreign") and any(record["foreign"].values())
               else "")
            + (f" timing: {record['timing']}" if record.get("timing") else ""))


def all_mutants(inputs):
    """(input, id, edits, class, box path) of every mutant of one change."""
    for path in inputs:
        data, reading = original(path)
        if reading.damage:
            sys.exit(f"{path}: the original does not read: {reading.damage}")
        base = os.path.basename(path)
        for box in enumerate_boxes(data):
            for name, cls, offset, patch in mutations(data, box):
                yield path, f"{base}@{box[0]}:{name}", [(offset, patch, len(patch))], cls, box[4]
        for name, cls, offset, patch, replaced in top_mutations(data):
            yield path, f"{base}@{name}", [(offset, patch, replaced)], cls, "top"
        for name, cls, edits in control_mutations(data):
            yield path, f"{base}@{name}", edits, cls, "top"


def paired_mutants(mutants, count, seed):
    """count mutants of two changes each: two mutants of one input whose
    edits do not touch, drawn at random."""
    by_input = {}
    for mutant in mutants:
        by_input.setdefault(mutant[0], []).append(mutant)
    pools = [pool for pool in by_input.values() if len(pool) > 1]
    rng = random.Random(seed + 1)
    pairs = []
    while pools and len(pairs) < count:
        first, second = rng.sample(rng.choice(pools), 2)
        (a, patch_a, replaced_a), (b, patch_b, replaced_b) = first[2][0], second[2][0]
        if a < b + max(replaced_b, len(patch_b), 1) and b < a + max(replaced_a, len(patch_a), 1):
            continue
        pairs.append((first[0], f"{first[1]}+{second[1].split('@', 1)[1]}", first[2] + second[2],
                      f"{first[3]}+{second[3]}" if first[3] <= second[3] else f"{second[3]}+{first[3]}",
                      f"{first[4]} {second[4]}"))
    return pairs


def default_inputs(directory):
    """The bundled recordings, and the ones made from them whose runs state
    no durations, written to directory."""
    bundled = sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/*.mp4"))
                     + glob.glob(os.path.join(ROOT, "tests/fixtures/*.f4v")))
    with open(os.path.join(ROOT, "tests/fixtures", DEFAULTS_SOURCE), "rb") as f:
        source = f.read()
    made = []
    for name, declared_longer in (("runs_without_durations.mp4", False),
                                  ("runs_without_durations_declared_longer.mp4", True)):
        data = sweep_inputs.without_durations(source, declared_longer)
        # The same samples, bytes and timing as the recording it is made from.
        if any(Reading(data).timeline(kind, True) != Reading(source).timeline(kind, True) for kind in KINDS):
            sys.exit(f"{name} does not hold what {DEFAULTS_SOURCE} holds")
        made.append(os.path.join(directory, name))
        with open(made[-1], "wb") as f:
            f.write(data)
    return bundled + made


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tool", nargs="?", default=os.path.join(ROOT, "build/bin/unfrag"))
    parser.add_argument("inputs", nargs="*")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--modes", default="plain,s,c")
    parser.add_argument("--limit", type=int, help="run a random sample of this many mutants")
    parser.add_argument("--pairs", type=int, default=0, help="also run this many mutants of two changes")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--only", help="run one mutant by its id and keep its file")
    parser.add_argument("--keep", default=".", help="where --only writes the mutant")
    parser.add_argument("--report", help="also write every failing and ambiguous record here")
    parser.add_argument("--records", help="write every run's record here, one JSON object a line")
    args = parser.parse_args()
    made = tempfile.TemporaryDirectory(prefix="mutsweep-inputs.")
    inputs = [os.path.abspath(path) for path in args.inputs] or default_inputs(made.name)
    modes = args.modes.split(",")
    tool = os.path.abspath(args.tool)
    mutants = list(all_mutants(inputs))
    pairs = paired_mutants(mutants, args.pairs, args.seed)
    if args.only:
        chosen = [m for m in mutants + pairs if m[1] == args.only]
        if not chosen:
            sys.exit(f"no mutant {args.only}")
        path, ident, edits, cls, boxpath = chosen[0]
        records = run_mutant((tool, path, ident, edits, cls, boxpath, modes, args.timeout,
                              os.path.abspath(args.keep)))
        print(f"mutant written to {records[0]['kept']}")
        for record in records[1:]:
            print(f"--- {record['verdict']}: {describe(record)}")
            if record["damage"]:
                print(f"    the mutant reads as damaged: {record['damage']}")
            print("    " + record["console"].rstrip().replace("\n", "\n    "))
        return 0
    if args.limit is not None and args.limit < len(mutants):
        mutants = random.Random(args.seed).sample(mutants, args.limit)
    mutants += pairs
    started = time.monotonic()
    tasks = [(tool, path, ident, edits, cls, boxpath, modes, args.timeout, None)
             for path, ident, edits, cls, boxpath in mutants]
    records = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for done in pool.map(run_mutant, tasks, chunksize=4):
            records.extend(done)
    elapsed = time.monotonic() - started
    classes = {}
    for record in records:
        row = classes.setdefault(record["class"], {})
        verdict = record["verdict"]
        if verdict.startswith(("FAIL:signal", "FAIL:timeout")):
            verdict = "FAIL:crash"
        row[verdict] = row.get(verdict, 0) + 1
    columns = ["whole", "whole+warning", "warned", "refused", "ambiguous", "FAIL:silent-loss",
               "FAIL:loss-unannounced", "FAIL:timing", "FAIL:empty-sample", "FAIL:foreign-bytes",
               "FAIL:control", "FAIL:crash"]
    print(f"{len(mutants)} mutants of {len(inputs)} inputs, {len(records)} runs ({','.join(modes)}) "
          f"in {elapsed:.0f} s with {args.jobs} jobs")
    width = 2 + max(len(c.replace("FAIL:", "")) for c in columns)
    print(f"{'class':<24}" + "".join(f"{c.replace('FAIL:', ''):>{width}}" for c in columns))
    for cls in sorted(classes):
        print(f"{cls:<24}" + "".join(f"{classes[cls].get(c, 0):>{width}}" for c in columns))
    failing = [r for r in records if r["verdict"].startswith("FAIL")]
    ambiguous = [r for r in records if r["verdict"] == "ambiguous"]
    for title, rows in (("failing", failing), ("ambiguous", ambiguous)):
        print(f"\n{len(rows)} {title} runs:")
        for record in rows:
            print(f"  {record['verdict']} {describe(record)}")
    if failing:
        print(f"\nrun one again, its mutant kept: {sys.argv[0]} --only '{failing[0]['id']}' [TOOL [INPUT ...]]")
    if args.report:
        with open(args.report, "w") as f:
            for record in failing + ambiguous:
                f.write(f"{record['verdict']} {describe(record)}\n")
                if record["damage"]:
                    f.write(f"    damaged: {record['damage']}\n")
                for problem in record["problems"]:
                    f.write(f"    output: {problem}\n")
                f.write("    " + record["console"].rstrip().replace("\n", "\n    ") + "\n")
    if args.records:
        with open(args.records, "w") as f:
            for record in records:
                f.write(json.dumps(record) + "\n")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
