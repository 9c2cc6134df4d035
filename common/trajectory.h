// The trajectory file (".qz"): records, header, reading of both variants and
// writing of format 01.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "huge_pages.h"

namespace qz {

inline constexpr std::string_view kMagic01 = "QZ-01 /Velta-Dorvanek Laboratory";
inline constexpr std::string_view kMagic32 = "QZ-32 /Velta-Dorvanek Laboratory";
inline constexpr size_t kMagicBytes = 32;
inline constexpr int64_t kHeaderBytes01 = 104;  // magic and header fields, before the radius table
inline constexpr int64_t kHeaderBytes32 = 112;
inline constexpr int64_t kAtomBytes01 = 7;
inline constexpr int64_t kBondBytes01 = 5;
inline constexpr int64_t kAtomBytes32 = 13;
inline constexpr int64_t kBondBytes32 = 9;
inline constexpr uint8_t kEmptyBond = 255;

// Wide in-memory records, used for both variants.
struct AtomRecord {
  uint8_t ColorCode = 0;
  int32_t X = 0, Y = 0, Z = 0;  // hundredths of the length unit
};

struct BondRecord {
  uint8_t BondCode = kEmptyBond;  // 255: empty slot
  int32_t Atom1 = 0, Atom2 = 0;   // 1-based atom numbers
};

// Bond code halves: colour group and thickness step.
inline int BondColorGroup(uint8_t code) { return code / 16; }
inline int BondThicknessStep(uint8_t code) { return code % 16; }

// The header's fields, counts widened to 32-bit signed values.
struct TrajectoryHeader {
  bool Format01 = true;
  int32_t MolType = 0;
  int32_t MolTotal = 0;
  int32_t BondTotal = 0;
  int32_t SceneCount = 0;  // as announced by the writer
  double XMin = 0, XMax = 0, YMin = 0, YMax = 0, ZMin = 0, ZMax = 0;
  double StartTime = 0, SceneTime = 0;
};

enum class TrajectoryError {
  None,
  CannotOpen,   // the file cannot be opened or read
  NotQZ,        // neither magic matches
  Truncated,    // the file ends inside its header or radius table
  BadCounts,    // negative counts, or counts whose records cannot be addressed
};

// Random access to the bytes of a trajectory (a file, or memory in tests).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly n bytes at offset; false on a short read or an error.
  virtual bool ReadAt(int64_t offset, void* buffer, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  bool ReadAt(int64_t offset, void* buffer, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// An open trajectory: its header, derived layout and radius table. Scenes are
// read on demand, in blocks of at most kReadBlock bytes, into the caller's
// wide records.
class Trajectory {
 public:
  static constexpr int64_t kReadBlock = 1 << 20;

  Trajectory() = default;
  Trajectory(const Trajectory&) = delete;
  Trajectory& operator=(const Trajectory&) = delete;
  Trajectory(Trajectory&&) = default;
  Trajectory& operator=(Trajectory&&) = default;

  // Opens a file and checks its magic, header and radius table. On failure
  // the object stays closed and error()/message() tell why.
  bool Open(const std::string& path);
  // The same over any byte source (the object takes ownership).
  bool Open(std::unique_ptr<ByteSource> source);
  void Close();
  bool IsOpen() const { return source_ != nullptr; }

  TrajectoryError error() const { return error_; }
  const std::string& message() const { return message_; }

  const TrajectoryHeader& header() const { return header_; }
  bool Format01() const { return header_.Format01; }
  // Atom records per scene: MolType x MolTotal, or MolTotal when MolType is 0.
  int32_t AtomTotal() const { return atomTotal_; }
  int32_t BondTotal() const { return header_.BondTotal; }
  // Complete scenes present in the file (never more than announced).
  int32_t SceneCount() const { return sceneCount_; }
  int64_t HeaderBytes() const { return headerBytes_; }
  int64_t SceneBytes() const { return sceneBytes_; }
  // N entries: MolType, or MolTotal when MolType is 0.
  const std::vector<double>& RadiusTable() const { return radius_; }
  // Frees the radius table once the caller has what it needs from it (at a
  // million atoms it is 8 MB).
  void ReleaseRadiusTable() { std::vector<double>().swap(radius_); }

  // Reads scene k (0 <= k < SceneCount()) into atoms[0..AtomTotal) and
  // bonds[0..BondTotal). False when k is out of range or the read fails.
  bool ReadScene(int32_t k, AtomRecord* atoms, BondRecord* bonds);
  // The same in parts run by `run` (the caller's thread pool: it calls
  // fn(ctx, part) once for every part, on any threads, and returns when all
  // are done). A large scene is read in kReadParts pieces at once.
  using RunPartsFn = void (*)(int parts, void (*fn)(void* ctx, int part), void* ctx);
  bool ReadScene(int32_t k, AtomRecord* atoms, BondRecord* bonds, RunPartsFn run);
  // bench/HISTORY.md (2026-12-15, late), "Scenes read in parts": 1,000,000 atoms 6 -> 4.5 ms.
  static constexpr int kReadParts = 4;
  // One atom record of scene k as the file holds it, widened: a look-up
  // that leaves the scene in memory alone. False when k or the atom is out
  // of range or the read fails.
  bool ReadAtom(int32_t k, int32_t atom, AtomRecord& out);

 private:
  bool Fail(TrajectoryError e, std::string msg);

  std::unique_ptr<ByteSource> source_;
  TrajectoryHeader header_;
  int32_t atomTotal_ = 0;
  int32_t sceneCount_ = 0;
  int64_t headerBytes_ = 0;
  int64_t sceneBytes_ = 0;
  std::vector<double> radius_;
  bool ReadRange(int32_t k, int64_t atomBegin, int64_t atomEnd, int64_t bondBegin, int64_t bondEnd, AtomRecord* atoms,
                 BondRecord* bonds, int64_t blockBytes, HugeVector<uint8_t>& buffer);

  HugeVector<uint8_t> sceneBuf_[kReadParts];  // one per part read at once
  TrajectoryError error_ = TrajectoryError::None;
  std::string message_;
};

// Decodes the counts and doubles that follow the magic. `bytes` holds the
// whole fixed part of the header (104 bytes for format 01, 112 for format 32).
TrajectoryHeader DecodeHeader(const uint8_t* bytes, bool format01);

// Format 01 writing, as the converter produces it.
// The 104 bytes of magic and header; counts must fit 16 bits.
void EncodeHeader01(const TrajectoryHeader& h, uint8_t out[kHeaderBytes01]);
inline void EncodeAtom01(uint8_t* p, uint8_t color, int16_t x, int16_t y, int16_t z);
inline void EncodeBond01(uint8_t* p, uint8_t code, uint16_t atom1, uint16_t atom2);

// Format 32 writing: 32-bit counts, coordinates and atom numbers.
void EncodeHeader32(const TrajectoryHeader& h, uint8_t out[kHeaderBytes32]);
inline void EncodeAtom32(uint8_t* p, uint8_t color, int32_t x, int32_t y, int32_t z);
inline void EncodeBond32(uint8_t* p, uint8_t code, int32_t atom1, int32_t atom2);

// The magic and header of the variant `h.Format01` names; returns how many
// bytes of `out` it filled (kHeaderBytes01 or kHeaderBytes32).
int64_t EncodeHeader(const TrajectoryHeader& h, uint8_t out[kHeaderBytes32]);

}  // namespace qz

#include "byteio.h"

namespace qz {

inline void EncodeAtom01(uint8_t* p, uint8_t color, int16_t x, int16_t y, int16_t z) {
  PutU8(p, color);
  PutI16(p + 1, x);
  PutI16(p + 3, y);
  PutI16(p + 5, z);
}

inline void EncodeBond01(uint8_t* p, uint8_t code, uint16_t atom1, uint16_t atom2) {
  PutU8(p, code);
  PutU16(p + 1, atom1);
  PutU16(p + 3, atom2);
}

inline void EncodeAtom32(uint8_t* p, uint8_t color, int32_t x, int32_t y, int32_t z) {
  PutU8(p, color);
  PutI32(p + 1, x);
  PutI32(p + 5, y);
  PutI32(p + 9, z);
}

inline void EncodeBond32(uint8_t* p, uint8_t code, int32_t atom1, int32_t atom2) {
  PutU8(p, code);
  PutI32(p + 1, atom1);
  PutI32(p + 5, atom2);
}

}  // namespace qz
