#!/usr/bin/python3
"""qzconv's XTC, TRR and DCD readers against MDAnalysis's reading of the same
files: every atom of every frame, wrapped into the box and rounded to
hundredths as qzconv stores coordinates, must be the stored value (the
readers' single-precision coordinates are the very floats MDAnalysis gives;
XTC within a hundredth, its own precision). Also the atom count, the box
and the number of scenes. Exits 77 (skipped) when MDAnalysis is not
installed.

usage: mda_readers_test.py QZCONV DATA_DIR
"""
import math
import os
import struct
import subprocess
import sys
import shutil
import tempfile
import warnings

# (file, topology for MDAnalysis, MDAnalysis format, tolerance in hundredths)
CASES = [
    ("gmx_water.xtc", None, None, 1),
    ("gmx_small.xtc", None, None, 0),  # nine atoms or fewer: plain floats
    ("gmx_water.trr", None, None, 0),
    ("dcd_charmm_le.dcd", "gmx_water.gro", None, 0),
    ("dcd_namd_be.dcd", "gmx_water.gro", None, 0),
    ("dcd_lammps.dcd", "gmx_water.gro", "LAMMPS", 0),
]


def read_qz32(path):
    data = open(path, "rb").read()
    assert data[:5] == b"QZ-32", path
    _, n, c, s = struct.unpack_from("<4i", data, 32)
    box = struct.unpack_from("<6d", data, 48)
    return data, n, c, s, box


def round_half_down(v):
    f = math.floor(v)
    return f + 1 if (f + 1 - v) < (v - f) else f


def stored(v, length):
    k = round_half_down(v / length)
    return round_half_down((v - k * length) * 100)


def main():
    qzconv, data_dir = sys.argv[1:3]
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            import MDAnalysis as mda
    except ImportError:
        print("MDAnalysis is not installed (Debian python3-mdanalysis): skipped")
        return 77
    warnings.simplefilter("ignore")
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, top, fmt, tolerance in CASES:
            path = os.path.join(data_dir, name)
            out = os.path.join(tmp, name + ".qz")
            run = subprocess.run([qzconv, "--format", "32", "--bonds", "none", path, out], capture_output=True,
                                 text=True)
            if run.returncode != 0:
                problems.append("%s: qzconv failed: %s" % (name, run.stderr.strip()))
                continue
            # MDAnalysis leaves an offsets file beside what it reads: a copy
            # keeps the source folder as it is.
            copy = os.path.join(tmp, name)
            shutil.copyfile(path, copy)
            if top:
                u = mda.Universe(os.path.join(data_dir, top), copy, **({"format": fmt} if fmt else {}))
            else:
                u = mda.Universe(copy)
            data, n, slots, scenes, box = read_qz32(out)
            frames = list(u.trajectory)
            if n != u.atoms.n_atoms or scenes != len(frames):
                problems.append("%s: %d atoms, %d scenes; MDAnalysis %d, %d" %
                                (name, n, scenes, u.atoms.n_atoms, len(frames)))
                continue
            edges = [float(e) for e in u.trajectory[0].dimensions[:3]]
            for a in range(3):
                if abs((box[2 * a + 1] - box[2 * a]) - edges[a]) > 1e-4:
                    problems.append("%s: box edge %d %r, MDAnalysis %r" % (name, a, box[2 * a + 1] - box[2 * a],
                                                                             edges[a]))
            # Scenes of format 32: per atom a colour byte and three int32,
            # then the bond slots (5 bytes each: none here, --bonds none).
            start = 112 + 8 * n
            scene_bytes = 13 * n + 9 * slots
            worst = 0
            for f, ts in enumerate(u.trajectory):
                pos = ts.positions
                p = start + f * scene_bytes
                for i in range(n):
                    got = struct.unpack_from("<3i", data, p + 13 * i + 1)
                    for a in range(3):
                        want = stored(float(pos[i][a]), edges[a])
                        worst = max(worst, abs(got[a] - want))
            if worst > tolerance:
                problems.append("%s: a coordinate %d hundredths from MDAnalysis's (at most %d)" %
                                (name, worst, tolerance))
            print("%s: %d atoms x %d frames, largest difference %d hundredths" % (name, n, scenes, worst))
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
