// The bytes of a trajectory (".qz") for tests, laid out here field by field
// from the file's layout: magic, four counts, eight doubles, the radius
// table, then per scene its atom records and its bond records, all
// little-endian with no gaps. It uses nothing of the program's own reading or
// writing code, so the reader and the converter are checked against it and
// not against themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qztest {

struct TrajectoryBytes {
  bool format01;
  std::vector<uint8_t> bytes;

  // Starts a file of either variant with its magic.
  explicit TrajectoryBytes(bool f01) : format01(f01) {
    const std::string_view magic = f01 ? "QZ-01 /Velta-Dorvanek Laboratory" : "QZ-32 /Velta-Dorvanek Laboratory";
    bytes.assign(magic.begin(), magic.end());
  }

  // MolType, MolTotal, BondTotal and the announced scene count. Values that
  // do not fit the variant's width keep their low bytes, so tests can write
  // what no converter would.
  void Counts(int64_t molType, int64_t molTotal, int64_t bondTotal, int64_t scenes) {
    for (int64_t c : {molType, molTotal, bondTotal, scenes}) Int(c, Wide());
  }
  // A header double: a bound, a time or a radius table entry.
  void Double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // An atom record: colour, then x, y, z in hundredths.
  void Atom(uint8_t color, int64_t x, int64_t y, int64_t z) {
    bytes.push_back(color);
    for (int64_t v : {x, y, z}) Int(v, Wide());
  }
  // A bond record: code (255 for an empty slot), then two 1-based atom numbers.
  void Bond(uint8_t code, int64_t atom1, int64_t atom2) {
    bytes.push_back(code);
    for (int64_t v : {atom1, atom2}) Int(v, Wide());
  }

  void Save(const std::string& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  int Wide() const { return format01 ? 2 : 4; }
  // The low `width` bytes of v, least significant first (two's complement
  // for negative values).
  void Int(int64_t v, int width) {
    const uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
};

}  // namespace qztest
