// The converter's own text input: nine header numbers, then x y z of every
// atom of every scene, group 1 first.

#include <algorithm>

#include "convert.h"
#include "readers.h"

namespace qzconv {

namespace {

const char* const kHeaderNames[9] = {"the first number", "N1 (group-1 atoms)", "N2 (group-2 atoms)",
                                     "S (scenes)",       "Lx",                 "Ly",
                                     "Lz",               "T0",                 "dT"};

std::string BoxLengthText(const char* name, double raw, const ReaderOptions& o) {
  if (!o.scaled) return Format("%s = %.17g", name, raw);
  return Format("%s = %.17g x %.17g (--scale) = %.17g", name, raw, o.scale, raw * o.scale);
}

}  // namespace

bool ReadInputHeader(Scanner& scanner, const std::string& inputName, InputHeader& header, std::string& error) {
  ReaderOptions o;
  o.inputName = inputName;
  return ReadInputHeader(scanner, o, header, error);
}

bool ReadInputHeader(Scanner& scanner, const ReaderOptions& o, InputHeader& h, std::string& error) {
  const std::string& inputName = o.inputName;
  uint64_t* counts[4] = {&h.unused, &h.n1, &h.n2, &h.scenes};
  double* reals[5] = {&h.lx, &h.ly, &h.lz, &h.t0, &h.dt};
  for (int k = 0; k < 9; ++k) {
    std::string_view token;
    if (!scanner.Next(token)) {
      error = scanner.readError().empty()
                  ? Format("%s: the header ends after %d of its nine numbers", inputName.c_str(), k)
                  : Format("error reading %s: %s", inputName.c_str(), scanner.readError().c_str());
      return false;
    }
    bool ok;
    if (k < 4) {
      const UnsignedRead read = ReadUnsigned(token, *counts[k]);
      // The first number is not used: any size will do.
      if (read == UnsignedRead::TooLarge && k == 0) continue;
      if (read == UnsignedRead::TooLarge) {
        error = Format("%s: %s = %s exceeds %llu, the most a trajectory can hold", inputName.c_str(),
                       kHeaderNames[k], Printable(token).c_str(),
                       static_cast<unsigned long long>(MaxCount(o.format32)));
        return false;
      }
      ok = read == UnsignedRead::Ok;
    } else {
      ok = ParseReal(token, *reals[k - 4]);
    }
    if (!ok) {
      error = Format("%s, line %llu: header number %d, %s, must be %s, not '%s'", inputName.c_str(),
                     static_cast<unsigned long long>(scanner.line()), k + 1, kHeaderNames[k],
                     k < 4 ? "an unsigned integer" : "a finite real number", Printable(token).c_str());
      return false;
    }
  }
  const uint64_t maxCount = MaxCount(o.format32);
  const uint64_t maxAtoms = MaxAtoms(o.format32);
  const char* more = o.format32 ? "" : "; --format 32 holds more";
  const uint64_t* limited[3] = {&h.n1, &h.n2, &h.scenes};
  for (int k = 0; k < 3; ++k) {
    if (*limited[k] > maxCount) {
      error = Format("%s: %s = %llu exceeds %llu, the most a trajectory can hold%s", inputName.c_str(),
                     kHeaderNames[k + 1], static_cast<unsigned long long>(*limited[k]),
                     static_cast<unsigned long long>(maxCount), more);
      return false;
    }
  }
  // A trajectory without atoms opens in no viewer.
  if (h.n1 + h.n2 == 0) {
    error = Format("%s: N1 + N2 = 0: the header announces no atoms, and a trajectory needs at least one",
                   inputName.c_str());
    return false;
  }
  if (h.n1 + h.n2 > maxAtoms) {
    error = Format("%s: N1 + N2 = %llu atoms exceed %llu, the most a trajectory can hold%s", inputName.c_str(),
                   static_cast<unsigned long long>(h.n1 + h.n2), static_cast<unsigned long long>(maxAtoms), more);
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    const double L = o.scaled ? *reals[k] * o.scale : *reals[k];
    if (!(L > 0 && L <= MaxBoxLength(o.format32))) {
      error = Format("%s: box length %s must be %s", inputName.c_str(),
                     BoxLengthText(kHeaderNames[k + 4], *reals[k], o).c_str(), EdgeRange(L, o.format32).c_str());
      return false;
    }
  }
  return true;
}

namespace {

// Atoms of the first piece of a scene's arrays.
constexpr int64_t kFirstChunk = 65536;

class TextReader : public FrameReader {
 public:
  TextReader(Scanner& scanner, const ReaderOptions& o) : FrameReader(scanner, o) {}

  bool Begin(InputFacts& facts, std::string& error) override {
    InputHeader h;
    if (!ReadInputHeader(sc_, o_, h, error)) return false;
    facts.n1 = h.n1;
    facts.n2 = h.n2;
    const double raw[3] = {h.lx, h.ly, h.lz};
    for (int a = 0; a < 3; ++a) facts.box[a] = o_.scaled ? raw[a] * o_.scale : raw[a];
    facts.announced = static_cast<int64_t>(h.scenes);
    facts.t0 = h.t0;
    facts.dt = h.dt;
    facts.summary = Format("Total %u data\n", static_cast<unsigned>(h.scenes));
    facts.atomsAnnounced = true;
    // The kinds of atoms are the groups that have atoms (their atoms'
    // kinds follow from N1, see InputFacts).
    for (int g = 1; g <= 2; ++g) {
      if ((g == 1 ? h.n1 : h.n2) == 0) continue;
      facts.types.push_back(AtomType{std::to_string(g), "group " + std::to_string(g), ""});
    }
    n_ = static_cast<int64_t>(h.n1 + h.n2);
    wrap_.Set(facts.box, o_);
    return true;
  }

  FrameStatus Next(bool keep, const SceneTarget& target, FrameResult& r) override { return ReadFrame(keep, target, r); }

 private:
  // The text input's messages name the scene and atom after the fault.
  std::string Where() const override { return {}; }

  // Next, built twice (see QZCONV_ROUNDING_CLONES).
  QZCONV_ROUNDING_CLONES FrameStatus ReadFrame(bool keep, const SceneTarget& target, FrameResult& r) {
    ++scene_;
    SceneTarget t = target;
    for (int64_t i = 0; i < n_;) {
      // The announced count may be far more than the input holds: the
      // arrays grow as the atoms come, doubling from a first chunk.
      if (keep && t.size <= i) {
        const int64_t want = std::min(n_, std::max<int64_t>(2 * t.size, kFirstChunk));
        if (t.room == nullptr || !t.room->Grow(want, t)) {
          r.message = Format("not enough memory for scenes of %lld atoms", static_cast<long long>(n_));
          return FrameStatus::Failed;
        }
      }
      const int64_t stop = keep ? std::min(n_, t.size) : n_;
      int32_t* axes[3] = {t.x, t.y, t.z};
      for (; i < stop; ++i) {
        for (int a = 0; a < 3; ++a) {
          std::string_view token;
          double v = 0;
          if (sc_.NextPlainReal(v, token)) {
            // the usual number
          } else if (!sc_.Next(token)) {
            return Ended(r);
          } else if (!ParseReal(token, v)) {
            // A cut-off last number is a simulation still writing: the input
            // simply ends there.
            return WrongToken(r, token, [&](const std::string& shown) {
              return Format("'%s' is not a number (scene %lld, atom %lld)", shown.c_str(),
                            static_cast<long long>(scene_ - 1), static_cast<long long>(i + 1));
            });
          }
          if (keep && !wrap_.Store(v, a, axes[a][i])) {
            // Only a coordinate too large for the wrap's precision lands here.
            return Fail(r, Format("coordinate %s cannot be wrapped into the box (scene %lld, atom %lld)",
                                  Printable(token).c_str(), static_cast<long long>(scene_ - 1),
                                  static_cast<long long>(i + 1)));
          }
        }
      }
    }
    r.timestep = scene_ - 1;
    return FrameStatus::Frame;
  }

  int64_t n_ = 0;
  int64_t scene_ = 0;  // the scene being read, from 1
};

}  // namespace

std::unique_ptr<SceneReader> MakeTextReader(Scanner& scanner, const ReaderOptions& options) {
  return std::make_unique<TextReader>(scanner, options);
}

}  // namespace qzconv
