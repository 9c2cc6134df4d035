#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "binary_readers.h"
#include "bonds.h"
#include "legend.h"
#include "pair_bonds.h"
#include "input_kind.h"
#include "inputs.h"
#include "options.h"
#include "qz_version.h"
#include "rounding.h"
#include "trajectory.h"

namespace qzconv {

namespace {

constexpr const char* kUsage =
    "usage: qzconv [OPTIONS] INPUT OUTPUT.qz\n"
    "Converts a simulation's output into a trajectory file for Orbvue. INPUT is the\n"
    "converter's text input (nine header numbers, then x y z of every atom of every\n"
    "scene), a LAMMPS text dump, an XYZ / extended XYZ file, a GROMACS XTC or TRR\n"
    "trajectory (nanometres, converted to angstroms x 10) or a DCD trajectory,\n"
    "recognised by its content; gzip- or zstd-compressed or not; '-' reads standard\n"
    "input.\n"
    "XTC, TRR and DCD files hold no atom names: --top FILE (GRO or PDB) gives them;\n"
    "without it all atoms are one type.\n";

// Enough of the input to tell its kind.
constexpr size_t kSniffBytes = size_t{1} << 16;

bool IsBinary(qz::InputKind kind) {
  return kind == qz::InputKind::Xtc || kind == qz::InputKind::Trr || kind == qz::InputKind::Dcd;
}

// The kind a name's extension says: binary files cut too short for their
// magic number still go to their reader, which says what is wrong.
qz::InputKind KindOfExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return qz::InputKind::Unknown;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "xtc") return qz::InputKind::Xtc;
  if (ext == "trr") return qz::InputKind::Trr;
  if (ext == "dcd") return qz::InputKind::Dcd;
  return qz::InputKind::Unknown;
}

// The text input is whatever opens with a number (or nothing at all): its own
// reader then says what is wrong with it, if anything.
bool OpensWithANumber(std::string_view head) {
  size_t p = 0;
  while (p < head.size() && (head[p] == ' ' || head[p] == '\t' || head[p] == '\n' || head[p] == '\r' ||
                             head[p] == '\v' || head[p] == '\f'))
    ++p;
  if (p == head.size()) return true;
  const char c = head[p];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// An XYZ file's first line, the atom count, whose comment line goes on
// beyond `head`.
bool CommentLineGoesOn(std::string_view head) {
  const size_t nl = head.find('\n');
  if (nl == std::string_view::npos) return false;
  size_t b = 0, e = nl;
  while (b < e && detail::IsSpace(head[b])) ++b;
  while (e > b && detail::IsSpace(head[e - 1])) --e;
  if (b == e) return false;
  for (size_t i = b; i < e; ++i)
    if (head[i] < '0' || head[i] > '9') return false;
  return head.find('\n', nl + 1) == std::string_view::npos;
}

// The kind of the input by its first bytes. An XYZ comment line may be
// longer than the first look: the look goes on past it (as far as the
// reader takes a line), so that the atom lines behind it tell.
qz::InputKind SniffHead(PeekInput& peek, size_t lineBytes) {
  qz::InputKind kind = qz::SniffInput(peek.head());
  if (kind != qz::InputKind::Unknown && kind != qz::InputKind::Text) return kind;
  if (peek.head().size() < kSniffBytes || !CommentLineGoesOn(peek.head())) return kind;
  peek.Extend(std::max(lineBytes, kSniffBytes) + kSniffBytes);
  kind = qz::SniffInput(peek.head());
  // Longer than any line the reader takes, and not a line of numbers: the
  // XYZ reader says what is wrong.
  if (kind == qz::InputKind::Unknown && CommentLineGoesOn(peek.head())) kind = qz::InputKind::Xyz;
  return kind;
}

void PutEvent(std::vector<std::pair<bool, std::string>>& events, bool err, std::string text) {
  events.emplace_back(err, std::move(text));
}

// What became of the complete scenes when a run stops at a fault.
std::string WrittenBefore(int64_t scenes) {
  if (scenes == 0) return "nothing was written";
  return Format("the %lld complete scenes before it were written", static_cast<long long>(scenes));
}

// A run that stops for want of memory for its scenes.
std::string NoMemoryForScenes(int64_t atoms, int64_t written) {
  return Format("qzconv: not enough memory for scenes of %lld atoms; %s\n", static_cast<long long>(atoms),
                WrittenBefore(written).c_str());
}

// An output whose header cannot be completed at the end.
constexpr const char* kCannotComplete = "it cannot be rewritten to complete its header";

// What a run takes per atom at the least: scene buffers, bond slots, the
// search's grids and the scene's bytes (measured: 165 to 180).
constexpr uint64_t kLeastBytesPerAtom = 128;

// Bytes of memory the machine has; 0 when unknown.
uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

// One scene between the reader and the writer, reused from scene to scene.
// Its arrays grow when the reader asks (see SceneTarget).
struct SceneSlot : SceneRoom {
  qz::HugeVector<int32_t> x, y, z;
  // Console lines to print before the scene: (to standard error, text).
  std::vector<std::pair<bool, std::string>> events;
  bool end = false;  // no scene: the run ends here with `status`
  int status = kExitOk;
  int64_t frame = 0;     // input frame, from 0
  int64_t timestep = 0;  // LAMMPS TIMESTEP

  bool Grow(int64_t atoms, SceneTarget& t) override {
    try {
      for (auto* v : {&x, &y, &z}) v->resize(static_cast<size_t>(atoms));
    } catch (const std::bad_alloc&) {
      return false;
    }
    t = SceneTarget{x.data(), y.data(), z.data(), atoms, this};
    return true;
  }
};

// Reads the input frame after frame and hands over the kept ones. Runs on
// its own thread; never prints: its lines travel with the scenes, so that
// they appear in the order of a run on one thread.
class Producer {
 public:
  Producer(SceneReader& reader, const InputFacts& facts, const ConvertOptions& o)
      : reader_(reader), facts_(facts), o_(o), announced_(facts.announced) {
    maxScenes_ = static_cast<int64_t>(MaxCount(o.reader.format32));
    atoms_ = static_cast<int64_t>(facts.n1 + facts.n2);
  }

  void Fill(SceneSlot& slot) {
    slot.events.clear();
    slot.end = false;
    // A dump or XYZ file's atoms were all read with its first frame: room
    // for them is in proportion to the input. The text input's arrays grow
    // as its atoms come.
    if (!facts_.atomsAnnounced && static_cast<int64_t>(slot.x.size()) < atoms_) {
      SceneTarget ignored;
      if (!slot.Grow(atoms_, ignored)) {
        PutEvent(slot.events, true, NoMemoryForScenes(atoms_, kept_));
        return End(slot, kExitFailed);
      }
    }
    const SceneTarget target{slot.x.data(), slot.y.data(), slot.z.data(), static_cast<int64_t>(slot.x.size()), &slot};
    for (;;) {
      if (f_ > o_.last || (announced_ >= 0 && f_ >= announced_)) return End(slot, kExitOk);
      const int64_t s = f_ + 1;
      if (s % 100 == 0) PutEvent(slot.events, false, Format("step %lld\n", static_cast<long long>(s)));
      bool keep = f_ >= o_.first && (f_ - o_.first) % o_.every == 0;
      const bool full = keep && kept_ >= maxScenes_;
      if (full) keep = false;
      result_.timestep = 0;
      result_.message.clear();
      result_.afterScenes = true;
      result_.warnings.clear();
      const FrameStatus st = reader_.Next(keep, target, result_);
      for (const std::string& w : result_.warnings) PutEvent(slot.events, true, "qzconv: warning: " + w + "\n");
      switch (st) {
        case FrameStatus::Frame:
          ++f_;
          if (full) {
            PutEvent(slot.events, true,
                     Format("qzconv: a trajectory holds at most %lld scenes; the input goes on at frame %lld "
                            "(use --every or --frames%s); the %lld scenes before it were written\n",
                            static_cast<long long>(maxScenes_), static_cast<long long>(f_ - 1),
                            o_.reader.format32 ? "" : ", or --format 32", static_cast<long long>(kept_)));
            return End(slot, kExitFailed);
          }
          if (!keep) continue;
          // A time beyond the doubles (a huge --dt) would be written as inf.
          if (facts_.timesteps && !std::isfinite(static_cast<double>(result_.timestep) * facts_.timestepPs)) {
            PutEvent(slot.events, true,
                     Format("qzconv: %s (TIMESTEP %lld): the frame's time, TIMESTEP x --dt = %lld x %.17g ps, is too "
                            "large for a number; %s\n",
                            o_.reader.inputName.c_str(), static_cast<long long>(result_.timestep),
                            static_cast<long long>(result_.timestep), facts_.timestepPs,
                            WrittenBefore(kept_).c_str()));
            return End(slot, kExitFailed);
          }
          slot.frame = f_ - 1;
          slot.timestep = result_.timestep;
          ++kept_;
          return;
        case FrameStatus::End:
          return End(slot, kExitOk);
        case FrameStatus::Unfinished:
          PutEvent(slot.events, false, "This calculation has not finished yet!\n");
          return End(slot, kExitOk);
        case FrameStatus::Failed:
          PutEvent(slot.events, true,
                   "qzconv: " + result_.message +
                       (result_.afterScenes || kept_ == 0 ? "; " + WrittenBefore(kept_) : std::string()) + "\n");
          return End(slot, kExitFailed);
      }
    }
  }

 private:
  void End(SceneSlot& slot, int status) {
    slot.end = true;
    slot.status = status;
    // A trajectory without a complete scene opens in no viewer: the run
    // fails and leaves no output (an older file of the name stays).
    if (status == kExitOk && kept_ == 0) {
      const char* name = o_.reader.inputName.c_str();
      std::string why;
      if (announced_ == 0) {
        why = Format("%s announces no scenes (S = 0)", name);
      } else if (o_.first > 0 && f_ <= o_.first && announced_ >= 0 && f_ >= announced_) {
        why = Format("%s announces %lld scenes, and --frames begins at frame %lld", name,
                     static_cast<long long>(announced_), static_cast<long long>(o_.first));
      } else if (o_.first > 0 && f_ <= o_.first) {
        why = Format("%s ends after %lld frames, before frame %lld where --frames begins", name,
                     static_cast<long long>(f_), static_cast<long long>(o_.first));
      } else {
        why = Format("%s ends inside its first scene", name);
      }
      PutEvent(slot.events, true, "qzconv: " + why + "; nothing was written\n");
      slot.status = kExitFailed;
    }
  }

  SceneReader& reader_;
  const InputFacts& facts_;
  const ConvertOptions& o_;
  int64_t announced_;
  int64_t maxScenes_;
  int64_t atoms_ = 0;
  int64_t f_ = 0;     // the next input frame, from 0
  int64_t kept_ = 0;  // scenes handed over
  FrameResult result_;
};

// Finds the bonds of each scene, writes it, and at the end completes the
// header. Prints every console line, in order. Nothing is allocated for the
// scenes and nothing is written before the first scene is there: the count a
// text input announces may be far more than it holds.
class Consumer {
 public:
  Consumer(const InputFacts& facts, const ConvertOptions& o, const KindPlan& plan, qz::InputKind kind,
           qz::TrajectoryHeader header, bool patchHeader, const std::string& outputName, Console& console)
      : facts_(facts),
        ap_(o.appearance),
        plan_(plan),
        writeLegend_(o.writeLegend),
        budget_(o.memoryBudget),
        scaled_(o.reader.scaled),
        scale_(o.reader.scale),
        header_(header),
        patch_(patchHeader),
        outputName_(outputName),
        console_(console),
        kind_(kind),
        format32_(o.reader.format32),
        // The text input as it stands reports a scene's exact number of
        // bonds; the rest stop at the first bond beyond the slots.
        exactBondCount_(kind == qz::InputKind::Text && !o.reader.scaled && !o.reader.format32 && !o.everyGiven &&
                        !o.framesGiven && o.appearance.bonds == BondMode::Group),
        n1_(static_cast<int>(facts.n1)),
        n2_(static_cast<int>(facts.n2)),
        n_(n1_ + n2_),
        capacity_(BondSlots(o.appearance, n_)) {}

  // The bond slots of every scene: K per atom (two in the group rule, none
  // without bonds); -1 when the first scene decides.
  static int64_t BondSlots(const AppearanceOptions& ap, int64_t atoms) {
    if (ap.bondSlots >= 0) return ap.bondSlots * atoms;
    switch (ap.bonds) {
      case BondMode::Group: return 2 * atoms;
      case BondMode::None: return 0;
      default: return -1;
    }
  }

  // The trajectory being written; set before the first scene.
  void SetOutput(qz::ByteSink& out) { out_ = &out; }
  // Where the bond search may share its parts; none on one thread.
  void SetRunner(PartRunner* runner) { runner_ = runner; }

  // True when the run is over; `status` is then its exit status.
  bool Take(SceneSlot& slot, int& status) {
    for (const auto& [err, text] : slot.events) err ? console_.Err(text) : console_.Out(text);
    if (slot.end) {
      status = Finish(slot.status);
      return true;
    }
    const SceneCoords coords{slot.x.data(), slot.y.data(), slot.z.data(), n1_, n2_};
    if (!ready_) {
      if (!Prepare(coords, status)) return true;
      ready_ = true;
    }
    if (facts_.timesteps) NoteTimestep(slot.timestep);

    const int64_t found = FindBonds(coords);
    if (found > capacity_) {
      BondLimit(slot, found);
      status = Finish(kExitFailed);
      return true;
    }
    Colour();

    if (written_ == 0 && !WritePreamble()) {
      status = WriteFailed();
      return true;
    }
    uint8_t* p = sceneBytes_.data();
    if (format32_) {
      for (int i = 0; i < n_; ++i, p += qz::kAtomBytes32)
        qz::EncodeAtom32(p, colors_[i], slot.x[i], slot.y[i], slot.z[i]);
      for (int64_t k = 0; k < capacity_; ++k, p += qz::kBondBytes32)
        qz::EncodeBond32(p, bonds_[k].code, bonds_[k].atom1, bonds_[k].atom2);
    } else {
      // Format 01's limits keep every value within 16 bits.
      for (int i = 0; i < n_; ++i, p += qz::kAtomBytes01)
        qz::EncodeAtom01(p, colors_[i], static_cast<int16_t>(slot.x[i]), static_cast<int16_t>(slot.y[i]),
                         static_cast<int16_t>(slot.z[i]));
      for (int64_t k = 0; k < capacity_; ++k, p += qz::kBondBytes01)
        qz::EncodeBond01(p, bonds_[k].code, static_cast<uint16_t>(bonds_[k].atom1),
                         static_cast<uint16_t>(bonds_[k].atom2));
    }
    if (!out_->Write(sceneBytes_.data(), sceneBytes_.size())) {
      status = WriteFailed();
      return true;
    }
    // From the first complete scene on disk, a run stopped by a signal
    // keeps what it wrote: the header announces the most the variant holds
    // (or the text input's count), and the viewer counts the complete scenes.
    if (written_ == 0 && !out_->KeepOnSignal()) {
      status = WriteFailed();
      return true;
    }
    if (ap_.WritesLegend())
      for (int i = 0; i < n_; ++i) used_[colors_[i]] = true;
    ++written_;
    return false;
  }

 private:
  // The first scene: the kind of each atom, the bond search, its cut-offs
  // and slots, the buffers. False (with `status`) when the run ends here.
  bool Prepare(const SceneCoords& coords, int& status) {
    auto noMemory = [&] {
      console_.Err(NoMemoryForScenes(n_, 0));
      status = Finish(kExitFailed);
      return false;
    };
    try {
      // The text input's kinds are its groups that have atoms.
      if (!facts_.atomType.empty()) {
        types_.assign(facts_.atomType.begin(), facts_.atomType.end());
      } else {
        types_.assign(static_cast<size_t>(n_), 0);
        for (int i = n1_; i < n_; ++i) types_[static_cast<size_t>(i)] = n1_ > 0 ? 1 : 0;
      }
      colors_.assign(static_cast<size_t>(n_), 0);
      const double box[3] = {facts_.box[0], facts_.box[1], facts_.box[2]};
      switch (ap_.bonds) {
        case BondMode::Group:
          finder_.emplace(n1_, n2_, box[0], box[1], box[2], facts_.periodic);
          break;
        case BondMode::Auto:
        case BondMode::Cutoff:
          if (plan_.cutoffsFromScene) {
            const PairCutoffs found = CutoffsFromDistances(coords, types_.data(), static_cast<int>(facts_.types.size()),
                                                           box, facts_.periodic);
            TakeSceneCutoffs(found, scaled_, scale_, plan_);
          }
          if (ap_.bonds == BondMode::Auto) {
            bool writable = true;
            const std::string text = CutoffText(facts_.types, plan_, &writable);
            console_.Out(text.empty()  ? "bond cut-offs: none (no two kinds of atoms come close enough)\n"
                         : writable    ? "bond cut-offs: --cutoff " + text + "\n"
                                       : "bond cut-offs: " + text +
                                          " (a type's name holds ',', '-', '=' or a blank: --cutoff cannot name it)\n");
          }
          pairFinder_ = std::make_unique<PairBondFinder>(n_, box, facts_.periodic, plan_.cutoffs);
          counts_.assign(static_cast<size_t>(n_), 0);
          break;
        case BondMode::None:
          break;
      }
      if (ap_.color == ColorMode::Coordination && ap_.bonds != BondMode::Auto && ap_.bonds != BondMode::Cutoff)
        counts_.assign(static_cast<size_t>(n_), 0);
      if (capacity_ < 0) {
        // What the first scene needs, a quarter more and a quarter slot
        // per atom: room for a crystal that melts or a liquid that is
        // pressed, and for a gas whose first scene happens to have few
        // bonds. Its bonds are counted in room that doubles, so that a
        // crowded scene (every pair a bond) stops at the most the variant
        // holds, or at the memory.
        const int64_t most = static_cast<int64_t>(MaxCount(format32_));
        int64_t room = std::min<int64_t>(4 * static_cast<int64_t>(n_), most), found = 0;
        for (;;) {
          if (budget_ != 0 && static_cast<uint64_t>(room) > budget_ / sizeof(Bond)) return noMemory();
          bonds_.resize(static_cast<size_t>(room));
          found = pairFinder_->Find(coords, types_.data(), bonds_.data(), room, counts_.data(), nullptr, true);
          if (found <= room) break;
          if (room == most) {
            console_.Err(Format("qzconv: the first scene has more than %lld bonds, the most bond slots a %s "
                                "trajectory holds%s; nothing was written\n",
                                static_cast<long long>(most), VariantName(format32_),
                                format32_ ? "; smaller cut-offs (--cutoff) find fewer" : "; --format 32 holds more"));
            status = Finish(kExitFailed);
            return false;
          }
          room = std::min(2 * room, most);
        }
        capacity_ = std::min(most, found + (found + 3) / 4 + (static_cast<int64_t>(n_) + 3) / 4);
      }
      header_.BondTotal = static_cast<int32_t>(capacity_);
      const int64_t atomBytes = format32_ ? qz::kAtomBytes32 : qz::kAtomBytes01;
      const int64_t bondBytes = format32_ ? qz::kBondBytes32 : qz::kBondBytes01;
      sceneBytes_.assign(static_cast<size_t>(atomBytes * n_ + bondBytes * capacity_), 0);
      bonds_.resize(static_cast<size_t>(capacity_));
    } catch (const std::bad_alloc&) {
      return noMemory();
    }
    Label();
    return true;
  }

  // Finds the scene's bonds; returns their number, which may exceed the
  // slots (then only tells that there are more).
  int64_t FindBonds(const SceneCoords& coords) {
    switch (ap_.bonds) {
      case BondMode::Group:
        return finder_->Find(coords, bonds_.data(), capacity_, colors_.data(), runner_, !exactBondCount_);
      case BondMode::Auto:
      case BondMode::Cutoff:
        return pairFinder_->Find(coords, types_.data(), bonds_.data(), capacity_, counts_.data(), runner_, true);
      case BondMode::None:
        break;
    }
    return 0;
  }

  // The atoms' colour codes from their kinds or bonds. The group rule's
  // search has coloured group 1 by its group-1 neighbours already.
  void Colour() {
    switch (ap_.color) {
      case ColorMode::Type:
        for (int i = 0; i < n_; ++i) colors_[i] = plan_.color[static_cast<size_t>(types_[i])];
        break;
      case ColorMode::Coordination:
        if (ap_.bonds != BondMode::Auto && ap_.bonds != BondMode::Cutoff) CountBonds(false);
        for (int i = 0; i < n_; ++i) colors_[i] = CoordinationCode(counts_[i]);
        break;
      case ColorMode::Group:
        if (ap_.bonds == BondMode::Group) break;
        // Group 1 by its group-1 neighbours among the bonds found, as the
        // group rule colours them; group 2 colour 0.
        CountBonds(true);
        for (int i = 0; i < n_; ++i) colors_[i] = i < n1_ ? CoordinationColor(counts_[i]) : 0;
        break;
    }
  }

  // Each atom's bonds from the slots; only those between group-1 atoms
  // with `group1`.
  void CountBonds(bool group1) {
    counts_.assign(static_cast<size_t>(n_), 0);
    for (int64_t k = 0; k < capacity_ && bonds_[k].code != kEmptyBondCode; ++k) {
      const int32_t a = bonds_[k].atom1 - 1, b = bonds_[k].atom2 - 1;
      if (group1 && (a >= n1_ || b >= n1_)) continue;
      ++counts_[a];
      ++counts_[b];
    }
  }

  // What each colour code stands for, for the legend.
  void Label() {
    switch (ap_.color) {
      case ColorMode::Group:
        for (int k = 0; k <= 4; ++k)
          labels_[CoordinationColor(k)] =
              Format("group 1, %d%s group-1 neighbour%s", k, k == 4 ? " or more" : "", k == 1 ? "" : "s");
        labels_[0] = "group 2";
        break;
      case ColorMode::Coordination:
        for (int k = 0; k < kCoordinationColors; ++k)
          labels_[CoordinationCode(k)] =
              Format("%d%s bond%s", k, k == kCoordinationColors - 1 ? " or more" : "", k == 1 ? "" : "s");
        break;
      case ColorMode::Type: {
        // Each label once per code, in the order of the kinds.
        std::set<std::pair<int, std::string>> seen;
        for (size_t t = 0; t < plan_.color.size(); ++t) {
          const int code = plan_.color[t];
          if (!seen.emplace(code, plan_.label[t]).second) continue;
          labels_[code] += (labels_[code].empty() ? "" : ", ") + plan_.label[t];
        }
        break;
      }
    }
  }

  // The scene has more bonds than slots: says where, how many, and what to do.
  void BondLimit(const SceneSlot& slot, int64_t found) {
    std::string where;
    if (kind_ == qz::InputKind::LammpsDump)
      where = Format(" (TIMESTEP %lld)", static_cast<long long>(slot.timestep));
    else if (kind_ == qz::InputKind::Xyz || IsBinary(kind_))
      where = Format(" (frame %lld)", static_cast<long long>(slot.frame));
    else if (slot.frame != written_)
      where = Format(" (scene %lld of the input)", static_cast<long long>(slot.frame));
    const bool exact = exactBondCount_;
    if (exact)
      console_.Out(Format("Bond number exceeded the limit. (count=%lld\n", static_cast<long long>(found)));
    else
      console_.Out(Format("Bond number exceeded the limit. (more than %lld bonds)\n",
                          static_cast<long long>(capacity_)));
    std::string slots = Format("%lld slots", static_cast<long long>(capacity_));
    if (ap_.bondSlots >= 0)
      slots += Format(" (%lld per atom)", static_cast<long long>(ap_.bondSlots));
    else if (ap_.bonds == BondMode::Group)
      slots += " (two per atom)";
    else
      slots += " (the first scene's bonds and a margin)";
    const char* advice =
        ap_.bonds == BondMode::Group
            ? "try --bonds auto (bonds by a cut-off for each pair of elements or types), more slots with "
              "--bond-slots K (K per atom), or a larger --scale (the atoms further apart than the fixed cut-offs)"
        : ap_.bonds == BondMode::Cutoff
            ? "give more slots with --bond-slots K (K per atom), or try --bonds auto"
            : "give more slots with --bond-slots K (K per atom)";
    console_.Err(Format("qzconv: scene %lld%s has %s%lld bonds for its %s; %s; %s\n",
                        static_cast<long long>(written_), where.c_str(), exact ? "" : "more than ",
                        static_cast<long long>(exact ? found : capacity_), slots.c_str(),
                        WrittenBefore(written_).c_str(), advice));
  }

  // The TIMESTEPs of the scenes kept: the spacing the header gets, and what
  // it cannot say.
  void NoteTimestep(int64_t timestep) {
    if (written_ == 0) {
      firstTimestep_ = timestep;
    } else {
      const int64_t step = timestep - lastTimestep_;
      if (written_ == 1) secondTimestep_ = timestep;
      if (step <= 0 && !backWarned_) {
        console_.Err(Format("qzconv: warning: TIMESTEP %lld follows %lld: the scenes' times do not increase%s\n",
                            static_cast<long long>(timestep), static_cast<long long>(lastTimestep_),
                            written_ == 1 ? Format("; the trajectory's scene time is %.17g ps",
                                                   static_cast<double>(step) * facts_.timestepPs)
                                                .c_str()
                                          : ""));
        backWarned_ = true;
      } else if (written_ >= 2 && !unevenWarned_ && step != secondTimestep_ - firstTimestep_) {
        console_.Err(Format("qzconv: warning: TIMESTEP %lld follows %lld: the scenes are not evenly spaced; the "
                            "trajectory's scene time is that of the first two (%lld steps)\n",
                            static_cast<long long>(timestep), static_cast<long long>(lastTimestep_),
                            static_cast<long long>(secondTimestep_ - firstTimestep_)));
        unevenWarned_ = true;
      }
    }
    lastTimestep_ = timestep;
  }

  // The header as it stands: appended in front of the first scene, or
  // written over the one there when the end completes it.
  bool WriteHeader(bool over) {
    uint8_t bytes[qz::kHeaderBytes32];
    const size_t size = static_cast<size_t>(qz::EncodeHeader(header_, bytes));
    return over ? out_->WriteAt(0, bytes, size) : out_->Write(bytes, size);
  }

  // The header and the radius table, in front of the first scene.
  bool WritePreamble() {
    if (!WriteHeader(false)) return false;
    // The radius table, written in pieces: one buffer however many atoms.
    std::vector<uint8_t> radius(static_cast<size_t>(8) * static_cast<size_t>(std::min<int64_t>(n_, 65536)));
    for (int64_t i = 0; i < n_;) {
      size_t used = 0;
      for (; i < n_ && used < radius.size(); ++i, used += 8) {
        const double r = ap_.radius == RadiusMode::Type ? plan_.radius[static_cast<size_t>(types_[i])]
                                                        : i < n1_ ? 1.0 : 2.0;
        qz::PutF64(radius.data() + used, r);
      }
      if (!out_->Write(radius.data(), used)) return false;
    }
    return true;
  }

  // A write failed: the run ends without replacing anything (a disk that is
  // full keeps the older trajectory of that name as it was).
  int WriteFailed() {
    const std::string why = out_->error();
    const bool inPlace = out_->inPlace();
    out_->Abandon();
    console_.Err(Format("qzconv: cannot write %s: %s%s\n", outputName_.c_str(), why.c_str(),
                        inPlace ? "" : "; nothing was written"));
    return kExitFailed;
  }

  int Finish(int status) {
    if (written_ == 0) {
      out_->Abandon();
      return kExitFailed;
    }
    if (patch_) {
      const int completed = CompleteHeader();
      if (completed != kExitOk) return completed;
    }
    if (!out_->Finish()) return WriteFailed();
    status = WriteLegend(status);
    if (patch_ && status == kExitOk)
      console_.Out(Format("%lld scenes written\n", static_cast<long long>(written_)));
    return status;
  }

  // The header written over the first one: the count of scenes written and
  // their times. kExitOk, else the failure, said.
  int CompleteHeader() {
    header_.SceneCount = static_cast<int32_t>(written_);
    if (facts_.timesteps) {
      // The times of the scenes written, where they show them; else the
      // header keeps the input's first spacing, as the text input would.
      const double dt = facts_.timestepPs;
      header_.StartTime = static_cast<double>(firstTimestep_) * dt;
      if (written_ >= 2) header_.SceneTime = static_cast<double>(secondTimestep_ - firstTimestep_) * dt;
    }
    if (WriteHeader(true)) return kExitOk;
    if (!out_->error().empty()) return WriteFailed();
    out_->Abandon();
    console_.Err(Format("qzconv: cannot write %s: %s\n", outputName_.c_str(), kCannotComplete));
    return kExitFailed;
  }

  // The legend goes beside the trajectory, and only when there is one; one
  // that cannot be written fails the run, the trajectory kept.
  int WriteLegend(int status) {
    if (!ap_.WritesLegend() || !writeLegend_) return status;
    std::string error;
    if (out_->inPlace()) {
      console_.Err(Format("qzconv: warning: no legend: %s is not a file to write one beside\n", outputName_.c_str()));
    } else if (!writeLegend_(LegendText(labels_, used_, ap_.timeUnit), error)) {
      console_.Err("qzconv: " + error + "; the trajectory was written\n");
      return kExitFailed;
    }
    return status;
  }

  const InputFacts& facts_;
  const AppearanceOptions& ap_;
  KindPlan plan_;  // its cut-offs may come from the first scene
  const LegendWriter& writeLegend_;
  uint64_t budget_;  // bytes the bond slots may take; 0: no limit
  bool scaled_;
  double scale_;
  qz::TrajectoryHeader header_;
  bool patch_;
  qz::ByteSink* out_ = nullptr;
  PartRunner* runner_ = nullptr;
  const std::string& outputName_;
  Console& console_;
  qz::InputKind kind_;
  bool format32_;
  bool exactBondCount_;
  int32_t n1_, n2_, n_;
  int64_t capacity_;  // bond slots per scene; -1 until the first scene says
  bool ready_ = false;  // the first scene has set everything up
  std::vector<int32_t> types_;  // each atom's kind
  std::optional<BondFinder> finder_;           // the group rule
  std::unique_ptr<PairBondFinder> pairFinder_;  // --bonds auto, --cutoff
  std::vector<int32_t> counts_;                // bonds per atom
  qz::HugeVector<uint8_t> sceneBytes_;
  std::vector<uint8_t> colors_;
  qz::HugeVector<Bond> bonds_;
  std::array<std::string, 16> labels_;  // what each colour code stands for
  std::array<bool, 16> used_{};         // the codes the scenes written show
  int64_t written_ = 0;
  int64_t firstTimestep_ = 0, secondTimestep_ = 0, lastTimestep_ = 0;
  bool unevenWarned_ = false, backWarned_ = false;
};

// The parts of a scene's bond search, offered to the reading thread, which
// takes them whenever it has no scene slot to fill: the search is the longer
// side of the pipeline. Shares the pipeline's lock and condition.
class SharedParts : public PartRunner {
 public:
  SharedParts(std::mutex& m, std::condition_variable& cv) : m_(m), cv_(cv) {}

  // On the writing thread.
  void Run(int count, const std::function<void(int, int)>& work) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      work_ = &work;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
    }
    cv_.notify_all();
    Take(0);
    // The helper leaves as soon as it finds no part left; its parts are
    // done by then.
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return helping_ == 0; });
    work_ = nullptr;
  }

  // Under the lock: parts are waiting for a helper.
  bool Offered() const { return work_ != nullptr && next_.load(std::memory_order_relaxed) < count_; }
  // Under the lock, when Offered(): the caller helps, and Help() follows.
  void Join() { ++helping_; }
  // On the reading thread, without the lock.
  void Help() {
    Take(1);
    {
      std::lock_guard<std::mutex> lock(m_);
      --helping_;
    }
    cv_.notify_all();
  }

 private:
  void Take(int worker) {
    for (int k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) (*work_)(k, worker);
  }

  std::mutex& m_;
  std::condition_variable& cv_;
  const std::function<void(int, int)>* work_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  int helping_ = 0;
};

// Runs the two sides: on one thread in turn, or on two with the two scene
// slots passed back and forth and the bond search shared.
int RunPipeline(Producer& producer, Consumer& consumer, SceneSlot (&slots)[2], int threads) {
  int status = kExitOk;
  if (threads <= 1) {
    SceneSlot& slot = slots[0];
    for (;;) {
      producer.Fill(slot);
      if (consumer.Take(slot, status)) return status;
    }
  }

  std::mutex m;
  std::condition_variable cv;
  int ready[2];  // filled slots, oldest first
  int readyCount = 0;
  int free[2] = {0, 1};
  int freeCount = 2;
  bool stop = false;
  SharedParts parts(m, cv);
  consumer.SetRunner(&parts);
  std::thread reader([&] {
    for (;;) {
      int idx = -1;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stop || freeCount > 0 || parts.Offered(); });
        if (stop) return;
        // A free slot first: the next scene must be ready when the search ends.
        if (freeCount > 0) {
          idx = free[--freeCount];
        } else {
          parts.Join();
        }
      }
      if (idx < 0) {
        parts.Help();
        continue;
      }
      producer.Fill(slots[idx]);
      const bool end = slots[idx].end;
      {
        std::lock_guard<std::mutex> lock(m);
        ready[readyCount++] = idx;
      }
      cv.notify_all();
      if (end) return;
    }
  });
  for (;;) {
    int idx;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return readyCount > 0; });
      idx = ready[0];
      ready[0] = ready[1];
      --readyCount;
    }
    if (consumer.Take(slots[idx], status)) {
      {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
      }
      cv.notify_all();
      reader.join();
      return status;
    }
    {
      std::lock_guard<std::mutex> lock(m);
      free[freeCount++] = idx;
    }
    cv.notify_all();
  }
}

// The layers under the scanner, kept for the whole run: the first bytes
// looked at for compression, the decompression (on a thread of its own when
// the run has two), a look at the first bytes for the kind, and lines ended
// by CR alone read as lines. Destroyed bottom last: the thread first.
struct InputLayers {
  std::unique_ptr<PeekInput> raw;
  std::unique_ptr<GzipInput> gzip;
  std::unique_ptr<ZstdInput> zstd;
  std::unique_ptr<ReadAheadInput> ahead;
  std::unique_ptr<PeekInput> peek;
  std::unique_ptr<CrLineEnds> crLines;
  std::unique_ptr<PeekInput> crPeek;
  InputStream* stream = nullptr;  // the top layer, which the scanner reads
  PeekInput* head = nullptr;      // the first bytes of what is read
};

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// False, said on the console, when a compressed input holds nothing.
bool OpenLayers(InputStream& input, const ConvertOptions& o, InputLayers& in, Console& console) {
  // Compressed or not, by the first bytes.
  in.stream = &input;
  if (o.gzip) {
    in.raw = std::make_unique<PeekInput>(input, 4);
    in.stream = in.raw.get();
    switch (qz::CompressionOf(in.raw->head())) {
      case qz::Compression::Gzip:
        in.gzip = std::make_unique<GzipInput>(*in.raw);
        in.stream = in.gzip.get();
        break;
      case qz::Compression::Zstd:
        in.zstd = std::make_unique<ZstdInput>(*in.raw);
        in.stream = in.zstd.get();
        break;
      case qz::Compression::None: break;
    }
    // Decompressing is a good share of the run's processor time (gzip: a
    // third): on a thread of its own it overlaps the parsing when a core is
    // free (bench/README.md, "Compressed input").
    if (o.threads > 1 && (in.gzip || in.zstd)) {
      in.ahead = std::make_unique<ReadAheadInput>(*in.stream);
      in.stream = in.ahead.get();
    }
  }
  // The first bytes of what is to be read: its line ends and its kind.
  in.peek = std::make_unique<PeekInput>(*in.stream, kSniffBytes);
  in.stream = in.peek.get();
  in.head = in.peek.get();
  if ((in.gzip || in.zstd) && in.peek->head().empty() && in.stream->error().empty()) {
    const char* how = in.gzip ? "gzip" : "zstd";
    const bool cut = in.gzip ? in.gzip->cutShort() : in.zstd->cutShort();
    console.Err(Format(cut ? "qzconv: %s is %s-compressed, but its compressed data ends before any of its content "
                             "(the file is cut short); nothing was written\n"
                           : "qzconv: %s is %s-compressed and holds nothing (an empty file); nothing was written\n",
                       o.reader.inputName.c_str(), how));
    return false;
  }
  // Named as zstd data but not starting as it: damaged, or not zstd at all.
  if (o.gzip && !in.zstd && EndsWith(o.reader.inputName, ".zst") && o.from == InputFormat::Auto &&
      qz::SniffInput(in.peek->head()) == qz::InputKind::Unknown && !OpensWithANumber(in.peek->head())) {
    console.Err(Format("qzconv: %s is not valid zstd data (it does not start as a zstd frame does); nothing was "
                       "written\n",
                       o.reader.inputName.c_str()));
    return false;
  }
  // Lines ended by CR alone are read as lines: every reader finds its
  // lines, and messages their numbers. Binary files keep their bytes.
  if (!IsBinary(qz::SniffInput(in.peek->head())) && o.from != InputFormat::Xtc && o.from != InputFormat::Trr &&
      o.from != InputFormat::Dcd && EndsLinesWithCrAlone(in.peek->head())) {
    in.crLines = std::make_unique<CrLineEnds>(*in.peek);
    in.crPeek = std::make_unique<PeekInput>(*in.crLines, kSniffBytes);
    in.stream = in.crPeek.get();
    in.head = in.crPeek.get();
  }
  return true;
}

// The kind --from names, else the one the first bytes show. False, said on
// the console, when it is none that qzconv reads.
bool JudgeKind(InputLayers& in, const ConvertOptions& o, qz::InputKind& kind, Console& console) {
  switch (o.from) {
    case InputFormat::Text: kind = qz::InputKind::Text; return true;
    case InputFormat::Lammps: kind = qz::InputKind::LammpsDump; return true;
    case InputFormat::Xyz: kind = qz::InputKind::Xyz; return true;
    case InputFormat::Xtc: kind = qz::InputKind::Xtc; return true;
    case InputFormat::Trr: kind = qz::InputKind::Trr; return true;
    case InputFormat::Dcd: kind = qz::InputKind::Dcd; return true;
    case InputFormat::Auto: break;
  }
  kind = SniffHead(*in.head, o.inputBufferBytes);
  if ((kind == qz::InputKind::Unknown || kind == qz::InputKind::Text) && in.stream->error().empty() &&
      KindOfExtension(o.reader.inputName) != qz::InputKind::Unknown)
    kind = KindOfExtension(o.reader.inputName);
  if (kind == qz::InputKind::Unknown && OpensWithANumber(in.head->head())) kind = qz::InputKind::Text;
  const std::string error = in.stream->error();
  // What was read before a read error may be garbage (damaged gzip data):
  // the error is the news.
  if (error.empty() && kind != qz::InputKind::Unknown && kind != qz::InputKind::Trajectory) return true;
  const char* name = o.reader.inputName.c_str();
  if (!error.empty()) {
    console.Err(Format("qzconv: error reading %s: %s; nothing was written\n", name, error.c_str()));
  } else if (kind == qz::InputKind::Trajectory) {
    console.Err(Format("qzconv: %s is already a trajectory (.qz): open it with orbvue; nothing was written\n", name));
  } else {
    console.Err(Format("qzconv: %s is not an input qzconv reads: expected its text input (nine header numbers, then "
                       "x y z of every atom), a LAMMPS text dump (ITEM: TIMESTEP ...), an XYZ file (atom count, "
                       "comment line, symbol x y z lines), an XTC, TRR or DCD trajectory; --from "
                       "text|lammps|xyz|xtc|trr|dcd names one; nothing was written\n",
                       name));
  }
  return false;
}

// False, said on the console, when an option was given that the kind of
// input has no use for: a wrong command line.
bool OptionsApply(qz::InputKind kind, const ConvertOptions& o, Console& console) {
  const char* unused = nullptr;
  if (kind == qz::InputKind::Text && !o.reader.group1.empty()) unused = "--group1";
  if (kind == qz::InputKind::Text && o.reader.dtGiven) unused = "--dt";
  if (kind != qz::InputKind::Xyz && !IsBinary(kind) && o.reader.boxGiven) unused = "--box";
  if (!IsBinary(kind) && !o.reader.topology.empty()) unused = "--top";
  if (!unused) return true;
  const bool text = kind == qz::InputKind::Text;
  if (unused == std::string_view("--top")) {
    console.Err(Format("qzconv: --top does not apply to %s, which is %s: only XTC, TRR and DCD files take a topology\n",
                       o.reader.inputName.c_str(), qz::InputKindName(kind)));
    return false;
  }
  console.Err(Format("qzconv: %s does not apply to %s, which is %s%s\n", unused, o.reader.inputName.c_str(),
                     text ? "the text input" : "a LAMMPS dump",
                     text ? " (its header gives the groups, the box and the times)" : " (it gives its box)"));
  return false;
}

std::unique_ptr<SceneReader> MakeReader(qz::InputKind kind, InputStream& in, std::unique_ptr<Scanner>& scanner,
                                        const ReaderOptions& o, size_t bufferBytes) {
  switch (kind) {
    case qz::InputKind::Xtc: return MakeBinaryReader(in, MakeXtcFormat(), o);
    case qz::InputKind::Trr: return MakeBinaryReader(in, MakeTrrFormat(), o);
    case qz::InputKind::Dcd: return MakeBinaryReader(in, MakeDcdFormat(), o);
    default: break;
  }
  scanner = std::make_unique<Scanner>(in, bufferBytes);
  switch (kind) {
    case qz::InputKind::LammpsDump: return MakeDumpReader(*scanner, o);
    case qz::InputKind::Xyz: return MakeXyzReader(*scanner, o);
    default: return MakeTextReader(*scanner, o);
  }
}

// Reads the start of the input and says what it holds, then plans the
// kinds' colours, sizes and cut-offs and checks the bond slots asked for.
// False, said on the console, when nothing can be written.
bool ReadStart(SceneReader& reader, const ConvertOptions& o, InputFacts& facts, KindPlan& plan, Console& console) {
  std::string error;
  if (!reader.Begin(facts, error)) {
    console.Err("qzconv: " + error + "; nothing was written\n");
    return false;
  }
  console.Out(facts.summary);

  plan = PlanKinds(facts.types, facts.elementsNamed, o.appearance, o.reader.scaled, o.reader.scale);
  for (const std::string& w : plan.warnings) console.Err("qzconv: warning: " + w + "\n");
  if (!plan.error.empty()) {
    console.Err("qzconv: " + plan.error + "; nothing was written\n");
    return false;
  }
  // The slots asked for must fit the variant's count.
  const int64_t perAtom = o.appearance.bondSlots;
  if (perAtom > 0) {
    const bool format32 = o.reader.format32;
    const uint64_t n = facts.n1 + facts.n2, most = MaxCount(format32);
    const uint64_t slots = static_cast<uint64_t>(perAtom) * n;
    if (slots / static_cast<uint64_t>(perAtom) != n || slots > most) {
      console.Err(Format("qzconv: --bond-slots %lld for %lld atoms makes more than the %llu bond slots a %s trajectory "
                         "holds%s; nothing was written\n",
                         static_cast<long long>(perAtom), static_cast<long long>(n),
                         static_cast<unsigned long long>(most), VariantName(format32),
                         format32 ? "" : "; --format 32 holds more"));
      return false;
    }
  }
  return true;
}

// The header in front of the first scene: the count of scenes (the most
// the variant holds when the end completes it), the box, the kept scenes'
// first time and spacing. Its bond slots are known at the first scene.
// False, said on the console, when a time is too large for a number.
bool BuildHeader(const InputFacts& facts, const ConvertOptions& o, qz::InputKind kind, bool patch,
                 qz::TrajectoryHeader& th, Console& console) {
  const int64_t n = static_cast<int64_t>(facts.n1 + facts.n2);
  th = qz::TrajectoryHeader{};
  th.Format01 = !o.reader.format32;
  th.MolType = 0;
  th.MolTotal = static_cast<int32_t>(n);
  th.BondTotal = static_cast<int32_t>(2 * n);
  // Until the end says how many: the most the variant can hold, so that a run
  // cut short still opens with every complete scene.
  th.SceneCount = patch ? static_cast<int32_t>(MaxCount(o.reader.format32)) : static_cast<int32_t>(facts.announced);
  th.XMin = -facts.box[0] / 2;
  th.XMax = facts.box[0] / 2;
  th.YMin = -facts.box[1] / 2;
  th.YMax = facts.box[1] / 2;
  th.ZMin = -facts.box[2] / 2;
  th.ZMax = facts.box[2] / 2;
  th.StartTime = facts.t0;
  th.SceneTime = facts.dt;
  // The kept scenes' own first time and spacing (a dump's are completed
  // from its TIMESTEPs at the end).
  if (o.framesGiven && o.first > 0) th.StartTime = facts.t0 + static_cast<double>(o.first) * facts.dt;
  if (o.everyGiven && o.every != 1) th.SceneTime = static_cast<double>(o.every) * facts.dt;
  // A time beyond the doubles would be written as inf. A dump's times are
  // its TIMESTEPs x --dt: its first time and spacing are its own, the kept
  // frames' are checked as they come (the guess above is only for a run
  // stopped before the end).
  const char* badTime = nullptr;
  if (!std::isfinite(facts.t0)) badTime = "the first frame's time, its TIMESTEP x --dt,";
  else if (!std::isfinite(facts.dt)) badTime = "the scene time, the first two frames' TIMESTEP spacing x --dt,";
  if (facts.timesteps) {
    if (!std::isfinite(th.StartTime)) th.StartTime = facts.t0;
    if (!std::isfinite(th.SceneTime)) th.SceneTime = facts.dt;
  } else if (!badTime && !std::isfinite(th.StartTime)) {
    badTime = kind == qz::InputKind::Xyz ? "the start time of --frames, its first frame x --dt,"
                                         : "the start time of --frames, T0 + its first frame x dT,";
  } else if (!badTime && !std::isfinite(th.SceneTime)) {
    badTime = kind == qz::InputKind::Xyz ? "the scene time of --every, K x --dt," : "the scene time of --every, K x dT,";
  }
  if (!badTime) return true;
  console.Err(Format("qzconv: %s: %s is too large for a number; nothing was written\n", o.reader.inputName.c_str(),
                     badTime));
  return false;
}

// Settles the memory the run may take in `o.memoryBudget`: --memory's
// budget, else the machine's. False, said on the console, when `atoms` or the bond slots asked for
// cannot fit it: allocating for a count far beyond the machine (a mistyped
// header) would succeed on paper and then take every page the machine has
// before the first scene fails.
bool MemoryFits(int64_t atoms, ConvertOptions& o, Console& console) {
  const uint64_t budget = o.memoryBudget != 0 ? o.memoryBudget : PhysicalMemory();
  if (budget != 0 && static_cast<uint64_t>(atoms) > budget / kLeastBytesPerAtom) {
    console.Err(NoMemoryForScenes(atoms, 0));
    return false;
  }
  // So are bond slots beyond it (each takes its record and its bytes).
  const uint64_t slotBytes = sizeof(Bond) + (o.reader.format32 ? qz::kBondBytes32 : qz::kBondBytes01);
  if (budget != 0 && o.appearance.bondSlots > 0 &&
      static_cast<uint64_t>(o.appearance.bondSlots) * static_cast<uint64_t>(atoms) > budget / slotBytes) {
    console.Err(Format("qzconv: not enough memory for %lld bond slots per atom for %lld atoms; nothing was written\n",
                       static_cast<long long>(o.appearance.bondSlots), static_cast<long long>(atoms)));
    return false;
  }
  o.memoryBudget = budget;
  return true;
}

// Opened before the first scene is read, so that an output that cannot be
// made is said at once; written from the first scene on. Null, said on the
// console, when it cannot be had.
std::unique_ptr<qz::ByteSink> OpenOutput(const OutputOpener& openOutput, const std::string& outputName, bool patch,
                                         Console& console) {
  std::string error;
  std::unique_ptr<qz::ByteSink> out = openOutput(error);
  if (!out) {
    console.Err(Format("qzconv: cannot create %s: %s\n", outputName.c_str(), error.c_str()));
    return nullptr;
  }
  // The header is completed at the end: an output that cannot be rewritten
  // (a pipe) is refused now, before anything goes into it.
  if (patch && !out->Seekable()) {
    out->Abandon();
    console.Err(Format("qzconv: cannot write %s: %s (it is a pipe or a terminal); nothing was written\n",
                       outputName.c_str(), kCannotComplete));
    return nullptr;
  }
  return out;
}

}  // namespace

void StdConsole::Out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StdConsole::Err(std::string_view text) {
  std::fflush(stdout);  // keeps the two streams in order on a terminal
  std::fwrite(text.data(), 1, text.size(), stderr);
}

int Convert(InputStream& input, const std::string& inputName, const ConvertOptions& options,
            const OutputOpener& openOutput, const std::string& outputName, Console& console) {
  ConvertOptions o = options;
  o.reader.inputName = inputName;
  if (o.every < 1) o.every = 1;

  // Route the input: gzip, line ends, kind.
  InputLayers in;
  qz::InputKind kind = qz::InputKind::Text;
  if (!OpenLayers(input, o, in, console) || !JudgeKind(in, o, kind, console)) return kExitFailed;
  // Refuse what does not apply to it.
  if (!OptionsApply(kind, o, console)) return kExitUsage;

  // Read its start. Colours, sizes or bonds by kind hold only while every
  // atom keeps its kind.
  o.reader.fixedTypes = o.appearance.ByKind();
  std::unique_ptr<Scanner> scanner;
  const std::unique_ptr<SceneReader> reader = MakeReader(kind, *in.stream, scanner, o.reader, o.inputBufferBytes);
  InputFacts facts;
  KindPlan plan;
  if (!ReadStart(*reader, o, facts, plan, console)) return kExitFailed;

  // The header says how many scenes were written: the text input's own count
  // holds only when every scene of it is converted.
  const bool patch = kind != qz::InputKind::Text || o.everyGiven || o.framesGiven;
  qz::TrajectoryHeader header;
  if (!BuildHeader(facts, o, kind, patch, header, console)) return kExitFailed;
  if (!MemoryFits(static_cast<int64_t>(facts.n1 + facts.n2), o, console)) return kExitFailed;

  // The scenes' memory is taken as they come, and the preamble (header and
  // radius table) written with the first scene (see Consumer).
  Producer producer(*reader, facts, o);
  Consumer consumer(facts, o, plan, kind, header, patch, outputName, console);
  SceneSlot slots[2];
  const std::unique_ptr<qz::ByteSink> out = OpenOutput(openOutput, outputName, patch, console);
  if (!out) return kExitFailed;
  consumer.SetOutput(*out);
  return RunPipeline(producer, consumer, slots, o.threads);
}

namespace {

bool ParseCount(const std::string& text, int64_t& value) {
  long long v = 0;
  if (!qz::cli::ParseInteger(text, v) || v < 0) return false;
  value = v;
  return true;
}

// "A-B", "A-" (to the end) or "A".
bool ParseFrames(const std::string& text, int64_t& first, int64_t& last) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseCount(text, first)) return false;
    last = first;
    return true;
  }
  if (!ParseCount(text.substr(0, dash), first)) return false;
  if (dash + 1 == text.size()) {
    last = INT64_MAX;
    return true;
  }
  return ParseCount(text.substr(dash + 1), last) && last >= first;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t p = 0;
  for (;;) {
    const size_t comma = text.find(',', p);
    items.push_back(text.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return items;
}

}  // namespace

int ReadCommandLine(const std::vector<std::string>& args, ConvertOptions& o, std::string& inName,
                    std::string& outName, Console& console) {
  static constexpr qz::cli::Option kOptions[] = {
      {.name = "from",
       .value = "text|lammps|xyz|xtc|trr|dcd",
       .help = "read INPUT as this kind (default: judged by its content)"},
      {.name = "top", .value = "FILE", .help = "atom names and elements of an XTC, TRR or DCD file: a GRO or PDB file"},
      {.name = "group1",
       .value = "LIST",
       .help = "LAMMPS types (1,3), XYZ species or --top names (O,OW) of group 1 (default: lowest type, first species or name)"},
      {.name = "dt", .value = "PS", .help = "picoseconds per LAMMPS timestep (default 0.001) or per frame (XYZ: 1; XTC, TRR, DCD: the file's)"},
      {.name = "box", .value = "LX,LY,LZ", .help = "box edges of an XYZ file without Lattice=\"...\" (or a DCD without a cell)"},
      {.name = "scale", .value = "S", .help = "multiply every coordinate and box edge by S first"},
      {.name = "every", .value = "K", .help = "keep every K-th frame: the first, the K+1-th, ..."},
      {.name = "frames", .value = "A-B", .help = "keep frames A to B (from 0, counted before --every); A- to the end"},
      {.name = "format", .value = "01|32", .help = "trajectory variant (default 01; 32 lifts the 32,767-atom and box limits)"},
      {.name = "threads", .value = "1|2", .help = "2 reads the next scene while the last one is written (default 2)"},
      {.name = "elements", .value = "MAP", .help = "the element of each LAMMPS type or XYZ species: 1=O,2=H"},
      {.name = "color",
       .value = "group|type|coordination",
       .help = "atom colours: group 1 by its group-1 neighbours (default), by type or element, by number of bonds"},
      {.name = "colors", .value = "MAP", .help = "colour codes (0-15) of types or elements with --color type: O=1,2=4"},
      {.name = "radius", .value = "group|type", .help = "ball sizes: 1 and 2 by group (default), or by element (others 1)"},
      {.name = "radii", .value = "MAP", .help = "ball sizes of types or elements with --radius type: 1=0.6,H=0.3"},
      {.name = "bonds",
       .value = "group|auto|none",
       .help = "bonds: the groups' fixed cut-offs (default); by element radii or the first neighbour shell; none"},
      {.name = "cutoff", .value = "PAIRS", .help = "bonds by a cut-off per pair of types or elements: 1-2=1.2,O-H=1.25"},
      {.name = "bond-slots",
       .value = "K",
       .help = "bond slots per atom (default 2 with --bonds group, else the first scene's need and a margin)"},
      {.name = "legend", .help = "write OUTPUT's .legend (colour codes and what they mean) also with --color group"},
      {.name = "units", .value = "STYLE",
       .help = "the input's LAMMPS unit style (lj, real, metal, si, cgs, electron, micro, nano): the legend names "
               "its time unit (--dt is then in that unit)"},
      {.name = "time-unit", .value = "TEXT", .help = "the unit of the scene times, for the legend (--dt is in it)"},
      {.name = "help", .shortName = 'h', .help = "print this help and exit"},
      {.name = "version", .help = "print the version and exit"},
  };
  const std::string usage = std::string(kUsage) + "\nOptions:\n" + qz::cli::OptionsHelp(kOptions);
  qz::cli::Parsed parsed;
  std::string error;
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!qz::cli::Parse(kOptions, rest, 1, parsed, error)) {
    console.Err("qzconv: " + error + "\n" + usage);
    return kExitUsage;
  }
  if (parsed.Has("help")) {
    console.Out(usage);
    return kExitOk;
  }
  if (parsed.Has("version")) {
    console.Out("qzconv (Orbvue) " QZ_VERSION "\n");
    return kExitOk;
  }
  if (parsed.positionals.size() != 2) {
    console.Err(usage);
    return kExitUsage;
  }

  o = ConvertOptions{};
  auto bad = [&](const char* option, const std::string& value, const char* wanted) {
    console.Err(Format("qzconv: %s takes %s, not '%s'\n", option, wanted, Printable(value).c_str()));
    return kExitUsage;
  };
  if (const std::string* v = parsed.Value("from")) {
    if (*v == "text") o.from = InputFormat::Text;
    else if (*v == "lammps") o.from = InputFormat::Lammps;
    else if (*v == "xyz") o.from = InputFormat::Xyz;
    else if (*v == "xtc") o.from = InputFormat::Xtc;
    else if (*v == "trr") o.from = InputFormat::Trr;
    else if (*v == "dcd") o.from = InputFormat::Dcd;
    else return bad("--from", *v, "text, lammps, xyz, xtc, trr or dcd");
  }
  if (const std::string* v = parsed.Value("top")) o.reader.topology = *v;
  if (const std::string* v = parsed.Value("group1")) {
    o.reader.group1 = SplitList(*v);
    for (const std::string& g : o.reader.group1)
      if (g.empty()) return bad("--group1", *v, "a list of types or species separated by commas");
  }
  if (const std::string* v = parsed.Value("dt")) {
    if (!qz::cli::ParseReal(*v, o.reader.dt) || !(o.reader.dt > 0)) return bad("--dt", *v, "a time above 0");
    o.reader.dtGiven = true;
  }
  if (const std::string* v = parsed.Value("box")) {
    const std::vector<std::string> edges = SplitList(*v);
    bool ok = edges.size() == 3;
    for (int a = 0; ok && a < 3; ++a) ok = qz::cli::ParseReal(edges[a], o.reader.box[a]) && o.reader.box[a] > 0;
    if (!ok) return bad("--box", *v, "three edges above 0, like 30,30,45");
    o.reader.boxGiven = true;
  }
  if (const std::string* v = parsed.Value("scale")) {
    if (!qz::cli::ParseReal(*v, o.reader.scale) || !(o.reader.scale > 0)) return bad("--scale", *v, "a number above 0");
    o.reader.scaled = true;
  }
  if (const std::string* v = parsed.Value("every")) {
    if (!ParseCount(*v, o.every) || o.every < 1) return bad("--every", *v, "a whole number from 1");
    o.everyGiven = true;
  }
  if (const std::string* v = parsed.Value("frames")) {
    if (!ParseFrames(*v, o.first, o.last)) return bad("--frames", *v, "a range of frames from 0, like 10-99 or 10-");
    o.framesGiven = true;
  }
  if (const std::string* v = parsed.Value("format")) {
    if (*v == "32") o.reader.format32 = true;
    else if (*v != "01" && *v != "1") return bad("--format", *v, "01 or 32");
  }
  if (const std::string* v = parsed.Value("threads")) {
    if (*v == "1") o.threads = 1;
    else if (*v != "2") return bad("--threads", *v, "1 or 2");
  }
  AppearanceOptions& ap = o.appearance;
  // A map or a list that does not read: what is wrong in it.
  auto badList = [&](const char* option, const std::string& error, const char* like) {
    console.Err(Format("qzconv: %s: %s (it takes %s)\n", option, error.c_str(), like));
    return kExitUsage;
  };
  if (const std::string* v = parsed.Value("elements")) {
    if (!ParseElementMap(*v, ap.elements, error)) return badList("--elements", error, "TYPE=ELEMENT pairs: 1=O,2=H");
  }
  if (const std::string* v = parsed.Value("color")) {
    if (*v == "group") ap.color = ColorMode::Group;
    else if (*v == "type") ap.color = ColorMode::Type;
    else if (*v == "coordination") ap.color = ColorMode::Coordination;
    else return bad("--color", *v, "group, type or coordination");
  }
  if (const std::string* v = parsed.Value("colors")) {
    if (ap.color != ColorMode::Type) {
      console.Err("qzconv: --colors needs --color type\n");
      return kExitUsage;
    }
    if (!ParseColorMap(*v, ap.colors, error)) return badList("--colors", error, "TYPE=CODE pairs, codes 0 to 15: O=1,2=4");
  }
  if (const std::string* v = parsed.Value("radius")) {
    if (*v == "group") ap.radius = RadiusMode::Group;
    else if (*v == "type") ap.radius = RadiusMode::Type;
    else return bad("--radius", *v, "group or type");
  }
  if (const std::string* v = parsed.Value("radii")) {
    if (ap.radius != RadiusMode::Type) {
      console.Err("qzconv: --radii needs --radius type\n");
      return kExitUsage;
    }
    if (!ParseRadiusMap(*v, ap.radii, error)) return badList("--radii", error, "TYPE=SIZE pairs: 1=0.6,H=0.3");
  }
  if (const std::string* v = parsed.Value("bonds")) {
    if (*v == "group") ap.bonds = BondMode::Group;
    else if (*v == "auto") ap.bonds = BondMode::Auto;
    else if (*v == "none") ap.bonds = BondMode::None;
    else return bad("--bonds", *v, "group, auto or none");
  }
  if (const std::string* v = parsed.Value("cutoff")) {
    if (parsed.Has("bonds")) {
      console.Err("qzconv: --cutoff and --bonds cannot be used together: --cutoff chooses the bonds itself\n");
      return kExitUsage;
    }
    if (!ParseCutoffList(*v, ap.cutoffs, error))
      return badList("--cutoff", error, "TYPE-TYPE=DISTANCE pairs: 1-2=1.2,O-H=1.25");
    ap.bonds = BondMode::Cutoff;
  }
  if (const std::string* v = parsed.Value("bond-slots")) {
    if (!ParseCount(*v, ap.bondSlots)) return bad("--bond-slots", *v, "a whole number of slots per atom from 0");
  }
  ap.legend = parsed.Has("legend");
  if (parsed.Has("units") && parsed.Has("time-unit")) {
    console.Err("qzconv: --units and --time-unit cannot be used together\n" + usage);
    return kExitUsage;
  }
  if (const std::string* v = parsed.Value("units")) {
    ap.timeUnit = LammpsTimeUnit(*v);
    if (ap.timeUnit.empty()) return bad("--units", *v, "a LAMMPS unit style: lj, real, metal, si, cgs, electron, micro or nano");
  }
  if (const std::string* v = parsed.Value("time-unit")) {
    // One field of one legend line, as the viewer shows it.
    if (v->empty() || std::any_of(v->begin(), v->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
      return bad("--time-unit", *v, "a unit's name without control characters");
    ap.timeUnit = *v;
  }

  inName = parsed.positionals[0];
  outName = parsed.positionals[1];
  return -1;
}

int RunQzconv(const std::vector<std::string>& args, Console& console) {
  ConvertOptions o;
  std::string inName, outName;
  if (const int status = ReadCommandLine(args, o, inName, outName, console); status >= 0) return status;
  const bool fromStdin = inName == "-";

  int fd = 0;
  if (!fromStdin) {
    do {
      fd = ::open(inName.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  struct stat inStat {};
  int openErr = fd < 0 ? errno : 0;
  if (fd >= 0 && ::fstat(fd, &inStat) == 0 && S_ISDIR(inStat.st_mode)) openErr = EISDIR;
  if (openErr != 0) {
    if (fd > 0) ::close(fd);
    console.Out(Format("file access failed for %s\n", inName.c_str()));
    console.Err(Format("qzconv: cannot read %s: %s\n", fromStdin ? "standard input" : inName.c_str(),
                       std::strerror(openErr)));
    return kExitFailed;
  }
  console.Out(Format("file access succeeded for %s\n", inName.c_str()));

  // Creating the output would empty the input it is still reading.
  struct stat outStat {};
  if (::stat(outName.c_str(), &outStat) == 0 && outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino) {
    if (!fromStdin) ::close(fd);
    console.Err(Format("qzconv: %s and %s are the same file; nothing was written\n", inName.c_str(), outName.c_str()));
    return kExitFailed;
  }

  // The legend beside the output, under a temporary name until it is whole.
  o.writeLegend = [&outName](const std::string& text, std::string& why) {
    std::string path = qz::LegendPath(outName);
    if (path == outName) path += ".legend";
    qz::ReplaceFile file;
    if (file.Open(path, qz::ReplaceFile::NonPlain::Refuse) && file.Write(text.data(), text.size()) && file.Commit())
      return true;
    why = Format("cannot write %s: %s", path.c_str(), file.reason().c_str());
    return false;
  };

  FdInput input(fd);
  const int status = Convert(
      input, fromStdin ? "standard input" : inName, o,
      [&](std::string& error) -> std::unique_ptr<qz::ByteSink> { return qz::FileSink::Create(outName, error); },
      outName, console);
  if (!fromStdin) ::close(fd);
  return status;
}

}  // namespace qzconv
