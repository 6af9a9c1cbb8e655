"""Inputs the mutation sweep makes from a bundled recording: the same
samples, but with runs that state no durations (each track's usual one
stands in its `trex`, as segmented streams have it), and that again with a
movie box that declares each track a second longer than its samples last (a
file the tool calls truncated when whole)."""
import collections
import struct


def _boxes(data, start, stop):
    """(offset, size, type) of the boxes in data[start:stop]; the recordings
    this reads are whole, with 32-bit sizes."""
    pos = start
    while pos + 8 <= stop:
        size, kind = struct.unpack_from(">I4s", data, pos)
        if size < 8 or pos + size > stop:
            raise ValueError(f"{kind!r} at {pos} does not fit")
        yield pos, size, kind
        pos += size


def _child(data, start, stop, kind):
    return next((pos for pos, _, k in _boxes(data, start, stop) if k == kind), None)


def _box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


# tfhd fields by flag bit, with their widths, in the order they are written.
TFHD_FIELDS = ((1, 8), (2, 4), (8, 4), (0x10, 4), (0x20, 4))
DURATION = 0x100  # a trun's per-sample duration
DEFAULT_DURATION = 8  # a tfhd's default duration
BASE_IS_MOOF = 0x20000


class _Run:
    """A track run's fields and its samples' entries, as stated."""

    def __init__(self, body):
        self.version_flags, count = struct.unpack_from(">2I", body, 0)
        flags = self.version_flags & 0xFFFFFF
        field = 8
        self.data_offset = None
        if flags & 1:
            self.data_offset = struct.unpack_from(">i", body, field)[0]
            field += 4
        self.first_flags = b""
        if flags & 4:
            self.first_flags = body[field:field + 4]
            field += 4
        self.fields = [bit for bit in (0x100, 0x200, 0x400, 0x800) if flags & bit]
        width = 4 * len(self.fields)
        self.entries = [dict(zip(self.fields, struct.unpack_from(f">{len(self.fields)}I", body, field + i * width)))
                        for i in range(count)]

    def durations(self, default):
        return [entry.get(DURATION, default) for entry in self.entries]

    def drop_durations(self):
        if DURATION in self.fields:
            self.fields.remove(DURATION)
            self.version_flags &= ~DURATION

    def pack(self, data_offset):
        out = struct.pack(">2I", self.version_flags, len(self.entries))
        if data_offset is not None:
            out += struct.pack(">i", data_offset)
        out += self.first_flags
        for entry in self.entries:
            out += b"".join(struct.pack(">I", entry[bit]) for bit in self.fields)
        return _box(b"trun", out)


class _TrackFragment:
    """A traf: its header's fields and its other boxes (runs read)."""

    def __init__(self, data, start, stop):
        self.children = []
        for pos, size, kind in _boxes(data, start, stop):
            if kind == b"tfhd":
                self.flags, self.track = struct.unpack_from(">2I", data, pos + 8)
                self.flags &= 0xFFFFFF
                field = pos + 16
                self.values = {}
                for bit, width in TFHD_FIELDS:
                    if self.flags & bit:
                        self.values[bit] = struct.unpack_from(">Q" if width == 8 else ">I", data, field)[0]
                        field += width
            elif kind == b"trun":
                self.children.append(_Run(data[pos + 8:pos + size]))
            else:
                self.children.append(data[pos:pos + size])

    def runs(self):
        return [child for child in self.children if isinstance(child, _Run)]

    def durations(self):
        return [d for run in self.runs() for d in run.durations(self.values.get(DEFAULT_DURATION, 0))]

    def leave_durations_to_trex(self, usual):
        """States no duration where every sample lasts the track's usual one."""
        if all(d == usual for d in self.durations()):
            for run in self.runs():
                run.drop_durations()
            self.values.pop(DEFAULT_DURATION, None)
            self.flags &= ~DEFAULT_DURATION

    def pack(self, old_moof, new_moof, shift):
        """The traf in a moof moved from old_moof to new_moof, its offsets
        following the bytes they address (shift maps an old offset to its
        new place)."""
        values = dict(self.values)
        if 1 in values:
            old_base = values[1]
            values[1] = shift(old_base)
            new_base = values[1]
        elif self.flags & BASE_IS_MOOF:
            old_base, new_base = old_moof, new_moof
        else:
            raise ValueError("a track fragment whose data follows the one before it")
        out = struct.pack(">2I", self.flags, self.track)
        for bit, width in TFHD_FIELDS:
            if self.flags & bit:
                out += struct.pack(">Q" if width == 8 else ">I", values[bit])
        out = _box(b"tfhd", out)
        for child in self.children:
            if isinstance(child, _Run):
                out += child.pack(None if child.data_offset is None
                                  else shift(old_base + child.data_offset) - new_base)
            else:
                out += child
        return _box(b"traf", out)


class _Fragment:
    def __init__(self, data, pos, size):
        self.pos = pos
        self.children = [_TrackFragment(data, p + 8, p + s) if k == b"traf" else data[p:p + s]
                         for p, s, k in _boxes(data, pos + 8, pos + size)]

    def trafs(self):
        return [child for child in self.children if isinstance(child, _TrackFragment)]

    def pack(self, new_pos, shift):
        return _box(b"moof", b"".join(child.pack(self.pos, new_pos, shift) if isinstance(child, _TrackFragment)
                                      else child for child in self.children))


def without_durations(data, declared_longer=False):
    """The recording with runs that state no durations; with
    declared_longer, each track declared a second longer than its samples
    last. The random access index at the end is left out rather than
    followed."""
    top = [box for box in _boxes(data, 0, len(data)) if box[2] != b"mfra"]
    fragments = {pos: _Fragment(data, pos, size) for pos, size, kind in top if kind == b"moof"}
    durations = collections.defaultdict(collections.Counter)
    for fragment in fragments.values():
        for traf in fragment.trafs():
            durations[traf.track].update(traf.durations())
    usual = {track: counter.most_common(1)[0][0] for track, counter in durations.items()}
    for fragment in fragments.values():
        for traf in fragment.trafs():
            traf.leave_durations_to_trex(usual[traf.track])
    # Sizes first (an offset's value does not change a box's size), then the layout.
    starts, new_starts, at = [], [], 0
    for pos, size, kind in top:
        starts.append(pos)
        new_starts.append(at)
        at += len(fragments[pos].pack(0, lambda offset: offset)) if kind == b"moof" else size

    def shift(offset):
        i = max(i for i, start in enumerate(starts) if start <= offset)
        pos, _, kind = top[i]
        if kind == b"moof" and offset != pos:
            raise ValueError(f"an offset {offset} inside a movie fragment")
        return new_starts[i] + offset - pos

    lengths = {track: sum(d * n for d, n in counter.items()) for track, counter in durations.items()}
    out = bytearray()
    for pos, size, kind in top:
        if kind == b"moof":
            out += fragments[pos].pack(len(out), shift)
        elif kind == b"moov":
            out += _movie(data[pos:pos + size], usual, lengths if declared_longer else None)
        else:
            out += data[pos:pos + size]
    return bytes(out)


def _movie(moov, usual, lengths):
    """The movie box with each track's usual duration in its `trex` and,
    given the tracks' lengths, media headers that declare a second more."""
    moov = bytearray(moov)
    for pos, size, kind in _boxes(moov, 8, len(moov)):
        if kind == b"mvex":
            for trex, _, k in _boxes(moov, pos + 8, pos + size):
                track = struct.unpack_from(">I", moov, trex + 12)[0]
                if k == b"trex" and track in usual:
                    struct.pack_into(">I", moov, trex + 20, usual[track])
        elif kind == b"trak" and lengths:
            tkhd = _child(moov, pos + 8, pos + size, b"tkhd")
            mdia = _child(moov, pos + 8, pos + size, b"mdia")
            mdia_end = mdia + struct.unpack_from(">I", moov, mdia)[0]
            mdhd = _child(moov, mdia + 8, mdia_end, b"mdhd")
            if moov[tkhd + 8] != 0 or moov[mdhd + 8] != 0:
                raise ValueError("a track header of a version this rewrite does not follow")
            track = struct.unpack_from(">I", moov, tkhd + 20)[0]
            timescale = struct.unpack_from(">I", moov, mdhd + 20)[0]
            struct.pack_into(">I", moov, mdhd + 24, lengths[track] + timescale)
    return bytes(moov)
