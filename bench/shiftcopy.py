#!/usr/bin/env python3
"""Copies a file inside the kernel to an output that starts with a few header
bytes, so every byte lands at a different offset within its page than it had
in the input: the floor for any tool that rewrites a file's layout, as a
flattener does. A plain copy keeps every byte at its offset and gets the
kernel's faster whole-page path.

    bench/shiftcopy.py IN OUT [SHIFT]
"""
import os
import sys


def main(src_path, dst_path, shift=1234):
    src = os.open(src_path, os.O_RDONLY)
    dst = os.open(dst_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.pwrite(dst, bytes(shift), 0)
    size = os.fstat(src).st_size
    done = 0
    while done < size:
        n = os.copy_file_range(src, dst, size - done, done, done + shift)
        if n <= 0:
            sys.exit(f"{src_path}: copy stopped at {done}")
        done += n


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], *(int(a) for a in sys.argv[3:4]))
