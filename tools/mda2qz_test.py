#!/usr/bin/python3
"""tools/mda2qz.py piped into qzconv gives the scenes qzconv makes of the same
LAMMPS dump directly: same atoms, groups, box and scene count, coordinates
within a hundredth (MDAnalysis holds them in single precision). Exits 77
(skipped) when MDAnalysis is not installed.

usage: mda2qz_test.py QZCONV MDA2QZ DUMP
"""
import os
import struct
import subprocess
import sys
import tempfile


def read_qz01(path):
    data = open(path, "rb").read()
    assert data[:5] == b"QZ-01", path
    _, n, c, s = struct.unpack_from("<4H", data, 32)
    box = struct.unpack_from("<6d", data, 40)
    scene_bytes = 7 * n + 5 * c
    start = 104 + 8 * n
    complete = (len(data) - start) // scene_bytes
    scenes = []
    for k in range(complete):
        p = start + k * scene_bytes
        scenes.append([struct.unpack_from("<B3h", data, p + 7 * i) for i in range(n)])
    return n, c, s, box, struct.unpack_from("<%dd" % n, data, 104), scenes


def main():
    qzconv, mda2qz, dump = sys.argv[1:4]
    try:
        import MDAnalysis  # noqa: F401
    except ImportError:
        print("MDAnalysis is not installed (Debian python3-mdanalysis): skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        via = os.path.join(tmp, "via.qz")
        direct = os.path.join(tmp, "direct.qz")
        text = subprocess.run(["/usr/bin/python3", mda2qz, dump, "--format", "LAMMPSDUMP", "--group1", "type 2"],
                              capture_output=True, check=True).stdout
        header = text.split(None, 9)[:9]
        subprocess.run([qzconv, "--scale", "3.5", "-", via], input=text, check=True, capture_output=True)
        subprocess.run([qzconv, "--scale", "3.5", "--group1", "2", dump, direct], check=True, capture_output=True)
        a, b = read_qz01(via), read_qz01(direct)
        problems = []
        if a[:3] != b[:3]:
            problems.append("atoms, slots, scenes: %s, directly %s" % (a[:3], b[:3]))
        if any(abs(x - y) > 1e-4 for x, y in zip(a[3], b[3])):
            problems.append("box %s, directly %s" % (a[3], b[3]))
        if a[4] != b[4]:
            problems.append("radius tables differ: the groups are not the same")
        if len(a[5]) != len(b[5]) or len(a[5]) != int(header[3]):
            problems.append("%d scenes, directly %d, announced %s" % (len(a[5]), len(b[5]), header[3]))
        edge = [round((b[3][2 * k + 1] - b[3][2 * k]) * 100) for k in range(3)]
        for k, (sa, sb) in enumerate(zip(a[5], b[5])):
            for i, (p, q) in enumerate(zip(sa, sb)):
                for axis in range(3):
                    d = abs(p[1 + axis] - q[1 + axis])
                    if d > 1 and abs(d - edge[axis]) > 1:
                        problems.append("scene %d atom %d: %s, directly %s" % (k, i + 1, p, q))
                        break
        for p in problems[:10]:
            print("MISMATCH", p)
        print("%d scenes of %d atoms compared" % (len(b[5]), b[0]))
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
