#!/usr/bin/python3
"""The invariant of qzconv's dump and XYZ readers: converting a LAMMPS dump or
an XYZ file gives the very bytes of converting, with the same options, the
text input that describes the same scenes: group-1 atoms first (the types or
species of --group1, else the lowest type / the first species), then group 2,
LAMMPS atoms by id, XYZ atoms in file order, coordinates unscaled with %.17g,
the box of the first frame, StartTime the first TIMESTEP x dt and SceneTime
the first spacing x dt (XYZ: 0 and dt).

The text is written here, by an independent reading of the files in Python.
Cases: the real files in tests/data (LAMMPS and ASE), seeded random dumps and
XYZ files (shuffled and sparse ids, every coordinate style, columns in any
order, gzip and zstd, inputs cut off mid-frame), a range of options, and, when LAMMPS
(`lmp`) is installed, dumps written by a fresh LAMMPS run.

usage: equivalence_test.py QZCONV DATA_DIR [--random N] [--seed S]
"""

import argparse
import gzip
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

STYLES = [("x", "y", "z"), ("xu", "yu", "zu"), ("xs", "ys", "zs"), ("xsu", "ysu", "zsu")]


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    elif data[:4] == b"\x28\xb5\x2f\xfd":
        data = subprocess.run(["zstd", "-q", "-d", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return data.decode("latin-1")


def compress(data, path):
    """gzip or, for every other file by its name, zstd (the random draws stay
    those of gzip alone)."""
    if zlib.crc32(os.path.basename(path).encode()) & 1:
        return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return gzip.compress(data, mtime=0)


# ---------------------------------------------------------------------------
# LAMMPS dumps

def parse_dump(text):
    """Complete frames: (timestep, lo[3], hi[3], columns, rows), and the
    TIMESTEPs read, those of a frame cut off included."""
    lines = text.split("\n")
    frames = []
    timesteps = []
    i = 0
    try:
        while i < len(lines):
            if not lines[i].strip():
                i += 1
                continue
            ts = n = lo = hi = None
            while True:
                item = lines[i].split()
                name = " ".join(item[1:3])
                if item[1] == "TIMESTEP":
                    ts = int(lines[i + 1])
                    timesteps.append(ts)
                    i += 2
                elif name == "NUMBER OF":
                    n = int(lines[i + 1])
                    i += 2
                elif name == "BOX BOUNDS":
                    b = [lines[i + 1 + k].split() for k in range(3)]
                    lo = [float(v[0]) for v in b]
                    hi = [float(v[1]) for v in b]
                    i += 4
                elif item[1] == "ATOMS":
                    columns = item[2:]
                    i += 1
                    break
                else:
                    raise ValueError(lines[i])
            rows = [lines[i + k].split() for k in range(n)]
            if any(len(r) != len(columns) for r in rows):
                break  # cut off
            i += n
            frames.append((ts, lo, hi, columns, rows))
    except (IndexError, ValueError):
        pass  # the last frame is cut off
    return frames, timesteps


def dump_positions(frame):
    ts, lo, hi, columns, rows = frame
    for style in STYLES:
        if all(c in columns for c in style):
            break
    idx = [columns.index(c) for c in style]
    fractional = style[0].startswith("xs")
    out = {}
    for r in rows:
        v = [float(r[k]) for k in idx]
        if fractional:
            v = [v[a] * (hi[a] - lo[a]) + lo[a] for a in range(3)]
        out[int(r[columns.index("id")])] = (int(r[columns.index("type")]), v)
    return out


def dump_to_text(path, group1=None, dt=0.001):
    frames, seen = parse_dump(read_bytes(path))
    first = dump_positions(frames[0])
    types = {t for t, _ in first.values()}
    g1 = {int(g) for g in group1.split(",")} if group1 else {min(types)}
    order = sorted(first, key=lambda i: (first[i][0] not in g1, i))
    n1 = sum(1 for i in order if first[i][0] in g1)
    ts = [f[0] for f in frames]
    lo, hi = frames[0][1], frames[0][2]
    t0 = ts[0] * dt
    spacing = (seen[1] - seen[0]) * dt if len(seen) >= 2 else 0.0
    out = ["0 %d %d %d" % (n1, len(order) - n1, len(frames)),
           " ".join("%.17g" % (hi[a] - lo[a]) for a in range(3)),
           "%.17g %.17g" % (t0, spacing)]
    for f in frames:
        pos = dump_positions(f)
        for i in order:
            out.append(" ".join("%.17g" % v for v in pos[i][1]))
    return "\n".join(out) + "\n", ts


# ---------------------------------------------------------------------------
# XYZ

def parse_xyz(text):
    lines = text.split("\n")
    frames = []
    i = 0
    while i < len(lines):
        if not lines[i].strip():
            i += 1
            continue
        n = int(lines[i].split()[0])
        if i + 2 + n > len(lines):
            break
        frames.append((lines[i + 1], [lines[i + 2 + k].split() for k in range(n)]))
        i += 2 + n
    return frames


def xyz_columns(comment):
    m = re.search(r'properties=(\S+)', comment, re.I)
    if not m:
        return 0, 1
    fields = m.group(1).split(":")
    col, species, pos = 0, None, None
    for k in range(0, len(fields), 3):
        name, width = fields[k].lower(), int(fields[k + 2])
        if name == "species" and width == 1 and species is None:
            species = col
        if name == "pos" and width == 3 and pos is None:
            pos = col
        col += width
    return species, pos


def xyz_to_text(path, group1=None, dt=1.0, box=None):
    frames = parse_xyz(read_bytes(path))
    comment, rows = frames[0]
    species_col, pos_col = xyz_columns(comment)
    m = re.search(r'lattice="([^"]*)"', comment, re.I)
    if m:
        lat = [float(v) for v in m.group(1).split()]
        edges = [lat[0], lat[4], lat[8]]
    else:
        edges = [float(v) for v in box.split(",")]
    species = [r[species_col] for r in rows]
    g1 = set(group1.split(",")) if group1 else {species[0]}
    order = [k for k in range(len(rows)) if species[k] in g1] + [k for k in range(len(rows)) if species[k] not in g1]
    n1 = sum(1 for s in species if s in g1)
    out = ["0 %d %d %d" % (n1, len(rows) - n1, len(frames)),
           " ".join("%.17g" % e for e in edges),
           "%.17g %.17g" % (0.0, dt)]
    for _, rows in frames:
        for k in order:
            out.append(" ".join("%.17g" % float(v) for v in rows[k][pos_col:pos_col + 3]))
    return "\n".join(out) + "\n", None


# ---------------------------------------------------------------------------

def keep(label, files):
    """Copies the files of a mismatch to $QZ_KEEP_MISMATCHES, when set."""
    folder = os.environ.get("QZ_KEEP_MISMATCHES")
    if folder:
        os.makedirs(folder, exist_ok=True)
        for f in files:
            if os.path.exists(f):
                shutil.copy(f, os.path.join(folder, "%s.%s" % (label.replace(" ", "_"), os.path.basename(f))))


def run(exe, args, cwd):
    p = subprocess.run([exe] + args, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


TEXT_OPTIONS = ("--scale", "--every", "--frames", "--format", "--threads")


def check(exe, tmp, path, kind, options, problems, label):
    """Converts `path` and its text twin with `options`; records differences."""
    opts = dict(options)
    if kind == "lammps":
        text, timesteps = dump_to_text(path, opts.get("--group1"), float(opts.get("--dt", "0.001")))
    else:
        text, timesteps = xyz_to_text(path, opts.get("--group1"), float(opts.get("--dt", "1")), opts.get("--box"))
    twin = os.path.join(tmp, "twin.txt")
    with open(twin, "w") as f:
        f.write(text)
    argv = []
    for k, v in opts.items():
        argv += [k, v]
    a_out, b_out = os.path.join(tmp, "a.qz"), os.path.join(tmp, "b.qz")
    for f in (a_out, b_out):
        if os.path.exists(f):
            os.remove(f)
    sa, oa, ea = run(exe, argv + [path, a_out], tmp)
    sb, ob, eb = run(exe, [x for k, v in opts.items() if k in TEXT_OPTIONS for x in (k, v)] + [twin, b_out], tmp)
    where = "%s %s %s" % (label, os.path.basename(path), " ".join(argv))
    if sa != sb:
        problems.append("%s: status %d (%s), text twin %d (%s)" % (where, sa, ea.strip(), sb, eb.strip()))
        keep(label, [path, twin])
        return
    if sa not in (0, 1):
        problems.append("%s: status %d: %s" % (where, sa, ea.strip()))
        return
    if sa == 1 and not os.path.exists(a_out) and not os.path.exists(b_out):
        return  # no complete scene in either: nothing written by both
    if not os.path.exists(a_out):
        problems.append("%s: no output (%s)" % (where, ea.strip()))
        return
    a = open(a_out, "rb").read()
    b = open(b_out, "rb").read()
    format01 = a[:5] == b"QZ-01"
    count_off, count_fmt = (38, "<H") if format01 else (44, "<i")
    t_off = 88 if format01 else 96
    if sa == 1:
        # After a fault the dump's header counts the scenes written, the text
        # input's keeps its announced count (unless --every or --frames).
        n, c = struct.unpack_from("<HH" if format01 else "<ii", a, 34 if format01 else 36)
        header = (104 if format01 else 112) + 8 * n
        scene = (7 * n + 5 * c) if format01 else (13 * n + 9 * c)
        written = (len(a) - header) // scene if scene else 0
        if struct.unpack_from(count_fmt, a, count_off)[0] != written:
            problems.append("%s: the header does not count the %d scenes written" % (where, written))
        size = struct.calcsize(count_fmt)
        a = a[:count_off] + a[count_off + size:]
        b = b[:count_off] + b[count_off + size:]
        t_off -= size
    if timesteps is not None and ("--every" in opts or "--frames" in opts):
        # The dump's times come from its TIMESTEPs, the text's from T0 + A x dT:
        # the same numbers when the frames are evenly spaced, not always the
        # same bits. Compare the rest, and the dump's times with their rule.
        dt = float(opts.get("--dt", "0.001"))
        got = struct.unpack_from("<2d", a, t_off)
        a = a[:t_off] + a[t_off + 16:]
        b = b[:t_off] + b[t_off + 16:]
        first, last = 0, len(timesteps) - 1
        if "--frames" in opts:
            lo, _, hi = opts["--frames"].partition("-")
            first = int(lo)
            last = min(last, int(hi) if hi else last) if "-" in opts["--frames"] else first
        kept = list(range(first, last + 1, int(opts.get("--every", "1"))))
        if sa == 0 and len(kept) >= 2:
            want = (timesteps[kept[0]] * dt, (timesteps[kept[1]] - timesteps[kept[0]]) * dt)
            if got != want:
                problems.append("%s: times %r, by the TIMESTEPs %r" % (where, got, want))
    if a != b:
        first = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
        problems.append("%s: outputs differ (%d and %d bytes, first at byte %d)" % (where, len(a), len(b), first))
        keep(label, [path, twin, a_out, b_out])


# ---------------------------------------------------------------------------
# Random inputs

def fmt_real(rng, v):
    return rng.choice(["%.17g", "%.6f", "%.4e", "%g", "%.3f"]) % v


def random_dump(rng, path):
    n = rng.randint(1, 40)
    ntypes = rng.randint(1, 3)
    types = [rng.randint(1, ntypes) for _ in range(n)]
    sparse = rng.random() < 0.3
    ids = rng.sample(range(1, (10 ** 7 if sparse else 3 * n) + 1), n)
    lo = [rng.uniform(-20, 5) for _ in range(3)]
    hi = [lo[a] + rng.uniform(8, 30) * (n ** (1 / 3)) for a in range(3)]
    style = rng.choice(STYLES)
    extra = rng.sample(["vx", "vy", "q", "mol", "ix", "fx"], rng.randint(0, 3))
    columns = ["id", "type"] + list(style) + extra
    rng.shuffle(columns)
    frames = rng.randint(1, 6)
    step = rng.choice([1, 10, 100, 250])
    ts = 0 if rng.random() < 0.5 else rng.randint(0, 10 ** 6)
    pos = [[rng.uniform(lo[a] - 5, hi[a] + 5) for a in range(3)] for _ in range(n)]
    out = []
    for f in range(frames):
        out += ["ITEM: TIMESTEP", str(ts), "ITEM: NUMBER OF ATOMS", str(n), "ITEM: BOX BOUNDS pp pp pp"]
        out += ["%.16e %.16e" % (lo[a], hi[a]) for a in range(3)]
        out.append("ITEM: ATOMS " + " ".join(columns))
        perm = list(range(n))
        rng.shuffle(perm)
        for k in perm:
            row = []
            for c in columns:
                if c == "id":
                    row.append(str(ids[k]))
                elif c == "type":
                    row.append(str(types[k]))
                elif c in style:
                    a = style.index(c)
                    v = pos[k][a]
                    if c.startswith("xs"):
                        v = (v - lo[a]) / (hi[a] - lo[a])
                    row.append(fmt_real(rng, v))
                else:
                    row.append(str(rng.randint(-3, 3)))
            out.append(" ".join(row))
        for p in pos:
            for a in range(3):
                p[a] += rng.gauss(0, 0.3)
        ts += step if rng.random() < 0.9 else step * 2
    text = "\n".join(out) + "\n"
    if rng.random() < 0.15 and frames > 1:
        # A run still writing, cut between two words.
        cut = rng.randint(len(text) // 2, len(text) - 2)
        while not text[cut].isspace():
            cut -= 1
        text = text[: cut + 1]
    data = text.encode()
    if rng.random() < 0.3:
        data = compress(data, path)
    with open(path, "wb") as f:
        f.write(data)
    return ntypes, frames


def random_xyz(rng, path):
    n = rng.randint(1, 40)
    species_set = rng.sample(["H", "O", "C", "Cu", "Au", "Na", "Cl", "1", "2"], rng.randint(1, 3))
    species = [rng.choice(species_set) for _ in range(n)]
    edges = [rng.uniform(8, 30) * (n ** (1 / 3)) for _ in range(3)]
    lattice = rng.random() < 0.7
    props = lattice and rng.random() < 0.6
    layout = ["species", "pos", "vel"]
    if props:
        rng.shuffle(layout)
    frames = rng.randint(1, 5)
    pos = [[rng.uniform(-e, 2 * e) for e in edges] for _ in range(n)]
    out = []
    for f in range(frames):
        out.append(str(n))
        comment = "frame %d" % f
        if lattice:
            comment = 'Lattice="%s" ' % " ".join(
                "%.10g" % (edges[r] if r == c else 0.0) for r in range(3) for c in range(3)) + comment
        if props:
            widths = {"species": "species:S:1", "pos": "pos:R:3", "vel": "vel:R:3"}
            comment += " Properties=" + ":".join(widths[c] for c in layout) + ' pbc="T T T"'
        out.append(comment)
        for k in range(n):
            cells = {"species": [species[k]], "pos": [fmt_real(rng, v) for v in pos[k]],
                     "vel": ["%.3f" % rng.gauss(0, 1) for _ in range(3)]}
            row = []
            for c in (layout if props else ["species", "pos"]):
                row += cells[c]
            if not props and rng.random() < 0.2:
                row.append("0.5")  # a further column of a plain XYZ file
            out.append(" ".join(row))
        for p in pos:
            for a in range(3):
                p[a] += rng.gauss(0, 0.3)
    data = ("\n".join(out) + "\n").encode()
    if rng.random() < 0.2:
        data = compress(data, path)
    with open(path, "wb") as f:
        f.write(data)
    return species_set, frames, None if lattice else ",".join("%.17g" % e for e in edges)


def random_options(rng, frames):
    o = {}
    if rng.random() < 0.4:
        o["--scale"] = rng.choice(["0.5", "1.5", "2", "3.5", "0.731"])
    if rng.random() < 0.3:
        o["--every"] = str(rng.randint(1, 3))
    if rng.random() < 0.3:
        a = rng.randint(0, frames)
        o["--frames"] = "%d-%d" % (a, a + rng.randint(0, 3)) if rng.random() < 0.8 else "%d-" % a
    if rng.random() < 0.5:
        o["--threads"] = rng.choice(["1", "2"])
    if rng.random() < 0.25:
        o["--format"] = "32"
    return o


# ---------------------------------------------------------------------------

FIXTURES = [
    ("lammps_atom.dump", "lammps", [{}, {"--scale": "3.5"}, {"--scale": "3.5", "--group1": "2"},
                                    {"--scale": "3.5", "--every": "2", "--dt": "0.5"},
                                    {"--scale": "3.5", "--frames": "1-3", "--dt": "0.5"},
                                    {"--scale": "3.5", "--frames": "1-", "--every": "3"}]),
    ("lammps_custom_x.dump", "lammps", [{"--scale": "3.5"}, {"--scale": "3.5", "--threads": "1"},
                                        {"--scale": "3.5", "--format": "32"}]),
    ("lammps_custom_xu.dump.gz", "lammps", [{"--scale": "3.5"}, {"--scale": "3.5", "--group1": "1,2"}]),
    ("lammps_custom_xsu.dump", "lammps", [{"--scale": "3.5", "--dt": "0.005"}]),
    ("lammps_types.xyz", "xyz", [{"--box": "4.4814047465571649,4.4814047465571649,4.4814047465571649",
                                  "--scale": "3.5"}]),
    ("ase_cuau.xyz", "xyz", [{}, {"--group1": "Cu", "--scale": "1.5"}, {"--every": "2", "--dt": "0.01"}]),
    ("ase_cuau_nobox.xyz", "xyz", [{"--box": "10.83,10.83,10.83", "--scale": "1.5", "--frames": "1-2"}]),
]


def lammps_cases(tmp, seed):
    """Dumps from a fresh LAMMPS run, when LAMMPS is installed."""
    lmp = shutil.which("lmp")
    if not lmp:
        return []
    d = os.path.join(tmp, "lammps")
    os.mkdir(d)
    script = """units lj
atom_style atomic
atom_modify map array sort 5 1.0
lattice fcc 0.9
region box block -1 2 0 3 0 2
create_box 3 box
create_atoms 1 box
set type 1 type/fraction 2 0.3 %d
set type 1 type/fraction 3 0.1 %d
mass * 1.0
pair_style lj/cut 2.5
pair_coeff * * 1.0 1.0
velocity all create 1.5 %d
fix nve all nve
timestep 0.004
dump a all atom 20 a.dump
dump b all custom 20 b.dump vz xs type zs id ys
dump c all custom 30 c.dump id type xu yu zu
dump_modify c format float %%20.15g
dump d all custom 20 d.dump.gz id type xsu ysu zsu
run 100
""" % (seed % 9000 + 1, seed % 7000 + 3, seed % 5000 + 7)
    with open(os.path.join(d, "in.lmp"), "w") as f:
        f.write(script)
    p = subprocess.run([lmp, "-in", "in.lmp", "-log", "none", "-screen", "none"], cwd=d, capture_output=True)
    if p.returncode != 0:
        # A LAMMPS built without gzip support rejects d.dump.gz: use the rest.
        script = script.replace("dump d all custom 20 d.dump.gz id type xsu ysu zsu\n", "")
        with open(os.path.join(d, "in.lmp"), "w") as f:
            f.write(script)
        p = subprocess.run([lmp, "-in", "in.lmp", "-log", "none", "-screen", "none"], cwd=d, capture_output=True)
        if p.returncode != 0:
            print("LAMMPS failed; its dumps are left out:", p.stdout[-500:], p.stderr[-500:])
            return []
    cases = []
    for name in sorted(os.listdir(d)):
        if ".dump" in name:
            for o in ({"--scale": "3.2"}, {"--scale": "3.2", "--group1": "2,3", "--every": "2", "--dt": "0.25"}):
                cases.append((os.path.join(d, name), "lammps", o))
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qzconv")
    ap.add_argument("data")
    ap.add_argument("--random", type=int, default=150)
    ap.add_argument("--seed", type=int, default=20261215)
    args = ap.parse_args()
    exe = os.path.abspath(args.qzconv)
    problems = []
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, kind, option_sets in FIXTURES:
            for o in option_sets:
                check(exe, tmp, os.path.abspath(os.path.join(args.data, name)), kind, o, problems, "fixture")
                count += 1
        live = lammps_cases(tmp, args.seed)
        if not live:
            print("lmp not found: no dumps from a fresh LAMMPS run (the committed ones are checked)")
        for path, kind, o in live:
            check(exe, tmp, path, kind, o, problems, "lammps")
            count += 1
        rng = random.Random(args.seed)
        for k in range(args.random):
            path = os.path.join(tmp, "random%d" % k)
            if k % 2 == 0:
                ntypes, frames = random_dump(rng, path)
                o = random_options(rng, frames)
                if rng.random() < 0.3:
                    o["--group1"] = ",".join(str(t) for t in rng.sample(range(1, ntypes + 1), rng.randint(1, ntypes)))
                o["--dt"] = rng.choice(["0.5", "0.001", "0.25", "2"])
                check(exe, tmp, path, "lammps", o, problems, "random %d" % k)
            else:
                species, frames, box = random_xyz(rng, path)
                o = random_options(rng, frames)
                if box:
                    o["--box"] = box
                if rng.random() < 0.3:
                    o["--group1"] = ",".join(rng.sample(species, rng.randint(1, len(species))))
                if rng.random() < 0.5:
                    o["--dt"] = rng.choice(["0.5", "0.1", "3"])
                check(exe, tmp, path, "xyz", o, problems, "random %d" % k)
            count += 1
    for p in problems:
        print("MISMATCH", p)
    print("%d conversions compared with their text twins, %d mismatches" % (count, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
