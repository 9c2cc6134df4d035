#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: fuzz/corpus/converter/ (tiny text inputs,
good and broken), fuzz/corpus/trajectory/ (tiny trajectory files of both
variants, written here byte by byte, plus damaged copies) and
fuzz/corpus/readers/ (the starts of the LAMMPS dumps and XYZ files in
tests/data, plus small broken ones, each behind the byte that chooses the
reader and the options) and fuzz/corpus/options/ (qzconv command lines with
colours, sizes and bonds by kind, each before a NUL byte and a small input).

    fuzz/make_corpus.py [--qzconv build/bin/qzconv]

With --qzconv, the good text inputs are also converted and added to the
trajectory corpus. The seeds are committed; run this only to change them.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT_DIR = os.path.join(HERE, "corpus", "converter")
QZ_DIR = os.path.join(HERE, "corpus", "trajectory")
READERS_DIR = os.path.join(HERE, "corpus", "readers")
OPTIONS_DIR = os.path.join(HERE, "corpus", "options")
BINARY_DIR = os.path.join(HERE, "corpus", "binary")
DATA_DIR = os.path.join(HERE, "..", "tests", "data")

MAGIC01 = b"QZ-01 /Velta-Dorvanek Laboratory"
MAGIC32 = b"QZ-32 /Velta-Dorvanek Laboratory"
assert len(MAGIC01) == 32 and len(MAGIC32) == 32

# Text inputs: nine header numbers (unused, N1, N2, S, Lx, Ly, Lz, T0, dT),
# then x y z of every atom of every scene.
TEXTS = {
    # Group-1 pair at 1.5, mixed pair at 2.5, group-2 pair at 3.2; two scenes.
    "good_two_scenes.txt": "0 2 2 2\n10 10 10\n0 0.5\n"
                           "0 0 0\n1.5 0 0\n0 2.5 0\n3.2 2.5 0\n"
                           "4.9 -4.9 0\n-4.9 -4.9 0\n0 0 4.99\n0 0 -4.99\n",
    # Coordinates outside the box, exponents, signs, exact halves.
    "good_wrap.txt": "7 3 1 1 4.5 6 2.25 -1.5 1e-3\n"
                     "12.345 -7.5e0 +3.125\n-0.005 0.015 2.25\n1e2 -1E-2 .5\n2.5 3. -2.25\n",
    "good_group2_only.txt": "0 0 3 1 8 8 8 0 1\n0 0 0\n0 0 3.4\n0 3.4 3.4\n",
    "good_header_only.txt": "0 5 5 0 10 10 10 0 0.1\n",
    # Announces four scenes, holds one and a half; then the last number cut off.
    "unfinished.txt": "0 1 1 4 10 10 10 0 0.1\n1 1 1\n2 2 2\n1 1 1\n2 2",
    "unfinished_token.txt": "0 1 1 4 10 10 10 0 0.1\n1 1 1\n2 2 2\n1 1 1\n2 2 2e",
    # Six group-1 atoms in one spot: fifteen bonds for twelve slots.
    "too_many_bonds.txt": "0 6 0 1 10 10 10 0 1\n" + "0 0 0\n" * 6,
    "bad_header_word.txt": "0 2 x 1 10 10 10 0 1\n",
    "bad_header_short.txt": "0 2 2\n",
    "bad_header_box.txt": "0 1 1 1 700 10 10 0 1\n0 0 0\n1 1 1\n",
    "bad_header_atoms.txt": "0 30000 3000 1 10 10 10 0 1\n",
    "bad_header_scenes.txt": "0 1 1 70000 10 10 10 0 1\n",
    "bad_number.txt": "0 1 1 3 10 10 10 0 1\n0 0 0\n1 1 1\n0 0 zz\n1 1 1\n",
    "bad_number_nan.txt": "0 1 1 2 10 10 10 0 1\n0 0 0\nnan 1 1\n",
    "empty.txt": "",
    # No atoms, a count beyond 64 bits, a first scene cut short: nothing is written.
    "no_atoms.txt": "0 0 0 2 10 10 10 0 1\n",
    "huge_count.txt": "0 18446744073709551616 0 1 10 10 10 0 1\n0 0 0\n",
    "first_scene_cut.txt": "0 2 0 3 10 10 10 0 1\n1 1 1 2 2",
    # Lines ended by CR alone.
    "cr_lines.txt": "0 1 1 2\r10 10 10\r0 0.5\r1 1 1\r2 2 2\r1 1 1\r3 3 3\r",
}


def f64s(*values):
    return b"".join(struct.pack("<d", v) for v in values)


def header(format01, mol_type, mol_total, bond_total, scenes, box=(-5.0, 5.0, -5.0, 5.0, -5.0, 5.0), t0=0.0, dt=0.5):
    if format01:
        counts = struct.pack("<4H", mol_type, mol_total, bond_total, scenes)
        magic = MAGIC01
    else:
        counts = struct.pack("<4i", mol_type, mol_total, bond_total, scenes)
        magic = MAGIC32
    return magic + counts + f64s(*box, t0, dt)


def atom(format01, color, x, y, z):
    return struct.pack("<B3h" if format01 else "<B3i", color, x, y, z)


def bond(format01, code, a1, a2):
    return struct.pack("<B2H" if format01 else "<B2i", code, a1, a2)


def trajectory(format01, mol_type, mol_total, radii, scenes, bond_slots, announced=None):
    atoms = mol_type * mol_total if mol_type else mol_total
    data = header(format01, mol_type, mol_total, bond_slots, len(scenes) if announced is None else announced)
    data += f64s(*radii)
    for k, bonds in enumerate(scenes):
        for i in range(atoms):
            data += atom(format01, (i + k) % 16, 100 * i - 150, -50 * k, 7 * i * (1 if k % 2 else -1))
        for b in bonds + [(255, 0, 0)] * (bond_slots - len(bonds)):
            data += bond(format01, *b)
    return data


def trajectories():
    seeds = {}
    two_scenes = [[(120, 1, 2), (16, 2, 3)], [(16, 1, 3)]]
    seeds["qz01_atoms.qz"] = trajectory(True, 0, 3, [1.0, 1.0, 2.0], two_scenes, 2)
    seeds["qz32_atoms.qz"] = trajectory(False, 0, 3, [1.0, 1.0, 2.0], two_scenes, 2)
    seeds["qz01_types.qz"] = trajectory(True, 2, 2, [0.5, 1.5], [[(100, 1, 4)]], 1)
    seeds["qz32_types.qz"] = trajectory(False, 2, 3, [0.5, 1.5], [[(100, 1, 6), (16, 2, 5)], []], 2)
    # More scenes announced than written, the last one cut short.
    full = trajectory(False, 0, 3, [1.0, 1.0, 2.0], two_scenes, 2, announced=5)
    seeds["qz32_truncated.qz"] = full[: len(full) - 9]
    seeds["qz01_radius_cut.qz"] = seeds["qz01_atoms.qz"][: 104 + 12]
    seeds["qz32_no_scenes.qz"] = trajectory(False, 0, 0, [], [], 0, announced=3)
    return seeds


def zstd_stored(data):
    """One zstd frame of stored blocks: no content size, no checksum, a
    128 KiB window."""
    out = b"\x28\xb5\x2f\xfd\x00\x38"
    at = 0
    while True:
        n = min(len(data) - at, 1 << 17)
        last = at + n == len(data)
        out += struct.pack("<I", (n << 3) | last)[:3] + data[at:at + n]
        at += n
        if last:
            return out


def zstd_program(data):
    """What the zstd program makes of `data` (compressed blocks, a checksum);
    None without it."""
    try:
        return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, stdout=subprocess.PIPE, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


# The first byte of a readers_fuzz input: bits 0-1 the reader (0 by content,
# 1 LAMMPS, 2 XYZ), 4 format 32, 8 --box 20,20,20, bits 4-5 --every - 1,
# 64 --frames 1-, 128 --scale 3.5.
def readers_seeds():
    import gzip
    seeds = {}
    modes = {"lammps": [0, 1, 0x14, 0x40, 0x80], "xyz": [0, 2, 0x26, 0x8a]}
    for name in sorted(os.listdir(DATA_DIR)):
        if not name.endswith((".dump", ".dump.gz", ".xyz")):
            continue
        with open(os.path.join(DATA_DIR, name), "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            seeds[name + ".raw"] = bytes([0]) + data[:3000]
            data = gzip.decompress(data)
        # Two frames or so of each: the fuzzer's inputs stay small.
        head = data[:3500]
        kind = "xyz" if name.endswith(".xyz") else "lammps"
        for m in modes[kind]:
            if "nobox" in name or "types.xyz" in name:
                m |= 8
            seeds["%s.%02x" % (name, m)] = bytes([m]) + head
    frame = ("ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n3\nITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n0 10\n"
             "ITEM: ATOMS id type xs ys zs\n3 2 0.5 0.5 0.5\n1 1 0.1 0.1 0.1\n2 1 0.2 0.1 0.1\n")
    small = {
        "dump_two.txt": frame % 0 + frame % 10,
        "dump_cut.txt": (frame % 0 + frame % 10)[:-20],
        "dump_units_time.txt": "ITEM: UNITS\nlj\nITEM: TIME\n0.5\n" + frame % 0,
        "dump_triclinic.txt": (frame % 0).replace("pp pp pp", "xy xz yz pp pp pp"),
        "dump_count.txt": frame % 0 + (frame % 10).replace("ATOMS\n3", "ATOMS\n2"),
        "xyz_lattice.txt": '2\nLattice="10 0 0 0 10 0 0 0 10" Properties=species:S:1:pos:R:3:vel:R:3\n'
                           "O 1 1 1 0 0 0\nH 2 1 1 0 0 0\n" * 2,
        "xyz_plain.txt": "2\ncomment\nO 1 1 1\nH 2 1 1\n" * 2,
    }
    crowded = frame.replace("ATOMS\n3", "ATOMS\n8").replace(
        "3 2 0.5 0.5 0.5\n1 1 0.1 0.1 0.1\n2 1 0.2 0.1 0.1\n", "".join("%d 1 0.5 0.5 0.5\n" % i for i in range(1, 9)))
    lattice = 'Lattice="10 0 0 0 10 0 0 0 10"'
    small.update({
        "dump_no_atoms.txt": (frame % 0).replace("ATOMS\n3", "ATOMS\n0").split("3 2 0.5")[0] * 2,
        "dump_ids_2_64.txt": (frame % 0).replace("\n3 2 ", "\n18446744073709551616 2 ").replace(
            "\n1 1 ", "\n18446744073709551617 1 "),
        "dump_repeated_timestep.txt": frame % 0 + frame % 0,
        "dump_back.txt": frame % 10 + frame % 0,
        "dump_crowded.txt": crowded % 0,
        "dump_cr.txt": (frame % 0 + frame % 10).replace("\n", "\r"),
        "xyz_no_atoms.txt": "0\n%s\n" % lattice * 2,
        "xyz_cr.txt": ("2\n%s\nO 1 1 1\nH 2 1 1\n" % lattice * 2).replace("\n", "\r"),
    })
    for name, text in small.items():
        m = 8 if name == "xyz_plain.txt" else 0
        seeds[name] = bytes([m]) + text.encode()
    seeds["dump_two.gz"] = bytes([0]) + gzip.compress(small["dump_two.txt"].encode(), mtime=0)
    # Only the gzip header, and zero bytes where a frame should begin.
    seeds["gzip_header_only.gz"] = bytes([0]) + gzip.compress(b"", mtime=0)[:10]
    # zstd: a frame per dump frame (as LAMMPS's dump custom/zstd), stored
    # blocks laid out here byte by byte, a skippable frame, the magic alone.
    two = small["dump_two.txt"].encode()
    half = len(two) // 2
    seeds["dump_two_frames.zst"] = bytes([0]) + zstd_stored(two[:half]) + zstd_stored(two[half:])
    seeds["dump_skippable.zst"] = bytes([0]) + b"\x50\x2a\x4d\x18\x03\x00\x00\x00abc" + zstd_stored(two)
    seeds["zstd_magic_only.zst"] = bytes([0]) + b"\x28\xb5\x2f\xfd"
    zst = zstd_program(two)
    if zst:
        seeds["dump_two.zst"] = bytes([0]) + zst
    seeds["zeros.01"] = bytes([1]) + bytes(4096)
    seeds["zeros.02"] = bytes([2]) + bytes(4096)
    return seeds


# options_fuzz: "ARGUMENTS\0CONTENT".
def options_seeds():
    water = ("ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n6\nITEM: BOX BOUNDS %s\n0 10\n0 10\n0 10\n"
             "ITEM: ATOMS id %s x y z\n1 %s 1 1 1\n2 %s 2 1 1\n3 %s 1 2 1\n4 %s 6 6 6\n5 %s 7 6 6\n6 %s 6 7 6\n")
    typed = "".join(water % (t, "pp pp pp", "type", *"122122") for t in (0, 10))
    named = "".join(water % (t, "ss ss ss", "element", *"OHHOHH") for t in (0, 10))
    xyz = ('3\nLattice="8 0 0 0 8 0 0 0 8" pbc="T T F"\nSi 0 0 0\nSi 2.3 0 0\nC 0 2 7.9\n' * 2)
    lines = {
        "water_types": ("--elements 1=O,2=H --color type --radius type --bonds auto --legend", typed),
        "water_elements": ("--color type --radii O=0.7,h=0.2 --radius type --bonds auto", named),
        "water_cutoff": ("--cutoff O-H=1.2,1-1=0 --elements 1=O,2=H --color coordination --bond-slots 3", typed),
        "colors": ("--color type --colors O=4,2=15 --elements 1=O", typed),
        "none": ("--bonds none --color coordination --format 32", typed),
        "group_legend": ("--legend --bond-slots 1", typed),
        "xyz_auto": ("--bonds auto --color coordination --scale 1.5", xyz),
        "xyz_cutoff": ("--cutoff Si-Si=2.5,Si-C=2.1 --color type --every 2", xyz),
        "text_types": ("--color type --radius type --elements 1=Ar", "0 2 1 1 10 10 10 0 1\n1 1 1\n2 1 1\n5 5 5\n"),
        "bad_maps": ("--elements 1=Xx,,=3 --colors O=99 --cutoff 12=1", typed),
        "bad_mix": ("--cutoff 1-2=1 --bonds auto --radii 1=1", typed),
    }
    return {name: (line + "\0" + content).encode() for name, (line, content) in lines.items()}


def binary_seeds():
    """The starts of the XTC, TRR and DCD fixtures behind the byte that chooses
    the kind and the options (0xf0 and above: the XTC decoder alone, fed the
    first frame's packing and bit stream)."""
    seeds = {}
    for name, choice in (("gmx_small.xtc", 0), ("gmx_water.xtc", 3), ("gmx_water.trr", 1),
                         ("dcd_charmm_le.dcd", 2), ("dcd_namd_be.dcd", 3 | 8), ("dcd_nocell_le.dcd", 2 | 16)):
        with open(os.path.join(DATA_DIR, name), "rb") as f:
            data = f.read()
        seeds[name] = bytes([choice]) + data[:8000]
    with open(os.path.join(DATA_DIR, "gmx_water.xtc"), "rb") as f:
        xtc = f.read()
    # Packing (36 bytes, its byte count's top two bytes standing for the
    # atom count) and the stream of frame 0.
    packing = bytearray(xtc[56:92])
    packing[32:34] = (264).to_bytes(2, "big")
    count = int.from_bytes(xtc[88:92], "big")
    seeds["xtc_decoder"] = bytes([0xf0]) + bytes(packing) + xtc[92:92 + count]
    return seeds


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qzconv", help="qzconv to convert the good text inputs with")
    args = parser.parse_args()
    os.makedirs(TEXT_DIR, exist_ok=True)
    os.makedirs(QZ_DIR, exist_ok=True)
    for name, text in TEXTS.items():
        write(os.path.join(TEXT_DIR, name), text.encode())
    for name, data in trajectories().items():
        write(os.path.join(QZ_DIR, name), data)
    os.makedirs(READERS_DIR, exist_ok=True)
    for name, data in readers_seeds().items():
        write(os.path.join(READERS_DIR, name), data)
    os.makedirs(BINARY_DIR, exist_ok=True)
    for name, data in binary_seeds().items():
        write(os.path.join(BINARY_DIR, name), data)
    os.makedirs(OPTIONS_DIR, exist_ok=True)
    for name, data in options_seeds().items():
        write(os.path.join(OPTIONS_DIR, name), data)
    if args.qzconv:
        with tempfile.TemporaryDirectory() as tmp:
            for name in TEXTS:
                if not name.startswith(("good_", "unfinished")):
                    continue
                out = os.path.join(tmp, "out.qz")
                subprocess.run([args.qzconv, os.path.join(TEXT_DIR, name), out],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if not os.path.exists(out):
                    continue  # no complete scene: nothing is written
                with open(out, "rb") as f:
                    write(os.path.join(QZ_DIR, "conv_" + name[:-4] + ".qz"), f.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
