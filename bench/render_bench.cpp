// Times the viewer's drawing of a trajectory: TMainForm::RenderScene(true) on
// a headless host, frame after frame, split into its phases.
//
//   render_bench [options] FILE.qz
//
// Every frame shows the next scene with the view turned a little (Cam.Alpha),
// so the depth order changes, and is drawn twice:
//   T1 = RenderScene(true)    read, re-centre, keys, sort, draw
//   T2 = RenderScene(false)   keys, sort, draw (the atoms stay as read)
// and on T2's picture the pointer's query (TMainForm::BallAt) at 16 pixels.
// With the medians M1, M2 over the frames: read = M1 - M2. The render's own
// phase times of T2 split the rest: keys (the passes over atoms and bonds:
// projection, depth keys, visibility), sort, and draw = M2 - keys - sort
// (background, box, draw items, balls, bonds, caption). ReadScene alone is
// timed too; the rest of the read phase is the re-centring. Elapsed time counts; the process's processor time is shown
// beside it as a check on the machine being quiet. The trajectory is expected
// in the page cache (the file was just written, or a warm-up frame read it).

#include <QGuiApplication>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_args.h"
#include "camera.h"
#include "frame.h"
#include "headless_host.h"
#include "mainunit.h"

#ifndef QZ_BENCH_ASSETS_DIR
#define QZ_BENCH_ASSETS_DIR "."
#endif

namespace {

struct Options {
  std::string file;
  int width = 1024, height = 768;
  int frames = 15;
  int turn = 2;        // degrees of Cam.Alpha per frame
  double zoom = 1.0;   // factor on the zoom the viewer opens with
  int antialias = 1;   // View.Smooth: drawn at this many times the size, averaged down
  std::string programDir = QZ_BENCH_ASSETS_DIR;  // where ball.bmp and bondc.dat are
  std::string label;   // --row: the first column
  bool row = false;
  bool verbose = false;  // every frame's timings on standard error
};

void Usage(FILE* f) {
  std::fputs(
      "usage: render_bench [options] FILE.qz\n"
      "Times TMainForm::RenderScene on a headless host: read, sort and draw per frame.\n"
      "  --size WxH       window size (default 1024x768)\n"
      "  --frames N       timed frames, after one warm-up (default 15)\n"
      "  --turn DEG       view turn per frame, degrees of Alpha (default 2)\n"
      "  --zoom F         factor on the opening zoom, for a closer or wider view (default 1)\n"
      "  --antialias K    draw at K times the size and average the blocks, as Smooth (default 1)\n"
      "  --program-dir D  folder with ball.bmp and bondc.dat (default: the source tree's assets)\n"
      "  --row LABEL      print one table row instead of the report\n"
      "  --verbose        every frame's timings on standard error\n",
      f);
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long long n = 0;
    double d = 0;
    if (a == "--size") {
      const char* v = value();
      if (!v || std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width < 1 || o.height < 1) return false;
    } else if (a == "--frames") {
      const char* v = value();
      if (!v || !qzbench::ParseInt(v, n) || n < 1 || n > 100000) return false;
      o.frames = static_cast<int>(n);
    } else if (a == "--turn") {
      const char* v = value();
      if (!v || !qzbench::ParseInt(v, n) || n < -360 || n > 360) return false;
      o.turn = static_cast<int>(n);
    } else if (a == "--zoom") {
      const char* v = value();
      if (!v || !qzbench::ParseDouble(v, d) || !(d > 0)) return false;
      o.zoom = d;
    } else if (a == "--antialias") {
      const char* v = value();
      if (!v || !qzbench::ParseInt(v, n) || n < 1 || n > 4) return false;
      o.antialias = static_cast<int>(n);
    } else if (a == "--program-dir") {
      const char* v = value();
      if (!v) return false;
      o.programDir = v;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--row") {
      const char* v = value();
      if (!v) return false;
      o.label = v;
      o.row = true;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return false;
    }
  }
  return !o.file.empty();
}

struct Timing {
  double wall = 0, cpu = 0;  // ms: elapsed, and the process's processor time
};

double CpuMs() {
  timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

template <class F>
Timing TimeIt(F&& f) {
  const double c0 = CpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  const double c1 = CpuMs();
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), c1 - c0};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// Resident set size now, in kB, from /proc/self/status (0 when unknown).
long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

long MaxRssKb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Balls whose sprite overlaps the window, as the last render placed them.
int64_t BallsInWindow(orbvue::TMainForm& f) {
  const int W = f.host.ClientWidth(), H = f.host.ClientHeight();
  const int32_t atoms = f.Traj.AtomTotal;
  const int32_t m = f.Traj.MolType != 0 ? f.Traj.MolType : atoms;
  const auto& sizes = f.Sprites.Balls.SpriteSize();
  int64_t inside = 0;
  for (int32_t p = 0; p < atoms; ++p) {
    const qz::AtomRecord& a = f.Buf.AtomRecs[p];
    if (a.ColorCode > 15) continue;
    int32_t x = 0, y = 0;
    if (!orbvue::ProjectPoint(f.Cam, orbvue::ViewTransform(f.Cam, a.X, a.Y, a.Z), W, H, x, y)) continue;
    const int s = sizes[f.Traj.RadiusClassOf[p % m]];
    const int left = x - s / 2, top = y - s / 2;
    if (left < W && top < H && left + s > 0 && top + s > 0) ++inside;
  }
  return inside;
}

// FNV-1a over bytes, continued from h.
uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  const auto* b = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 0x100000001b3ULL;
  return h;
}

std::string Thousands(int64_t v) {
  std::string s = std::to_string(v < 0 ? -v : v);
  for (int k = static_cast<int>(s.size()) - 3; k > 0; k -= 3) s.insert(static_cast<size_t>(k), ",");
  return v < 0 ? "-" + s : s;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (!ParseArgs(argc, argv, o)) {
    Usage(stderr);
    return 2;
  }

  // Fonts and pictures need a GUI application, not a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);

  const long rssBefore = RssKb();
  orbvue::HeadlessHost host(o.width, o.height);
  host.SetEchoMessages(true);
  std::unique_ptr<orbvue::TMainForm> form;
  const double openMs =
      TimeIt([&] { form = std::make_unique<orbvue::TMainForm>(host, o.programDir, std::vector<std::string>{o.file}); }).wall;
  orbvue::TMainForm& f = *form;
  if (!f.TrajectoryOpen()) {
    std::fprintf(stderr, "render_bench: %s cannot be shown\n", o.file.c_str());
    return 1;
  }
  if (f.Sprites.BallBitmap.isNull())
    std::fprintf(stderr, "render_bench: no ball.bmp in %s: balls are drawn black\n", o.programDir.c_str());
  f.View.Smooth = o.antialias;
  if (o.zoom != 1.0) {
    f.Cam.Magnification = static_cast<float>(f.Cam.Magnification * o.zoom);
    f.RebuildSprites();
  }

  const int32_t scenes = f.Traj.SceneCount;
  // Elapsed ms of the three calls, and processor ms of the same; the
  // render's phases.
  std::vector<double> wall[3], cpu[3], phase[orbvue::FrameScratch::kPhases];
  // Hashes of the pictures and draw orders of the timed frames: a change to
  // the drawing that keeps them keeps the pictures bit for bit.
  uint64_t pictureHash = 0xcbf29ce484222325ULL, orderHash = 0xcbf29ce484222325ULL;
  // Elapsed ms of each pointer query (TMainForm::BallAt), and how many found a ball.
  std::vector<double> pickMs;
  int picks = 0;

  // Frame 0 is the warm-up.
  for (int k = 0; k <= o.frames; ++k) {
    f.Cam.Alpha += o.turn;
    orbvue::SetViewAngles(f.Cam);
    f.View.Scene = (k + 1) % scenes;
    const Timing t1 = TimeIt([&] { f.RenderScene(true); });
    if (k > 0) {
      const QImage& img = f.BackBitmap;
      for (int y = 0; y < img.height(); ++y)
        pictureHash = Fnv(pictureHash, img.constScanLine(y), static_cast<size_t>(img.width()) * 4);
      orderHash = Fnv(orderHash, f.Buf.DrawOrder.data(), f.Buf.DrawOrder.size() * sizeof(int32_t));
    }
    const Timing t2 = TimeIt([&] { f.RenderScene(false); });
    const orbvue::FrameScratch& fs = *f.Frame;
    // The pointer's question on this picture, at pixels across the window.
    if (k > 0)
      for (int q = 0; q < 16; ++q) {
        const int x = o.width * (2 * (q % 4) + 1) / 8, y = o.height * (2 * (q / 4) + 1) / 8;
        int32_t atom = -1;
        const Timing tp = TimeIt([&] { atom = f.BallAt(x, y).atom; });
        picks += atom >= 0;
        pickMs.push_back(tp.wall);
      }
    // Into the form's own arrays: the next frame reads its scene again.
    const Timing t4 = TimeIt([&] { f.Traj.TrajFile.ReadScene(f.View.Scene, f.Buf.AtomRecs.data(), f.Buf.BondRecs.data()); });
    if (o.verbose)
      std::fprintf(stderr,
                   "frame %2d scene %d, ms elapsed (processor): RenderScene(true) %.1f (%.1f), RenderScene(false) %.1f (%.1f) "
                   "[atoms %.1f, bonds %.1f, sort %.1f, gather %.1f, draw %.1f, rest %.1f], ReadScene %.1f (%.1f)%s\n",
                   k, f.View.Scene, t1.wall, t1.cpu, t2.wall, t2.cpu, fs.phaseMs[0], fs.phaseMs[1], fs.phaseMs[2],
                   fs.phaseMs[3], fs.phaseMs[4], fs.phaseMs[5], t4.wall, t4.cpu, k == 0 ? ", warm-up" : "");
    if (k == 0) continue;
    const Timing t[3] = {t1, t2, t4};
    for (int c = 0; c < 3; ++c) {
      wall[c].push_back(t[c].wall);
      cpu[c].push_back(t[c].cpu);
    }
    for (int c = 0; c < orbvue::FrameScratch::kPhases; ++c) phase[c].push_back(fs.phaseMs[c]);
  }

  // Phases from the medians, so that they add up to the total: elapsed time,
  // and processor time as a check (below the elapsed time when other
  // processes took the processor, above it when the drawing used threads).
  struct Phases {
    double read, keys, sort, draw, total, readScene;
  };
  const double keys = Median(phase[orbvue::FrameScratch::kAtoms]) + Median(phase[orbvue::FrameScratch::kBonds]);
  const double sortMs = Median(phase[orbvue::FrameScratch::kSort]);
  auto phases = [&](const std::vector<double>* v) {
    const double m1 = Median(v[0]), m2 = Median(v[1]);
    return Phases{m1 - m2, keys, sortMs, m2 - keys - sortMs, m1, Median(v[2])};
  };
  const Phases w = phases(wall), c = phases(cpu);
  const double minWall = *std::min_element(wall[0].begin(), wall[0].end());
  const double maxWall = *std::max_element(wall[0].begin(), wall[0].end());
  const long maxRss = MaxRssKb();

  int64_t filled = 0;
  for (const qz::BondRecord& b : f.Buf.BondRecs) filled += b.BondCode != qz::kEmptyBond;

  if (o.row) {
    std::printf("%-30s %10s %10s %6.1f %6.1f %6.1f %6.1f %7.1f %7.1f %7.1f\n", o.label.c_str(),
                Thousands(f.Traj.AtomTotal).c_str(), Thousands(f.Traj.BondTotal).c_str(), w.read, w.keys, w.sort, w.draw,
                w.total, c.total, static_cast<double>(maxRss) / 1024);
    return 0;
  }

  std::string sizes;
  for (int32_t s : f.Sprites.Balls.SpriteSize()) sizes += (sizes.empty() ? "" : "/") + std::to_string(s);
  std::printf("render_bench: %s\n", o.file.c_str());
  std::printf("  format %s, %s atoms, %s bond slots (%s filled), %d scenes; window %dx%d, ball sprites %s px\n",
              f.Traj.Format01 ? "01" : "32", Thousands(f.Traj.AtomTotal).c_str(),
              Thousands(f.Traj.BondTotal).c_str(), Thousands(filled).c_str(), scenes, o.width, o.height,
              sizes.c_str());
  std::printf("  opened (with the first picture) in %.1f ms\n", openMs);
  std::printf("  %d frames, view turned %d degrees a frame: %s balls drawn, %s of them within the window; %s bonds "
              "counted\n",
              o.frames, o.turn, Thousands(f.Buf.VisibleMolCount).c_str(), Thousands(BallsInWindow(f)).c_str(),
              Thousands(f.Buf.VisibleBondCount).c_str());
  std::printf("  ms per frame, median        elapsed  processor\n");
  std::printf("    read                    %7.1f  %7.1f   (Trajectory::ReadScene %.1f, the rest re-centring)\n",
              w.read, c.read, w.readScene);
  std::printf("    keys                    %7.1f        -   (passes over atoms and bonds: pixels, depth keys, visibility)\n", w.keys);
  std::printf("    sort                    %7.1f        -   (radix sort of what can show)\n", w.sort);
  std::printf("    draw                    %7.1f        -   (background, box, draw items %.1f, balls and bonds %.1f, rest of the order %.1f)\n",
              w.draw, Median(phase[orbvue::FrameScratch::kGather]), Median(phase[orbvue::FrameScratch::kDraw]),
              Median(phase[orbvue::FrameScratch::kRest]));
  std::printf("    total                   %7.1f  %7.1f   (RenderScene(true); elapsed %.1f .. %.1f)\n", w.total,
              c.total, minWall, maxWall);
  std::printf("    pointer query           %7.2f        -   (BallAt: the ball under a pixel; %zu queries, %d on a ball, "
              "slowest %.2f)\n",
              Median(pickMs), pickMs.size(), picks, *std::max_element(pickMs.begin(), pickMs.end()));
  std::printf("  pictures %016llx, draw orders %016llx (hashes over the timed frames)\n",
              static_cast<unsigned long long>(pictureHash), static_cast<unsigned long long>(orderHash));
  std::printf("  max RSS %.1f MB (%.1f MB before opening)\n", static_cast<double>(maxRss) / 1024,
              static_cast<double>(rssBefore) / 1024);
  return 0;
}
