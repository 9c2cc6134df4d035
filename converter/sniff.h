// What kind of file a simulation handed us, judged by its first bytes rather
// than by its name. Standalone (the standard library only), so that the
// viewer can tell a user who opens a dump that it needs converting.
#pragma once

#include <string_view>

namespace qzconv {

enum class InputKind {
  Text,        // the converter's nine-number text input (first token a number)
  LammpsDump,  // a LAMMPS text dump: first line "ITEM: ..."
  Xyz,         // XYZ or extended XYZ: atom count, comment line, "symbol x y z" lines
  Trajectory,  // already a ".qz" trajectory
  Gzip,        // gzip-compressed: look again at the decompressed bytes
  Unknown,
};

// `head` is the start of the file, as much as is at hand (a few kilobytes
// decide every case; the whole file if it is shorter). Empty or blank input
// counts as text, whose reader then says what is missing.
InputKind SniffInput(std::string_view head);

// "text input", "LAMMPS dump", "XYZ file", ...
const char* InputKindName(InputKind kind);

}  // namespace qzconv
