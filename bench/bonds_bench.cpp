// Times the bond search of qzconv: the cell-list BondFinder against the
// every-pair reference search, on the same scenes, and checks that both give
// the same records to the byte. Exits with status 1 when they differ.
//
//   bonds_bench [liquid options] [--reps R] [--quadratic-scenes K]
//   bonds_bench --input FILE [--reps R] [--quadratic-scenes K]
//   bonds_bench --coords FILE [--reps R] [--quadratic-scenes K]
//
// --embed L puts the scenes into a box of edge L: a block of liquid in empty
// space, whose atoms crowd into few of the cells a large box allows.
//
// --write-coords FILE saves the scenes as a coordinate file for the peers
// (bench/bonds_peer.py): a few text lines, then binary coordinates.
//
//   qzbonds 1
//   n1 N1
//   n2 N2
//   box LX LY LZ                     (%.17g, length units)
//   scenes S
//   pairs A B C                      (S lines: this finder's bonds per pass)
//   data
//   S x N x 3 little-endian int32    (x y z of every atom, hundredths, as the
//                                     converter stores them: wrapped into the
//                                     box centred on 0)
//
// --threads 2 gives the search a second thread that takes its parts as the
// converter's reading thread does when it has nothing to read: the search
// alone on both cores.
//
// --row prints one line for scripts:
//   bonds ours ms_per_scene M cpu_ms_per_scene C pairs P scenes S atoms N
// with M the median elapsed time of one scene over all passes, C the median
// processor time, and P the bonds of all scenes.
//
// Bonds by a cut-off per pair of types (PairBondFinder, `qzconv --bonds
// auto` and `--cutoff`), on the same scenes:
//   --pair-bonds B   all atoms one type, the cut-off that gives B bonds per
//                    atom in the first scene (to a thousandth; printed)
//   --cutoff C       all atoms one type, this cut-off
//   --auto           the groups as two types, their cut-offs from the
//                    distance pass (CutoffsFromDistances) on the first
//                    scene; the pass is timed too
// The every-pair twin checks the first --quadratic-scenes scenes; the
// coordinate file gets a line `cutoff C` and one count a scene. Rows:
//   pairs ours ms_per_scene M cpu_ms_per_scene C pairs P scenes S atoms N cutoff X bonds_per_atom Y
//   rdf ours ms M cpu_ms C

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bonds.h"
#include "convert.h"
#include "liquid.h"
#include "pair_bonds.h"
#include "reference_bonds.h"
#include "rounding.h"
#include "scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scenes {
  int n1 = 0, n2 = 0;
  double box[3] = {0, 0, 0};
  // Per scene, x, y and z of every atom in hundredths, as the converter
  // stores them.
  std::vector<std::vector<int32_t>> x, y, z;
  int count() const { return static_cast<int>(x.size()); }
};

// The converter's wrap and rounding of one coordinate.
bool ToHundredths(double v, double L, int32_t& out) {
  const double h = qzconv::RoundHalfDown(qzconv::WrapIntoBox(v, L) * 100);
  if (!(h >= -32768 && h <= 32767)) return false;  // the converter's format 01 limit
  out = static_cast<int32_t>(h);
  return true;
}

bool Generate(const qzbench::LiquidParams& params, Scenes& scenes) {
  qzbench::Liquid liquid(params);
  if (!qzbench::CheckLiquid(liquid)) return false;
  scenes.n1 = liquid.n1();
  scenes.n2 = liquid.n2();
  for (double& L : scenes.box) L = liquid.box();
  const size_t n = static_cast<size_t>(liquid.atoms());
  std::vector<int64_t> milli;
  for (int s = 0; s < liquid.scenes(); ++s) {
    liquid.NextScene(milli);
    std::vector<int32_t> xs(n), ys(n), zs(n);
    int32_t* axes[3] = {xs.data(), ys.data(), zs.data()};
    for (size_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a)
        if (!ToHundredths(qzbench::Liquid::MilliValue(milli[3 * i + a]), scenes.box[a], axes[a][i])) return false;
    scenes.x.push_back(std::move(xs));
    scenes.y.push_back(std::move(ys));
    scenes.z.push_back(std::move(zs));
  }
  return true;
}

// Reads a qzconv input file; complete scenes only.
bool ReadInput(const std::string& path, Scenes& scenes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "bonds_bench: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  qzconv::FdInput input(fd);
  qzconv::Scanner scanner(input);
  qzconv::InputHeader h;
  std::string error;
  if (!qzconv::ReadInputHeader(scanner, path, h, error)) {
    std::fprintf(stderr, "bonds_bench: %s\n", error.c_str());
    ::close(fd);
    return false;
  }
  scenes.n1 = static_cast<int>(h.n1);
  scenes.n2 = static_cast<int>(h.n2);
  scenes.box[0] = h.lx;
  scenes.box[1] = h.ly;
  scenes.box[2] = h.lz;
  const size_t n = static_cast<size_t>(scenes.n1 + scenes.n2);
  bool ok = true;
  for (uint64_t s = 0; s < h.scenes && ok; ++s) {
    std::vector<int32_t> xs(n), ys(n), zs(n);
    int32_t* axes[3] = {xs.data(), ys.data(), zs.data()};
    for (size_t i = 0; i < n && ok; ++i) {
      for (int a = 0; a < 3 && ok; ++a) {
        std::string_view token;
        double v = 0;
        ok = scanner.Next(token) && qzconv::ParseReal(token, v) && ToHundredths(v, scenes.box[a], axes[a][i]);
      }
    }
    if (ok) {
      scenes.x.push_back(std::move(xs));
      scenes.y.push_back(std::move(ys));
      scenes.z.push_back(std::move(zs));
    }
  }
  ::close(fd);
  if (scenes.count() == 0) {
    std::fprintf(stderr, "bonds_bench: %s holds no complete scene\n", path.c_str());
    return false;
  }
  return true;
}

// A coordinate file as --write-coords writes it.
bool ReadCoords(const std::string& path, Scenes& scenes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bonds_bench: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string line, key;
  long long sceneCount = -1;
  bool magic = false;
  while (std::getline(in, line) && line != "data") {
    char name[16] = {0};
    if (std::sscanf(line.c_str(), "%15s", name) != 1) continue;
    key = name;
    if (key == "qzbonds") magic = true;
    else if (key == "n1") std::sscanf(line.c_str(), "n1 %d", &scenes.n1);
    else if (key == "n2") std::sscanf(line.c_str(), "n2 %d", &scenes.n2);
    else if (key == "box") std::sscanf(line.c_str(), "box %lf %lf %lf", &scenes.box[0], &scenes.box[1], &scenes.box[2]);
    else if (key == "scenes") std::sscanf(line.c_str(), "scenes %lld", &sceneCount);
  }
  const long long n = static_cast<long long>(scenes.n1) + scenes.n2;
  if (!magic || line != "data" || sceneCount < 1 || scenes.n1 < 0 || scenes.n2 < 0 || n < 1 ||
      !(scenes.box[0] > 0 && scenes.box[1] > 0 && scenes.box[2] > 0)) {
    std::fprintf(stderr, "bonds_bench: %s is not a coordinate file of bonds_bench\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(n) * 12);
  for (long long s = 0; s < sceneCount; ++s) {
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
      std::fprintf(stderr, "bonds_bench: %s ends in scene %lld\n", path.c_str(), s + 1);
      return false;
    }
    std::vector<int32_t> axes[3];
    for (auto& a : axes) a.resize(static_cast<size_t>(n));
    for (size_t k = 0; k < static_cast<size_t>(n) * 3; ++k) {
      const uint8_t* p = &raw[4 * k];
      const uint32_t u = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      axes[k % 3][k / 3] = static_cast<int32_t>(u);
    }
    scenes.x.push_back(std::move(axes[0]));
    scenes.y.push_back(std::move(axes[1]));
    scenes.z.push_back(std::move(axes[2]));
  }
  return true;
}

// Bonds of one scene per pass, from the stored records; -1 when the scene
// overflows its slots.
void CountPasses(const std::vector<qzconv::Bond>& bonds, int64_t count, int n1, int64_t pass[3]) {
  pass[0] = pass[1] = pass[2] = 0;
  if (count > static_cast<int64_t>(bonds.size())) {
    pass[0] = pass[1] = pass[2] = -1;
    return;
  }
  for (int64_t k = 0; k < count; ++k) {
    const bool g1a = bonds[k].atom1 <= n1, g1b = bonds[k].atom2 <= n1;
    ++pass[g1a && g1b ? 0 : (g1a ? 1 : 2)];
  }
}

// `cutoff` > 0: the file of a search with one cut-off over all atoms, one
// count a scene (passes[s][0]).
bool WriteCoords(const std::string& path, const Scenes& scenes, const std::vector<std::array<int64_t, 3>>& passes,
                 double cutoff = 0) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  char text[256];
  std::snprintf(text, sizeof text, "qzbonds 1\nn1 %d\nn2 %d\nbox %.17g %.17g %.17g\nscenes %d\n", scenes.n1,
                scenes.n2, scenes.box[0], scenes.box[1], scenes.box[2], scenes.count());
  out << text;
  if (cutoff > 0) {
    std::snprintf(text, sizeof text, "cutoff %.17g\n", cutoff);
    out << text;
  }
  for (const auto& p : passes) {
    if (cutoff > 0)
      std::snprintf(text, sizeof text, "pairs %lld\n", static_cast<long long>(p[0]));
    else
      std::snprintf(text, sizeof text, "pairs %lld %lld %lld\n", static_cast<long long>(p[0]),
                    static_cast<long long>(p[1]), static_cast<long long>(p[2]));
    out << text;
  }
  out << "data\n";
  const size_t n = static_cast<size_t>(scenes.n1 + scenes.n2);
  std::vector<uint8_t> raw(n * 12);
  for (int s = 0; s < scenes.count(); ++s) {
    const std::vector<int32_t>* axes[3] = {&scenes.x[s], &scenes.y[s], &scenes.z[s]};
    for (size_t k = 0; k < n * 3; ++k) {
      const uint32_t u = static_cast<uint32_t>((*axes[k % 3])[k / 3]);
      for (int b = 0; b < 4; ++b) raw[4 * k + b] = static_cast<uint8_t>(u >> (8 * b));
    }
    out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "bonds_bench: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

struct Output {
  int64_t count = 0;
  std::vector<qzconv::Bond> bonds;
  std::vector<uint8_t> color;
};

bool SameOutput(const Output& a, const Output& b, std::string& why) {
  if (a.count != b.count) {
    why = "bond counts " + std::to_string(a.count) + " and " + std::to_string(b.count);
    return false;
  }
  for (size_t k = 0; k < a.bonds.size(); ++k) {
    const qzconv::Bond& p = a.bonds[k];
    const qzconv::Bond& q = b.bonds[k];
    if (p.code != q.code || p.atom1 != q.atom1 || p.atom2 != q.atom2) {
      char text[160];
      std::snprintf(text, sizeof text, "bond slot %zu: (%u, %u, %u) and (%u, %u, %u)", k, p.code, p.atom1, p.atom2,
                    q.code, q.atom1, q.atom2);
      why = text;
      return false;
    }
  }
  for (size_t i = 0; i < a.color.size(); ++i) {
    if (a.color[i] != b.color[i]) {
      why = "colour of atom " + std::to_string(i + 1) + ": " + std::to_string(a.color[i]) + " and " +
            std::to_string(b.color[i]);
      return false;
    }
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of this thread, ms: on a shared machine it moves less than
// the elapsed time.
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A second thread for the search's parts: it waits for Find to offer them,
// takes parts until none is left, and waits again.
class HelperThread : public qzconv::PartRunner {
 public:
  HelperThread() : thread_([this] { Loop(); }) {}
  ~HelperThread() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void Run(int count, const std::function<void(int, int)>& work) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      work_ = &work;
      count_ = count;
      next_.store(0);
      ++job_;
    }
    cv_.notify_all();
    Take(0);
    // A helper that has not started on this job by now never will.
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return !busy_; });
    work_ = nullptr;
  }

 private:
  void Take(int worker) {
    for (int k; (k = next_.fetch_add(1)) < count_;) (*work_)(k, worker);
  }

  void Loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || (work_ != nullptr && job_ != seen); });
      if (quit_) return;
      seen = job_;
      busy_ = true;
      lock.unlock();
      Take(1);
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  const std::function<void(int, int)>* work_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  uint64_t job_ = 0;
  bool busy_ = false, quit_ = false;
  std::thread thread_;
};

// Bonds by a cut-off per pair of types: PairBondFinder over all scenes (one
// finder for the run, as in the converter) against its every-pair twin.
struct PairMode {
  double bondsPerAtom = 0;  // --pair-bonds
  double cutoff = 0;        // --cutoff
  bool fromDistances = false;  // --auto
};

int RunPairs(const Scenes& scenes, const PairMode& mode, long long reps, int checked, bool row,
             const std::string& writeCoordsPath, qzconv::PartRunner* helper) {
  const int n1 = scenes.n1, n = scenes.n1 + scenes.n2;
  const int sceneCount = scenes.count();
  const bool periodic[3] = {true, true, true};
  auto coords = [&](int s) {
    return qzconv::SceneCoords{scenes.x[s].data(), scenes.y[s].data(), scenes.z[s].data(), n1, n - n1};
  };
  // One type for a single cut-off; the groups as two types for --auto.
  std::vector<int32_t> type(static_cast<size_t>(n), 0);
  if (mode.fromDistances)
    for (int i = n1; i < n; ++i) type[static_cast<size_t>(i)] = 1;
  qzconv::PairCutoffs cutoffs(mode.fromDistances ? 2 : 1);
  std::vector<int32_t> bondCount(static_cast<size_t>(n));
  double rdfMs = 0, rdfCpuMs = 0;
  if (mode.fromDistances) {
    std::vector<double> ms, cpu;
    for (long long r = 0; r < reps; ++r) {
      const double c0 = CpuMs();
      const auto t0 = Clock::now();
      cutoffs = qzconv::CutoffsFromDistances(coords(0), type.data(), 2, scenes.box, periodic);
      ms.push_back(Ms(Clock::now() - t0));
      cpu.push_back(CpuMs() - c0);
    }
    rdfMs = Median(ms);
    rdfCpuMs = Median(cpu);
  } else if (mode.cutoff > 0) {
    cutoffs.Set(0, 0, mode.cutoff);
  } else {
    // The smallest cut-off, in thousandths, with B bonds per atom or more in
    // the first scene.
    const double want = mode.bondsPerAtom * n;
    int64_t lo = 0, hi = static_cast<int64_t>(std::min({scenes.box[0], scenes.box[1], scenes.box[2]}) * 500);
    while (hi - lo > 1) {
      const int64_t mid = (lo + hi) / 2;
      qzconv::PairCutoffs c(1);
      c.Set(0, 0, mid * 0.001);
      qzconv::PairBondFinder probe(n, scenes.box, periodic, c);
      qzconv::Bond none;
      (probe.Find(coords(0), type.data(), &none, 0, bondCount.data()) >= want ? hi : lo) = mid;
    }
    cutoffs.Set(0, 0, hi * 0.001);
  }

  // Slots: what the first scene needs and half as much again.
  qzconv::PairBondFinder finder(n, scenes.box, periodic, cutoffs);
  qzconv::Bond none;
  const int64_t first = finder.Find(coords(0), type.data(), &none, 0, bondCount.data());
  const int64_t capacity = first + first / 2 + n;
  std::vector<qzconv::Bond> bonds(static_cast<size_t>(capacity));
  std::vector<int64_t> counts(static_cast<size_t>(sceneCount));
  std::vector<std::vector<qzconv::Bond>> kept(static_cast<size_t>(checked));
  std::vector<std::vector<int32_t>> keptCounts(static_cast<size_t>(checked));
  std::vector<double> sceneMs, sceneCpuMs;
  for (long long r = 0; r < reps; ++r) {
    for (int s = 0; s < sceneCount; ++s) {
      const double c0 = CpuMs();
      const auto t0 = Clock::now();
      counts[static_cast<size_t>(s)] = finder.Find(coords(s), type.data(), bonds.data(), capacity, bondCount.data(), helper);
      sceneMs.push_back(Ms(Clock::now() - t0));
      sceneCpuMs.push_back(CpuMs() - c0);
      if (r == 0 && s < checked) {
        kept[static_cast<size_t>(s)] = bonds;
        keptCounts[static_cast<size_t>(s)] = bondCount;
      }
    }
  }
  int64_t total = 0, most = 0;
  std::vector<std::array<int64_t, 3>> passes;
  for (int64_t c : counts) {
    total += c;
    most = std::max(most, c);
    passes.push_back({c, 0, 0});
  }
  const double single = mode.fromDistances ? 0 : cutoffs.Get(0, 0);
  if (!writeCoordsPath.empty() && !mode.fromDistances && !WriteCoords(writeCoordsPath, scenes, passes, single))
    return 2;

  bool same = most <= capacity;
  double quadraticMs = 0;
  for (int s = 0; s < checked; ++s) {
    std::vector<qzconv::Bond> ref(static_cast<size_t>(capacity));
    std::vector<int32_t> refCount(static_cast<size_t>(n));
    const auto t0 = Clock::now();
    const int64_t c = qzconv::reference::FindPairBondsQuadratic(coords(s), type.data(), cutoffs, scenes.box, periodic,
                                                                ref.data(), capacity, refCount.data());
    quadraticMs += Ms(Clock::now() - t0);
    bool ok = c == counts[static_cast<size_t>(s)] && refCount == keptCounts[static_cast<size_t>(s)];
    for (size_t k = 0; ok && k < ref.size(); ++k) {
      const qzconv::Bond& a = ref[k];
      const qzconv::Bond& b = kept[static_cast<size_t>(s)][k];
      ok = a.code == b.code && (a.code == 255 || (a.atom1 == b.atom1 && a.atom2 == b.atom2));
    }
    if (!ok) {
      std::printf("MISMATCH in scene %d (cell list, every pair)\n", s + 1);
      same = false;
    }
  }
  const double perAtom = static_cast<double>(total) / sceneCount / n;
  if (row) {
    std::printf("pairs ours ms_per_scene %.3f cpu_ms_per_scene %.3f pairs %" PRId64
                " scenes %d atoms %d cutoff %.3f bonds_per_atom %.3f\n",
                Median(sceneMs), Median(sceneCpuMs), total, sceneCount, n, single, perAtom);
    if (mode.fromDistances) std::printf("rdf ours ms %.3f cpu_ms %.3f\n", rdfMs, rdfCpuMs);
    return same ? 0 : 1;
  }
  std::printf("cut-offs:");
  for (int a = 0; a < cutoffs.types(); ++a)
    for (int b = a; b < cutoffs.types(); ++b) std::printf(" %d-%d=%.3f", a + 1, b + 1, cutoffs.Get(a, b));
  std::printf("\nbonds: %.3f per atom (slots %" PRId64 ", most in a scene %" PRId64 ")\n", perAtom, capacity, most);
  std::printf("PairBondFinder::Find: %.3f ms a scene (median; processor %.3f)\n", Median(sceneMs), Median(sceneCpuMs));
  if (mode.fromDistances)
    std::printf("CutoffsFromDistances, first scene: %.3f ms (median of %lld; processor %.3f)\n", rdfMs, reps, rdfCpuMs);
  if (checked > 0) {
    std::printf("every-pair twin: %.1f ms a scene\n", quadraticMs / checked);
    std::printf("outputs: %s on %d scene%s\n", same ? "identical" : "DIFFERENT", checked, checked == 1 ? "" : "s");
  }
  if (most > capacity) std::printf("a scene needs more than %" PRId64 " slots\n", capacity);
  return same ? 0 : 1;
}

void Usage(FILE* f) {
  std::fprintf(f,
               "usage: bonds_bench [liquid options | --input FILE | --coords FILE] [--reps R]\n"
               "                   [--quadratic-scenes K] [--write-coords FILE] [--threads 1|2] [--row]\n"
               "Times BondFinder::Find and the every-pair search on the same scenes and checks\n"
               "that they agree. Scenes come from the liquid generator, a qzconv input or a\n"
               "coordinate file.\n"
               "  --input FILE          read the scenes of a qzconv input instead\n"
               "  --coords FILE         read the scenes of a coordinate file (--write-coords)\n"
               "  --reps R              passes of the linear search over all scenes (default 5)\n"
               "  --quadratic-scenes K  scenes for the every-pair search, 0 to skip it (default 2; 0 with --row)\n"
               "  --write-coords FILE   write the scenes and the bonds per pass for bonds_peer.py\n"
               "  --threads 1|2         threads of the search (default 1)\n"
               "  --row                 print only the line 'bonds ours ms_per_scene M ...'\n"
               "  --embed L             put the scenes into a box of edge L (when larger): a block of\n"
               "                        liquid in empty space, as a droplet in a big box\n"
               "  --pair-bonds B        time PairBondFinder instead, all atoms one type, the cut-off\n"
               "                        that gives B bonds per atom in the first scene\n"
               "  --cutoff C            time PairBondFinder instead, all atoms one type, cut-off C\n"
               "  --auto                time PairBondFinder instead, the groups as two types, cut-offs\n"
               "                        from CutoffsFromDistances on the first scene (timed too)\n");
  std::fputs(qzbench::kLiquidOptionsHelp, f);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::LiquidParams params;
  std::string inputPath, coordsPath, writeCoordsPath;
  bool row = false;
  double embed = 0;
  long long reps = 5;
  long long quadraticScenes = -1;  // 2, or 0 with --row
  long long threads = 1;
  PairMode pairMode;
  for (int i = 1; i < argc; ++i) {
    bool taken = false;
    if (!qzbench::TakeLiquidOption(argc, argv, i, params, taken)) return 2;
    if (taken) continue;
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--row") {
      row = true;
      continue;
    }
    if (arg == "--auto") {
      pairMode.fromDistances = true;
      continue;
    }
    if (i + 1 >= argc) {
      Usage(stderr);
      return 2;
    }
    if (arg == "--input") {
      inputPath = argv[++i];
    } else if (arg == "--coords") {
      coordsPath = argv[++i];
    } else if (arg == "--write-coords") {
      writeCoordsPath = argv[++i];
    } else if (arg == "--pair-bonds" || arg == "--cutoff") {
      double v = 0;
      if (!qzbench::ParseDouble(argv[++i], v) || !(v > 0)) {
        Usage(stderr);
        return 2;
      }
      (arg == "--cutoff" ? pairMode.cutoff : pairMode.bondsPerAtom) = v;
    } else if (arg == "--embed") {
      if (!qzbench::ParseDouble(argv[++i], embed) || !(embed > 0)) {
        Usage(stderr);
        return 2;
      }
    } else if (arg == "--reps") {
      if (!qzbench::ParseInt(argv[++i], reps) || reps < 1) {
        Usage(stderr);
        return 2;
      }
    } else if (arg == "--threads") {
      if (!qzbench::ParseInt(argv[++i], threads) || threads < 1 || threads > 2) {
        Usage(stderr);
        return 2;
      }
    } else if (arg == "--quadratic-scenes") {
      if (!qzbench::ParseInt(argv[++i], quadraticScenes) || quadraticScenes < 0) {
        Usage(stderr);
        return 2;
      }
    } else {
      Usage(stderr);
      return 2;
    }
  }

  if (quadraticScenes < 0) quadraticScenes = row ? 0 : 2;
  Scenes scenes;
  const auto loadStart = Clock::now();
  if (!(!coordsPath.empty() ? ReadCoords(coordsPath, scenes)
                             : inputPath.empty() ? Generate(params, scenes) : ReadInput(inputPath, scenes)))
    return 2;
  const double loadMs = Ms(Clock::now() - loadStart);
  // The scenes as a cube of liquid with free faces inside a larger box.
  for (double& L : scenes.box) L = std::max(L, embed);

  const int n1 = scenes.n1, n2 = scenes.n2, n = n1 + n2;
  const int capacity = 2 * n;
  const int sceneCount = scenes.count();
  const int checked = static_cast<int>(std::min<long long>(quadraticScenes, sceneCount));
  if (pairMode.fromDistances || pairMode.cutoff > 0 || pairMode.bondsPerAtom > 0) {
    std::unique_ptr<HelperThread> pairHelper;
    if (threads == 2) pairHelper = std::make_unique<HelperThread>();
    return RunPairs(scenes, pairMode, reps, checked, row, writeCoordsPath, pairHelper.get());
  }
  if (!row)
    std::printf("scenes: %d x %d atoms (%d group 1, %d group 2), box %.4f x %.4f x %.4f, %s in %.0f ms\n",
                sceneCount, n, n1, n2, scenes.box[0], scenes.box[1], scenes.box[2],
                inputPath.empty() && coordsPath.empty() ? "generated" : "read", loadMs);

  auto coords = [&](int s) {
    return qzconv::SceneCoords{scenes.x[s].data(), scenes.y[s].data(), scenes.z[s].data(), n1, n2};
  };

  // The linear search, as the converter runs it: one finder for the run.
  qzconv::BondFinder finder(n1, n2, scenes.box[0], scenes.box[1], scenes.box[2]);
  std::unique_ptr<HelperThread> helper;
  if (threads == 2) helper = std::make_unique<HelperThread>();
  std::vector<Output> linear(static_cast<size_t>(checked));
  std::vector<qzconv::Bond> bonds(static_cast<size_t>(capacity));
  std::vector<uint8_t> color(static_cast<size_t>(n1 > 0 ? n1 : 1));
  std::vector<int64_t> counts(static_cast<size_t>(sceneCount));
  std::vector<std::array<int64_t, 3>> passes(static_cast<size_t>(sceneCount));
  std::vector<double> sceneMs, sceneCpuMs;
  double bestMs = 0;
  for (long long r = 0; r < reps; ++r) {
    double total = 0;
    for (int s = 0; s < sceneCount; ++s) {
      const double c0 = CpuMs();
      const auto t0 = Clock::now();
      counts[s] = finder.Find(coords(s), bonds.data(), capacity, color.data(), helper.get());
      const double ms = Ms(Clock::now() - t0);
      sceneCpuMs.push_back(CpuMs() - c0);
      total += ms;
      sceneMs.push_back(ms);
      if (r == 0 && s < checked) linear[s] = {counts[s], bonds, {color.begin(), color.begin() + n1}};
      if (r == 0) CountPasses(bonds, counts[s], n1, passes[s].data());
    }
    if (r == 0 || total < bestMs) bestMs = total;
  }
  const double linearMsPerScene = bestMs / sceneCount;
  const double medianMs = Median(sceneMs), medianCpuMs = Median(sceneCpuMs);
  if (!writeCoordsPath.empty() && !WriteCoords(writeCoordsPath, scenes, passes)) return 2;

  // Bonds per pass, from the records of the last pass over the scenes.
  int64_t totalBonds = 0, most = 0, fewest = INT64_MAX;
  for (const int64_t c : counts) {
    totalBonds += c;
    most = std::max(most, c);
    fewest = std::min(fewest, c);
  }
  const int64_t* pass = passes.back().data();
  if (!row)
    std::printf("bonds: %.3f per atom (%" PRId64 " to %" PRId64 " a scene, limit %d); last scene: %" PRId64
              " group-1, %" PRId64 " mixed, %" PRId64 " group-2\n",
              static_cast<double>(totalBonds) / sceneCount / n, fewest, most, capacity, pass[0], pass[1], pass[2]);
  if (most > capacity && !row) std::printf("note: some scenes exceed the limit; qzconv would stop on them\n");

  double quadraticMs = 0;
  bool same = true;
  for (int s = 0; s < checked; ++s) {
    Output ref{0, std::vector<qzconv::Bond>(static_cast<size_t>(capacity)), std::vector<uint8_t>(color.size())};
    const auto t0 = Clock::now();
    ref.count = qzconv::reference::FindBondsQuadratic(coords(s), scenes.box, ref.bonds.data(), capacity,
                                                     ref.color.data());
    quadraticMs += Ms(Clock::now() - t0);
    ref.color.resize(static_cast<size_t>(n1));
    std::string why;
    if (!SameOutput(linear[s], ref, why)) {
      std::printf("MISMATCH in scene %d: %s (linear, every-pair)\n", s + 1, why.c_str());
      same = false;
    }
  }

  if (row) {
    std::printf("bonds ours ms_per_scene %.3f cpu_ms_per_scene %.3f pairs %" PRId64 " scenes %d atoms %d\n",
                medianMs, medianCpuMs, totalBonds, sceneCount, n);
    return same ? 0 : 1;
  }
  std::printf("\n%-28s %12s %8s\n", "bond search", "ms/scene", "scenes");
  std::printf("%-28s %12.3f %8d  (best of %lld passes; median scene %.3f ms; %lld thread%s)\n",
              "BondFinder::Find (cells)", linearMsPerScene, sceneCount, reps, medianMs, threads,
              threads == 1 ? "" : "s");
  if (checked > 0) {
    const double q = quadraticMs / checked;
    std::printf("%-28s %12.1f %8d\n", "FindBondsQuadratic (pairs)", q, checked);
    std::printf("speed-up: %.0fx\n", q / linearMsPerScene);
    std::printf("outputs: %s on %d scene%s\n", same ? "identical" : "DIFFERENT", checked, checked == 1 ? "" : "s");
  } else {
    std::printf("every-pair search skipped: outputs not compared\n");
  }
  return same ? 0 : 1;
}
