#!/usr/bin/env bash
# Writes the GROMACS and DCD fixtures in this folder: a small SPC/E water box
# (88 molecules, 264 atoms) as GRO, PDB, XTC and TRR made by GROMACS (Debian
# `gromacs`), and DCD files of the same frames written by MDAnalysis (Debian
# `python3-mdanalysis`) and by the small writer below (big-endian, without a
# unit cell). The files are committed; neither program is needed by the build
# or the tests. Run this only to change them:
#
#   apt-get install gromacs python3-mdanalysis
#   tests/data/make_gromacs_fixtures.sh
#
# Debian's `gmx mdrun` stops on processors without the rdtscp instruction,
# so the frames are not integrated: the molecules of the solvated box take a
# seeded random walk (rigid steps of at most 0.05 nm, some across the faces),
# and GROMACS's own `trjconv` writes them as XTC (compressed: more than nine
# atoms) and TRR. A six-atom XTC holds the first two molecules uncompressed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export GMX_MAXBACKUP=-1

printf '#include "oplsaa.ff/forcefield.itp"\n#include "oplsaa.ff/spce.itp"\n[ system ]\nwater\n[ molecules ]\n' >topol.top
gmx -quiet solvate -cs spc216.gro -box 1.4 1.4 1.4 -o conf.gro -p topol.top >/dev/null 2>&1

# Six frames, 2 ps apart, as one multi-frame GRO.
/usr/bin/python3 - <<'PY'
import random
lines = open("conf.gro").read().splitlines()
n = int(lines[1])
atoms = lines[2:2 + n]
box = lines[2 + n]
pos = [[float(a[20:28]), float(a[28:36]), float(a[36:44])] for a in atoms]
rng = random.Random(20261218)
with open("walk.gro", "w") as out:
    for f in range(6):
        out.write("water walk t= %.5f step= %d\n%5d\n" % (2.0 * f, 1000 * f, n))
        for a, p in zip(atoms, pos):
            out.write("%s%8.3f%8.3f%8.3f\n" % (a[:20], p[0], p[1], p[2]))
        out.write(box + "\n")
        for m in range(0, n, 3):
            d = [rng.uniform(-0.05, 0.05) for _ in range(3)]
            for k in range(m, m + 3):
                for a in range(3):
                    pos[k][a] += d[a]
PY
cp conf.gro "$here/gmx_water.gro"
gmx -quiet editconf -f conf.gro -o "$here/gmx_water.pdb" >/dev/null 2>&1
gmx -quiet trjconv -f walk.gro -o "$here/gmx_water.xtc" >/dev/null 2>&1
gmx -quiet trjconv -f walk.gro -o "$here/gmx_water.trr" >/dev/null 2>&1
printf '[ two_molecules ]\n1 2 3 4 5 6\n' >two.ndx
echo 0 | gmx -quiet trjconv -f walk.gro -n two.ndx -o "$here/gmx_small.xtc" >/dev/null 2>&1

# DCD: MDAnalysis's CHARMM writer (little-endian, unit cell in every frame)
# and its LAMMPS writer; the writer below for the other byte order and the
# file without a unit cell (NAMD-style: CHARMM version 24, DELTA in AKMA).
/usr/bin/python3 - "$here" <<'PY' 2>/dev/null
import struct, sys
import numpy as np
import MDAnalysis as mda
from MDAnalysis.coordinates.LAMMPS import DCDWriter as LammpsDCDWriter
here = sys.argv[1]
u = mda.Universe(here + "/gmx_water.gro", here + "/gmx_water.trr")
with mda.Writer(here + "/dcd_charmm_le.dcd", u.atoms.n_atoms) as w:
    for ts in u.trajectory:
        w.write(u.atoms)
with LammpsDCDWriter(here + "/dcd_lammps.dcd", u.atoms.n_atoms) as w:
    for ts in u.trajectory:
        w.write(u.atoms)

def record(e, payload):
    return struct.pack(e + "i", len(payload)) + payload + struct.pack(e + "i", len(payload))

def write_dcd(path, e, cell):
    frames = [(ts.positions.copy(), ts.dimensions.copy()) for ts in u.trajectory]
    n = u.atoms.n_atoms
    icntrl = [len(frames), 0, 1] + [0] * 6
    head = b"CORD" + struct.pack(e + "9i", *icntrl) + struct.pack(e + "f", 2.0 / 0.04888821)
    head += struct.pack(e + "10i", 1 if cell else 0, 0, 0, 0, 0, 0, 0, 0, 0, 24)
    out = record(e, head)
    title = b"REMARKS fixture for qzconv".ljust(80)
    out += record(e, struct.pack(e + "i", 1) + title)
    out += record(e, struct.pack(e + "i", n))
    for x, dims in frames:
        if cell:
            a, b, c, al, be, ga = (float(v) for v in dims)
            out += record(e, struct.pack(e + "6d", a, ga, b, be, al, c))
        for axis in range(3):
            out += record(e, x[:, axis].astype(np.dtype(e + "f4")).tobytes())
    open(path, "wb").write(out)

write_dcd(here + "/dcd_namd_be.dcd", ">", True)
write_dcd(here + "/dcd_nocell_le.dcd", "<", False)
PY
ls -l "$here"/gmx_* "$here"/dcd_*
