#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "bonds.h"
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
    "scene), a LAMMPS text dump or an XYZ / extended XYZ file, recognised by its\n"
    "content; gzip-compressed or not; '-' reads standard input.\n";

// Enough of the input to tell its kind.
constexpr size_t kSniffBytes = size_t{1} << 16;

bool IsGzip(std::string_view head) {
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f && static_cast<unsigned char>(head[1]) == 0x8b;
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
    maxScenes_ = o.reader.format32 ? static_cast<int64_t>(kMaxCount32) : static_cast<int64_t>(kMaxCount01);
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
        PutEvent(slot.events, true,
                 Format("qzconv: not enough memory for scenes of %lld atoms; %s\n", static_cast<long long>(atoms_),
                        WrittenBefore(kept_).c_str()));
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
  Consumer(const InputFacts& facts, const ConvertOptions& o, qz::InputKind kind, qz::TrajectoryHeader header,
           bool patchHeader, const std::string& outputName, Console& console)
      : facts_(facts),
        header_(header),
        patch_(patchHeader),
        outputName_(outputName),
        console_(console),
        kind_(kind),
        format32_(o.reader.format32),
        // The text input as it stands reports a scene's exact number of
        // bonds; the rest stop at the first bond beyond the slots.
        exactBondCount_(kind == qz::InputKind::Text && !o.reader.scaled && !o.reader.format32 && !o.everyGiven &&
                        !o.framesGiven),
        n1_(static_cast<int>(facts.n1)),
        n2_(static_cast<int>(facts.n2)),
        n_(n1_ + n2_),
        capacity_(2 * static_cast<int64_t>(n_)) {}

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
    if (!finder_) {
      try {
        finder_.emplace(n1_, n2_, facts_.box[0], facts_.box[1], facts_.box[2]);
        const int64_t atomBytes = format32_ ? qz::kAtomBytes32 : qz::kAtomBytes01;
        const int64_t bondBytes = format32_ ? qz::kBondBytes32 : qz::kBondBytes01;
        sceneBytes_.assign(static_cast<size_t>(atomBytes * n_ + bondBytes * capacity_), 0);
        colors_.assign(static_cast<size_t>(n_), 0);
        bonds_.resize(static_cast<size_t>(capacity_));
      } catch (const std::bad_alloc&) {
        console_.Err(Format("qzconv: not enough memory for scenes of %lld atoms; nothing was written\n",
                            static_cast<long long>(n_)));
        status = Finish(kExitFailed);
        return true;
      }
    }
    if (facts_.timesteps) NoteTimestep(slot.timestep);

    const SceneCoords coords{slot.x.data(), slot.y.data(), slot.z.data(), n1_, n2_};
    const int64_t found = finder_->Find(coords, bonds_.data(), capacity_, colors_.data(), runner_, !exactBondCount_);
    if (found > capacity_) {
      if (exactBondCount_) {
        console_.Out(Format("Bond number exceeded the limit. (count=%lld\n", static_cast<long long>(found)));
        console_.Err(Format("qzconv: scene %lld has %lld bonds for its %lld slots (two per atom); %s; try a larger "
                            "--scale\n",
                            static_cast<long long>(slot.frame + 1), static_cast<long long>(found),
                            static_cast<long long>(capacity_), WrittenBefore(written_).c_str()));
      } else {
        std::string where;
        if (kind_ == qz::InputKind::LammpsDump)
          where = Format(" (TIMESTEP %lld)", static_cast<long long>(slot.timestep));
        else if (kind_ == qz::InputKind::Xyz)
          where = Format(" (frame %lld)", static_cast<long long>(slot.frame));
        console_.Out(Format("Bond number exceeded the limit. (more than %lld bonds)\n",
                            static_cast<long long>(capacity_)));
        console_.Err(Format("qzconv: scene %lld%s has more than %lld bonds for its %lld slots (two per atom); %s; "
                            "try a larger --scale\n",
                            static_cast<long long>(slot.frame + 1), where.c_str(), static_cast<long long>(capacity_),
                            static_cast<long long>(capacity_), WrittenBefore(written_).c_str()));
      }
      status = Finish(kExitFailed);
      return true;
    }

    if (written_ == 0 && !WriteStart()) {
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
    ++written_;
    return false;
  }

 private:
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

  // The header and the radius table, in front of the first scene.
  bool WriteStart() {
    uint8_t bytes[qz::kHeaderBytes32];
    if (format32_) {
      qz::EncodeHeader32(header_, bytes);
    } else {
      qz::EncodeHeader01(header_, bytes);
    }
    if (!out_->Write(bytes, static_cast<size_t>(format32_ ? qz::kHeaderBytes32 : qz::kHeaderBytes01))) return false;
    // The radius table, written in pieces: one buffer however many atoms.
    std::vector<uint8_t> radius(static_cast<size_t>(8) * static_cast<size_t>(std::min<int64_t>(n_, 65536)));
    for (int64_t i = 0; i < n_;) {
      size_t used = 0;
      for (; i < n_ && used < radius.size(); ++i, used += 8) qz::PutF64(radius.data() + used, i < n1_ ? 1.0 : 2.0);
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
      header_.SceneCount = static_cast<int32_t>(written_);
      if (facts_.timesteps) {
        // The times of the scenes written, where they show them; else the
        // header keeps the input's first spacing, as the text input would.
        const double dt = facts_.timestepPs;
        header_.StartTime = static_cast<double>(firstTimestep_) * dt;
        if (written_ >= 2) header_.SceneTime = static_cast<double>(secondTimestep_ - firstTimestep_) * dt;
      }
      uint8_t bytes[qz::kHeaderBytes32];
      if (format32_) {
        qz::EncodeHeader32(header_, bytes);
      } else {
        qz::EncodeHeader01(header_, bytes);
      }
      if (!out_->WriteAt(0, bytes, static_cast<size_t>(format32_ ? qz::kHeaderBytes32 : qz::kHeaderBytes01))) {
        if (out_->error().empty()) {
          out_->Abandon();
          console_.Err(Format("qzconv: cannot write %s: it cannot be rewritten to complete its header\n",
                              outputName_.c_str()));
          return kExitFailed;
        }
        return WriteFailed();
      }
    }
    if (!out_->Finish()) return WriteFailed();
    if (patch_ && status == kExitOk)
      console_.Out(Format("%lld scenes written\n", static_cast<long long>(written_)));
    return status;
  }

  const InputFacts& facts_;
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
  int64_t capacity_;
  std::optional<BondFinder> finder_;
  qz::HugeVector<uint8_t> sceneBytes_;
  std::vector<uint8_t> colors_;
  qz::HugeVector<Bond> bonds_;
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

  // Compressed or not, by the first two bytes.
  InputStream* stream = &input;
  std::unique_ptr<PeekInput> rawPeek;
  std::unique_ptr<GzipInput> gzip;
  if (o.gzip) {
    rawPeek = std::make_unique<PeekInput>(input, 2);
    stream = rawPeek.get();
    if (IsGzip(rawPeek->head())) {
      gzip = std::make_unique<GzipInput>(*rawPeek);
      stream = gzip.get();
    }
  }
  // The first bytes of what is to be read: its line ends and its kind.
  auto peek = std::make_unique<PeekInput>(*stream, kSniffBytes);
  stream = peek.get();
  if (gzip && peek->head().empty() && stream->error().empty()) {
    console.Err(Format(gzip->cutShort() ? "qzconv: %s is gzip-compressed, but its compressed data ends before any of "
                                          "its content (the file is cut short); nothing was written\n"
                                        : "qzconv: %s is gzip-compressed and holds nothing (an empty file); nothing "
                                          "was written\n",
                       inputName.c_str()));
    return kExitFailed;
  }
  // Lines ended by CR alone are read as lines: every reader finds its
  // lines, and messages their numbers.
  std::unique_ptr<CrLineEnds> crLines;
  std::unique_ptr<PeekInput> crPeek;
  if (EndsLinesWithCrAlone(peek->head())) {
    crLines = std::make_unique<CrLineEnds>(*peek);
    crPeek = std::make_unique<PeekInput>(*crLines, kSniffBytes);
    stream = crPeek.get();
  }
  PeekInput& head = crPeek ? *crPeek : *peek;

  qz::InputKind kind = qz::InputKind::Text;
  switch (o.from) {
    case InputFormat::Text: kind = qz::InputKind::Text; break;
    case InputFormat::Lammps: kind = qz::InputKind::LammpsDump; break;
    case InputFormat::Xyz: kind = qz::InputKind::Xyz; break;
    case InputFormat::Auto:
      kind = SniffHead(head, o.inputBufferBytes);
      if (kind == qz::InputKind::Unknown && OpensWithANumber(head.head())) kind = qz::InputKind::Text;
      // What was read before a read error may be garbage (damaged gzip data):
      // the error is the news.
      if (!stream->error().empty()) kind = qz::InputKind::Unknown;
      if (kind == qz::InputKind::Unknown || kind == qz::InputKind::Trajectory) {
        if (!stream->error().empty()) {
          console.Err(Format("qzconv: error reading %s: %s; nothing was written\n", inputName.c_str(),
                             stream->error().c_str()));
        } else if (kind == qz::InputKind::Trajectory) {
          console.Err(Format("qzconv: %s is already a trajectory (.qz): open it with orbvue; nothing was written\n",
                             inputName.c_str()));
        } else {
          console.Err(Format("qzconv: %s is not an input qzconv reads: expected its text input (nine header numbers, "
                             "then x y z of every atom), a LAMMPS text dump (ITEM: TIMESTEP ...) or an XYZ file "
                             "(atom count, comment line, symbol x y z lines); --from text|lammps|xyz names one; "
                             "nothing was written\n",
                             inputName.c_str()));
        }
        return kExitFailed;
      }
      break;
  }

  // Options that the kind of input has no use for.
  const char* unused = nullptr;
  if (kind == qz::InputKind::Text && !o.reader.group1.empty()) unused = "--group1";
  if (kind == qz::InputKind::Text && o.reader.dtGiven) unused = "--dt";
  if (kind != qz::InputKind::Xyz && o.reader.boxGiven) unused = "--box";
  if (unused) {
    console.Err(Format("qzconv: %s does not apply to %s, which is %s%s\n", unused, inputName.c_str(),
                       kind == qz::InputKind::Text ? "the text input" : "a LAMMPS dump",
                       kind == qz::InputKind::Text ? " (its header gives the groups, the box and the times)"
                                               : " (it gives its box)"));
    return kExitUsage;
  }

  auto scannerOwner = std::make_unique<Scanner>(*stream, o.inputBufferBytes);
  Scanner& scanner = *scannerOwner;
  std::unique_ptr<SceneReader> reader = kind == qz::InputKind::LammpsDump ? MakeDumpReader(scanner, o.reader)
                                        : kind == qz::InputKind::Xyz      ? MakeXyzReader(scanner, o.reader)
                                                                      : MakeTextReader(scanner, o.reader);
  InputFacts facts;
  std::string error;
  if (!reader->Begin(facts, error)) {
    console.Err("qzconv: " + error + "; nothing was written\n");
    return kExitFailed;
  }
  console.Out(facts.summary);

  const bool format32 = o.reader.format32;
  const int64_t n1 = static_cast<int64_t>(facts.n1);
  const int64_t n = n1 + static_cast<int64_t>(facts.n2);
  // The header says how many scenes were written: the text input's own count
  // holds only when every scene of it is converted.
  const bool patch = kind != qz::InputKind::Text || o.everyGiven || o.framesGiven;

  qz::TrajectoryHeader th;
  th.Format01 = !format32;
  th.MolType = 0;
  th.MolTotal = static_cast<int32_t>(n);
  th.BondTotal = static_cast<int32_t>(2 * n);
  // Until the end says how many: the most the variant can hold, so that a run
  // cut short still opens with every complete scene.
  th.SceneCount = patch ? static_cast<int32_t>(format32 ? kMaxCount32 : kMaxCount01)
                        : static_cast<int32_t>(facts.announced);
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
  if (badTime) {
    console.Err(Format("qzconv: %s: %s is too large for a number; nothing was written\n", inputName.c_str(), badTime));
    return kExitFailed;
  }

  // A count far beyond the machine (a mistyped header) is refused here:
  // allocating for it would succeed on paper and then take every page the
  // machine has before the first scene fails.
  const uint64_t budget = o.memoryBudget != 0 ? o.memoryBudget : PhysicalMemory();
  if (budget != 0 && static_cast<uint64_t>(n) > budget / kLeastBytesPerAtom) {
    console.Err(Format("qzconv: not enough memory for scenes of %lld atoms; nothing was written\n",
                       static_cast<long long>(n)));
    return kExitFailed;
  }
  // The scenes' memory is taken as they come (see Consumer).
  Producer producer(*reader, facts, o);
  Consumer consumer(facts, o, kind, th, patch, outputName, console);
  SceneSlot slots[2];

  // Opened before the first scene is read, so that an output that cannot be
  // made is said at once; written from the first scene on.
  std::unique_ptr<qz::ByteSink> out = openOutput(error);
  if (!out) {
    console.Err(Format("qzconv: cannot create %s: %s\n", outputName.c_str(), error.c_str()));
    return kExitFailed;
  }
  // The header is completed at the end: an output that cannot be rewritten
  // (a pipe) is refused now, before anything goes into it.
  if (patch && !out->Seekable()) {
    out->Abandon();
    console.Err(Format("qzconv: cannot write %s: it cannot be rewritten to complete its header (it is a pipe or a "
                       "terminal); nothing was written\n",
                       outputName.c_str()));
    return kExitFailed;
  }
  consumer.SetOutput(*out);
  return RunPipeline(producer, consumer, slots, o.threads);
}

int Convert(InputStream& input, const std::string& inputName, const OutputOpener& openOutput,
            const std::string& outputName, Console& console, size_t inputBufferBytes) {
  ConvertOptions o;
  o.from = InputFormat::Text;
  o.gzip = false;
  o.inputBufferBytes = inputBufferBytes;
  return Convert(input, inputName, o, openOutput, outputName, console);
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

int RunQzconv(const std::vector<std::string>& args, Console& console) {
  static constexpr qz::cli::Option kOptions[] = {
      {.name = "from", .value = "text|lammps|xyz", .help = "read INPUT as this kind (default: judged by its content)"},
      {.name = "group1",
       .value = "LIST",
       .help = "LAMMPS types (1,3) or XYZ species (O,H) of group 1 (default: lowest type, first species)"},
      {.name = "dt", .value = "PS", .help = "picoseconds per LAMMPS timestep (default 0.001) or per XYZ frame (default 1)"},
      {.name = "box", .value = "LX,LY,LZ", .help = "box edges of an XYZ file without Lattice=\"...\""},
      {.name = "scale", .value = "S", .help = "multiply every coordinate and box edge by S first"},
      {.name = "every", .value = "K", .help = "keep every K-th frame: the first, the K+1-th, ..."},
      {.name = "frames", .value = "A-B", .help = "keep frames A to B (from 0, counted before --every); A- to the end"},
      {.name = "format", .value = "01|32", .help = "trajectory variant (default 01; 32 lifts the 32,767-atom and box limits)"},
      {.name = "threads", .value = "1|2", .help = "2 reads the next scene while the last one is written (default 2)"},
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

  ConvertOptions o;
  auto bad = [&](const char* option, const std::string& value, const char* wanted) {
    console.Err(Format("qzconv: %s takes %s, not '%s'\n", option, wanted, Printable(value).c_str()));
    return kExitUsage;
  };
  if (const std::string* v = parsed.Value("from")) {
    if (*v == "text") o.from = InputFormat::Text;
    else if (*v == "lammps") o.from = InputFormat::Lammps;
    else if (*v == "xyz") o.from = InputFormat::Xyz;
    else return bad("--from", *v, "text, lammps or xyz");
  }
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

  const std::string& inName = parsed.positionals[0];
  const std::string& outName = parsed.positionals[1];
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

  FdInput input(fd);
  const int status = Convert(
      input, fromStdin ? "standard input" : inName, o,
      [&](std::string& error) -> std::unique_ptr<qz::ByteSink> { return qz::FileSink::Create(outName, error); },
      outName, console);
  if (!fromStdin) ::close(fd);
  return status;
}

}  // namespace qzconv
