// What the binary readers share: blocks of the input, the topology's kinds,
// group 1 first, the box and the times, and each frame's wrap.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "binary_readers.h"
#include "elements.h"

namespace qzconv {

// Reinterprets the bits without converting the value: 0x3F800000 gives 1.0f. The bytes must
// already be in the machine's order.
float FloatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
double DoubleOf(uint64_t bits) { return std::bit_cast<double>(bits); }

// Gives out the next `n` bytes as a pointer into the buffer. It holds only until the next call,
// which may move or reallocate what is there. `p` is set and the position advances only on
// Got::All.
ByteBlocks::Got ByteBlocks::Take(size_t n, const uint8_t*& p) {
  // Noted before `taken_` grows, so BinaryFault reports where the block last asked for begins,
  // even when it could not be read.
  offset_ = taken_;
  if (end_ - pos_ < n) {
    // Keep what is held, then read behind it until the block is whole.
    if (end_ > pos_) std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    // `end_` must change first, as it needs the old `pos_`. With pos_ 900, end_ 1000 and n 300,
    // the 100 bytes left move to the front and reading goes on from 100 until at least 300 are
    // held.
    end_ -= pos_;
    pos_ = 0;
    // At least 1 MiB, so many small blocks are served from one read; a larger block gets exactly
    // its own size. The buffer is never made smaller.
    const size_t want = std::max(n, size_t{1} << 20);
    if (buf_.size() < want) {
      try {
        buf_.resize(want);
      } catch (const std::bad_alloc&) {
        error_ = Format("not enough memory for a block of %llu bytes", static_cast<unsigned long long>(n));
        return Got::Error;
      }
    }
    while (end_ < n && !ended_) {
      // Asks for all the free room rather than just the missing bytes; what comes in beyond `n`
      // waits for the next call.
      const size_t got = in_.Read(reinterpret_cast<char*>(buf_.data()) + end_, buf_.size() - end_);
      // No bytes means the end or a failure. Which of the two it was is settled below by the
      // stream's error text.
      if (got == 0) ended_ = true;
      end_ += got;
    }
    if (end_ < n) {
      error_ = in_.error();
      if (!error_.empty()) return Got::Error;
      // None is an end exactly between blocks, Part an end inside one. TakeBlock relies on the
      // difference.
      return end_ == 0 ? Got::None : Got::Part;
    }
  }
  p = buf_.data() + pos_;
  pos_ += n;
  taken_ += n;
  return Got::All;
}

// Turns a failed allocation into a result the caller can report. On failure the vector keeps its
// old contents; on later calls with the same size it does not allocate again.
bool RoomFor(std::vector<float>& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Words the message and returns Failed, so a format can report and leave in one statement. The
// byte is the start of the block taken last, not the exact spot inside it.
FrameStatus BinaryFault(FrameResult& r, const ByteBlocks& in, const std::string& name, int64_t frame,
                        const std::string& what) {
  r.message = Format("%s, byte %llu (frame %lld): %s", name.c_str(), static_cast<unsigned long long>(in.offset()),
                     static_cast<long long>(frame), what.c_str());
  return FrameStatus::Failed;
}

// `frameStart` tells whether this block opens a frame. Only there is an input with nothing left a
// regular end; anywhere else the same result means a frame that was cut off.
FrameStatus TakeBlock(ByteBlocks& in, size_t n, const uint8_t*& p, bool frameStart, FrameResult& r,
                      const std::string& name) {
  switch (in.Take(n, p)) {
    case ByteBlocks::Got::All: return FrameStatus::Frame;
    case ByteBlocks::Got::None: return frameStart ? FrameStatus::End : FrameStatus::Unfinished;
    case ByteBlocks::Got::Part: return FrameStatus::Unfinished;
    case ByteBlocks::Got::Error: break;
  }
  // Only Got::Error gets here: the stream failed or memory ran out, and the reason is in the block
  // reader's own text.
  r.message = Format("error reading %s: %s", name.c_str(), in.error().c_str());
  r.afterScenes = false;
  return FrameStatus::Failed;
}

// Checks nothing itself; it only words a fault already found. A `first` of 0 stands for no earlier
// frame to compare with, so the count must have been over the limit.
std::string AtomCountFault(uint64_t count, uint64_t first, uint64_t maxAtoms) {
  if (first == 0)
    return Format("the frame's atom count %llu exceeds %llu, the most the trajectory can hold",
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(maxAtoms));
  return Format("the frame has %llu atoms, the first frame %llu; the atoms must stay the same",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(first));
}

namespace {

// The kinds of atoms when no topology names them.
constexpr const char* kOneKind = "1";

// Begin has to succeed before Next is called: it settles the atom count, the slots, the box and
// the wrap, and reads frames 0 and 1 ahead. ReadFrame then gives out those two before it reads
// further, so no frame is read twice.
class BinaryReader : public SceneReader {
 public:
  BinaryReader(InputStream& in, std::unique_ptr<BinaryFormat> format, const ReaderOptions& o)
      : blocks_(in), format_(std::move(format)), o_(o) {}

  bool Begin(InputFacts& facts, std::string& error) override;
  FrameStatus Next(bool keep, const SceneTarget& target, FrameResult& r) override { return ReadFrame(keep, target, r); }

 private:
  QZCONV_ROUNDING_CLONES FrameStatus ReadFrame(bool keep, const SceneTarget& target, FrameResult& r);

  std::string Where(int64_t frame) const {
    return Format("%s (frame %lld)", o_.inputName.c_str(), static_cast<long long>(frame));
  }
  // The first frame that did not read: why, or that the input ends inside it.
  std::string FirstFault(FrameStatus st, const FrameResult& r) const {
    if (st == FrameStatus::Failed) return r.message;
    if (st == FrameStatus::End) return Format("%s: no frame in the file", o_.inputName.c_str());
    return Format("%s: the input ends inside its first frame", o_.inputName.c_str());
  }
  bool ReadKinds(std::string& error);
  bool StateBox(InputFacts& facts, std::string& error);
  // A frame's box: refused when it is not orthogonal, and compared with the first.
  bool CheckBox(const BinaryFrame& f, int64_t frame, FrameResult& r);
  // Stores frame `f`'s coordinates in the scene's slots.
  FrameStatus Store(const BinaryFrame& f, int64_t frame, const SceneTarget& target, FrameResult& r);

  ByteBlocks blocks_;
  std::unique_ptr<BinaryFormat> format_;
  ReaderOptions o_;
  Wrapper wrap_;
  // Atoms per frame, and those of them in group 1; the others are group 2.
  uint64_t n_ = 0, n1_ = 0;
  std::vector<std::string> kinds_;     // names, in order of first appearance
  std::vector<std::string> elements_;  // per kind
  std::vector<uint32_t> kindOf_;       // per atom of the file
  // Where each atom goes in the scene: group 1 fills 0 to n1_ - 1 and group 2 the rest, each in
  // file order.
  std::vector<int32_t> slot_;          // per atom of the file
  std::vector<std::string> group1_;
  // Frames 0 and 1 are read by Begin; later frames reuse the first's buffer.
  BinaryFrame first_, second_;
  // The outcome of reading frame 1 ahead, kept until ReadFrame gets to that frame.
  FrameStatus secondStatus_ = FrameStatus::End;
  FrameResult secondResult_;
  // The frame given out last; ReadFrame counts up before it uses this, so the first is 0.
  int64_t frame_ = -1;
  double box_[3] = {0, 0, 0};  // the first frame's edges, angstroms, before --scale
  // The box came from the file and not from --box; only then are later frames' boxes compared with
  // it.
  bool fileBox_ = false;
  bool boxWarned_ = false;
  // Found during Begin and handed out with the first frame.
  std::vector<std::string> pendingWarnings_;
};

bool BinaryReader::Begin(InputFacts& facts, std::string& error) {
  FrameResult r;
  FrameStatus st = format_->ReadHeader(blocks_, r, o_.inputName);
  if (st == FrameStatus::Frame) st = format_->ReadFrame(blocks_, first_, r, o_.inputName, 0, MaxAtoms(o_.format32));
  if (st != FrameStatus::Frame) {
    error = FirstFault(st, r);
    return false;
  }
  n_ = format_->Atoms();
  // Must come before ReadKinds, which takes the first kind as the default group 1 and would have
  // none with an empty topology.
  if (n_ == 0) {
    error = Format("%s: the first frame has no atoms; a trajectory needs at least one", Where(0).c_str());
    return false;
  }
  if (!ReadKinds(error) || !StateBox(facts, error)) return false;

  // Times: the frames' own (XTC, TRR), else the header's (DCD); --dt
  // replaces the spacing. The second frame is read ahead for its time.
  secondStatus_ = format_->ReadFrame(blocks_, second_, secondResult_, o_.inputName, 1, MaxAtoms(o_.format32));
  // A second frame that is absent or faulty is no error here; its status waits for ReadFrame, so
  // an input with one good frame can still begin.
  double t0 = 0, dt = 1;
  if (first_.hasTime) {
    t0 = first_.time;
    // Times of 10 and 12 give a start of 10 and a spacing of 2. With no second time to compare,
    // the spacing is 0.
    dt = secondStatus_ == FrameStatus::Frame && second_.hasTime ? second_.time - first_.time : 0;
  } else if (!format_->HeaderTimes(t0, dt)) {
    // Sets both again, whatever the call left in them.
    t0 = 0, dt = 1;
  }
  // Tests the times from the input, before --dt replaces the spacing.
  if (!std::isfinite(t0) || !std::isfinite(dt)) {
    error = Format("%s: the time of the first frames (%.9g ps, then %.9g ps later) is not a number", Where(0).c_str(),
                   t0, dt);
    return false;
  }
  facts.t0 = t0;
  facts.dt = o_.dtGiven ? o_.dt : dt;

  // Each kind's element: the topology's, else none.
  for (size_t k = 0; k < kinds_.size(); ++k) {
    AtomType at;
    at.name = kinds_[k];
    at.label = o_.topology.empty() ? "type 1" : Printable(kinds_[k]);
    if (const Element* e = FindElement(elements_[k], true)) at.element = e->symbol;
    facts.types.push_back(std::move(at));
  }
  // Indexed by slot, like the coordinates Store writes, not by place in the file. The slots are a
  // permutation of 0 to n_ - 1, so every entry is set.
  facts.atomType.assign(n_, 0);
  for (uint64_t k = 0; k < n_; ++k) facts.atomType[static_cast<size_t>(slot_[k])] = static_cast<int32_t>(kindOf_[k]);
  std::string names;
  for (const std::string& g : group1_) names += (names.empty() ? "" : ",") + Printable(g);
  facts.summary = Format("%s: %llu atoms; group 1: %llu of %s; group 2: %llu\n", format_->Name(),
                         static_cast<unsigned long long>(n_), static_cast<unsigned long long>(n1_), names.c_str(),
                         static_cast<unsigned long long>(n_ - n1_));
  return true;
}

bool BinaryReader::ReadKinds(std::string& error) {
  std::unordered_map<std::string, uint32_t> index;
  kindOf_.assign(n_, 0);
  if (o_.topology.empty()) {
    kinds_.push_back(kOneKind);
    elements_.push_back("");
  } else {
    Topology top;
    if (!ReadTopology(o_.topology, top, error)) return false;
    // The loop below reads one name for each atom of the trajectory, so the counts must agree.
    if (top.names.size() != n_) {
      error = Format("%s has %llu atoms, %s %llu; the topology must describe the trajectory's atoms",
                     o_.topology.c_str(), static_cast<unsigned long long>(top.names.size()), o_.inputName.c_str(),
                     static_cast<unsigned long long>(n_));
      return false;
    }
    for (uint64_t k = 0; k < n_; ++k) {
      // The number offered is the next free one and is kept only if the name is new: O, H, H, O
      // gives the kinds O, H and the numbers 0, 1, 1, 0. A kind's element comes from the first
      // atom of that name.
      const auto [it, added] = index.emplace(top.names[k], static_cast<uint32_t>(kinds_.size()));
      if (added) {
        kinds_.push_back(top.names[k]);
        elements_.push_back(top.elements[k]);
      }
      kindOf_[k] = it->second;
    }
  }
  // Group 1: the kinds --group1 names, else the first atom's.
  if (o_.group1.empty()) {
    group1_.push_back(kinds_[0]);
  } else {
    group1_ = o_.group1;
    // A name that matches nothing only earns a warning. If none match, group 1 is empty and every
    // atom falls into group 2.
    for (const std::string& g : group1_)
      if (std::find(kinds_.begin(), kinds_.end(), g) == kinds_.end())
        pendingWarnings_.push_back(
            Format("--group1 names '%s', which no atom of the topology is", Printable(g).c_str()));
  }
  // Decided once per kind, so the loops over atoms need no string comparison.
  std::vector<bool> in1(kinds_.size());
  for (size_t s = 0; s < kinds_.size(); ++s)
    in1[s] = std::find(group1_.begin(), group1_.end(), kinds_[s]) != group1_.end();
  n1_ = 0;
  for (uint32_t s : kindOf_) n1_ += in1[s] ? 1 : 0;
  slot_.resize(n_);
  // Group 2 starts right behind group 1, which is why the atoms are counted first. For atoms H, O,
  // H with group 1 being O, n1_ is 1 and the slots are 1, 0, 2.
  int32_t next1 = 0, next2 = static_cast<int32_t>(n1_);
  for (uint64_t k = 0; k < n_; ++k) slot_[k] = in1[kindOf_[k]] ? next1++ : next2++;
  return true;
}

bool BinaryReader::StateBox(InputFacts& facts, std::string& error) {
  // A frame marked triclinic counts as having a box even without `hasBox`, so it is refused below
  // instead of being replaced by --box.
  fileBox_ = first_.hasBox || first_.triclinic;
  if (fileBox_) {
    const double* m = first_.box;
    // The box is a 3 by 3 matrix stored in a row; entries 0, 4 and 8 are the edges, and any other
    // that is not exactly 0 means a tilted box.
    if (first_.triclinic || m[1] != 0 || m[2] != 0 || m[3] != 0 || m[5] != 0 || m[6] != 0 || m[7] != 0) {
      error = Format("%s: the box is triclinic (not all its angles are right angles); only orthogonal boxes can "
                     "be converted",
                     Where(0).c_str());
      return false;
    }
    for (int a = 0; a < 3; ++a) box_[a] = m[4 * a];
    if (o_.boxGiven) pendingWarnings_.push_back("--box is not used: the file gives its box");
  } else if (o_.boxGiven) {
    for (int a = 0; a < 3; ++a) box_[a] = o_.box[a];
  } else {
    error = Format("%s: no box: the frame gives none; give the box with --box LX,LY,LZ (angstroms)",
                   Where(0).c_str());
    return false;
  }
  // Only `box` is scaled. The centre stays in the file's units, like the coordinates that Store
  // passes on: an edge of 20 with a scale of 2 gives a box of 40 and a centre of 10.
  double box[3], centre[3];
  for (int a = 0; a < 3; ++a) {
    box[a] = o_.scaled ? box_[a] * o_.scale : box_[a];
    centre[a] = box_[a] / 2;  // the box spans 0 to its edge
  }
  if (!CheckLimits(n1_, n_ - n1_, box, o_, error)) return false;
  for (int a = 0; a < 3; ++a) facts.box[a] = box[a];
  facts.n1 = n1_;
  facts.n2 = n_ - n1_;
  facts.announced = -1;
  wrap_.Set(facts.box, o_, nullptr, centre);
  return true;
}

bool BinaryReader::CheckBox(const BinaryFrame& f, int64_t frame, FrameResult& r) {
  // A frame without a box passes and keeps the first one's. When the box came from --box, later
  // frames' own boxes are not looked at.
  if (!fileBox_ || !(f.hasBox || f.triclinic)) return true;
  const double* m = f.box;
  if (f.triclinic || m[1] != 0 || m[2] != 0 || m[3] != 0 || m[5] != 0 || m[6] != 0 || m[7] != 0) {
    r.message = Format("%s: the box is triclinic (not all its angles are right angles); only orthogonal boxes can "
                       "be converted",
                       Where(frame).c_str());
    return false;
  }
  // An exact comparison in the file's units, before scaling. The flag keeps a box that changes in
  // every frame to a single warning.
  if (!boxWarned_ && (m[0] != box_[0] || m[4] != box_[1] || m[8] != box_[2])) {
    r.warnings.push_back(Format("the box changes in frame %lld; the trajectory keeps the first frame's box",
                                static_cast<long long>(frame)));
    boxWarned_ = true;
  }
  return true;
}

FrameStatus BinaryReader::Store(const BinaryFrame& f, int64_t frame, const SceneTarget& target, FrameResult& r) {
  int32_t* axes[3] = {target.x, target.y, target.z};
  const float* v = f.xyz.data();
  for (uint64_t k = 0; k < n_; ++k, v += 3) {
    // Coordinates are read in file order and written by slot, which is what puts group 1 first.
    const int32_t slot = slot_[k];
    for (int a = 0; a < 3; ++a) {
      // One refused coordinate fails the whole frame, and the atoms before it are already written
      // to the target. The message counts atoms from 1.
      if (!wrap_.Store(v[a], a, axes[a][slot])) {
        r.message = Format("%s: the %s coordinate of atom %llu, %.9g, %s", Where(frame).c_str(), kAxisNames[a],
                           static_cast<unsigned long long>(k + 1), static_cast<double>(v[a]), wrap_.Refusal(a));
        return FrameStatus::Failed;
      }
    }
  }
  return FrameStatus::Frame;
}

FrameStatus BinaryReader::ReadFrame(bool keep, const SceneTarget& target, FrameResult& r) {
  ++frame_;
  // The first call hands over what Begin collected. The swap also puts what `r` held into the
  // pending list, so `r` must arrive without warnings or they would surface a frame later.
  r.warnings.swap(pendingWarnings_);
  r.timestep = frame_;
  const BinaryFrame* f = &first_;
  if (frame_ == 1) {
    // Passes on what the read ahead in Begin met, including a plain end after a single frame.
    if (secondStatus_ != FrameStatus::Frame) {
      r.message = secondResult_.message;
      r.afterScenes = secondResult_.afterScenes;
      return secondStatus_;
    }
    f = &second_;
  } else if (frame_ > 1) {
    // Swapping with an empty vector gives the memory back, which clear() would not. The second
    // buffer is done with, as all later frames go into `first_`.
    if (frame_ == 2) std::vector<float>().swap(second_.xyz);
    const FrameStatus st = format_->ReadFrame(blocks_, first_, r, o_.inputName, frame_, MaxAtoms(o_.format32));
    if (st != FrameStatus::Frame) return st;
  }
  // Runs for frames that are not kept as well, so a tilted box still stops the reading and a
  // changed one is still reported.
  if (!CheckBox(*f, frame_, r)) return FrameStatus::Failed;
  if (keep) return Store(*f, frame_, target, r);
  return FrameStatus::Frame;
}

}  // namespace

// The reader takes over `format` and keeps its own copy of `options`.
std::unique_ptr<SceneReader> MakeBinaryReader(InputStream& in, std::unique_ptr<BinaryFormat> format,
                                              const ReaderOptions& options) {
  return std::make_unique<BinaryReader>(in, std::move(format), options);
}

}  // namespace qzconv
