#!/usr/bin/python3
"""MDAnalysis only reading an XTC file: every frame's coordinates decoded
into memory, nothing else done with them (the peer of qzconv converting it).
Prints the milliseconds of the frame loop alone (the process's time also
holds Python's start and MDAnalysis's import).

usage: mda_read_xtc.py FILE.xtc
"""
import sys
import time
import warnings

warnings.simplefilter("ignore")
import MDAnalysis as mda  # noqa: E402

t0 = time.perf_counter()
u = mda.Universe(sys.argv[1])
total = 0.0
for ts in u.trajectory:
    total += float(ts.positions[0, 0])
print("%.3f" % ((time.perf_counter() - t0) * 1000))
