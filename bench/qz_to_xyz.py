#!/usr/bin/env python3
"""Writes one scene of a format-32 trajectory as an XYZ file, for viewers
that read XYZ (the peers of bench/run_all.sh). Coordinates are in length
units (the file stores hundredths); the element follows the colour code.

usage: qz_to_xyz.py FILE.qz SCENE OUT.xyz
"""
import struct
import sys

MAGIC32 = b"QZ-32 /Velta-Dorvanek Laboratory"
ELEMENTS = ["C", "O", "N", "H", "S", "P", "F", "Cl", "Na", "K", "Ca", "Mg", "Fe", "Zn", "Cu", "Si"]


def main():
    path, scene, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "rb") as f:
        magic = f.read(len(MAGIC32))
        if magic != MAGIC32:
            sys.exit("qz_to_xyz: not a format-32 trajectory: " + path)
        mol_type, mol_total, bonds, scenes = struct.unpack("<4i", f.read(16))
        f.read(8 * 8)  # region bounds, start time, time between scenes
        atoms = mol_type * mol_total if mol_type else mol_total
        radii = mol_type if mol_type else mol_total
        f.seek(8 * radii, 1)
        scene_bytes = 13 * atoms + 9 * bonds
        f.seek(scene * scene_bytes, 1)
        data = f.read(13 * atoms)
    lines = [str(atoms), "scene %d of %s" % (scene, path)]
    for (code, x, y, z) in struct.iter_unpack("<B3i", data):
        lines.append("%s %.2f %.2f %.2f" % (ELEMENTS[code & 15], x / 100, y / 100, z / 100))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
