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
# A dump whose atoms change: 5 atoms leave after the first three frames.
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

# Systems that look right only with colours, sizes and bonds by type or
# element (README.md in this folder says what each one should show). Every
# random number comes from a fixed seed, and LAMMPS runs as one process, so
# the runs repeat exactly.

# SPC/E water in real units: 216 molecules on a simple cubic lattice at
# 1 g/cm3 (random orientations), relaxed with flexible bonds, then rigid
# (fix shake), 20 ps of NVT at 300 K with PPPM; four frames 1 ps apart.
# Types: 1 = O, 2 = H. The same frames twice: `id type x y z` and
# `id element x y z` (no type column), both sorted by id, so the first atom
# is an O and O is the first element to appear.
cat >water.mol <<'MOL'
SPC/E water: O, then the two H

3 atoms
2 bonds
1 angles

Coords

1    0.00000  -0.06461   0.00000
2    0.81649   0.51275   0.00000
3   -0.81649   0.51275   0.00000

Types

1        1
2        2
3        2

Charges

1       -0.8476
2        0.4238
3        0.4238

Bonds

1   1      1      2
2   1      1      3

Angles

1   1      2      1      3

Shake Flags

1 1
2 1
3 1

Shake Atoms

1 1 2 3
2 1 2 3
3 1 2 3

Shake Bond Types

1 1 1 1
2 1 1 1
3 1 1 1
MOL
cat >water.in <<'LMP'
units real
atom_style full
boundary p p p
lattice sc 3.1042
region box block 0 6 0 6 0 6
create_box 2 box bond/types 1 angle/types 1 extra/bond/per/atom 2 extra/angle/per/atom 1 extra/special/per/atom 2
mass 1 15.9994
mass 2 1.008
molecule water water.mol
create_atoms 0 box mol water 40917
pair_style lj/cut/coul/long 9.0
pair_coeff 1 1 0.1553 3.166
pair_coeff * 2 0.0 1.0
bond_style harmonic
bond_coeff 1 1000.0 1.0
angle_style harmonic
angle_coeff 1 100.0 109.47
kspace_style pppm 1.0e-4
neighbor 2.0 bin
neigh_modify every 1 delay 0 check yes
minimize 1.0e-4 1.0e-6 200 2000
reset_timestep 0
fix rigid all shake 1.0e-4 100 0 b 1 a 1
velocity all create 300.0 5273 mom yes rot yes dist gaussian
fix nvt all nvt temp 300.0 300.0 100.0
timestep 2.0
run 10000
dump plain all custom 500 water_spce.dump id type x y z
dump_modify plain sort id
dump elem all custom 500 water_spce_element.dump id element x y z
dump_modify elem sort id element O H
run 1500
LMP
lmp -in water.in -log none -screen none

# Diamond Si with Stillinger-Weber in metal units: 512 atoms (4 x 4 x 4
# cells), NVT at 500 K, three crystalline frames 0.5 ps apart with both a
# type and an element column; then 10 ps at 3500 K, one liquid frame in a
# file of its own.
cat >si.in <<'LMP'
units metal
atom_style atomic
boundary p p p
lattice diamond 5.431
region box block 0 4 0 4 0 4
create_box 1 box
create_atoms 1 box
mass 1 28.0855
pair_style sw
pair_coeff * * /usr/share/lammps/potentials/Si.sw Si
velocity all create 1000.0 8816 mom yes rot yes dist gaussian
fix nvt all nvt temp 500.0 500.0 0.1
timestep 0.001
run 2000
dump si all custom 500 si_sw.dump id type element x y z
dump_modify si sort id element Si
run 1000
undump si
fix nvt all nvt temp 3500.0 3500.0 0.1
run 10000
dump hot all custom 1 si_sw_liquid.dump id type element x y z
dump_modify hot sort id element Si
run 0
LMP
lmp -in si.in -log none -screen none

# An fcc Lennard-Jones lattice that melts (density 0.8442, T* = 3 at the
# start, NVE): 500 atoms, five frames 50 steps apart, the first the perfect
# lattice.
cat >fcc.in <<'LMP'
units lj
atom_style atomic
boundary p p p
lattice fcc 0.8442
region box block 0 5 0 5 0 5
create_box 1 box
create_atoms 1 box
mass 1 1.0
pair_style lj/cut 2.5
pair_coeff 1 1 1.0 1.0 2.5
velocity all create 3.0 87287 loop geom
fix nve all nve
timestep 0.005
dump fcc all custom 50 lj_fcc_melt.dump id type x y z
dump_modify fcc sort id
run 200
LMP
lmp -in fcc.in -log none -screen none

# A Lennard-Jones cluster in a shrink-wrapped box (boundary s s s): 555 atoms
# cut from an fcc lattice as a ball, 15 tau of NVT at T* = 0.45 (warm enough
# to lose its lattice, cool enough that no atom evaporates, so the box hugs
# the cluster on every side), three frames 1 tau apart.
cat >cluster.in <<'LMP'
units lj
atom_style atomic
boundary s s s
lattice fcc 0.8442
region box block -6 6 -6 6 -6 6
create_box 1 box
region ball sphere 0 0 0 3.2 units lattice
create_atoms 1 region ball
mass 1 1.0
pair_style lj/cut 2.5
pair_coeff 1 1 1.0 1.0 2.5
velocity all create 0.9 40311 mom yes rot yes dist gaussian
fix nvt all nvt temp 0.45 0.45 0.5
timestep 0.005
run 3000
dump drop all custom 200 lj_cluster.dump id type x y z
dump_modify drop sort id
run 400
LMP
lmp -in cluster.in -log none -screen none

# ASE: ordered Cu3Au (L1_2: Au on the cube corners, Cu on the face centres),
# 4 x 4 x 4 cells, 256 atoms, EMT, Langevin at 300 K; three frames 100 fs
# apart from 1.1 ps on, in extended XYZ with Lattice="..." and pbc.
/usr/bin/python3 - <<'PY'
import numpy as np
import ase.io
from ase import units
from ase.calculators.emt import EMT
from ase.lattice.compounds import L1_2
from ase.md.langevin import Langevin
from ase.md.velocitydistribution import MaxwellBoltzmannDistribution, Stationary

atoms = L1_2(directions=[[1, 0, 0], [0, 1, 0], [0, 0, 1]], size=(4, 4, 4), symbol=("Au", "Cu"),
             latticeconstant=3.75, pbc=True)
assert atoms.get_chemical_formula() == "Au64Cu192"
atoms.calc = EMT()
rng = np.random.default_rng(20231)
MaxwellBoltzmannDistribution(atoms, temperature_K=300, rng=rng)
Stationary(atoms)
dyn = Langevin(atoms, 5 * units.fs, temperature_K=300, friction=0.02, rng=rng)
dyn.run(200)
frames = []
dyn.attach(lambda: frames.append(atoms.copy()), interval=20)
dyn.run(60)
for f in frames:
    del f.arrays["momenta"]  # positions only: a smaller file
ase.io.write("ase_cu3au.xyz", frames, format="extxyz")
PY

for f in lammps_atom.dump lammps_custom_x.dump lammps_custom_xu.dump.gz lammps_custom_xsu.dump lammps_types.xyz \
         lammps_count_changes.dump lammps_triclinic.dump ase_cuau.xyz ase_cuau_nobox.xyz ase_nonorthogonal.xyz \
         water_spce.dump water_spce_element.dump si_sw.dump si_sw_liquid.dump lj_fcc_melt.dump lj_cluster.dump \
         ase_cu3au.xyz; do
  cp "$f" "$here/$f"
done
ls -l "$here"
