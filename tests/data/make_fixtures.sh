#!/usr/bin/env bash
# Writes the small real simulation files in this folder with LAMMPS (Debian
# `lammps`) and ASE (Debian `python3-ase`). The files are committed; neither
# program is needed by the build or the tests. Run this only to change them:
#
#   apt-get install lammps python3-ase
#   tests/data/make_fixtures.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Kob-Andersen 80:20 binary Lennard-Jones mixture, 108 atoms, melted at
# T* = 2, then five frames 50 steps apart. Atoms are re-sorted in memory every
# 10 steps, so the dumps list them in no particular id order.
cat >ka.in <<'LMP'
units lj
atom_style atomic
atom_modify map array sort 10 1.0
lattice fcc 1.2
region box block 0 3 0 3 0 3
create_box 2 box
create_atoms 1 box
set type 1 type/fraction 2 0.2 4821
mass * 1.0
pair_style lj/cut 2.5
pair_coeff 1 1 1.0 1.0
pair_coeff 1 2 1.5 0.8
pair_coeff 2 2 0.5 0.88
velocity all create 2.0 7193
fix nvt all nvt temp 2.0 2.0 0.2
timestep 0.005
run 300
dump atom all atom 50 lammps_atom.dump
dump cx all custom 50 lammps_custom_x.dump type z id x vx y
dump_modify cx format float %.6g
dump cxu all custom 50 lammps_custom_xu.dump id type xu yu zu ix iy iz
dump csu all custom 50 lammps_custom_xsu.dump id type xsu ysu zsu
dump xyz all xyz 50 lammps_types.xyz
run 200
undump atom
undump cx
undump cxu
undump csu
undump xyz
# A dump whose atoms change: 8 atoms leave after the first three frames.
dump gone all custom 25 lammps_count_changes.dump id type x y z
run 50
region corner block 0 1 0 1 0 1
delete_atoms region corner
run 50
LMP
lmp -in ka.in -log none -screen none

# A triclinic box: refused by the converter.
cat >tri.in <<'LMP'
units lj
atom_style atomic
lattice fcc 1.0
region box prism 0 2 0 2 0 2 0.5 0 0
create_box 1 box
create_atoms 1 box
mass 1 1.0
pair_style lj/cut 2.5
pair_coeff 1 1 1.0 1.0
dump tri all custom 1 lammps_triclinic.dump id type x y z
run 0
LMP
lmp -in tri.in -log none -screen none

gzip -n -9 lammps_custom_xu.dump

# ASE: a copper-gold alloy in EMT, molecular dynamics at 1500 K, four frames
# in extended XYZ with the cell as Lattice="..."; the same frames as plain
# XYZ without a box; and a cell that is not orthogonal (refused).
/usr/bin/python3 - <<'PY'
import numpy as np
import ase.io
from ase import units
from ase.build import bulk
from ase.calculators.emt import EMT
from ase.lattice.cubic import FaceCenteredCubic
from ase.md.velocitydistribution import MaxwellBoltzmannDistribution
from ase.md.verlet import VelocityVerlet
from ase.io.xyz import write_xyz

atoms = FaceCenteredCubic(directions=[[1, 0, 0], [0, 1, 0], [0, 0, 1]], symbol="Cu", size=(3, 3, 3), pbc=True)
rng = np.random.default_rng(5)
symbols = atoms.get_chemical_symbols()
for i in rng.choice(len(atoms), 27, replace=False):
    symbols[i] = "Au"
atoms.set_chemical_symbols(symbols)
atoms.calc = EMT()
MaxwellBoltzmannDistribution(atoms, temperature_K=1500, rng=rng)
dyn = VelocityVerlet(atoms, 5 * units.fs)
frames = []
dyn.attach(lambda: frames.append(atoms.copy()), interval=10)
dyn.run(30)
ase.io.write("ase_cuau.xyz", frames, format="extxyz")
with open("ase_cuau_nobox.xyz", "w") as f:
    write_xyz(f, frames, comment="CuAu alloy, EMT, 1500 K", fmt="%.8f")
prim = bulk("Cu", "fcc", a=3.6) * (2, 2, 2)
ase.io.write("ase_nonorthogonal.xyz", prim, format="extxyz")
PY

for f in lammps_atom.dump lammps_custom_x.dump lammps_custom_xu.dump.gz lammps_custom_xsu.dump lammps_types.xyz \
         lammps_count_changes.dump lammps_triclinic.dump ase_cuau.xyz ase_cuau_nobox.xyz ase_nonorthogonal.xyz; do
  cp "$f" "$here/$f"
done
ls -l "$here"
