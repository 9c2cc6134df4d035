#!/usr/bin/python3
"""End-to-end test of pointing at an atom in the real window, on a virtual X
display (Xvfb, openbox, xdotool, ImageMagick's import):

  1. a small trajectory of ten atoms: atom 10 at the centre of the picture,
     atom 1 thirty pixels to its left, the others in a row below;
  2. the pointer rests on atom 10: a tooltip window of the orbvue process
     appears, with six lines of text (atom, scene, colour, radius, position,
     bonds); its first line ends in the glyph "0" that ends its second line
     ("scene 0"), so it names atom 10; the legend's label of its colour,
     "<i></i>", shows as it stands;
  3. the pointer moves to the background: the tooltip goes;
  4. the pointer rests on atom 1: the first line is a digit narrower and
     ends in another glyph;
  5. a button held down on a ball: no tooltip;
  6. `orbvue --info --atom 10 --json` tells the same atom, parsed back with
     Python's json.

  pointer_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR

DIR keeps the screenshots and the programs' output of the last run.
"""

import json
import os
import struct
import subprocess
import sys
import time

import numpy as np

from xsession import check, client_area, run, standard_args, wait_for

MAGIC32 = b"QZ-32 /Velta-Dorvanek Laboratory"


def write_trajectory(path):
    """Ten atoms in a box of 40 length units, two bonds of atom 10."""
    atoms = [(3, -600, 0, 0)]                                   # atom 1
    atoms += [(5, -350 + 100 * k, 0, -1000) for k in range(8)]  # atoms 2-9, below
    atoms += [(7, 0, 0, 0)]                                     # atom 10, at the centre
    bonds = [(16, 1, 10), (16, 2, 10), (255, 0, 0)]
    data = MAGIC32 + struct.pack("<4i8d", 0, len(atoms), len(bonds), 1, -20, 20, -20, 20, -20, 20, 0, 1)
    data += struct.pack(f"<{len(atoms)}d", *([4.0] * len(atoms)))  # balls 21 pixels wide
    for c, x, y, z in atoms:
        data += struct.pack("<B3i", c, x, y, z)
    for code, a, b in bonds:
        data += struct.pack("<B2i", code, a, b)
    with open(path, "wb") as f:
        f.write(data)


def tooltip(s, proc, main):
    """The one visible window of the process besides the main window."""
    others = [w for w in s.windows(proc.pid) if w != main]
    return others[0] if len(others) == 1 else None


def text_lines(img):
    """Rows of dark pixels (text on the light tooltip): [(top, end)]."""
    dark = img.sum(axis=2) < 3 * 110
    rows = dark.any(axis=1)
    lines, y = [], 0
    while y < len(rows):
        if rows[y]:
            top = y
            while y < len(rows) and rows[y]:
                y += 1
            lines.append((top, y))
        y += 1
    return dark, lines


def glyphs(dark_line):
    """Runs of columns with dark pixels in one line: [(left, end)]."""
    cols = dark_line.any(axis=0)
    out, x = [], 0
    while x < len(cols):
        if cols[x]:
            left = x
            while x < len(cols) and cols[x]:
                x += 1
            out.append((left, x))
        x += 1
    return out


def glyph(img, dark, line, g):
    """A glyph's ink per row, over its own dark rows, as shares of its whole
    ink: the same for a glyph drawn at any fraction of a pixel across."""
    cut = dark[line[0]:line[1], g[0]:g[1]]
    ys = np.nonzero(cut.any(axis=1))[0]
    left, right = max(g[0] - 1, 0), min(g[1] + 1, img.shape[1])
    ink = (255 * 3 - img[line[0] + ys[0]:line[0] + ys[-1] + 1, left:right].sum(axis=2)).sum(axis=1).astype(float)
    return ink / ink.sum()


def same_glyph(a, b):
    return a.shape == b.shape and np.abs(a - b).max() < 0.02


def read_tooltip(s, proc, main, name):
    def probe():
        s.running(proc)
        w = tooltip(s, proc, main)
        check(w is not None, f"no tooltip window: windows {s.windows(proc.pid)}")
        img = s.screenshot(w, name)[2:-2, 2:-2]  # inside its frame
        dark, lines = text_lines(img)
        check(len(lines) == 6, f"the tooltip in {name}.png has {len(lines)} lines of text, expected 6")
        return img, dark, lines

    return wait_for(f"a tooltip ({name}.png)", probe, timeout=10, interval=0.3)


def no_tooltip(s, proc, main, what):
    def probe():
        s.running(proc)
        check(tooltip(s, proc, main) is None, f"a tooltip shows {what}")
        return True

    wait_for(f"no tooltip {what}", probe, timeout=10, interval=0.3)


def last_glyph(img, dark, lines, n):
    gs = glyphs(dark[lines[n][0]:lines[n][1]])
    return gs, glyph(img, dark, lines[n], gs[-1])


def body(s, work, orbvue):
    traj = os.path.join(work, "ten.qz")
    write_trajectory(traj)
    with open(os.path.join(work, "ten.legend"), "w") as f:
        f.write("7\t<i></i>\n")
    proc = s.spawn("orbvue_pointer", [orbvue, traj])
    main = s.window_named(proc, f"{traj}   0/0   0ps")

    # Where the picture starts in the window: below the menu bar.
    def picture():
        img = s.screenshot(main, "picture")
        c = client_area(img)
        top = img.shape[0] - c.shape[0]
        h, w, _ = c.shape
        check(c[h // 2, w // 2].sum() > 0 and c[h // 2, w // 2 - 30].sum() > 0, "no balls at the centre and left of it")
        return top, w, h

    top, w, h = wait_for("the balls in the picture", picture, timeout=10, interval=0.3)
    centre = (w // 2, top + h // 2)
    left = (w // 2 - 30, top + h // 2)

    def rest(at):
        s.x(["xdotool", "mousemove", "--window", main, str(at[0]), str(at[1])])

    s.x(["xdotool", "windowactivate", "--sync", main])
    no_tooltip(s, proc, main, "before the pointer rests on a ball")

    rest(centre)
    img10, dark10, lines10 = read_tooltip(s, proc, main, "tooltip_atom10")
    gs10, end10 = last_glyph(img10, dark10, lines10, 0)
    _, zero = last_glyph(img10, dark10, lines10, 1)  # "scene 0"
    check(same_glyph(end10, zero), "the first line of atom 10's tooltip does not end in the 0 of \"scene 0\"")
    # "colour 7 (<i></i>)": without the label "colour 7", as markup "colour 7 ()".
    colour = glyphs(dark10[lines10[2][0]:lines10[2][1]])
    check(len(colour) >= 14, f"the colour line has {len(colour)} glyphs: not the legend's label as it stands")
    print(f"atom 10: a tooltip of 6 lines, the first ending in 0 ({len(gs10)} glyphs), the label as text", flush=True)

    rest((8, top + 8))
    no_tooltip(s, proc, main, "on the background")
    print("the pointer on the background: no tooltip", flush=True)

    rest(left)
    img1, dark1, lines1 = read_tooltip(s, proc, main, "tooltip_atom1")
    gs1, end1 = last_glyph(img1, dark1, lines1, 0)
    _, zero1 = last_glyph(img1, dark1, lines1, 1)
    check(not same_glyph(end1, zero1), "the first line of atom 1's tooltip ends in 0")
    check(len(gs1) == len(gs10) - 1, f"atom 1's first line has {len(gs1)} glyphs, atom 10's {len(gs10)}")
    print("atom 1: the first line one digit shorter, not ending in 0", flush=True)

    # A button held down: a drag, which shows no tooltip.
    rest((8, top + 8))
    no_tooltip(s, proc, main, "on the background")
    rest(centre)
    s.x(["xdotool", "mousedown", "1"])
    time.sleep(2.0)
    try:
        check(tooltip(s, proc, main) is None, "a tooltip shows while a button is held down")
    finally:
        s.x(["xdotool", "mouseup", "1"])
    print("a button held down on a ball: no tooltip", flush=True)

    s.quit_with_q(proc, main)

    r = subprocess.run([orbvue, "--info", "--json", "--atom", "10", traj], capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(r.returncode == 0, f"--info --atom failed ({r.returncode}): {r.stderr}")
    facts = json.loads(r.stdout)
    expected = {"file": traj, "scene": 0, "atom": 10, "molecule": None, "colour": 7, "label": "<i></i>", "radius": 4,
                "position": [0, 0, 0], "bonds": 2}
    check(facts == expected, f"--info --atom 10 --json gave {facts}, expected {expected}")
    r = subprocess.run([orbvue, "--info", "--atom", "11", traj], capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(r.returncode == 2 and "has 10 atoms" in r.stderr, f"--atom 11: status {r.returncode}, {r.stderr!r}")
    print("--info --atom 10 --json: the same atom; --atom 11 refused", flush=True)


def main():
    a = standard_args(__doc__).parse_args()
    return run(a.out, "orbvue-pointer-", lambda s, work: body(s, work, os.path.abspath(a.orbvue)))


if __name__ == "__main__":
    sys.exit(main())
