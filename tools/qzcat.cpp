// qzcat: joins the ".qz" trajectories that `qzconv --frames A-B` runs wrote
// from one input into the trajectory one run over the whole input writes.
//
// The parts must agree in everything but their scenes and start times:
// variant, atoms, bond slots, box, radius table and scene time; each must
// start where the one before it ends, and each must be complete (a run cut
// short is refused: its missing frames would be missing from the join). The
// output has the first part's header with the sum of the scene counts, then
// every part's scenes, copied in large blocks: a part is never held in
// memory, however large. The legends beside the parts (qzconv's colour
// codes and what they stand for) are joined into the output's: every code
// that one of them names.
//
// Exit status: 0 when the output was written, 1 when a part is refused or a
// file cannot be read or written (nothing is written then, and an older
// output stays as it was), 2 on wrong arguments.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "byteio.h"
#include "input_kind.h"
#include "legend.h"
#include "options.h"
#include "plain_file.h"
#include "replace_file.h"
#include "trajectory.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Large enough that the copy runs at the disk's speed, small beside a scene
// of a large run.
constexpr size_t kCopyBlock = size_t{8} << 20;


constexpr const char* kUsage =
    "usage: qzcat PART.qz... OUT.qz\n"
    "Joins trajectories that qzconv --frames A-B wrote from one input, given in\n"
    "the order of their frames, into OUT.qz: the trajectory one qzconv run over\n"
    "the whole input writes. The parts must have the same variant, atoms, bond\n"
    "slots, box, radius table and scene time, and each must start where the one\n"
    "before it ends; the first difference is named and nothing is written.\n"
    "The legends qzconv wrote beside the parts are joined into OUT's legend.\n";

std::string Format(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The checks read a part through the descriptor the copy uses.
class PartSource : public qz::ByteSource {
 public:
  PartSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  int64_t Size() const override { return size_; }
  bool ReadAt(int64_t offset, void* buffer, size_t n) override {
    auto* data = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, data, n, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      data += got;
      offset += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;  // the part's, not closed here
  int64_t size_;
};

struct Part {
  std::string path;
  qz::TrajectoryHeader header;
  std::vector<double> radius;  // the first part's only
  int64_t headerBytes = 0;     // magic, header and radius table
  int64_t sceneBytes = 0;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

class Joiner {
 public:
  ~Joiner() {
    for (Part& p : parts_)
      if (p.fd >= 0) ::close(p.fd);
  }

  // Opens and checks every part; false with the reason printed.
  bool Check(const std::vector<std::string>& paths, const std::string& output) {
    // Part by part, so that the message names the first part that does not
    // fit and only two radius tables are in memory at once.
    parts_.reserve(paths.size());
    int64_t scenes = 0;
    for (const std::string& path : paths) {
      parts_.emplace_back();
      Part& p = parts_.back();
      if (!OpenPart(path, p)) return false;
      if (parts_.size() == 1)
        p.radius.swap(radius_);
      else if (!Fits(parts_[0], p, scenes))
        return false;
      // A dump's scene time is measured between a run's first two scenes;
      // a part of one scene has only the input's first spacing x K to give,
      // which may differ from that measure in the last bit.
      if (p.header.SceneCount >= 2 && !measured_) {
        sceneTime_ = p.header.SceneTime;
        measured_ = true;
      } else if (parts_.size() == 1) {
        sceneTime_ = p.header.SceneTime;
      }
      scenes += p.header.SceneCount;
    }
    std::vector<double>().swap(radius_);
    if (!JoinLegends()) return false;
    // Replacing a part by the join would destroy it before it is read.
    struct stat out {};
    if (::stat(output.c_str(), &out) == 0) {
      for (const Part& p : parts_) {
        if (p.dev == out.st_dev && p.ino == out.st_ino) {
          std::fprintf(stderr, "qzcat: the output %s is the part %s; nothing was written\n", output.c_str(),
                       p.path.c_str());
          return false;
        }
      }
    }
    const Part& first = parts_[0];
    const int64_t most = first.header.Format01 ? 65535 : std::numeric_limits<int32_t>::max();
    if (scenes > most) {
      std::fprintf(stderr,
                   "qzcat: the parts hold %lld scenes, more than the %lld a %s trajectory holds; nothing was written\n",
                   static_cast<long long>(scenes), static_cast<long long>(most),
                   first.header.Format01 ? "format 01" : "format 32");
      return false;
    }
    scenes_ = scenes;
    return true;
  }

  bool Write(const std::string& output) {
    qz::ReplaceFile out;
    if (!out.Open(output, qz::ReplaceFile::NonPlain::Refuse)) {
      std::fprintf(stderr, "qzcat: cannot create %s: %s; nothing was written\n", output.c_str(), out.reason().c_str());
      return false;
    }
    const Part& first = parts_[0];
    // The first part's header as it stands, with the joined scene count and
    // the scene time of the first two scenes.
    const int64_t fixed = first.header.Format01 ? qz::kHeaderBytes01 : qz::kHeaderBytes32;
    uint8_t head[qz::kHeaderBytes32];
    if (!ReadAt(first, 0, head, static_cast<size_t>(fixed))) return false;
    if (first.header.Format01) {
      qz::PutU16(head + 38, static_cast<uint16_t>(scenes_));
      qz::PutF64(head + 96, sceneTime_);
    } else {
      qz::PutI32(head + 44, static_cast<int32_t>(scenes_));
      qz::PutF64(head + 104, sceneTime_);
    }
    if (!out.Write(head, static_cast<size_t>(fixed))) return WriteFailed(out, output);
    buffer_.resize(kCopyBlock);
    if (!Copy(first, fixed, first.headerBytes - fixed, out, output)) return false;
    for (const Part& p : parts_) {
      ::posix_fadvise(p.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      if (!Copy(p, p.headerBytes, p.header.SceneCount * p.sceneBytes, out, output)) return false;
    }
    if (!out.Commit()) return WriteFailed(out, output);
    std::printf("%lld scenes written\n", static_cast<long long>(scenes_));
    return WriteLegend(output);
  }

 private:
  // The parts' legends: all parts have one or none has (they were converted
  // with the same options); a code must stand for the same in every one.
  bool JoinLegends() {
    for (const Part& p : parts_) {
      const std::string path = qz::LegendPath(p.path);
      std::string text;
      const qz::PlainFileResult read = qz::ReadPlainFile(path, qz::kLegendLimit, text);
      const bool has = read != qz::PlainFileResult::NotPlain;
      if (&p == &parts_[0]) {
        legend_ = has;
      } else if (has != legend_) {
        std::fprintf(stderr,
                     "qzcat: %s has %s legend beside it (%s), %s has %s; were they converted with the same options? "
                     "nothing was written\n",
                     p.path.c_str(), has ? "a" : "no", path.c_str(), parts_[0].path.c_str(), legend_ ? "one" : "none");
        return false;
      }
      if (!has) continue;
      qz::Legend legend;
      if (read != qz::PlainFileResult::Read || !qz::ParseLegend(text, legend)) {
        std::fprintf(stderr, "qzcat: cannot read %s: it is no legend qzconv wrote; nothing was written\n",
                     path.c_str());
        return false;
      }
      for (size_t code = 0; code < 16; ++code) {
        if (!legend.named[code]) continue;
        if (joined_.named[code] && joined_.labels[code] != legend.labels[code]) {
          std::fprintf(stderr,
                       "qzcat: %s does not fit %s: its legend gives colour code %zu the label \"%s\", the legend "
                       "before it \"%s\"; nothing was written\n",
                       p.path.c_str(), parts_[0].path.c_str(), code, legend.labels[code].c_str(),
                       joined_.labels[code].c_str());
          return false;
        }
        joined_.named[code] = true;
        joined_.labels[code] = legend.labels[code];
      }
      if (&p == &parts_[0]) {
        joined_.timeUnit = legend.timeUnit;
      } else if (legend.timeUnit != joined_.timeUnit) {
        std::fprintf(stderr,
                     "qzcat: %s does not fit %s: its legend gives the time unit \"%s\", the first \"%s\"; nothing "
                     "was written\n",
                     p.path.c_str(), parts_[0].path.c_str(), legend.timeUnit.c_str(), joined_.timeUnit.c_str());
        return false;
      }
    }
    return true;
  }

  // As qzconv: after the trajectory, which stays when the legend fails.
  bool WriteLegend(const std::string& output) {
    if (!legend_) return true;
    const std::string text = qz::FormatLegend(joined_);
    std::string path = qz::LegendPath(output);
    if (path == output) path += ".legend";
    qz::ReplaceFile file;
    if (file.Open(path, qz::ReplaceFile::NonPlain::Refuse) && file.Write(text.data(), text.size()) && file.Commit())
      return true;
    std::fprintf(stderr, "qzcat: cannot write %s: %s; the trajectory was written\n", path.c_str(),
                 file.reason().c_str());
    return false;
  }

  bool OpenPart(const std::string& path, Part& p) {
    p.path = path;
    // One descriptor for the checks and the copy: a file put in the part's
    // place between the two is not joined unchecked. Not blocking: a named
    // pipe is refused, not waited on.
    do {
      p.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (p.fd < 0 && errno == EINTR);
    struct stat st {};
    if (p.fd < 0 || ::fstat(p.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "qzcat: cannot read %s: %s\n", path.c_str(),
                   p.fd < 0 ? std::strerror(errno) : "not a regular file");
      return false;
    }
    qz::Trajectory t;
    if (!t.Open(std::make_unique<PartSource>(p.fd, static_cast<int64_t>(st.st_size)))) {
      std::fprintf(stderr, "qzcat: cannot read %s: %s\n", path.c_str(), t.message().c_str());
      if (t.error() == qz::TrajectoryError::NotQZ) {
        const qz::SniffedFile sniffed = qz::SniffFile(path);
        // A trajectory here was compressed: it wants unpacking, not converting.
        if (sniffed.kind == qz::InputKind::Trajectory)
          std::fprintf(stderr, "qzcat: %s looks like a compressed trajectory: decompress it with %s first\n",
                       path.c_str(), qz::DecompressCommand(sniffed));
        else if (sniffed.kind != qz::InputKind::Unknown)
          std::fprintf(stderr, "qzcat: %s looks like %s: convert it with qzconv --frames first\n", path.c_str(),
                       qz::InputKindName(sniffed.kind));
      }
      return false;
    }
    p.header = t.header();
    p.headerBytes = t.HeaderBytes();
    p.sceneBytes = t.SceneBytes();
    radius_ = t.RadiusTable();
    t.Close();
    p.dev = st.st_dev;
    p.ino = st.st_ino;
    // Only what a finished qzconv run writes: every announced scene and not
    // a byte more. A run cut short announces more than it holds, and its
    // missing frames would be missing from the join without a word.
    const int64_t size = static_cast<int64_t>(st.st_size);
    const int64_t body = size - p.headerBytes;
    const int64_t held = p.sceneBytes > 0 ? body / p.sceneBytes : 0;
    const int64_t rest = p.sceneBytes > 0 ? body % p.sceneBytes : body;
    if (p.sceneBytes <= 0 || held != p.header.SceneCount || rest != 0) {
      std::fprintf(stderr,
                   "qzcat: %s is not a complete part: its header announces %lld scenes, it holds %lld%s (was its "
                   "qzconv run cut short? convert its frames again); nothing was written\n",
                   path.c_str(), static_cast<long long>(p.header.SceneCount), static_cast<long long>(held),
                   rest != 0 ? Format(" and %.0f bytes more", static_cast<double>(rest)).c_str() : "");
      return false;
    }
    if (p.header.SceneCount == 0) {
      std::fprintf(stderr, "qzcat: %s holds no scene; nothing was written\n", path.c_str());
      return false;
    }
    return true;
  }

  // Does part p fit the first part and start where the `before` scenes end?
  bool Fits(const Part& first, const Part& p, int64_t before) {
    const qz::TrajectoryHeader& a = first.header;
    const qz::TrajectoryHeader& b = p.header;
    auto differ = [&](const char* field, const std::string& va, const std::string& vb) {
      std::fprintf(stderr, "qzcat: %s does not fit %s: its %s is %s, that of %s is %s; nothing was written\n",
                   p.path.c_str(), first.path.c_str(), field, vb.c_str(), first.path.c_str(), va.c_str());
      return false;
    };
    auto count = [](int32_t v) { return std::to_string(v); };
    auto real = [](double v) { return Format("%.17g", v); };
    if (a.Format01 != b.Format01)
      return differ("variant", a.Format01 ? "format 01" : "format 32", b.Format01 ? "format 01" : "format 32");
    if (a.MolType != b.MolType) return differ("atoms per molecule", count(a.MolType), count(b.MolType));
    if (a.MolTotal != b.MolTotal)
      return differ(a.MolType == 0 ? "number of atoms" : "number of molecules", count(a.MolTotal), count(b.MolTotal));
    if (a.BondTotal != b.BondTotal) return differ("number of bond slots", count(a.BondTotal), count(b.BondTotal));
    const struct {
      const char* name;
      double a, b;
    } bounds[] = {{"box x minimum", a.XMin, b.XMin}, {"box x maximum", a.XMax, b.XMax},
                  {"box y minimum", a.YMin, b.YMin}, {"box y maximum", a.YMax, b.YMax},
                  {"box z minimum", a.ZMin, b.ZMin}, {"box z maximum", a.ZMax, b.ZMax}};
    // Both come from one input's header: equal to the bit.
    for (const auto& bound : bounds)
      if (std::memcmp(&bound.a, &bound.b, sizeof(double)) != 0) return differ(bound.name, real(bound.a), real(bound.b));
    for (size_t i = 0; i < radius_.size(); ++i) {
      if (std::memcmp(&first.radius[i], &radius_[i], sizeof(double)) != 0) {
        const std::string field = "radius table entry " + std::to_string(i);
        return differ(field.c_str(), real(first.radius[i]), real(radius_[i]));
      }
    }
    // A dump's scene time is measured from TIMESTEPs: (t2 - t1) x dt of a
    // part's own first scenes, or the input's first spacing x K with --every
    // in a part of one scene. These agree up to the rounding of the product.
    if (std::fabs(a.SceneTime - b.SceneTime) > 1e-9 * std::max(std::fabs(a.SceneTime), std::fabs(b.SceneTime)))
      return differ("scene time", real(a.SceneTime), real(b.SceneTime));
    // Consecutive: the part starts one scene time after the last scene before
    // it. A missing or repeated frame is off by a whole scene time; the
    // tolerance only absorbs TIMESTEP x dt against start + n x scene time.
    const double expected = a.StartTime + static_cast<double>(before) * a.SceneTime;
    const double tolerance = 1e-6 * std::fabs(a.SceneTime) + 1e-12 * std::fabs(expected);
    if (!(std::fabs(b.StartTime - expected) <= tolerance)) {
      const Part& previous = parts_[static_cast<size_t>(&p - parts_.data()) - 1];
      std::fprintf(stderr,
                   "qzcat: %s does not continue %s: its start time is %.12g ps, the scene after the %lld scenes "
                   "before it is at %.12g ps (frames missing or repeated, or the parts out of order); nothing was "
                   "written\n",
                   p.path.c_str(), previous.path.c_str(), b.StartTime, static_cast<long long>(before), expected);
      return false;
    }
    return true;
  }

  bool ReadAt(const Part& p, int64_t offset, uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t got = ::pread(p.fd, data, size, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        std::fprintf(stderr, "qzcat: cannot read %s: %s; nothing was written\n", p.path.c_str(),
                     got < 0 ? std::strerror(errno) : "it became shorter while being read");
        return false;
      }
      data += got;
      offset += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  bool Copy(const Part& p, int64_t offset, int64_t size, qz::ReplaceFile& out, const std::string& output) {
    while (size > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(buffer_.size())));
      if (!ReadAt(p, offset, buffer_.data(), n)) return false;
      if (!out.Write(buffer_.data(), n)) return WriteFailed(out, output);
      offset += static_cast<int64_t>(n);
      size -= static_cast<int64_t>(n);
    }
    return true;
  }

  static bool WriteFailed(qz::ReplaceFile& out, const std::string& output) {
    std::fprintf(stderr, "qzcat: cannot write %s: %s; nothing was written\n", output.c_str(), out.reason().c_str());
    out.Abandon();
    return false;
  }

  std::vector<Part> parts_;
  std::vector<double> radius_;  // the radius table of the part being checked
  std::vector<uint8_t> buffer_;
  int64_t scenes_ = 0;
  double sceneTime_ = 0;
  bool measured_ = false;  // sceneTime_ is that of a part of two scenes or more
  bool legend_ = false;    // the parts have legends
  qz::Legend joined_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = qz::cli::ToolUsage(kUsage);
  qz::cli::Parsed parsed;
  if (const auto status = qz::cli::ParseToolArgs("qzcat", usage, argc, argv, parsed)) return *status;
  // One part is a copy, not a join: most likely a glob that matched less
  // than meant.
  if (parsed.positionals.size() < 3) {
    std::fprintf(stderr, "qzcat: give at least two parts and the output\n%s", usage.c_str());
    return kExitUsage;
  }
  qz::CleanUpOnSignals();
  const std::string output = parsed.positionals.back();
  parsed.positionals.pop_back();
  Joiner joiner;
  if (!joiner.Check(parsed.positionals, output)) return kExitFailed;
  return joiner.Write(output) ? kExitOk : kExitFailed;
}
