#!/usr/bin/python3
"""An independent implementation of the qzconv converter, used to check it
byte for byte (see compare_qzconv.py).

It is written from the documented behaviour only and deliberately shares no
code with converter/.  All floating-point work is IEEE double, in the same
order of operations as documented; the pair distances are vectorised with
numpy, whose element-wise operations are single correctly rounded IEEE
operations (no contraction into fused multiply-add).

Usage: reference_qzconv.py INPUT OUTPUT   (same command line as qzconv)
"""

import math
import re
import struct
import sys

import numpy as np

SIGNATURE = b"QZ-01 /Velta-Dorvanek Laboratory"
assert len(SIGNATURE) == 32

MAX_COUNT = 65535          # N1, N2 and S each
MAX_ATOMS = 32767          # N1 + N2
MAX_BOX = 655.34           # largest box length, so that L/2 in hundredths fits int16

# Whitespace as the C locale knows it (space, \t, \n, \v, \f, \r).
_WS = re.compile(rb"[ \t\n\v\f\r]+")
_REAL = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_UINT = re.compile(rb"\+?[0-9]+")


def round_half_down(v):
    """floor(v) + 1 only if strictly nearer, so exact halves go down."""
    f = float(np.floor(v))
    return f + 1.0 if (f + 1.0 - v) < (v - f) else f


def round_half_down_array(v):
    f = np.floor(v)
    return np.where((f + 1.0 - v) < (v - f), f + 1.0, f)


def parse_real(tok):
    """The value of a decimal real token, or None if it is not one.  A value
    too large for a double is not a number either."""
    if _REAL.fullmatch(tok) is None:
        return None
    v = float(tok.decode("ascii"))
    return v if math.isfinite(v) else None


def wrap_to_hundredths(v, length, half_span):
    k = round_half_down(v / length)
    v = v - k * length
    h = int(round_half_down(v * 100.0))
    if not (-32768 <= h <= 32767 and abs(h) <= half_span):
        raise CoordinateOutOfRange("wrapped coordinate %r is outside the box" % v)
    return h


def min_image(diff_hundredths, length):
    d = diff_hundredths.astype(np.float64) * 0.01
    k = round_half_down_array(d / length)
    return d - k * length


def squared_image_table(length, span):
    """(min_image(D))**2 for every integer D in [-span, span], indexed by D + span.

    The squared minimum-image component depends on the integer difference
    only, so it is computed once per box length instead of once per pair."""
    d = min_image(np.arange(-span, span + 1, dtype=np.int64), length)
    return d * d


def pair_distances(coords, tables, spans, rows, cols):
    """r[a, b] for a in rows, b in cols (index arrays into coords)."""
    total = None
    for axis in range(3):
        c = coords[:, axis].astype(np.intp)
        diff = c[rows][:, None] - c[cols][None, :]
        diff += spans[axis]
        sq = np.take(tables[axis], diff)
        total = sq if total is None else total + sq   # (dx*dx + dy*dy) + dz*dz
    return np.sqrt(total)


def find_bonds(coords, n1, tables, spans):
    """Returns (list of (code, atom1, atom2) 1-based, neighbour counts of group 1)."""
    n = coords.shape[0]
    g1 = np.arange(0, n1)
    g2 = np.arange(n1, n)
    neighbours = np.zeros(n1, dtype=np.int64)
    bonds = []

    # Pass A: group-1 pairs.
    if n1 > 1:
        r = pair_distances(coords, tables, spans, g1, g1)
        upper = np.triu(np.ones((n1, n1), dtype=bool), 1)
        ii, jj = np.nonzero(upper & (r < 2.0))
        if ii.size:
            rr = r[ii, jj]
            codes = (128 - round_half_down_array(rr * 0.5 * 10.0).astype(np.int64)) % 256
            neighbours += np.bincount(ii, minlength=n1) + np.bincount(jj, minlength=n1)
            bonds.extend(zip(codes.tolist(), (ii + 1).tolist(), (jj + 1).tolist()))

    # Pass B: group 1 with group 2.
    if n1 and n - n1:
        r = pair_distances(coords, tables, spans, g1, g2)
        ii, jj = np.nonzero(r < 3.0)
        bonds.extend((16, a, b) for a, b in zip((ii + 1).tolist(), (jj + n1 + 1).tolist()))

    # Pass C: group-2 pairs.
    m = n - n1
    if m > 1:
        r = pair_distances(coords, tables, spans, g2, g2)
        upper = np.triu(np.ones((m, m), dtype=bool), 1)
        ii, jj = np.nonzero(upper & (r < 3.5))
        bonds.extend((16, a, b) for a, b in
                     zip((ii + n1 + 1).tolist(), (jj + n1 + 1).tolist()))
    return bonds, neighbours


def colour_code(count):
    return {0: 15, 1: 14, 2: 10, 3: 2}.get(int(count), 1)


class CoordinateOutOfRange(Exception):
    """A coordinate so large that wrapping it into the box loses its place.

    The comparisons keep coordinates far from this; the reference stops the
    conversion like on a malformed token."""


class _Result:
    def __init__(self):
        self.stdout = []
        self.output = None     # contents of the output file, None if not created
        self.status = 0
        self.errors = []       # diagnostics for stderr
        self.scenes = 0        # complete scenes in the output

    def say(self, text):
        self.stdout.append(text)


def convert_bytes(data, input_name):
    """Converts the input text `data`.  Returns a _Result: exit status, stdout
    lines, diagnostics, and the output file's bytes (None if no file is made).

    `input_name` is only used in the messages.  A run that ends without a
    complete scene makes no file (there is nothing a viewer could open) and
    fails."""
    res = _convert_scenes(data, input_name)
    if res.output is not None and res.scenes == 0:
        res.output = None
        res.status = 1
        res.errors.append("no complete scene: nothing written")
    return res


def _convert_scenes(data, input_name):
    res = _Result()

    def fail(message):
        res.errors.append(message)
        res.status = 1
        return res

    res.say("file access succeeded for %s\n" % input_name)
    tokens = [t for t in _WS.split(data) if t]

    if len(tokens) < 9:
        return fail("the header needs nine numbers, found %d" % len(tokens))
    ints = []
    for i, tok in enumerate(tokens[:4]):
        if _UINT.fullmatch(tok) is None:
            return fail("header number %d is not an unsigned integer: %r" % (i + 1, tok))
        ints.append(int(tok))
    reals = [parse_real(t) for t in tokens[4:9]]
    for i, v in enumerate(reals):
        if v is None:
            return fail("header number %d is not a real: %r" % (i + 5, tokens[4 + i]))
    _, n1, n2, scenes = ints
    lx, ly, lz, t0, dt = reals
    if n1 > MAX_COUNT or n2 > MAX_COUNT or scenes > MAX_COUNT or n1 + n2 > MAX_ATOMS:
        return fail("too many atoms or scenes: %d + %d atoms, %d scenes" % (n1, n2, scenes))
    if any(not (0.0 < length <= MAX_BOX) for length in (lx, ly, lz)):
        return fail("box lengths must be in (0, %g]" % MAX_BOX)
    if n1 + n2 == 0:
        return fail("the header announces no atoms")

    n = n1 + n2
    bond_slots = 2 * n
    out = bytearray()
    out += SIGNATURE
    out += struct.pack("<4H", 0, n, bond_slots, scenes)
    out += struct.pack("<8d", -lx / 2, lx / 2, -ly / 2, ly / 2, -lz / 2, lz / 2, t0, dt)
    out += struct.pack("<%dd" % n, *([1.0] * n1 + [2.0] * n2))
    res.output = out           # scenes are appended only once complete
    res.say("Total %u data\n" % scenes)

    box = (lx, ly, lz)
    # Wrapped coordinates lie within +-L/2, so a small table per axis covers
    # every difference of two stored values (checked in wrap_to_hundredths).
    half_spans = [int(length * 50.0) + 2 for length in box]
    spans = [2 * h for h in half_spans]
    tables = [squared_image_table(length, span) for length, span in zip(box, spans)]

    pos = 9
    for s in range(1, scenes + 1):
        if s % 100 == 0:
            res.say("step %d\n" % s)
        coords = np.zeros((n, 3), dtype=np.int64)
        for a in range(n):
            for axis in range(3):
                if pos >= len(tokens):
                    res.say("This calculation has not finished yet!\n")
                    return res
                v = parse_real(tokens[pos])
                if v is None:
                    if pos == len(tokens) - 1:      # cut off while being written
                        res.say("This calculation has not finished yet!\n")
                        return res
                    return fail("scene %d, atom %d: %r is not a number"
                                % (s, a + 1, tokens[pos]))
                pos += 1
                try:
                    coords[a, axis] = wrap_to_hundredths(v, box[axis], half_spans[axis])
                except CoordinateOutOfRange as exc:
                    return fail("scene %d, atom %d: %s" % (s, a + 1, exc))

        bonds, neighbours = find_bonds(coords, n1, tables, spans)
        if len(bonds) > bond_slots:
            res.say("Bond number exceeded the limit. (count=%d\n" % len(bonds))
            return fail("scene %d has %d bonds for %d slots" % (s, len(bonds), bond_slots))
        for a in range(n):
            colour = colour_code(neighbours[a]) if a < n1 else 0
            out += struct.pack("<Bhhh", colour, *coords[a].tolist())
        for code, a, b in bonds:
            out += struct.pack("<BHH", code, a, b)
        out += struct.pack("<BHH", 255, 0, 0) * (bond_slots - len(bonds))
        res.scenes += 1
    return res


def convert(input_path, output_path=None):
    """convert_bytes on the file `input_path`; writes the output file (if the
    conversion makes one) to `output_path`.  Returns the _Result."""
    try:
        with open(input_path, "rb") as f:
            data = f.read()
    except OSError as exc:
        res = _Result()
        res.say("file access failed for %s\n" % input_path)
        res.errors.append(str(exc))
        res.status = 1
        return res
    res = convert_bytes(data, input_path)
    if res.output is not None and output_path is not None:
        with open(output_path, "wb") as f:
            f.write(res.output)
    return res


def main(argv):
    args = argv[1:]
    if len(args) == 1 and args[0] in ("-h", "--help"):
        print("usage: %s INPUT OUTPUT" % argv[0])
        return 0
    if len(args) != 2:
        print("usage: %s INPUT OUTPUT" % argv[0], file=sys.stderr)
        return 2
    res = convert(args[0], args[1])
    sys.stdout.write("".join(res.stdout))
    for message in res.errors:
        print("reference_qzconv: %s" % message, file=sys.stderr)
    return res.status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
