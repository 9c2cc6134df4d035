#!/usr/bin/python3
"""Writes qzconv's text input for anything MDAnalysis reads (XTC, TRR, DCD,
GRO, PDB, LAMMPS data and dumps, ...), to standard output:

    python3 tools/mda2qz.py top.gro traj.xtc --group1 'name OW' | qzconv - out.qz

Group 1 is the atoms of --group1 (an MDAnalysis selection); group 2 the atoms
of --group2, by default every other atom. Each scene lists group 1, then group
2, in the universe's atom order. The box is the first frame's (orthogonal
boxes only; --box for files without one), lengths in MDAnalysis's unit, the
angstrom; times in picoseconds. Needs MDAnalysis (Debian python3-mdanalysis).
"""

import argparse
import sys


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("files", nargs="+", help="topology, then trajectory files (or one file holding both)")
    ap.add_argument("--group1", required=True, help="MDAnalysis selection of group 1, e.g. 'name OW'")
    ap.add_argument("--group2", help="selection of group 2 (default: every atom not in group 1)")
    ap.add_argument("--format", help="MDAnalysis format of the trajectory, when its extension does not tell")
    ap.add_argument("--topology-format", help="MDAnalysis format of the topology")
    ap.add_argument("--box", help="LX,LY,LZ for files without a box")
    ap.add_argument("--every", type=int, default=1, help="write every K-th frame (default 1)")
    args = ap.parse_args(argv)

    import warnings
    warnings.filterwarnings("ignore", category=DeprecationWarning)  # MDAnalysis's own imports
    try:
        import MDAnalysis as mda
        import numpy as np
    except ImportError:
        sys.stderr.write("mda2qz: needs MDAnalysis and numpy (Debian: apt-get install python3-mdanalysis)\n")
        return 2

    kwargs = {}
    if args.format:
        kwargs["format"] = args.format
    if args.topology_format:
        kwargs["topology_format"] = args.topology_format
    try:
        u = mda.Universe(*args.files, **kwargs)
        g1 = u.select_atoms(args.group1)
        g2 = u.select_atoms(args.group2) if args.group2 else u.atoms - g1
    except Exception as e:  # MDAnalysis raises many kinds
        sys.stderr.write("mda2qz: %s\n" % e)
        return 1
    if len(g1 & g2):
        sys.stderr.write("mda2qz: %d atoms are in both groups\n" % len(g1 & g2))
        return 1
    if args.every < 1:
        sys.stderr.write("mda2qz: --every must be 1 or more\n")
        return 2

    if args.box:
        box = [float(v) for v in args.box.split(",")]
        if len(box) != 3 or min(box) <= 0:
            sys.stderr.write("mda2qz: --box takes three edges above 0, like 30,30,45\n")
            return 2
    else:
        dims = u.dimensions
        if dims is None or min(dims[:3]) <= 0:
            sys.stderr.write("mda2qz: the files give no box: use --box LX,LY,LZ\n")
            return 1
        if any(abs(a - 90) > 1e-3 for a in dims[3:6]):
            sys.stderr.write("mda2qz: the box is not orthogonal (angles %g %g %g)\n" % tuple(dims[3:6]))
            return 1
        box = [float(v) for v in dims[:3]]

    frames = range(0, len(u.trajectory), args.every)
    order = g1 + g2
    out = sys.stdout
    u.trajectory[0]
    t0 = float(u.trajectory.time)
    dt = float(u.trajectory.dt) * args.every if len(frames) > 1 else 0.0
    out.write("0 %d %d %d\n%.17g %.17g %.17g\n%.17g %.17g\n" % (len(g1), len(g2), len(frames), *box, t0, dt))
    for k in frames:
        u.trajectory[k]
        # float32 positions: nine digits say them exactly.
        np.savetxt(out, order.positions, fmt="%.9g")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:  # qzconv stopped reading
        sys.exit(1)
