#!/usr/bin/python3
"""Writes the liquid of bench/gen_liquid (qzconv's text input: nine header
numbers, then x y z of every atom of every scene, angstroms) as a GROMACS XTC
file through MDAnalysis's writer (nanometres, precision 1000), for the XTC
workload of bench/run_all.sh.

usage: make_xtc.py LIQUID.txt OUT.xtc
"""
import sys
import warnings

import numpy as np


def main():
    text, out = sys.argv[1:3]
    warnings.simplefilter("ignore")
    import MDAnalysis as mda
    values = np.array(open(text).read().split(), dtype=np.float64)
    head = values[:9]
    atoms = int(head[1] + head[2])
    scenes = int(head[3])
    box = [float(head[4]), float(head[5]), float(head[6]), 90.0, 90.0, 90.0]
    xyz = values[9:9 + atoms * 3 * scenes].reshape(scenes, atoms, 3).astype(np.float32)
    u = mda.Universe.empty(atoms, trajectory=True)
    with mda.Writer(out, atoms) as w:
        for s in range(scenes):
            u.atoms.positions = xyz[s]
            u.dimensions = box
            u.trajectory.ts.time = float(head[7] + s * head[8])
            w.write(u.atoms)
    return 0


if __name__ == "__main__":
    sys.exit(main())
