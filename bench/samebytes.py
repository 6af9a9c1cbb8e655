#!/usr/bin/env python3
"""Compares two flattened files byte for byte, except the creation and
modification times of the movie, track and media headers (they carry the
moment of the run).

    bench/samebytes.py a.mp4 b.mp4     exit status 0 when they match
"""
import sys

from boxes import box_header

CONTAINERS = {b"moov", b"trak", b"mdia"}
TIMED = {b"mvhd", b"tkhd", b"mdhd"}


def time_fields(path):
    """Byte ranges of the time fields in the file's movie box."""
    ranges = []
    with open(path, "rb") as f:
        f.seek(0, 2)
        end = f.tell()

        def walk(start, stop):
            pos = start
            while pos + 8 <= stop:
                size, kind, header = box_header(f, pos, stop)
                if size < header:
                    return
                if kind in CONTAINERS:
                    walk(pos + header, pos + size)
                elif kind in TIMED:
                    version = f.read(1)[0]
                    width = 16 if version == 1 else 8
                    ranges.append((pos + header + 4, pos + header + 4 + width))
                pos += size

        walk(0, end)
    return ranges


def main(a, b):
    mask = time_fields(a)
    if mask != time_fields(b):
        print(f"{a} and {b}: different header layout")
        return 1
    chunk = 16 << 20
    offset = 0
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            da = bytearray(fa.read(chunk))
            db = bytearray(fb.read(chunk))
            if not da and not db:
                return 0
            for lo, hi in mask:
                for pos in range(max(lo, offset), min(hi, offset + len(da))):
                    da[pos - offset] = 0
                for pos in range(max(lo, offset), min(hi, offset + len(db))):
                    db[pos - offset] = 0
            if da != db:
                at = next((i for i in range(min(len(da), len(db))) if da[i] != db[i]), min(len(da), len(db)))
                print(f"{a} and {b} differ at byte {offset + at}")
                return 1
            offset += len(da)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
