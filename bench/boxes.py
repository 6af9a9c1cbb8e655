#!/usr/bin/env python3
"""Lists the boxes of an MP4 file's movie box with their versions, and the
top-level boxes with their sizes: enough to see which header forms a file
uses (version 1 headers, co64 or stco).

    bench/boxes.py FILE
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}
FULL = {b"mvhd", b"tkhd", b"mdhd", b"elst", b"stts", b"ctts", b"stsc", b"stsz", b"stco", b"co64", b"stss"}


def box_header(f, pos, stop):
    """Reads the header of the box at pos, in a parent ending at stop:
    (size, kind, header length), the file left at the start of the payload.
    A size below the header length means the box is damaged."""
    f.seek(pos)
    size, kind = struct.unpack(">I4s", f.read(8))
    header = 8
    if size == 1:
        size = struct.unpack(">Q", f.read(8))[0]
        header = 16
    elif size == 0:
        size = stop - pos
    return size, kind, header


def walk(f, start, stop, depth):
    pos = start
    while pos + 8 <= stop:
        size, kind, header = box_header(f, pos, stop)
        if size < header:
            print(f"{'  ' * depth}bad box at {pos}")
            return
        line = f"{'  ' * depth}{kind.decode('latin-1')} at {pos}, {size} bytes"
        if kind in FULL:
            version = f.read(1)[0]
            line += f", version {version}"
            if kind in (b"stco", b"co64"):
                f.read(3)
                line += f", {struct.unpack('>I', f.read(4))[0]} entries"
        print(line)
        if kind in CONTAINERS:
            walk(f, pos + header, pos + size, depth + 1)
        pos += size


def main(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        walk(f, 0, f.tell(), 0)


if __name__ == "__main__":
    main(sys.argv[1])
