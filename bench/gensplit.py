#!/usr/bin/env python3
"""Writes small fragmented inputs that state many cuts or edits in few bytes,
for bench/splitcost.sh: the file header and movie box of a small fragmented
template (one video track, both timescales set to 1000; 90000 for jumps, so
that the jumps stay within the times players count), then the samples.

    bench/gensplit.py OUT pauses K    # K edit-list pauses: K + 1 chunks
    bench/gensplit.py OUT edits K     # K one-tick media edits over K one-byte samples
    bench/gensplit.py OUT switches K  # one fragment, a description change at every sample
    bench/gensplit.py OUT jumps K     # K one-sample fragments, each decoded 2^31 ticks after the last
    bench/gensplit.py OUT samples K   # K one-sample fragments, nothing else (no cut)

Every sample is a key frame, so a cut falls where the input puts it.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genfrag import TEMPLATE, box, full_box, template_head, with_descriptions  # noqa: E402

SYNC = 0x02000000  # depends on no other sample: a key frame


def rewrite(data, edits, timescale):
    """The boxes with both timescales set, and the edit list in the track."""
    out, pos = b"", 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        payload = data[pos + 8:pos + size]
        if kind in (b"moov", b"mdia", b"minf", b"stbl"):
            payload = rewrite(payload, edits, timescale)
        elif kind == b"trak":
            payload = rewrite(payload, edits, timescale)
            if edits:
                tkhd = struct.unpack(">I", payload[:4])[0]
                payload = payload[:tkhd] + edit_box(edits) + payload[tkhd:]
        elif kind in (b"mvhd", b"mdhd"):  # version 0: the timescale after the two times
            payload = payload[:12] + struct.pack(">I", timescale) + payload[16:]
        out += box(kind, payload)
        pos += size
    return out


def edit_box(edits):
    entries = b"".join(struct.pack(">IiI", duration, media, 0x00010000) for duration, media in edits)
    return box(b"edts", full_box(b"elst", 0, 0, struct.pack(">I", len(edits)) + entries))


def moof(sequence, trafs):
    """trafs: (track, description, decode time, [(duration, size)]). Each
    run's data follows the moof in order, in one mdat."""
    def build(offsets):
        body = full_box(b"mfhd", 0, 0, struct.pack(">I", sequence))
        for (track, description, decode, samples), offset in zip(trafs, offsets):
            tfhd = full_box(b"tfhd", 0, 0x020000 | 0x02 | 0x20, struct.pack(">III", track, description, SYNC))
            tfdt = full_box(b"tfdt", 1, 0, struct.pack(">Q", decode))
            entries = b"".join(struct.pack(">II", duration, size) for duration, size in samples)
            trun = full_box(b"trun", 0, 0x001 | 0x100 | 0x200, struct.pack(">Ii", len(samples), offset) + entries)
            body += box(b"traf", tfhd + tfdt + trun)
        return box(b"moof", body)
    size = len(build([0] * len(trafs)))
    offsets, at = [], size + 16
    for _, _, _, samples in trafs:
        offsets.append(at)
        at += sum(s for _, s in samples)
    data = sum(s for _, _, _, samples in trafs for _, s in samples)
    return build(offsets) + struct.pack(">I4sQ", 1, b"mdat", 16 + data) + bytes(data)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out, kind, k = sys.argv[1], sys.argv[2], int(sys.argv[3])
    head, track = template_head(TEMPLATE)
    ftyp = struct.unpack(">I", head[:4])[0]
    moov = head[ftyp:]
    edits = []
    body = []
    if kind == "pauses":
        # Show a sample, wait as long, show the next: every pause ends in a cut.
        d = 10
        edits = [(d, 0)]
        for i in range(1, k + 1):
            edits += [(d, -1), (d, i * d)]
        body.append(moof(1, [(track, 1, 0, [(d, 8)] * (k + 1))]))
    elif kind == "edits":
        edits = [(1, i) for i in range(k)]
        body.append(moof(1, [(track, 1, 0, [(1, 1)] * k)]))
    elif kind == "switches":
        moov = with_descriptions(moov, 2)
        body.append(moof(1, [(track, 1 + i % 2, i * 10, [(10, 8)]) for i in range(k)]))
    elif kind == "jumps":
        body += [moof(i + 1, [(track, 1, i * (1 << 31), [(10, 8)])]) for i in range(k)]
    elif kind == "samples":
        body += [moof(i + 1, [(track, 1, i * 10, [(10, 8)])]) for i in range(k)]
    else:
        sys.exit(__doc__)
    with open(out, "wb") as f:
        f.write(head[:ftyp] + rewrite(moov, edits, 90000 if kind == "jumps" else 1000) + b"".join(body))


if __name__ == "__main__":
    main()
