#!/usr/bin/python3
"""Runs qzconv and the independent Python converter (reference_qzconv.py) on
the same inputs and compares, for every case: exit status, stdout, whether the
output file was created, and the output file byte for byte.

Usage:
  compare_qzconv.py QZCONV example   EXAMPLE.txt   the bundled example, whole
  compare_qzconv.py QZCONV cases     EXAMPLE.txt   hand-written edge cases, cut
                                                   versions of the example and
                                                   the randomized inputs
  options: --random N (number of randomized inputs, default 400), --seed S

Failing inputs are kept in ./qzconv_mismatches/ for replay.
"""

import argparse
import io
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_qzconv as ref  # noqa: E402

OUTCOME_PATTERNS = [
    ("exceeded", re.compile(r"Bond number exceeded")),
    ("not finished", re.compile(r"not finished yet")),
]


# ---------------------------------------------------------------------------
# Running both converters and comparing.

def run_qzconv(exe, args, cwd):
    proc = subprocess.run([exe] + args, cwd=cwd, capture_output=True, timeout=120)
    return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")


def run_reference(args, cwd):
    """The reference's command line, run in-process with cwd as working
    directory.  Returns (exit status, stdout); its stderr is dropped."""
    old_cwd, old_out, old_err = os.getcwd(), sys.stdout, sys.stderr
    captured = io.StringIO()
    os.chdir(cwd)
    sys.stdout, sys.stderr = captured, io.StringIO()
    try:
        status = ref.main(["reference_qzconv.py"] + args)
    finally:
        sys.stdout, sys.stderr = old_out, old_err
        os.chdir(old_cwd)
    return status, captured.getvalue()


def describe_offset(off, data):
    """Says which field of a qzconv output file the byte at `off` belongs to."""
    if off < 32:
        return "signature byte %d" % off
    if off < 40:
        return ["MolType", "MolTotal", "BondTotal", "SceneCount"][(off - 32) // 2]
    names = ["-Lx/2", "+Lx/2", "-Ly/2", "+Ly/2", "-Lz/2", "+Lz/2", "T0", "dT"]
    if off < 104:
        return "header double %s" % names[(off - 40) // 8]
    if len(data) < 40:
        return "beyond header"
    n, c = struct.unpack_from("<HH", data, 34)
    if off < 104 + 8 * n:
        return "group value of atom %d" % ((off - 104) // 8 + 1)
    rel = off - (104 + 8 * n)
    scene_size = 7 * n + 5 * c
    if scene_size == 0:
        return "after the header"
    scene, rel = divmod(rel, scene_size)
    if rel < 7 * n:
        atom, b = divmod(rel, 7)
        field = ["ColorCode", "X", "X", "Y", "Y", "Z", "Z"][b]
        return "scene %d, atom %d, %s" % (scene + 1, atom + 1, field)
    slot, b = divmod(rel - 7 * n, 5)
    field = ["BondCode", "Atom1", "Atom1", "Atom2", "Atom2"][b]
    return "scene %d, bond slot %d, %s" % (scene + 1, slot, field)


def compare_case(exe, name, data, args=None, keep_dir="qzconv_mismatches"):
    """Writes `data` (bytes, or None for no input file) as input.txt and runs
    both converters with `args` (default: input.txt out.qz).  Returns a list of
    problems (empty if they agree) and the reference's stdout."""
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        dirs = {}
        for side in ("qzconv", "reference"):
            d = os.path.join(tmp, side)
            os.mkdir(d)
            if data is not None:
                with open(os.path.join(d, "input.txt"), "wb") as f:
                    f.write(data)
            dirs[side] = d
        argv = ["input.txt", "out.qz"] if args is None else list(args)

        c_status, c_out, c_err = run_qzconv(exe, argv, dirs["qzconv"])
        r_status, r_out = run_reference(argv, dirs["reference"])

        if c_status != r_status:
            problems.append("exit status: qzconv %d, reference %d" % (c_status, r_status))
        # The help text and usage messages are free-form; everything else is exact.
        if argv and argv[0] not in ("-h", "--help") and len(argv) == 2 and c_out != r_out:
            problems.append("stdout differs:\n  qzconv:    %r\n  reference: %r" % (c_out, r_out))

        c_files = sorted(set(os.listdir(dirs["qzconv"])) - {"input.txt"})
        r_files = sorted(set(os.listdir(dirs["reference"])) - {"input.txt"})
        if c_files != r_files:
            problems.append("files created: qzconv %s, reference %s" % (c_files, r_files))
        for fname in set(c_files) & set(r_files):
            with open(os.path.join(dirs["qzconv"], fname), "rb") as f:
                c_bytes = f.read()
            with open(os.path.join(dirs["reference"], fname), "rb") as f:
                r_bytes = f.read()
            if c_bytes != r_bytes:
                off = next((i for i, (a, b) in enumerate(zip(c_bytes, r_bytes)) if a != b),
                           min(len(c_bytes), len(r_bytes)))
                what = describe_offset(off, r_bytes if len(r_bytes) >= 40 else c_bytes)
                problems.append(
                    "%s: %d bytes from qzconv, %d from reference; first difference at "
                    "offset %d (%s): qzconv %s, reference %s"
                    % (fname, len(c_bytes), len(r_bytes), off, what,
                       c_bytes[off:off + 8].hex() or "<end>",
                       r_bytes[off:off + 8].hex() or "<end>"))
        if problems and c_err:
            problems.append("qzconv stderr: %r" % c_err[:300])
    if problems and data is not None:
        os.makedirs(keep_dir, exist_ok=True)
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
        path = os.path.join(keep_dir, safe + ".txt")
        with open(path, "wb") as f:
            f.write(data)
        problems.append("input kept in %s" % os.path.abspath(path))
    return problems, r_status, r_out


# ---------------------------------------------------------------------------
# Hand-written cases.

def text(header, coords, scenes=None, tail=""):
    """Builds an input: header (string), coords (list of triples for one
    scene, or a list of scenes), newline separated."""
    lines = [header]
    scene_list = [coords] if scenes is None else scenes
    for scene in scene_list:
        for xyz in scene:
            lines.append(" ".join(str(v) for v in xyz))
    return ("\n".join(lines) + "\n" + tail).encode()


def edge_cases():
    cases = []

    def add(name, data, args=None):
        cases.append((name, data, args))

    # Command line and input file problems.
    add("no arguments", None, [])
    add("one argument", None, ["input.txt"])
    add("three arguments", None, ["input.txt", "out.qz", "extra"])
    add("-h", None, ["-h"])
    add("--help", None, ["--help"])
    add("missing input", None, ["does-not-exist.txt", "out.qz"])
    add("empty input", b"")

    # Coordinate wrapping and rounding: 3 group-2 atoms, 2 scenes, box 10.
    add("wrapping", text("0 3 0 2 10 10 10 0 0.5", None, scenes=[
        [(5.0, -5.0, 12.3), (-7.0, 0.125, -0.125), (15.0, -15.0, 1.005)],
        [(-4.995, 4.995, 0.005), (-0.005, 25.0, -24.99), (99.995, -100.005, 0.0)]]))
    add("number formats", b"1 2 1 1 10 10 10 0 0.5\n1 -2.5 1e-3\n+.5 3. 1E2\n-.5e+1 +1.25e0 0.0\n")
    add("mixed whitespace", b"  7\t1\r\n1\v1\f10 10\t\t10\r\n-1.5 2.5e-1\n"
        b"1 2 3\r\n4\t5 6\r\n")
    add("no trailing newline", b"0 1 0 1 10 10 10 0 1 1 2 3")

    # Bond distances and codes (group 1 unless said otherwise).
    add("group-1 pairs 1.0 and 2.0 apart", text("0 4 0 1 10 10 10 0 1", [
        (0, 0, 0), (1.0, 0, 0), (-3, -3, -3), (-3, -1.0, -3)]))
    add("pair across the boundary", text("0 2 0 1 10 10 10 0 1", [(4.9, 0, 0), (-4.9, 0, 0)]))
    add("half-step bond codes", text("0 6 0 1 20 20 20 0 1", [
        (0, 0, 0), (0.9, 0, 0), (-5, -5, -5), (-5, -3.7, -5), (5, 5, 5), (5.54, 5.72, 5)]))
    add("group 1 with group 2, 2.5 apart", text("0 1 1 1 10 10 10 0 1", [(0, 0, 0), (0, 2.5, 0)]))
    add("group-2 pairs 3.4 and 3.5 apart", text("0 0 4 1 20 20 20 0 1", [
        (0, 0, 0), (0, 0, 3.4), (-8, -8, -8), (-8, -4.5, -8)]))
    add("four and five neighbours", text("0 7 0 1 20 20 20 0 1", [
        (0, 0, 0), (1.5, 0, 0), (-1.5, 0, 0), (0, 1.5, 0), (0, -1.5, 0), (0, 0, 1.5),
        (5, 5, 5)]))
    add("neighbour counts 0 to 3", text("0 7 0 1 30 30 30 0 1", [
        (0, 0, 0), (1, 0, 0), (1, 1, 0), (1, 1, 1), (10, 10, 10), (10, 11, 10), (-10, 0, 0)]))
    add("N1 = 0", text("0 0 3 1 10 10 10 0 1", [(0, 0, 0), (3, 0, 0), (0, 3.49, 0)]))
    add("N1 = 1", text("0 1 3 1 10 10 10 0 1", [(0, 0, 0), (2.9, 0, 0), (3, 0, 0), (0, 3.01, 0)]))
    add("N2 = 0", text("0 3 0 1 10 10 10 0 1", [(0, 0, 0), (1.99, 0, 0), (0, 1.5, 0)]))

    # Pairs whose result depends on the order of operations, each far from the
    # others, written to the hundredth, and once more shifted by a box length.
    groups = {"1": [], "2": []}
    for i, (kind, off) in enumerate(ORDER_SENSITIVE):
        base = (-90 + 9 * (i % 20), -90 + 9 * (i // 20) * 2, 11.11)
        other = tuple(b + o * 0.01 for b, o in zip(base, off))
        groups["1" if kind != "C" else "2"].append(base)
        groups["1" if kind == "A" else "2"].append(other)
    atoms = groups["1"] + groups["2"]
    shifted = [(x + 200, y - 200, z + 400) for x, y, z in atoms]
    add("order-sensitive distances", ("0 %d %d 2 200 200 200 0 1\n" % (
        len(groups["1"]), len(groups["2"])) + "\n".join(
            " ".join("%.2f" % v for v in xyz) for xyz in atoms + shifted) + "\n").encode())

    # Bond limit: six group-1 atoms all within 2.0 give 15 bonds for 12 slots,
    # after one good scene that must stay in the file.
    six = [(0, 0, 0), (0.5, 0, 0), (0, 0.5, 0), (0, 0, 0.5), (0.5, 0.5, 0), (0, 0.5, 0.5)]
    spread = [(i * 3.0 - 8, 0, 0) for i in range(6)]
    add("bond limit exceeded", text("0 6 0 3 20 20 20 0 1", None,
                                    scenes=[spread, six, spread]))
    line = [(i * 0.5, 1, 1) for i in range(6)]          # 12 bonds: every slot used
    add("bond limit reached", text("0 6 0 1 20 20 20 0 1", line))
    line[5] = (2.4, 1, 1)                               # 13 bonds
    add("bond limit exceeded by one", text("0 6 0 2 20 20 20 0 1", None,
                                           scenes=[spread, line]))

    # Scene counts, step lines and early ends.
    one = lambda s: [(s * 0.37 % 10 - 5, 1.5, -2.25), (0.5, s * 0.11 % 10 - 5, 3)]
    add("250 scenes", text("0 1 1 250 10 10 10 0 0.1", None, scenes=[one(s) for s in range(250)]))
    add("120 of 250 scenes", text("0 1 1 250 10 10 10 0 0.1", None,
                                  scenes=[one(s) for s in range(120)]))
    add("more scenes than announced", text("0 1 1 2 10 10 10 0 0.1", None,
                                           scenes=[one(s) for s in range(5)]))
    add("S = 0 with coordinates", text("0 1 1 0 10 10 10 0 0.1", one(0)))
    add("ends mid-scene", b"0 2 1 3 10 10 10 0 1\n1 1 1\n2 2 2\n3 3 3\n1 2 3\n1 2\n")
    add("ends after header", b"0 2 1 3 10 10 10 0 1\n")
    for bad in ["abc", "nan", "inf", "-inf", "0x1p3", "1.2.3", "1e", "--1", ".", "e5",
                "1,5", "1.5x"]:
        add("malformed %s mid-input" % bad,
            b"0 1 1 3 10 10 10 0 1\n1 1 1 2 2 2\n1 1 1 2 2 2\n1 1 " + bad.encode() + b" 2 2 2\n")
        add("malformed %s at the end" % bad,
            b"0 1 1 3 10 10 10 0 1\n1 1 1 2 2 2\n1 1 1 2 2 " + bad.encode() + b"\n \t\n")
    add("malformed at the start of a scene, at the end",
        b"0 1 1 3 10 10 10 0 1\n1 1 1 2 2 2\n-\n")
    add("malformed after the last announced scene",
        b"0 1 1 1 10 10 10 0 1\n1 1 1 2 2 2\nabc def\n")

    # Header problems and limits.
    good = ["0", "2", "1", "1", "10", "10", "10", "0", "1"]
    body = " 1 2 3 4 5 6 7 8 9\n"

    def header(**changes):
        fields = list(good)
        for idx, val in changes.items():
            fields[int(idx[1:])] = val
        return (" ".join(fields) + body).encode()

    add("header too short", b"0 2 1 1 10 10 10 0\n")
    for idx, val in [(1, "2.0"), (1, "x"), (3, "1e1"), (0, "-"), (2, "-1"), (4, "ten"),
                     (5, "nan"), (6, "inf"), (7, "0x10"), (8, "1..0"),
                     (1, "65536"), (2, "65536"), (3, "65536"), (1, "99999999999999999999"),
                     (4, "0"), (5, "-1"), (6, "655.35"), (4, "655.3400001"), (5, "1e3")]:
        add("header field %d = %s" % (idx, val), header(**{"f%d" % idx: val}))
    add("header N1 + N2 = 32768", b"0 32767 1 1 10 10 10 0 1\n")
    add("header N1 + N2 = 32768 (group 2)", b"0 16384 16384 0 10 10 10 0 1\n")
    add("header N1 + N2 = 32767, no scenes", b"0 20000 12767 0 10 20 30 -1.5 2e-3\n")
    add("header S = 65535, one scene", header(f3="65535"))
    add("box 655.34", header(f4="655.34", f5="655.34", f6="655.34"))
    add("box limit with coordinates at the edge",
        b"0 2 1 1 655.34 655.34 655.34 0 1\n327.67 -327.67 327.665\n"
        b"-327.665 655.34 -655.34\n1e3 -1e3 0.005\n")
    add("unused field large", header(f0="4294967295"))
    add("signed and exponent T0 dT", header(f7="-1.5e+2", f8="+.25"))
    return cases


def example_cases(example):
    """Cut versions of the bundled example: the first scenes with S edited to
    match, and the first scenes and a half with S left as it is."""
    with open(example, "rb") as f:
        data = f.read()
    tokens = data.split()
    n = int(tokens[1]) + int(tokens[2])
    lines = data.split(b"\n")
    # Header lines are the first three lines of the example.
    head_lines = 3
    assert len(b" ".join(lines[:head_lines]).split()) == 9, "unexpected example layout"
    cases = []
    for scenes in (3,):
        first = lines[:head_lines]
        fields = first[0].split()
        fields[3] = str(scenes).encode()
        cut = [b" ".join(fields)] + first[1:] + lines[head_lines:head_lines + scenes * n]
        cases.append(("example, first %d scenes, S = %d" % (scenes, scenes),
                      b"\n".join(cut) + b"\n", None))
    cut = lines[:head_lines + 2 * n + n // 2]
    cases.append(("example, 2.5 scenes, S as announced", b"\n".join(cut) + b"\n", None))
    return cases


# ---------------------------------------------------------------------------
# Randomized inputs.

SEPARATORS = [" ", " ", " ", "\n", "\n", "\t", "  ", "\r\n", " \t ", "\v", "\f"]

# Integer hundredth offsets, by the bond pass they are meant for, whose bond
# or bond code comes out differently if the distance is computed in another
# order of operations (the difference scaled by /100 instead of *0.01, or the
# squares summed in another order).
ORDER_SENSITIVE = [
    ("A", (0, 0, 70)), ("A", (8, 56, 70)), ("A", (14, 52, 140)), ("A", (40, 40, 70)),
    ("A", (4, 20, 22)), ("A", (12, 34, 60)), ("A", (16, 38, 80)), ("A", (68, 76, 110)),
    ("A", (30, 36, 52)), ("A", (28, 46, 140)), ("A", (22, 4, 20)), ("A", (60, 12, 34)),
    ("B", (92, 280, 56)), ("B", (280, 92, 56)),
    ("C", (12, 116, 330)), ("C", (44, 108, 330)), ("C", (60, 100, 330)),
    ("C", (172, 180, 246)), ("C", (180, 246, 172)), ("C", (246, 180, 172)),
]

# Integer hundredth offsets whose length lies on or next to the bond cut-offs
# (2.0, 3.0, 3.5) or on a half-step of the group-1 bond code (0.1, 0.3, ... 1.9).
SPECIAL_OFFSETS = [
    (200, 0, 0), (199, 0, 0), (201, 0, 0), (120, 160, 0), (160, 120, 1), (300, 0, 0),
    (180, 240, 0), (299, 1, 0), (350, 0, 0), (210, 280, 0), (349, 0, 0), (200, 200, 100),
    (100, 0, 0), (90, 0, 0), (54, 72, 0), (30, 40, 0), (10, 0, 0), (150, 0, 0),
    (110, 0, 0), (130, 0, 0), (170, 0, 0), (190, 0, 0), (114, 60, 77), (0, 0, 0),
    (1, 1, 1), (141, 141, 0), (115, 115, 115), (202, 202, 101), (173, 173, 173),
] + [off for _, off in ORDER_SENSITIVE]


def fmt_real(rng, v):
    kind = rng.random()
    if kind < 0.35:
        s = "%.3f" % v
    elif kind < 0.5:
        s = repr(float(v))
    elif kind < 0.6:
        s = "%.*e" % (rng.randint(0, 12), v)
        if rng.random() < 0.5:
            s = s.upper()
    elif kind < 0.7:
        s = "%.2f" % v
    elif kind < 0.8:
        s = "%.6f" % v
    elif kind < 0.87:
        s = "%.17g" % v
    elif kind < 0.93:
        s = "%d." % round(v)                           # trailing dot
    else:
        s = "%.4f" % v
        if s.startswith("0.") or s.startswith("-0."):  # leading dot
            s = s.replace("0.", ".", 1)
    if rng.random() < 0.1 and not s.startswith("-"):
        s = "+" + s
    if s.lstrip("+-").startswith(("inf", "nan")):
        s = "0"
    return s


def random_box(rng):
    kind = rng.random()
    if kind < 0.4:
        return [rng.uniform(4, 60) for _ in range(3)]
    if kind < 0.55:
        length = rng.choice([10, 12.5, 20, 7.3, 41.8264])
        return [length] * 3
    if kind < 0.75:                                    # very thin in some axes
        return [rng.choice([rng.uniform(0.5, 4), 1.5, 3, 40, rng.uniform(20, 80)])
                for _ in range(3)]
    if kind < 0.9:                                     # near the limit
        return [rng.choice([655.34, 655.33, 654.0, rng.uniform(600, 655.34)]) for _ in range(3)]
    return [rng.choice([0.01, 0.05, 0.3, 1.0, 2.0]) for _ in range(3)]


def random_position(rng, box, atoms):
    kind = rng.random()
    if kind < 0.35 or not atoms:
        return [rng.uniform(-L / 2, L / 2) for L in box]
    if kind < 0.45:                                    # far outside the box
        return [rng.uniform(-L / 2, L / 2) + rng.randint(-40, 40) * L for L in box]
    if kind < 0.55:                                    # exact half-box multiples
        return [rng.choice([0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0, 1, -1]) * L
                + rng.choice([0, 0, 0.005, -0.005, 0.01]) for L in box]
    if kind < 0.65:                                    # exact .xx5 text
        return [round(rng.uniform(-L, L), 2) + rng.choice([0.005, -0.005]) for L in box]
    if kind < 0.85:                                    # offset from an earlier atom
        base = rng.choice(atoms)
        off = list(rng.choice(SPECIAL_OFFSETS))
        rng.shuffle(off)
        return [round(b, 2) + rng.choice([1, -1]) * o * 0.01 + rng.choice([0, 0, 1, -1]) * L
                for b, o, L in zip(base, off, box)]
    base = rng.choice(atoms)                           # dense cluster
    return [b + rng.uniform(-0.8, 0.8) for b in base]


def random_case(rng, index):
    n1 = rng.choice([0, 1, 2, rng.randint(0, 12), rng.randint(0, 40)])
    n2 = rng.choice([0, 1, rng.randint(0, 12), rng.randint(0, 40)])
    if rng.random() < 0.03:
        n1, n2 = rng.randint(0, 150), rng.randint(0, 150)
    if n1 + n2 == 0:
        n1 = 1
    box = random_box(rng)
    scenes = rng.choice([1, 1, 2, 3, rng.randint(0, 5)])
    t0, dt = rng.uniform(-100, 100), rng.uniform(0, 1)
    numbers = ["%d" % rng.randint(0, 1000), str(n1), str(n2), str(scenes)]
    numbers += [fmt_real(rng, L) if rng.random() < 0.3 else repr(L) for L in box]
    numbers += [fmt_real(rng, t0), fmt_real(rng, dt)]
    written = scenes + rng.choice([0, 0, 0, 1, 2, -1])
    for _ in range(max(written, 0)):
        atoms = []
        for _ in range(n1 + n2):
            atoms.append(random_position(rng, box, atoms))
        order = list(range(len(atoms)))
        if rng.random() < 0.5:                          # mix the clusters over both groups
            rng.shuffle(order)
        for a in order:
            numbers += [fmt_real(rng, v) for v in atoms[a]]

    ending = rng.random()
    if ending < 0.08 and len(numbers) > 9:             # malformed token mid-input
        pos = rng.randrange(9, len(numbers))
        numbers.insert(pos, rng.choice(["abc", "nan", "1.2.3", "--3", "1e", "0x1A", "."]))
    elif ending < 0.16:                                # malformed token at the very end
        numbers.append(rng.choice(["1.2e", "-", "1.2e-", "+", ".", "3,"]))
    out = []
    for tok in numbers:
        out.append(tok)
        out.append(rng.choice(SEPARATORS))
    data = "".join(out).encode()
    if rng.random() < 0.1:                             # cut off at an arbitrary byte
        data = data[:rng.randrange(len(data) // 2, len(data) + 1)]
    return "random #%d" % index, data, None


# ---------------------------------------------------------------------------

def self_check():
    """The reference against a few values worked out by hand from the
    converter's documented behaviour."""
    rhd = ref.round_half_down
    assert (rhd(2.5), rhd(-2.5), rhd(2.51), rhd(-0.5), rhd(0.5)) == (2, -3, 3, -1, 0)
    assert ref.wrap_to_hundredths(5.0, 10.0, 502) == 500
    assert ref.wrap_to_hundredths(-5.0, 10.0, 502) == 500
    assert ref.wrap_to_hundredths(12.3, 10.0, 502) == 230
    assert ref.wrap_to_hundredths(-7.0, 10.0, 502) == 300
    assert ref.wrap_to_hundredths(0.125, 10.0, 502) == 12
    assert ref.wrap_to_hundredths(-0.125, 10.0, 502) == -13
    res = ref.convert_bytes(b"0 4 0 1 10 10 10 0 1 0 0 0 1 0 0 4.9 3 3 -4.9 3 3", "x")
    bonds = struct.unpack_from("<BHHBHHB", res.output, 104 + 32 + 28)
    assert bonds == (123, 1, 2, 127, 3, 4, 255), bonds
    res = ref.convert_bytes(b"0 2 0 1 10 10 10 0 1 0 0 0 2 0 0", "x")
    assert res.output[104 + 16 + 14] == 255          # exactly 2.0: no bond
    six = b" ".join([b"0 0 0", b"0.5 0 0", b"0 .5 0", b"0 0 .5", b".5 .5 0", b"0 .5 .5"])
    res = ref.convert_bytes(b"0 6 0 1 10 10 10 0 1 " + six, "x")
    assert res.status == 1 and res.stdout[-1] == "Bond number exceeded the limit. (count=15\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qzconv")
    parser.add_argument("mode", choices=["example", "cases"])
    parser.add_argument("example")
    parser.add_argument("--random", type=int, default=400)
    parser.add_argument("--seed", type=int, default=20240611)
    opts = parser.parse_args()
    exe = os.path.abspath(opts.qzconv)

    self_check()
    if opts.mode == "example":
        with open(opts.example, "rb") as f:
            cases = [("example " + os.path.basename(opts.example), f.read(), None)]
    else:
        rng = random.Random(opts.seed)
        cases = edge_cases() + example_cases(opts.example)
        cases += [random_case(rng, i) for i in range(opts.random)]
    random_outcomes = {}

    start = time.monotonic()
    failures = 0
    outcomes = {}
    for name, data, args in cases:
        try:
            problems, status, out = compare_case(exe, name, data, args)
        except Exception as exc:                      # the reference itself failed
            problems, status, out = ["reference raised %r" % exc], -1, ""
        outcome = "exit %d" % status
        for label, pattern in OUTCOME_PATTERNS:
            if pattern.search(out):
                outcome += ", " + label
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if name.startswith("random"):
            random_outcomes[outcome] = random_outcomes.get(outcome, 0) + 1
        if problems:
            failures += 1
            print("MISMATCH in case '%s':" % name)
            for p in problems:
                print("  " + p)
    elapsed = time.monotonic() - start
    print("%d cases, %d mismatches, %.1f s" % (len(cases), failures, elapsed))
    for outcome, count in sorted(outcomes.items()):
        print("  %4d  %s" % (count, outcome))

    if opts.mode == "cases":
        # The randomized inputs must keep reaching every way a conversion ends.
        for needed in ["exit 0", "exit 0, not finished", "exit 1", "exit 1, exceeded"]:
            if random_outcomes.get(needed, 0) < 5:
                print("too few cases ending with '%s'" % needed)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
