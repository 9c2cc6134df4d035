// DCD trajectories (CHARMM, NAMD, LAMMPS, X-PLOR): Fortran records, each
// between two markers of its length (4 bytes, or 8 from some compilers), in
// the byte order of the machine that wrote it, told by the first marker
// (84). Header: "CORD" and 20 integers (frames, first step, steps between
// frames, fixed atoms, the time step, whether frames carry a unit cell, the
// CHARMM version), a title record, the atom count. Each frame: the unit cell
// (6 doubles) when announced, then x, y and z of every atom as floats, in
// angstroms.

#include <cmath>
#include <cstring>

#include "binary_readers.h"

namespace qzconv {

namespace {

// The AKMA unit of time in picoseconds, in which CHARMM and NAMD store the
// time step.
constexpr double kAkmaPs = 0.04888821;

class DcdFormat : public BinaryFormat {
 public:
  const char* Name() const override { return "DCD file"; }
  uint64_t Atoms() const override { return atoms_; }
  bool HeaderTimes(double& t0, double& dt) const override {
    t0 = static_cast<double>(istart_) * delta_ * kAkmaPs;
    dt = static_cast<double>(nsavc_) * delta_ * kAkmaPs;
    return true;
  }

  FrameStatus ReadHeader(ByteBlocks& in, FrameResult& r, const std::string& name) override {
    const uint8_t* p = nullptr;
    const auto fault = [&](const std::string& what) {
      r.message = Format("%s, byte %llu: %s", name.c_str(), static_cast<unsigned long long>(in.offset()), what.c_str());
      return FrameStatus::Failed;
    };
    // The first marker tells the byte order and the markers' width.
    if (const FrameStatus st = TakeBlock(in, 8, p, true, r, name); st != FrameStatus::Frame) return st;
    if (Le32(p) == 84 && std::memcmp(p + 4, "CORD", 4) == 0) {
      little_ = true, mark_ = 4;
    } else if (Be32(p) == 84 && std::memcmp(p + 4, "CORD", 4) == 0) {
      little_ = false, mark_ = 4;
    } else if (Le64(p) == 84 || Be64(p) == 84) {
      little_ = Le64(p) == 84, mark_ = 8;
      if (const FrameStatus st = TakeBlock(in, 4, p, false, r, name); st != FrameStatus::Frame) return st;
      if (std::memcmp(p, "CORD", 4) != 0) return fault("expected a DCD header (\"CORD\")");
    } else {
      return fault("expected a DCD header (a record of 84 bytes opening with \"CORD\")");
    }
    if (const FrameStatus st = TakeBlock(in, 80 + mark_, p, false, r, name); st != FrameStatus::Frame) return st;
    int32_t icntrl[20];
    for (int k = 0; k < 20; ++k) icntrl[k] = static_cast<int32_t>(U32(p + 4 * k));
    if (Mark(p + 80) != 84) return fault("the header record's closing marker is not 84");
    istart_ = icntrl[1];
    nsavc_ = icntrl[2];
    const int32_t fixed = icntrl[8];
    charmm_ = icntrl[19] != 0;
    if (charmm_) {
      delta_ = FloatOf(U32(p + 36));
      cell_ = icntrl[10] != 0;
      fourth_ = icntrl[11] != 0;
    } else {
      delta_ = DoubleOf(little_ ? Le64(p + 36) : Be64(p + 36));
    }
    if (!std::isfinite(delta_)) delta_ = 0;
    if (fixed != 0)
      return fault(Format("the file has %d fixed atoms, stored once; only files whose every frame holds every atom "
                          "can be converted",
                          fixed));
    // The title: a count and 80 characters a line.
    uint64_t size = 0;
    if (const FrameStatus st = Record(in, r, name, size, p); st != FrameStatus::Frame) return st;
    if (size < 4 || (size - 4) % 80 != 0) return fault("the title record is not a count and 80-character lines");
    // The atom count.
    if (const FrameStatus st = Record(in, r, name, size, p); st != FrameStatus::Frame) return st;
    if (size != 4) return fault("the atom count's record is not 4 bytes");
    const int32_t n = static_cast<int32_t>(U32(p));
    if (n <= 0) return fault(Format("the atom count %d; a trajectory needs at least one atom", n));
    atoms_ = static_cast<uint64_t>(n);
    return FrameStatus::Frame;
  }

  FrameStatus ReadFrame(ByteBlocks& in, BinaryFrame& f, FrameResult& r, const std::string& name, int64_t frame,
                        uint64_t maxAtoms) override {
    if (atoms_ > maxAtoms) return BinaryFault(r, in, name, frame, AtomCountFault(atoms_, 0, maxAtoms));
    // The whole frame in one block: cell, x, y, z (and a fourth dimension).
    const uint64_t axis = atoms_ * 4 + 2 * mark_;
    const uint64_t cellBytes = cell_ ? 48 + 2 * mark_ : 0;
    const uint64_t bytes = cellBytes + 3 * axis + (fourth_ ? axis : 0);
    const uint8_t* p = nullptr;
    if (const FrameStatus st = TakeBlock(in, bytes, p, true, r, name); st != FrameStatus::Frame) return st;
    const auto enclosed = [&](const uint8_t* q, uint64_t size) {
      return Mark(q) == size && Mark(q + mark_ + size) == size;
    };
    if (cell_ && !enclosed(p, 48))
      return BinaryFault(r, in, name, frame, "the unit cell's record is not 48 bytes between its markers");
    for (int a = 0; a < 3 + (fourth_ ? 1 : 0); ++a)
      if (!enclosed(p + cellBytes + a * axis, atoms_ * 4))
        return BinaryFault(r, in, name, frame,
                           Format("the %s record is not %llu bytes between its markers", a < 3 ? kAxisNames[a] : "w",
                                  static_cast<unsigned long long>(atoms_ * 4)));
    f.hasTime = false;
    f.hasBox = false;
    f.triclinic = false;
    if (cell_) {
      double c[6];
      for (int k = 0; k < 6; ++k) c[k] = DoubleOf(little_ ? Le64(p + mark_ + 8 * k) : Be64(p + mark_ + 8 * k));
      Cell(c, f);
    }
    if (!RoomFor(f.xyz, atoms_ * 3)) return BinaryFault(r, in, name, frame, "not enough memory for the frame");
    for (int a = 0; a < 3; ++a) {
      const uint8_t* q = p + cellBytes + a * axis + mark_;
      for (uint64_t k = 0; k < atoms_; ++k) f.xyz[3 * k + a] = FloatOf(U32(q + 4 * k));
    }
    return FrameStatus::Frame;
  }

 private:
  uint32_t U32(const uint8_t* p) const { return little_ ? Le32(p) : Be32(p); }
  uint64_t Mark(const uint8_t* p) const { return mark_ == 4 ? U32(p) : little_ ? Le64(p) : Be64(p); }

  // A header record of at most 1 MiB: its payload at `p`, `size` bytes.
  FrameStatus Record(ByteBlocks& in, FrameResult& r, const std::string& name, uint64_t& size, const uint8_t*& p) {
    if (const FrameStatus st = TakeBlock(in, mark_, p, false, r, name); st != FrameStatus::Frame) return st;
    size = Mark(p);
    if (size > (uint64_t{1} << 20)) {
      r.message = Format("%s, byte %llu: a header record claims %llu bytes", name.c_str(),
                         static_cast<unsigned long long>(in.offset()), static_cast<unsigned long long>(size));
      return FrameStatus::Failed;
    }
    if (const FrameStatus st = TakeBlock(in, size + mark_, p, false, r, name); st != FrameStatus::Frame) return st;
    if (Mark(p + size) != size) {
      r.message = Format("%s, byte %llu: a header record's markers differ", name.c_str(),
                         static_cast<unsigned long long>(in.offset()));
      return FrameStatus::Failed;
    }
    return FrameStatus::Frame;
  }

  // The unit cell: CHARMM, NAMD and LAMMPS write A, gamma, B, beta, alpha,
  // C (angles in degrees, or their cosines; newer CHARMM the symmetric box
  // matrix, whose off-diagonal entries sit where the angles do); some
  // LAMMPS versions A, B, C, alpha, beta, gamma. A right angle is 90 or a
  // cosine (off-diagonal entry) of 0. All zero: no box.
  static void Cell(const double c[6], BinaryFrame& f) {
    const auto right = [](double v) { return v == 0 || std::fabs(v - 90) < 1e-4; };
    bool any = false;
    for (int k = 0; k < 6; ++k) any = any || c[k] != 0;
    if (!any) return;
    f.hasBox = true;
    std::fill(f.box, f.box + 9, 0.0);
    if (right(c[1]) && right(c[3]) && right(c[4])) {
      f.box[0] = c[0], f.box[4] = c[2], f.box[8] = c[5];
    } else if (right(c[3]) && right(c[4]) && right(c[5])) {
      f.box[0] = c[0], f.box[4] = c[1], f.box[8] = c[2];
    } else {
      f.triclinic = true;
    }
  }

  bool little_ = true;
  uint64_t mark_ = 4;
  bool charmm_ = false, cell_ = false, fourth_ = false;
  int32_t istart_ = 0, nsavc_ = 1;
  double delta_ = 0;
  uint64_t atoms_ = 0;
};

}  // namespace

std::unique_ptr<BinaryFormat> MakeDcdFormat() { return std::make_unique<DcdFormat>(); }

}  // namespace qzconv
