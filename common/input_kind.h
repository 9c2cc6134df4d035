// What kind of file the first bytes of an input look like: a trajectory, or
// one of the text files a simulation writes and qzconv reads. Used for hints
// when a file is given to the wrong program, so it only has to tell the kinds
// apart, not validate them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

enum class InputKind {
  Unknown,
  Trajectory,   // ".qz": either magic
  Text,         // qzconv's plain input: numbers only, the first a whole number
  LammpsDump,   // "ITEM: TIMESTEP" ...
  Xyz,          // atom count, comment line, "Element x y z" lines
  Xtc,          // GROMACS compressed trajectory: big-endian 1995
  Trr,          // GROMACS full-precision trajectory: big-endian 1993, "GMX_trn_file"
  Dcd,          // CHARMM/NAMD/LAMMPS: an 84-byte Fortran record opening with "CORD"
};

// How many leading bytes SniffInput wants to see; fewer work too.
inline constexpr size_t kSniffBytes = 4096;

InputKind SniffInput(std::string_view head);

// How the first bytes say the data is compressed: gzip (1f 8b), zstd (a
// frame, 28 b5 2f fd, or a skippable frame, 5? 2a 4d 18). Wants 4 bytes.
enum class Compression { None, Gzip, Zstd };
Compression CompressionOf(std::string_view head);

// Reads the start of a plain file and sniffs it; Unknown when the file
// cannot be read or is not a plain file. A gzip- or zstd-compressed file
// (qzconv reads those as they are) is judged by the start of what it holds.
// Only a bounded prefix is read and decompressed, whatever the file's size;
// damaged compressed data before the first kSniffBytes of content is Unknown.
struct SniffedFile {
  InputKind kind = InputKind::Unknown;
  bool gzip = false;  // the file starts as gzip data
  bool zstd = false;  // the file starts as zstd data
};
SniffedFile SniffFile(const std::string& path);

// The command that unpacks a compressed file ("gunzip", "zstd -d"), for
// hints; null when the file is not compressed.
const char* DecompressCommand(const SniffedFile& file);

// "a LAMMPS dump", "an XYZ file", "simulation text output", "a trajectory".
const char* InputKindName(InputKind kind);

}  // namespace qz
