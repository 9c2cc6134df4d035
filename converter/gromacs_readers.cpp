// GROMACS trajectories: XTC (coordinates compressed to integers of a given
// precision) and TRR (full precision, float or double). Both are XDR, big-
// endian, lengths in nanometres and times in picoseconds. Coordinates are
// turned into angstroms in single precision, as the file holds them: XTC
// integer -> float x (1 / precision, itself a float) -> x 10 (a float
// product); TRR value (a double one first made float) x 10 as a float.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "binary_readers.h"

namespace qzconv {

namespace {

// The sizes of the small differences: each entry about 2^(1/3) times the one
// before, so that three of them fit the entry's index in bits.
constexpr uint32_t kMagicInts[] = {
    0,       0,       0,       0,       0,       0,       0,        0,        0,        8,        10,
    12,      16,      20,      25,      32,      40,      50,       64,       80,       101,      128,
    161,     203,     256,     322,     406,     512,     645,      812,      1024,     1290,     1625,
    2048,    2580,    3250,    4096,    5060,    6501,    8192,     10321,    13003,    16384,    20642,
    26007,   32768,   41285,   52015,   65536,   82570,   104031,   131072,   165140,   208063,   262144,
    330280,  416127,  524287,  660561,  832255,  1048576, 1321122,  1664510,  2097152,  2642245,  3329021,
    4194304, 5284491, 6658042, 8388607, 10568983, 13316085, 16777216};
constexpr int kFirstIdx = 9;
constexpr int kLastIdx = static_cast<int>(sizeof kMagicInts / sizeof kMagicInts[0]);

// Bits that hold every value below `size`.
int BitsFor(uint64_t size) {
  int bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) <= size) ++bits;
  return bits;
}

// The compressed coordinates as a stream of bits, most significant first.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t bytes) : p_(p), bytes_(bytes), bits_(uint64_t{bytes} * 8) {}
  // n at most 32 bits; false beyond the data.
  bool Read(int n, uint32_t& v) {
    if (n == 0) {
      v = 0;
      return true;
    }
    if (bits_ - pos_ < static_cast<uint64_t>(n)) return false;
    const size_t byte = static_cast<size_t>(pos_ >> 3);
    uint64_t w = 0;
    if (byte + 8 <= bytes_) {
      w = Be64(p_ + byte);
    } else {
      for (size_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < bytes_ ? p_[byte + i] : 0);
    }
    v = static_cast<uint32_t>((w << (pos_ & 7)) >> (64 - n));
    pos_ += static_cast<uint64_t>(n);
    return true;
  }
  // Three integers packed as one number in mixed radix: `bits` bits in
  // bytes, least significant byte first; out[2] the lowest digit. False
  // beyond the data or when a digit is out of its range.
  bool ReadPacked(int bits, const uint32_t sizes[3], int64_t out[3]) {
    // Mostly the number fits 64 bits and nine bytes lie ahead: one look at
    // the stream takes it, its bytes turned round.
    const size_t byte = static_cast<size_t>(pos_ >> 3);
    if (bits <= 64 && byte + 9 <= bytes_ && bits_ - pos_ >= static_cast<uint64_t>(bits)) {
      const int sh = static_cast<int>(pos_ & 7);
      uint64_t w = Be64(p_ + byte);
      if (sh != 0) w = (w << sh) | (p_[byte + 8] >> (8 - sh));
      const int whole = bits / 8, rest = bits % 8;
      uint64_t v = whole == 8 ? __builtin_bswap64(w) : __builtin_bswap64(w) & ((uint64_t{1} << (8 * whole)) - 1);
      if (rest != 0) v |= ((w >> (64 - 8 * whole - rest)) & ((uint64_t{1} << rest) - 1)) << (8 * whole);
      pos_ += static_cast<uint64_t>(bits);
      out[2] = static_cast<int64_t>(v % sizes[2]);
      v /= sizes[2];
      out[1] = static_cast<int64_t>(v % sizes[1]);
      v /= sizes[1];
      out[0] = static_cast<int64_t>(v);
      return v < sizes[0];
    }
    return ReadPackedSlowly(bits, sizes, out);
  }
  // The same, eight bits at a time.
  bool ReadPackedSlowly(int bits, const uint32_t sizes[3], int64_t out[3]) {
    unsigned __int128 v = 0;
    int shift = 0;
    while (bits > 0) {
      const int n = std::min(bits, 8);
      uint32_t b = 0;
      if (!Read(n, b)) return false;
      v |= static_cast<unsigned __int128>(b) << shift;
      shift += 8;
      bits -= n;
    }
    if (shift <= 64) {
      uint64_t w = static_cast<uint64_t>(v);
      out[2] = static_cast<int64_t>(w % sizes[2]);
      w /= sizes[2];
      out[1] = static_cast<int64_t>(w % sizes[1]);
      w /= sizes[1];
      out[0] = static_cast<int64_t>(w);
      return w < sizes[0];
    }
    out[2] = static_cast<int64_t>(v % sizes[2]);
    v /= sizes[2];
    out[1] = static_cast<int64_t>(v % sizes[1]);
    v /= sizes[1];
    out[0] = static_cast<int64_t>(v);
    return v < sizes[0];
  }

 private:
  const uint8_t* p_;
  size_t bytes_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

}  // namespace

bool DecodeXtcCoordinates(const XtcPacking& k, const uint8_t* p, size_t n, uint32_t atoms, float* xyz,
                          std::string& error) {
  if (!(k.precision > 0) || !std::isfinite(k.precision)) {
    error = Format("the precision %.9g is not a positive number", static_cast<double>(k.precision));
    return false;
  }
  if (k.smallidx < kFirstIdx || k.smallidx >= kLastIdx) {
    error = Format("the first small-difference size %d is outside %d to %d", k.smallidx, kFirstIdx, kLastIdx - 1);
    return false;
  }
  uint32_t sizeint[3];
  int bitsizeint[3] = {0, 0, 0};
  bool large = false;
  for (int a = 0; a < 3; ++a) {
    const int64_t size = int64_t{k.maxint[a]} - int64_t{k.minint[a]} + 1;
    if (size < 1 || size > int64_t{UINT32_MAX}) {
      error = Format("the %s range %d to %d is empty", kAxisNames[a], k.minint[a], k.maxint[a]);
      return false;
    }
    sizeint[a] = static_cast<uint32_t>(size);
    if (sizeint[a] > 0xffffff) large = true;
  }
  // Ranges of more than 24 bits are read one by one; the rest as one number.
  int bitsize = 0;
  if (large) {
    for (int a = 0; a < 3; ++a) bitsizeint[a] = std::min(BitsFor(sizeint[a]), 32);
  } else {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(uint64_t{sizeint[0]} * sizeint[1]) * sizeint[2];
    const uint64_t hi = static_cast<uint64_t>(product >> 64), lo = static_cast<uint64_t>(product);
    bitsize = hi != 0 ? 64 + BitsFor(hi) : BitsFor(lo);
  }
  // The encoder's float: 1 / precision in double, then made a float.
  const float inv = static_cast<float>(1.0 / static_cast<double>(k.precision));
  int smallidx = k.smallidx;
  int64_t smaller = kMagicInts[std::max(kFirstIdx, smallidx - 1)] / 2;
  int64_t smallnum = kMagicInts[smallidx] / 2;
  uint32_t sizesmall[3] = {kMagicInts[smallidx], kMagicInts[smallidx], kMagicInts[smallidx]};

  BitReader bits(p, n);
  const auto put = [&](const int64_t c[3], uint32_t i) {
    for (int a = 0; a < 3; ++a) xyz[3 * size_t{i} + a] = static_cast<float>(c[a]) * inv * 10.0f;
  };
  const auto cut = [&] {
    error = "the compressed coordinates end before the last atom";
    return false;
  };
  uint32_t i = 0;
  uint32_t run = 0;
  while (i < atoms) {
    int64_t c[3];
    if (large) {
      for (int a = 0; a < 3; ++a) {
        uint32_t v = 0;
        if (!bits.Read(bitsizeint[a], v)) return cut();
        c[a] = v;
      }
    } else if (!bits.ReadPacked(bitsize, sizeint, c)) {
      return cut();
    }
    for (int a = 0; a < 3; ++a) {
      if (c[a] >= sizeint[a]) {
        error = "an atom's coordinate lies outside the frame's own range";
        return false;
      }
      c[a] += k.minint[a];
    }
    uint32_t flag = 0;
    if (!bits.Read(1, flag)) return cut();
    int isSmaller = 0;
    if (flag == 1) {
      // A new run length (atoms x 3) and whether the differences shrink or grow.
      if (!bits.Read(5, run)) return cut();
      isSmaller = static_cast<int>(run % 3);
      run -= static_cast<uint32_t>(isSmaller);
      --isSmaller;
    }
    if (uint64_t{i} + 1 + run / 3 > atoms) {
      error = Format("a run of atoms goes beyond the frame's %u atoms", atoms);
      return false;
    }
    if (run == 0) {
      put(c, i++);
    } else {
      int64_t prev[3] = {c[0], c[1], c[2]};
      for (uint32_t m = 0; m < run; m += 3) {
        int64_t d[3];
        if (!bits.ReadPacked(smallidx, sizesmall, d)) return cut();
        for (int a = 0; a < 3; ++a) c[a] = d[a] + prev[a] - smallnum;
        if (m == 0) {
          // The first two atoms of a run were stored the other way round
          // (a water's oxygen first, then its hydrogens).
          std::swap(c, prev);
          put(prev, i++);
        } else {
          std::copy(c, c + 3, prev);
        }
        put(c, i++);
      }
    }
    smallidx += isSmaller;
    if (smallidx < kFirstIdx || smallidx >= kLastIdx) {
      error = "the small-difference size leaves its table";
      return false;
    }
    if (isSmaller < 0) {
      smallnum = smaller;
      smaller = smallidx > kFirstIdx ? kMagicInts[smallidx - 1] / 2 : 0;
    } else if (isSmaller > 0) {
      smaller = smallnum;
      smallnum = kMagicInts[smallidx] / 2;
    }
    sizesmall[0] = sizesmall[1] = sizesmall[2] = kMagicInts[smallidx];
  }
  return true;
}

namespace {

constexpr uint32_t kXtcMagic = 1995;
constexpr uint32_t kTrrMagic = 1993;

// An XTC frame: magic, atoms, step, time, box (9 floats), atoms again, then
// the coordinates: 3 floats per atom for 9 atoms or fewer, else compressed.
class XtcFormat : public BinaryFormat {
 public:
  const char* Name() const override { return "XTC file"; }
  uint64_t Atoms() const override { return atoms_; }

  FrameStatus ReadFrame(ByteBlocks& in, BinaryFrame& f, FrameResult& r, const std::string& name, int64_t frame,
                        uint64_t maxAtoms) override {
    const uint8_t* p = nullptr;
    if (const FrameStatus st = TakeBlock(in, 56, p, true, r, name); st != FrameStatus::Frame) return st;
    const uint32_t magic = Be32(p), count = Be32(p + 4), again = Be32(p + 52);
    if (magic != kXtcMagic)
      return BinaryFault(r, in, name, frame, Format("expected an XTC frame (magic number 1995), not %u", magic));
    if (count != again)
      return BinaryFault(r, in, name, frame,
                         Format("the frame gives two atom counts, %u and %u", count, again));
    if (atoms_ == 0 ? count > maxAtoms : count != atoms_)
      return BinaryFault(r, in, name, frame, AtomCountFault(count, atoms_, maxAtoms));
    f.step = static_cast<int32_t>(Be32(p + 8));
    f.hasTime = true;
    f.time = FloatOf(Be32(p + 12));
    bool any = false;
    for (int k = 0; k < 9; ++k) {
      const float v = FloatOf(Be32(p + 16 + 4 * k));
      f.box[k] = static_cast<double>(v * 10.0f);
      any = any || v != 0;
    }
    f.hasBox = any;  // GROMACS writes zeros when there is no box
    if (count <= 9) {
      f.xyz.resize(size_t{count} * 3);
      if (const FrameStatus st = TakeBlock(in, size_t{count} * 12, p, false, r, name); st != FrameStatus::Frame)
        return st;
      for (size_t k = 0; k < size_t{count} * 3; ++k) f.xyz[k] = FloatOf(Be32(p + 4 * k)) * 10.0f;
    } else {
      if (const FrameStatus st = TakeBlock(in, 36, p, false, r, name); st != FrameStatus::Frame) return st;
      XtcPacking k;
      k.precision = FloatOf(Be32(p));
      for (int a = 0; a < 3; ++a) {
        k.minint[a] = static_cast<int32_t>(Be32(p + 4 + 4 * a));
        k.maxint[a] = static_cast<int32_t>(Be32(p + 16 + 4 * a));
      }
      k.smallidx = static_cast<int32_t>(Be32(p + 28));
      const uint32_t bytes = Be32(p + 32);
      // No atom takes more than 13 bytes: three 32-bit numbers and six bits.
      if (uint64_t{bytes} > uint64_t{count} * 13 + 64)
        return BinaryFault(r, in, name, frame,
                           Format("the compressed coordinates claim %u bytes, more than %u atoms can take", bytes,
                                  count));
      // Nor less than a bit: a count beyond that is no count of this frame.
      if (uint64_t{count} > uint64_t{bytes} * 8)
        return BinaryFault(r, in, name, frame,
                           Format("the compressed coordinates of %u bytes cannot hold %u atoms", bytes, count));
      const size_t padded = (size_t{bytes} + 3) & ~size_t{3};
      if (const FrameStatus st = TakeBlock(in, padded, p, false, r, name); st != FrameStatus::Frame) return st;
      if (!RoomFor(f.xyz, size_t{count} * 3))
        return BinaryFault(r, in, name, frame, Format("not enough memory for %u atoms", count));
      std::string why;
      if (!DecodeXtcCoordinates(k, p, bytes, count, f.xyz.data(), why)) return BinaryFault(r, in, name, frame, why);
    }
    atoms_ = count;
    return FrameStatus::Frame;
  }

 private:
  uint64_t atoms_ = 0;
};

// A TRR frame: magic, the version string, the sizes of its parts, atoms,
// step, time and lambda, then box, virial, pressure, x, v, f, each present
// when its size is not 0, in floats or doubles. Frames without x (only
// velocities or forces) are passed over.
class TrrFormat : public BinaryFormat {
 public:
  const char* Name() const override { return "TRR file"; }
  uint64_t Atoms() const override { return atoms_; }

  FrameStatus ReadFrame(ByteBlocks& in, BinaryFrame& f, FrameResult& r, const std::string& name, int64_t frame,
                        uint64_t maxAtoms) override {
    for (;;) {
      const uint8_t* p = nullptr;
      if (const FrameStatus st = TakeBlock(in, 24 + 52, p, true, r, name); st != FrameStatus::Frame) return st;
      if (Be32(p) != kTrrMagic || Be32(p + 4) != 13 || Be32(p + 8) != 12 || std::memcmp(p + 12, "GMX_trn_file", 12) != 0)
        return BinaryFault(r, in, name, frame, "expected a TRR frame (magic number 1993, \"GMX_trn_file\")");
      uint32_t size[13];
      for (int k = 0; k < 13; ++k) size[k] = Be32(p + 24 + 4 * k);
      const uint32_t irSize = size[0], eSize = size[1], boxSize = size[2], virSize = size[3], presSize = size[4],
                     topSize = size[5], symSize = size[6], xSize = size[7], vSize = size[8], fSize = size[9],
                     count = size[10];
      if (atoms_ == 0 ? count > maxAtoms : count != atoms_)
        return BinaryFault(r, in, name, frame, AtomCountFault(count, atoms_, maxAtoms));
      // The real's size: a box is 9 of them, coordinates 3 per atom.
      const uint64_t coords = uint64_t{count} * 3;
      uint64_t real = 0;
      if (boxSize != 0) real = boxSize / 9;
      else if (xSize != 0 && coords != 0) real = xSize / coords;
      else if (vSize != 0 && coords != 0) real = vSize / coords;
      else if (fSize != 0 && coords != 0) real = fSize / coords;
      const auto fits = [&](uint64_t s, uint64_t reals) { return s == 0 || s == reals * real; };
      if ((real != 4 && real != 8) || irSize != 0 || eSize != 0 || topSize != 0 || symSize != 0 ||
          !fits(boxSize, 9) || !fits(virSize, 9) || !fits(presSize, 9) || !fits(xSize, coords) ||
          !fits(vSize, coords) || !fits(fSize, coords))
        return BinaryFault(r, in, name, frame, "the sizes of the frame's parts do not fit its atom count");
      const int64_t step = static_cast<int32_t>(size[11]);
      if (const FrameStatus st = TakeBlock(in, 2 * real, p, false, r, name); st != FrameStatus::Frame) return st;
      const double time = real == 4 ? double{FloatOf(Be32(p))} : DoubleOf(Be64(p));
      const uint64_t rest = uint64_t{boxSize} + virSize + presSize + xSize + vSize + fSize;
      if (const FrameStatus st = TakeBlock(in, rest, p, false, r, name); st != FrameStatus::Frame) return st;
      if (xSize == 0) continue;
      const auto at = [&](uint64_t k) {
        return real == 4 ? FloatOf(Be32(p + 4 * k)) : static_cast<float>(DoubleOf(Be64(p + 8 * k)));
      };
      f.step = step;
      f.hasTime = true;
      f.time = time;
      f.hasBox = false;
      if (boxSize != 0) {
        for (int k = 0; k < 9; ++k) {
          f.box[k] = static_cast<double>(at(k) * 10.0f);
          f.hasBox = f.hasBox || f.box[k] != 0;
        }
      }
      const uint64_t x0 = (uint64_t{boxSize} + virSize + presSize) / real;
      if (!RoomFor(f.xyz, coords))
        return BinaryFault(r, in, name, frame, Format("not enough memory for %u atoms", count));
      for (uint64_t k = 0; k < coords; ++k) f.xyz[k] = at(x0 + k) * 10.0f;
      atoms_ = count;
      return FrameStatus::Frame;
    }
  }

 private:
  uint64_t atoms_ = 0;
};

}  // namespace

std::unique_ptr<BinaryFormat> MakeXtcFormat() { return std::make_unique<XtcFormat>(); }
std::unique_ptr<BinaryFormat> MakeTrrFormat() { return std::make_unique<TrrFormat>(); }

}  // namespace qzconv
