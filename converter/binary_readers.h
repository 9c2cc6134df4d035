// The readers of binary trajectories: GROMACS XTC and TRR, and DCD
// (CHARMM/NAMD and LAMMPS, either byte order). The files hold coordinates
// only: atom names, elements and types come from a topology (--top, GRO or
// PDB); without one every atom is of one type. Each frame is taken from the
// input as one block and decoded from that buffer, every field bounds-checked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readers.h"

namespace qzconv {

// Hands out a binary input's bytes in blocks: a frame's fields are asked for
// whole, read into one buffer that grows to the largest block and no more.
class ByteBlocks {
 public:
  explicit ByteBlocks(InputStream& in) : in_(in) {}
  enum class Got {
    All,    // the n bytes are at `p`
    None,   // the input ended cleanly before them
    Part,   // the input ended inside them
    Error,  // the input could not be read (error()), or no memory for them
  };
  Got Take(size_t n, const uint8_t*& p);
  // Bytes of the input taken before the last Take: where its block begins.
  uint64_t offset() const { return offset_; }
  const std::string& error() const { return error_; }

 private:
  InputStream& in_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t offset_ = 0, taken_ = 0;
  bool ended_ = false;
  std::string error_;
};

// Big-endian (XDR) and either-endian fields, read without alignment.
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }
float FloatOf(uint32_t bits);
double DoubleOf(uint64_t bits);

// How an XTC frame packs its coordinates: the 36 bytes behind its atom count.
struct XtcPacking {
  float precision = 0;  // integers per nanometre
  int32_t minint[3] = {0, 0, 0}, maxint[3] = {0, 0, 0};
  int32_t smallidx = 0;  // the first size of the small differences
};
// Decodes one XTC frame's compressed coordinates (`n` bytes) into `xyz`:
// 3 x atoms floats, in angstroms. False with `error` when the data does not
// hold what its own fields and the count say.
bool DecodeXtcCoordinates(const XtcPacking& k, const uint8_t* p, size_t n, uint32_t atoms, float* xyz,
                          std::string& error);
// Room for n floats in `v`; false when the memory cannot be had.
bool RoomFor(std::vector<float>& v, size_t n);

// Atom names and elements of a topology file, in the order of its atoms.
struct Topology {
  std::vector<std::string> names;     // "OW", "HW1", "CA"
  std::vector<std::string> elements;  // a symbol, or "" when none fits
};
// A GRO or PDB file (by its content: a PDB has ATOM or HETATM records).
// False with `error`, one sentence naming the file and the line.
bool ReadTopology(const std::string& path, Topology& top, std::string& error);
// The element an atom name stands for: "OW" O, "HW1" H, "CL" (an ion: the
// residue is the atom) Cl; "" when none.
std::string ElementOfName(std::string_view name, std::string_view residue);

// The frame a binary reader decoded: coordinates in angstroms in the file's
// atom order, and what the frame says of its box and time.
struct BinaryFrame {
  std::vector<float> xyz;
  bool hasBox = false;
  double box[9] = {};  // rows a, b, c (angstroms)
  bool triclinic = false;  // a cell whose angles are not all right angles
  bool hasTime = false;
  double time = 0;  // ps
  int64_t step = 0;
};

// A binary file's format: its header, and frame after frame.
class BinaryFormat {
 public:
  virtual ~BinaryFormat() = default;
  // "XTC file", for the summary line.
  virtual const char* Name() const = 0;
  // Reads what comes before the frames (DCD: its header). False with the
  // message in `r`.
  virtual FrameStatus ReadHeader(ByteBlocks& in, FrameResult& r, const std::string& inputName) {
    (void)in, (void)r, (void)inputName;
    return FrameStatus::Frame;
  }
  // Atoms of every frame, once known (after the header or the first frame).
  virtual uint64_t Atoms() const = 0;
  // The next frame into `f`, the frame numbered `frame` (from 0) in
  // messages. The first frame's atom count is checked against `maxAtoms`
  // before anything is allocated for it; later frames must keep it.
  virtual FrameStatus ReadFrame(ByteBlocks& in, BinaryFrame& f, FrameResult& r, const std::string& name,
                                int64_t frame, uint64_t maxAtoms) = 0;
  // The times the header gives (DCD), when the frames carry none.
  virtual bool HeaderTimes(double& t0, double& dt) const {
    (void)t0, (void)dt;
    return false;
  }
};

// "NAME, byte B (frame N): what", B where the block being read begins.
FrameStatus BinaryFault(FrameResult& r, const ByteBlocks& in, const std::string& name, int64_t frame,
                        const std::string& what);
// Takes the next n bytes: Frame, or End (nothing left where a frame may
// begin, `frameStart`), Unfinished (the input ends inside) or Failed.
FrameStatus TakeBlock(ByteBlocks& in, size_t n, const uint8_t*& p, bool frameStart, FrameResult& r,
                      const std::string& name);
// A frame's atom count beyond the variant's limit, or changed after the first.
std::string AtomCountFault(uint64_t count, uint64_t first, uint64_t maxAtoms);

std::unique_ptr<BinaryFormat> MakeXtcFormat();
std::unique_ptr<BinaryFormat> MakeTrrFormat();
std::unique_ptr<BinaryFormat> MakeDcdFormat();

// The reader of every binary format: kinds from the topology, group 1
// first, the box, times, and the wrap of each frame.
std::unique_ptr<SceneReader> MakeBinaryReader(InputStream& in, std::unique_ptr<BinaryFormat> format,
                                              const ReaderOptions& options);

}  // namespace qzconv
