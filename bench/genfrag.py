#!/usr/bin/env python3
"""Writes a large fragmented input quickly, without an encoder: the file
header and movie box of a small fragmented template, then N fragments of one
track fragment each (of R track runs of K samples) whose sample data is zeros.

    bench/genfrag.py OUT [--template FILE] [--fragments N] [--samples K] [--runs R] [--decode-times]
                         [--sample-size BYTES] [--duration TICKS] [--sparse]
                         [--switch-every N] [--no-box-bytes N] [--zero-tail BYTES]
                         [--box-before-last] [--fake-fragments N]

--no-box-bytes puts that many bytes that are no box (0xFF) before each
fragment; --zero-tail grows the last media data over that many zeros after
its last sample; --box-before-last puts a 16-byte box of a type nothing
writes there before the last media data. --fake-fragments puts 5 bytes that
are no box after the movie box, then N fake fragment headers: a moof that
claims 9 to 16 MiB, an mfhd, then 200 random bytes (seeded: the same file each
time).

--sparse seeks over the sample data instead of writing it, so an input of
many GiB costs almost no disk on a filesystem with sparse files. The template
must hold a single track (the default one does).
"""
import argparse
import os
import random
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATE = os.path.join(ROOT, "tests", "fixtures", "video_only_h264_main.mp4")


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def template_head(path):
    """The ftyp and moov boxes of the template, and the track ID of its trex."""
    data = open(path, "rb").read()
    pos, head, track = 0, b"", None
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind in (b"ftyp", b"moov"):
            head += data[pos:pos + size]
        if kind == b"moov":
            at = data.find(b"trex", pos, pos + size)
            track = struct.unpack(">I", data[at + 8:at + 12])[0]
        if kind == b"moof" or size < 8:
            break
        pos += size
    if track is None:
        sys.exit(f"{path}: no movie box with a track extends box")
    return head, track


def with_descriptions(moov, count):
    """The movie box with its (single) sample entry repeated count times."""
    def rewrite(data):
        out, pos = b"", 0
        while pos + 8 <= len(data):
            size, kind = struct.unpack(">I4s", data[pos:pos + 8])
            payload = data[pos + 8:pos + size]
            if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl"):
                payload = rewrite(payload)
            elif kind == b"stsd":
                entry = payload[8:8 + struct.unpack(">I", payload[8:12])[0]]
                payload = payload[:4] + struct.pack(">I", count) + entry * count
            out += box(kind, payload)
            pos += size
        return out
    return rewrite(moov)


def fragment(sequence, track, samples, sample_size, duration, description, gap=0, runs=1, decode_time=None):
    # default-base-is-moof, description index, default duration, size and flags.
    tfhd = full_box(b"tfhd", 0, 0x020000 | 0x02 | 0x08 | 0x10 | 0x20,
                    struct.pack(">IIIII", track, description, duration, sample_size, 0x01010000))
    if decode_time is not None:
        tfhd += full_box(b"tfdt", 1, 0, struct.pack(">Q", decode_time))
    # data offset and first-sample flags (the first sample is a key frame);
    # each run's samples follow the run's before it.
    def moof_with(offset):
        run_bytes = samples * sample_size
        trun = b"".join(full_box(b"trun", 0, 0x001 | 0x004,
                                 struct.pack(">IiI", samples, offset + r * run_bytes, 0x02000000))
                        for r in range(runs))
        traf = box(b"traf", tfhd + trun)
        return box(b"moof", full_box(b"mfhd", 0, 0, struct.pack(">I", sequence)) + traf)
    size = len(moof_with(0))
    return moof_with(size + gap + 16)  # the data follows `gap` bytes and the 16-byte mdat header


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--template", default=TEMPLATE)
    parser.add_argument("--fragments", type=int, default=1000)
    parser.add_argument("--samples", type=int, default=1, help="samples per track run")
    parser.add_argument("--runs", type=int, default=1, help="track runs per fragment")
    parser.add_argument("--decode-times", action="store_true", help="a tfdt before the runs of each fragment")
    parser.add_argument("--sample-size", type=int, default=1000)
    parser.add_argument("--duration", type=int, default=512, help="sample duration in media ticks")
    parser.add_argument("--sparse", action="store_true")
    parser.add_argument("--switch-every", type=int, default=0,
                        help="two sample descriptions, fragments switch between them every N fragments")
    parser.add_argument("--no-box-bytes", type=int, default=0)
    parser.add_argument("--zero-tail", type=int, default=0)
    parser.add_argument("--box-before-last", action="store_true")
    parser.add_argument("--fake-fragments", type=int, default=0)
    args = parser.parse_args()

    head, track = template_head(args.template)
    if args.switch_every:
        ftyp_size = struct.unpack(">I", head[:4])[0]
        head = head[:ftyp_size] + with_descriptions(head[ftyp_size:], 2)
    data_size = args.runs * args.samples * args.sample_size
    zeros = bytes(min(data_size, 1 << 20))
    with open(args.out, "wb") as out:
        out.write(head)
        if args.fake_fragments:
            out.write(b"\xff" * 5)
            rng = random.Random(52)
            for _ in range(args.fake_fragments):
                claimed = rng.randint(9 << 20, 16 << 20)
                out.write(struct.pack(">I4s", claimed, b"moof") + full_box(b"mfhd", 0, 0, struct.pack(">I", 1)))
                out.write(bytes(rng.getrandbits(8) for _ in range(200)))
        for sequence in range(1, args.fragments + 1):
            description = 1
            if args.switch_every:
                description = 1 + ((sequence - 1) // args.switch_every) % 2
            last = sequence == args.fragments
            out.write(b"\xff" * args.no_box_bytes)
            gap = 16 if last and args.box_before_last else 0
            decode_time = (sequence - 1) * args.runs * args.samples * args.duration if args.decode_times else None
            out.write(fragment(sequence, track, args.samples, args.sample_size, args.duration, description, gap,
                               args.runs, decode_time))
            if gap:
                out.write(box(b"junk", bytes(gap - 8)))
            tail = args.zero_tail if last else 0
            out.write(struct.pack(">I4sQ", 1, b"mdat", 16 + data_size + tail))
            if args.sparse:
                out.seek(data_size + tail, os.SEEK_CUR)
                continue
            left = data_size + tail
            while left > 0:
                n = min(left, len(zeros))
                out.write(zeros[:n])
                left -= n
        out.truncate()


if __name__ == "__main__":
    main()
