// The readers of the converter's inputs: the nine-number text input, LAMMPS
// text dumps and XYZ files. Each turns its input into scenes as the text input
// would hold them (group-1 atoms first, then group 2; coordinates wrapped into
// the box centred on 0 and stored in hundredths), one frame at a time, through
// the one scanner.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rounding.h"
#include "scanner.h"

namespace qzconv {

// Limits of the two trajectory variants.
inline constexpr uint64_t kMaxCount01 = 65535;       // 16-bit counts
inline constexpr uint64_t kMaxAtoms01 = 32767;       // 2 x atoms bond slots fit 16 bits
inline constexpr double kMaxBoxLength01 = 655.34;    // wrapped hundredths fit 16 bits
inline constexpr uint64_t kMaxCount32 = 2147483647;  // signed 32-bit counts
inline constexpr uint64_t kMaxAtoms32 = 1073741823;  // 2 x atoms bond slots fit 31 bits
inline constexpr double kMaxBoxLength32 = 42949672;  // wrapped hundredths fit 32 bits

// White space a frame of a dump or an XYZ file may follow: far more than
// any file has between frames, far less than an input of nothing but blanks.
inline constexpr uint64_t kMaxGapBytes = uint64_t{1} << 20;

struct ReaderOptions {
  std::string inputName;  // as messages name it
  bool format32 = false;
  bool scaled = false;  // --scale given
  double scale = 1;
  std::vector<std::string> group1;  // --group1: types or species; empty: the default
  bool dtGiven = false;
  double dt = 0;  // --dt, picoseconds per LAMMPS timestep or per XYZ frame
  bool boxGiven = false;
  double box[3] = {0, 0, 0};  // --box, for XYZ files without a lattice (and binary files without a box)
  std::string topology;       // --top: atom names and elements of a binary trajectory
  // The run draws or bonds atoms by their type: an atom whose type changes
  // after the first frame is refused.
  bool fixedTypes = false;
};

// One kind of atom of the input: a LAMMPS type, a dump's element, an XYZ
// species, or a group of the text input.
struct AtomType {
  std::string name;     // as options name it: "2" (LAMMPS type), "Cu", "OW"
  std::string label;    // as a legend shows it: "type 2", "Cu", "OW", "group 1"
  std::string element;  // the element's symbol when the input names it, else ""
};

// What the trajectory's header needs, known once the start of the input has
// been read.
struct InputFacts {
  uint64_t n1 = 0, n2 = 0;
  double box[3] = {0, 0, 0};  // edges after --scale
  int64_t announced = -1;     // scenes the input announces (text input), else -1
  // Times: the text input's T0 and dT; for XYZ 0 and the time per frame; for
  // a LAMMPS dump the first TIMESTEP x dt and the first two frames' spacing
  // (0 with one frame).
  double t0 = 0, dt = 0;
  // The text input's atoms are only announced; the others were read.
  bool atomsAnnounced = false;
  // LAMMPS dumps: every frame's time is its TIMESTEP x dt.
  bool timesteps = false;
  double timestepPs = 0;
  std::string summary;  // the standard output line once the start is read
  // Per axis: atoms have images across the box faces (a dump's BOX BOUNDS
  // pp, an XYZ file's pbc). Coordinates on the other axes are not wrapped.
  bool periodic[3] = {true, true, true};
  // The kinds of atoms of the first frame, and each atom's kind (an index
  // into `types`) in scene order. The text input's kinds are its groups
  // that have atoms, and `atomType` stays empty: its atoms are only
  // announced.
  std::vector<AtomType> types;
  std::vector<int32_t> atomType;
  // The input names the elements itself (a dump's element column).
  bool elementsNamed = false;
};

// The frame loops, which wrap every coordinate, are built twice: for
// processors with SSE4.1, whose rounding instruction takes each floor of the
// wrap in one step (the same value), and for the rest, where it takes a
// dozen. (A virtual function cannot be built twice: each reader's Next
// calls its ReadFrame.) Not under ThreadSanitizer: the chooser runs while the
// program is loaded, before the sanitizer's runtime it would call is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QZCONV_ROUNDING_CLONES __attribute__((target_clones("default", "sse4.1")))
#else
#define QZCONV_ROUNDING_CLONES
#endif

// Turns an input coordinate into stored hundredths: --scale, wrapping,
// rounding, and the variant's range. On an axis without images the
// coordinate is not wrapped (that would bring atoms together across a face
// where nothing joins them): it is only moved by the box's centre, `centre`
// (input units), so that the box still lies around 0.
class Wrapper {
 public:
  void Set(const double box[3], const ReaderOptions& o, const bool periodic[3] = nullptr,
           const double centre[3] = nullptr) {
    for (int a = 0; a < 3; ++a) {
      box_[a] = box[a];
      periodic_[a] = periodic == nullptr || periodic[a];
      centre_[a] = centre == nullptr ? 0 : centre[a];
    }
    scaled_ = o.scaled;
    scale_ = o.scale;
    lo_ = o.format32 ? -2147483648.0 : -32768.0;
    hi_ = o.format32 ? 2147483647.0 : 32767.0;
  }
  // False when v is too large for the wrap's precision to land in the box:
  // far beyond the box, v - k x L keeps only v's rounding error, which may
  // be larger than the box (or than the record's range). On an axis without
  // images, false when v lies too far beyond the box for the record.
  bool Store(double v, int axis, int32_t& out) const {
    if (!periodic_[axis]) return StoreUnwrapped(v, axis, out);
    if (scaled_) v = v * scale_;
    const double hundredths = RoundHalfDown(WrapIntoBox(v, box_[axis]) * 100);
    if (!(hundredths >= lo_ && hundredths <= hi_)) return false;
    if (!(std::fabs(hundredths) <= box_[axis] * 50 + 1)) return false;
    out = static_cast<int32_t>(hundredths);
    return true;
  }
  // What a refused coordinate could not be, for the message.
  const char* Refusal(int axis) const {
    return periodic_[axis] ? "cannot be wrapped into the box"
                           : "lies too far beyond the box (whose faces on that axis are not periodic) for the "
                             "trajectory's coordinates";
  }

 private:
  bool StoreUnwrapped(double v, int axis, int32_t& out) const {
    v = v - centre_[axis];
    if (scaled_) v = v * scale_;
    const double hundredths = RoundHalfDown(v * 100);
    if (!(hundredths >= lo_ && hundredths <= hi_)) return false;
    out = static_cast<int32_t>(hundredths);
    return true;
  }

  double box_[3] = {1, 1, 1};
  bool periodic_[3] = {true, true, true};
  double centre_[3] = {0, 0, 0};
  bool scaled_ = false;
  double scale_ = 1;
  double lo_ = 0, hi_ = 0;
};

struct SceneTarget;

// Makes room in a scene's arrays as the atoms arrive.
class SceneRoom {
 public:
  virtual ~SceneRoom() = default;
  // Room for `atoms` atoms, the ones stored kept; updates `target`. False
  // when the memory cannot be had.
  virtual bool Grow(int64_t atoms, SceneTarget& target) = 0;
};

// One scene's coordinates, group 1 first, n1 + n2 of each.
struct SceneTarget {
  int32_t* x = nullptr;
  int32_t* y = nullptr;
  int32_t* z = nullptr;
  // Atoms the arrays hold. The text input only announces its count, which
  // may be far more than follows: its reader asks `room` for more as the
  // atoms come. The other readers have read a whole frame before the first
  // scene and get room for all its atoms.
  int64_t size = INT64_MAX;
  SceneRoom* room = nullptr;
};

enum class FrameStatus {
  Frame,       // a complete frame was read
  End,         // the input ended cleanly before this frame
  Unfinished,  // the input ended inside this frame (or, for the text input, before the announced scenes)
  Failed,      // the input is wrong here, or cannot be read
};

struct FrameResult {
  int64_t timestep = 0;  // LAMMPS dumps: the frame's TIMESTEP
  // Failed: one sentence, without the program name. `afterScenes` adds how
  // many complete scenes were written before the fault.
  std::string message;
  bool afterScenes = true;
  // Warnings about this frame, one sentence each, printed before it.
  std::vector<std::string> warnings;
};

// Read for every number on the reading thread: on cache lines of its own,
// like the scanner.
class alignas(64) SceneReader {
 public:
  virtual ~SceneReader() = default;
  // Reads the start of the input. False with `error` (one sentence) when the
  // input cannot be converted: nothing is written then.
  virtual bool Begin(InputFacts& facts, std::string& error) = 0;
  // Reads the next frame (frames come in order from 0); when `keep`, stores
  // its wrapped coordinates. `r` is cleared by the caller.
  virtual FrameStatus Next(bool keep, const SceneTarget& target, FrameResult& r) = 0;
};

std::unique_ptr<SceneReader> MakeTextReader(Scanner& scanner, const ReaderOptions& options);
std::unique_ptr<SceneReader> MakeDumpReader(Scanner& scanner, const ReaderOptions& options);
std::unique_ptr<SceneReader> MakeXyzReader(Scanner& scanner, const ReaderOptions& options);

// Checks atom counts and box edges (after --scale) against the variant's
// limits; the refusal names the limit and what allows more.
bool CheckLimits(uint64_t n1, uint64_t n2, const double box[3], const ReaderOptions& options, std::string& error);

// The end of the input inside a frame: a run still writing (Unfinished), or
// a read error (Failed, with its message).
FrameStatus EndedInFrame(const Scanner& scanner, const std::string& inputName, FrameResult& r);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The variant's limits and its name, as the refusals say them.
inline uint64_t MaxCount(bool format32) { return format32 ? kMaxCount32 : kMaxCount01; }
inline uint64_t MaxAtoms(bool format32) { return format32 ? kMaxAtoms32 : kMaxAtoms01; }
inline const char* VariantName(bool format32) { return format32 ? "format 32" : "format 01"; }
inline double MaxBoxLength(bool format32) { return format32 ? kMaxBoxLength32 : kMaxBoxLength01; }
// What a box edge the variant cannot hold must be, for the refusal: "above
// 0 and at most 655.34", and what allows larger ones.
std::string EdgeRange(double edge, bool format32);

inline constexpr const char* kAxisNames[3] = {"x", "y", "z"};

// White space within a line.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool IsBlank(std::string_view s) {
  for (char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// Hashes of names (types, elements, species), looked up by a view of the
// scanner's buffer.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What the three readers share: the scanner, the options, the wrap, and the
// sentences of a frame that cannot be read, each naming the input, the line
// and where in the input the frame is.
class FrameReader : public SceneReader {
 protected:
  FrameReader(Scanner& scanner, const ReaderOptions& o) : sc_(scanner), o_(o) {}

  // The frame being read as messages name it after the line: " (TIMESTEP
  // 100)", " (frame 2)", or nothing.
  virtual std::string Where() const = 0;
  // "NAME, line L WHERE: what", at the last token's line unless `line` is given.
  FrameStatus Fail(FrameResult& r, const std::string& what, uint64_t line = 0) const;
  // The end of the input inside a frame: a run still writing, or a read error.
  FrameStatus Ended(FrameResult& r) const { return EndedInFrame(sc_, o_.inputName, r); }
  // A token that is not what the frame needs: cut off at the very end of
  // the input (a run still writing), or wrong, as `say(shown)` puts it with
  // the token made printable.
  template <class Say>
  [[gnu::noinline, gnu::cold]] FrameStatus WrongToken(FrameResult& r, std::string_view token, Say say) {
    // Looking past the token may move the scanner's buffer under it.
    const std::string shown = Printable(token);
    if (sc_.OnlySpaceLeft()) return Ended(r);
    return Fail(r, say(shown));
  }
  // A token that is not the number expected: "WHAT must be a number, not 'x'".
  FrameStatus NotANumber(FrameResult& r, std::string_view token, const char* what);
  // The first token of a frame, after at most kMaxGapBytes of white space:
  // Frame, End when the input ended cleanly before it, or why not.
  FrameStatus FrameStart(FrameResult& r, std::string_view& token);
  // An atom count (`what` as the frame spells it) that no trajectory of the
  // variant holds, for Fail.
  std::string TooManyAtoms(const char* what, std::string_view token) const;

  // Begin's refusals. A first frame that did not read (`st` is not Frame):
  // why, that the input ends inside it, or that there is none in the
  // `container`.
  std::string FirstFrameFault(FrameStatus st, const FrameResult& r, const char* container) const;
  // A first frame's atom count beyond the variant (it must not make us
  // allocate); false with the refusal.
  bool CountFits(uint64_t count, std::string& error) const;
  // A coordinate the box cannot take: "the x coordinate of atom 7, 1e300, ...".
  std::string Unstorable(int axis, uint64_t atom, double v) const;

  Scanner& sc_;
  ReaderOptions o_;
  Wrapper wrap_;
};

}  // namespace qzconv
