#!/usr/bin/env python3
"""Writes the seed corpora of the viewer's fuzz targets: fuzz/corpus/settings/,
lists/, colors/, commands/, view/ and sheet/. Among them are the inputs that once
crashed the viewer, overflowed its integers or took the machine's memory.

    fuzz/make_viewer_corpus.py [--qzconv build/bin/qzconv]

With --qzconv, a piece of the real example (examples/ka2048.txt: its first
atoms of each group over three scenes) is converted and added to view/. The
seeds are committed; run this only to change them.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import make_corpus as mc

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")

# The settings file Save CFG writes for a 500 x 400 window at (220, 140).
SAVED = """top    : 140
left   : 220
width  : 500
height : 400

foreground color(R,G,B) : 255,255,255
background color(R,G,B) : 0,0,0

animation(off=0) : 0
anime interval   : 1

scene : 2
step  : 1

expand speed x : 0.000000
expand speed y : 0.000000
expand speed z : 0.000000

expand rate x : 1.000000
expand rate y : 1.000000
expand rate z : 1.000000

magnification : 1.000000
ball mag      : 1.000000

alpha : 30
beta  : -20

shift right : 0
shift up    : 0

x center : 0.00
y center : 0.00
z center : 0.00

fix slice(off=0) : 0
fix thickness    : 10
not fix slice(off=0) : 0
not fix thickness    : 10

frame(off=0)       : 1
perspective(off=0) : 1

number(off=0) : 1

hide mol(off=0)  : 0
hide mol color   : 1,3

hide bond(off=0) : 0
hide bond color   : 

time(off=0)   : 1
time font size  : 25
time position x : 500
time position y : 0

thick bond(off=0)  : 1"""

SETTINGS = {
    "saved.cfg": SAVED,
    "growth_overflow.cfg": "expand speed x : 100000\nexpand speed y : 100000\nexpand speed z : 100000\n"
                           "scene : 90\nframe(off=0) : 1\n",
    "growth_huge.cfg": "expand speed x : 1e30\nexpand rate y : 1e30\nexpand rate z : -3\nscene : 99\n"
                       "x center : 5\nframe(off=0) : 1\n",
    "magnification.cfg": "magnification : 1e308\nthick bond(off=0) : 1\nnumber(off=0) : 1\n",
    "magnification_negative.cfg": "magnification : -1e308\nball mag : 1e38\n",
    "time_text.cfg": "time(off=0) : 1\ntime position y : 2147483647\ntime position x : -2147483648\n"
                     "time font size : 2147483647\n",
    "window_huge.cfg": "width : 30000\nheight : 30000\ntop : -2147483648\nleft : 2147483647\n",
    "window_limit.cfg": "width : 8192\nheight : 1\n",
    # The largest picture: a pixel loop over it took 17 s in this build (found
    # by fuzzing as a timeout).
    "window_full.cfg": "width : 8192\nheight : 8192\n",
    "shift_extremes.cfg": "shift right : 2147483647\nshift up : -2147483648\nnumber(off=0) : 1\n"
                          "alpha : 2147483647\nbeta : -2147483648\n",
    "centre_extremes.cfg": "x center : 1e300\ny center : -21474836.48\nz center : 21474836.47\n",
    "slices.cfg": "fix slice(off=0) : 1\nthickness : 2147483647\nnot fix slice(off=0) : 1\n"
                  "not fix thickness : -2147483648\n",
    # Thicknesses whose x 50 is the most negative integer (found by fuzzing:
    # the slab test negated it).
    "slices_most_negative.cfg": "fix slice(off=0) : 1\nthickness : -1073741824\nnot fix slice(off=0) : 1\n"
                                "not fix thickness : -1073741824\n",
    "steps.cfg": "step : -2147483648\nscene : 2147483647\nanimation(off=0) : 1\nanime interval : -1\n",
    "lists.cfg": "hide mol color : 0-2147483647\nhide bond color : -2147483648-15,3,3\nhide mol(off=0) : 0\n",
    "colours.cfg": "foreground color(R,G,B) : -1,99999,2147483647\nbackground color(R,G,B) : 1,2\n",
    "bad_values.cfg": "scene : abc\nmagnification : 1,5\nalpha : 1.5\nhide mol color : x\nthickness : 3\n",
    "colons.cfg": ":\n" * 300,
    "long_line.cfg": "scene : " + "9" * 600 + "\n" + "k" * 1000 + ":1\n",
    "crlf.cfg": "scene : 1\r\nSTEP : 2\r\nTOP : 5\r\n",
}

LISTS = {
    "colours.txt": "\x101,3,5-7",
    "distances.txt": "\x401-2,1-3",
    "wide_range.txt": "\xff0-2147483647",
    "negative_range.txt": "\x20-2147483648--1,-5",
    "hex.txt": "\x10$7fffffff,0x10, 12 ",
    "reals.txt": "\x001e308",
    "negative_zero.txt": "\x00-0.0",
    "empty_items.txt": "\x05,,,",
    "open_range.txt": "\x055-,-,3,3",
    "real_with_exponent.txt": "\x001.10000002384186E-20",
}

COLORS = {
    "yellow16.dat": "255,255,0\n" * 16,
    "spaced.dat": " 1 , 2,3\n\n\n4,5,6 7,8,9",
    "extremes.dat": "-5,300,99999999999999999999\n2147483648,-2147483649,0\n",
    "short.dat": "1,2\n",
    "empty.dat": "",
}


def commands():
    """Event lines: every command (ops 11 and up, taken modulo the command
    count) with one kind of answer; keys, mouse and timer events."""
    kinds = {
        "extreme": "2147483647\t2147483647\t2147483647",
        "minimum": "-2147483648\t-2147483648\t-2147483648",
        "real": "1e308\t-1e308\t1e-308",
        "list": "0-2147483647\t1-2,1-3\t3,3",
        "junk": "abc\t\t$",
        "cancel": "\x1b\t\x1b",
        "ordinary": "2\t3\t1",
    }
    seeds = {}
    for name, answers in kinds.items():
        seeds[f"all_{name}.txt"] = "".join(chr(11 + i) + answers + "\n" for i in range(70))
    seeds["keys_mouse.txt"] = ("\x01+-[]d*: \x08\n\x02\x10\x20\x7f\x80\n\x03\x01\x02\x03\x04\n\x04\x01\x05\n"
                              "\x05\n\x06\n\x07\n\x01aA\n\x06\n\x07\n")
    # Change Time Text with the extremes that once overflowed.
    seeds["time_text_x.txt"] = "".join(chr(11 + i) + "40\t2147483647\t-2147483648\n" for i in range(70))
    # No event: the open and the close alone, the input on which the leak
    # check at exit once failed (fontconfig's own allocations).
    seeds["empty.txt"] = ""
    return seeds


def with_cfg(cfg, qz):
    cfg = cfg.encode() if isinstance(cfg, str) else cfg
    return struct.pack("<H", len(cfg)) + cfg + qz


def views(qzconv):
    seeds = {}
    for name in sorted(os.listdir(os.path.join(CORPUS, "trajectory"))):
        with open(os.path.join(CORPUS, "trajectory", name), "rb") as f:
            seeds["plain_" + name] = with_cfg(b"", f.read())
    # Three hundred huge distinct radii at one place.
    n = 300
    huge = mc.header(False, 0, n, 0, 1) + mc.f64s(*[1000.0 + i for i in range(n)])
    huge += b"".join(mc.atom(False, i % 16, 0, 0, 0) for i in range(n))
    seeds["huge_radii.qz"] = with_cfg(b"", huge)
    # Distinct radii of every kind: tiny, negative, NaN, infinite, huge.
    odd = [5e-324, -1.0, float("nan"), float("inf"), -float("inf"), 1e308, 0.0, -0.0, 2.5, 1e-9]
    special = mc.header(False, 0, len(odd), 1, 2) + mc.f64s(*odd)
    for k in range(2):
        special += b"".join(mc.atom(False, 20 + i, 2147483647 - i, -2147483648 + i, 1000 * k) for i in range(len(odd)))
        special += mc.bond(False, 0xFE, 1, len(odd))
    seeds["special_radii.qz"] = with_cfg("number(off=0) : 1\nthick bond(off=0) : 1\n", special)
    # One atom, a hundred scenes, for the growth settings.
    scenes = mc.header(False, 0, 1, 0, 100) + mc.f64s(1.0)
    scenes += b"".join(mc.atom(False, 3, 10 * k, 0, 0) for k in range(100))
    seeds["growth_overflow.qz"] = with_cfg(SETTINGS["growth_overflow.cfg"], scenes)
    seeds["magnification.qz"] = with_cfg(SETTINGS["magnification.cfg"], scenes)
    seeds["time_text.qz"] = with_cfg(SETTINGS["time_text.cfg"], scenes)
    # Labels at the integer limit.
    far = mc.header(False, 0, 2, 0, 1, box=(-2e7, 2e7, -2e7, 2e7, -2e7, 2e7)) + mc.f64s(1.0, 1.0)
    far += mc.atom(False, 1, 2147483647, 2147483647, 0) + mc.atom(False, 2, -2147483648, 0, -2147483648)
    seeds["far_labels.qz"] = with_cfg("number(off=0) : 1\nperspective(off=0) : 0\n", far)
    if qzconv:
        seeds["real_piece.qz"] = with_cfg(b"", real_piece(qzconv))
    return seeds


def real_piece(qzconv):
    """The first 24 atoms of group 1 and 40 of group 2 of the real example,
    three scenes, converted by qzconv."""
    tokens = open(os.path.join(ROOT, "examples", "ka2048.txt")).read().split()
    n1, n2 = int(tokens[1]), int(tokens[2])
    k1, k2 = 24, 40
    out = ["0", str(k1), str(k2), "3"] + tokens[4:9]
    pos = 9
    for _ in range(3):
        atoms = [tokens[pos + 3 * i: pos + 3 * i + 3] for i in range(n1 + n2)]
        for a in atoms[:k1] + atoms[n1:n1 + k2]:
            out += a
        pos += 3 * (n1 + n2)
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "piece.txt")
        with open(text, "w") as f:
            f.write(" ".join(out))
        qz = os.path.join(tmp, "piece.qz")
        subprocess.run([qzconv, text, qz], check=True, stdout=subprocess.DEVNULL)
        with open(qz, "rb") as f:
            return f.read()


def bmp(width, height, info=40, bits=24, compression=0, extra=b""):
    """A BMP of a small gradient, rows bottom-up (top-down for a negative height)."""
    rows = abs(height)
    stride = (width * bits // 8 + 3) // 4 * 4
    pixels = bytes((x * 37 + y * 11) & 0xFF for y in range(rows) for x in range(stride))
    offset = 14 + info + len(extra)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    dib = struct.pack("<IiiHHIIiiII", info, width, height, 1, bits, compression, len(pixels), 3780, 3780, 0, 0)
    return head + dib + bytes(info - 40) + extra + pixels


def sheets():
    """The common 24-bit layout (read by our decoder) and near relatives (left to the toolkit's)."""
    return {
        "bottom_up_5x3.bmp": bmp(5, 3),
        "top_down_7x2.bmp": bmp(7, -2),
        "v5_header_3x4.bmp": bmp(3, 4, info=124),
        # The toolkit reads no third-version header: the first difference the fuzzing found.
        "v3_header_5x4.bmp": bmp(5, 4, info=56),
        "gap_before_rows.bmp": bmp(4, 4, extra=b"\0" * 6),
        "bits32_2x2.bmp": bmp(2, 2, bits=32),
        "rle8_2x2.bmp": bmp(2, 2, bits=8, compression=1),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qzconv", help="qzconv to convert a piece of the real example with")
    args = parser.parse_args()
    sets = {
        "settings": SETTINGS,
        "lists": LISTS,
        "colors": COLORS,
        "commands": commands(),
        "view": views(args.qzconv),
        "sheet": sheets(),
    }
    with open(os.path.join(ROOT, "assets", "bondc.dat"), "rb") as f:
        sets["colors"]["bondc.dat"] = f.read()
    with open(os.path.join(ROOT, "assets", "ball.dat"), "rb") as f:
        sets["colors"]["ball.dat"] = f.read()
    for target, seeds in sets.items():
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            mc.write(os.path.join(folder, name), data.encode("latin-1") if isinstance(data, str) else data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
