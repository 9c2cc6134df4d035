// Times the first scene of simulation output opened directly in the window
// against the two steps a user took before: qzconv on the first frame, then
// the viewer's open of the trajectory.
//
//   direct_open_bench [--rounds N] [--qzconv EXE] DUMP
//
// Each round, in turn (so the machine's load falls on both alike):
//   qzconv + open   the qzconv program (a process, as a user runs it) with
//                   the direct open's options and --frames 0, then
//                   TMainForm::OpenTrajectory of its .qz on a headless host
//                   (read, sprites, first picture drawn);
//   direct open     TMainForm::OpenTrajectory(DUMP) as the window does it:
//                   the conversion on its own thread into an empty cache,
//                   the form's thread waiting on the posted tasks, until the
//                   first picture is drawn.
// Medians of the rounds and their ratio. The viewer converts the whole
// file before it shows the first scene: a dump of one frame measures the
// target as stated; more frames add their conversion to the direct open.

#include <QGuiApplication>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "direct_open.h"
#include "headless_host.h"
#include "mainunit.h"

#ifndef QZ_BENCH_ASSETS_DIR
#define QZ_BENCH_ASSETS_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool RunQzconv(const std::string& qzconv, const std::string& dump, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl(qzconv.c_str(), qzconv.c_str(), "--color", "type", "--radius", "type", "--bonds", "auto", "--format",
            "32", "--frames", "0", dump.c_str(), out.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  int rounds = 7;
  std::string qzconv = "qzconv", dump;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--qzconv" && i + 1 < argc) {
      qzconv = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      dump = a;
    } else {
      std::fputs("usage: direct_open_bench [--rounds N] [--qzconv EXE] DUMP\n", stderr);
      return 2;
    }
  }
  if (dump.empty() || rounds < 1) {
    std::fputs("usage: direct_open_bench [--rounds N] [--qzconv EXE] DUMP\n", stderr);
    return 2;
  }
  const std::string scratch = std::filesystem::temp_directory_path() / ("direct-open-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  std::vector<double> twoSteps, direct, convertPart, openPart;
  for (int r = 0; r < rounds; ++r) {
    {
      const std::string out = scratch + "/first.qz";
      const auto t0 = Clock::now();
      if (!RunQzconv(qzconv, dump, out)) {
        std::fprintf(stderr, "qzconv failed on %s\n", dump.c_str());
        return 1;
      }
      const auto t1 = Clock::now();
      orbvue::HeadlessHost host(1024, 768);
      orbvue::TMainForm form(host, QZ_BENCH_ASSETS_DIR, {});
      if (!form.OpenTrajectory(out)) return 1;
      const auto t2 = Clock::now();
      convertPart.push_back(Ms(t0, t1));
      openPart.push_back(Ms(t1, t2));
      twoSteps.push_back(Ms(t0, t2));
    }
    {
      const std::string cache = scratch + "/cache" + std::to_string(r);
      orbvue::HeadlessHost host(1024, 768);
      orbvue::OpenOptions options;
      options.cacheDir = cache;
      orbvue::TMainForm form(host, QZ_BENCH_ASSETS_DIR, {}, options);
      const auto t0 = Clock::now();
      form.OpenTrajectory(dump);
      while (form.Converting())
        if (host.WaitForPosted(std::chrono::milliseconds(50))) host.RunPosted();
      const auto t1 = Clock::now();
      if (!form.TrajectoryOpen()) {
        std::fprintf(stderr, "the direct open failed: %s\n",
                     host.messages().empty() ? "" : host.messages().back().text.c_str());
        return 1;
      }
      direct.push_back(Ms(t0, t1));
      std::filesystem::remove_all(cache);
    }
  }
  std::filesystem::remove_all(scratch);
  const double a = Median(twoSteps), b = Median(direct);
  std::printf("qzconv one frame      %9.1f ms\n", Median(convertPart));
  std::printf("orbvue open           %9.1f ms\n", Median(openPart));
  std::printf("qzconv + open         %9.1f ms\n", a);
  std::printf("direct open           %9.1f ms\n", b);
  std::printf("ratio                 %9.2fx   (target <= 1.5x; medians of %d interleaved rounds)\n", b / a, rounds);
  return 0;
}
