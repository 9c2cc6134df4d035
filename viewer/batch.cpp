#include "batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "headless_host.h"
#include "mainunit.h"

namespace orbvue {

namespace {

constexpr const char* kUsage =
    "usage: orbvue [FILE.qz]\n"
    "       orbvue --render DIR [--scenes FIRST-LAST] [--step K] [--size WxH] [--format bmp|png]\n"
    "                           [--cfg FILE] FILE.qz\n"
    "       orbvue --help | --version\n"
    "\n"
    "Without options, opens FILE.qz (a trajectory written by qzconv) in the viewer window.\n"
    "--render draws scenes of FILE.qz without a display, as the window would, and writes\n"
    "them as numbered pictures 0000.bmp, 0001.bmp, ... into DIR (created when missing).\n"
    "  --scenes FIRST-LAST  scenes to draw, counted from 0 (default: all)\n"
    "  --step K             draw every K-th scene (default 1)\n"
    "  --size WxH           picture size in pixels (default: the settings' width and\n"
    "                       height, else 500x400)\n"
    "  --format bmp|png     picture format (default bmp, 24-bit)\n"
    "  --cfg FILE           settings to use in place of the trajectory's own .cfg file\n";

bool ParseInt(const std::string& s, long& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  const auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "orbvue: %s\n", message.c_str());
  return 2;
}

}  // namespace

bool IsBatchInvocation(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--render" || a == "--help" || a == "-h" || a == "--version") return true;
  return false;
}

int RunBatch(const std::vector<std::string>& args, const std::string& programDir) {
  std::string dir, file, format = "bmp", cfg;
  long first = 0, last = -1, step = 1, width = 500, height = 400;
  bool sizeGiven = false, render = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)what;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%s\n", kAppTitle);
      return 0;
    } else if (a == "--render") {
      auto v = value("DIR");
      if (!v) return Fail("--render needs a folder");
      dir = *v;
      render = true;
    } else if (a == "--scenes") {
      auto v = value("FIRST-LAST");
      const size_t dash = v ? v->find('-', 1) : std::string::npos;
      if (!v || dash == std::string::npos || !ParseInt(v->substr(0, dash), first) ||
          !ParseInt(v->substr(dash + 1), last) || first < 0 || last < first)
        return Fail("--scenes needs FIRST-LAST with 0 <= FIRST <= LAST");
    } else if (a == "--step") {
      auto v = value("K");
      if (!v || !ParseInt(*v, step) || step < 1) return Fail("--step needs a whole number of at least 1");
    } else if (a == "--size") {
      auto v = value("WxH");
      const size_t x = v ? v->find('x') : std::string::npos;
      if (!v || x == std::string::npos || !ParseInt(v->substr(0, x), width) || !ParseInt(v->substr(x + 1), height) ||
          width < 1 || height < 1 || width > 16384 || height > 16384)
        return Fail("--size needs WxH, each 1 to 16384 pixels");
      sizeGiven = true;
    } else if (a == "--format") {
      auto v = value("bmp|png");
      if (!v || (*v != "bmp" && *v != "png")) return Fail("--format is bmp or png");
      format = *v;
    } else if (a == "--cfg") {
      auto v = value("FILE");
      if (!v || v->empty()) return Fail("--cfg needs a settings file");
      cfg = *v;
    } else if (!a.empty() && a[0] == '-') {
      return Fail("unknown option " + a + "\n" + kUsage);
    } else if (file.empty()) {
      file = a;
    } else {
      return Fail("only one trajectory file can be given");
    }
  }
  if (!render) return Fail(std::string("nothing to do\n") + kUsage);
  if (file.empty()) return Fail("--render needs a trajectory file");

  if (!cfg.empty()) {
    struct stat st {};
    if (::stat(cfg.c_str(), &st) != 0) return Fail("cannot read settings file " + cfg + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail("cannot read settings file " + cfg + ": not a plain file");
    std::FILE* f = std::fopen(cfg.c_str(), "rb");
    if (!f) return Fail("cannot read settings file " + cfg + ": " + std::strerror(errno));
    std::fclose(f);
  }

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail("cannot create folder " + dir + ": " + ec.message());

  HeadlessHost host(static_cast<int>(width), static_cast<int>(height));
  host.SetEchoMessages(true);
  TMainForm form(host, programDir, {file}, cfg);
  if (!form.TrajectoryOpen()) {
    std::fprintf(stderr, "orbvue: %s cannot be shown\n", file.c_str());
    return 1;
  }
  if (sizeGiven) {
    host.SetClientSize(static_cast<int>(width), static_cast<int>(height));
  } else if (host.ClientWidth() < 1 || host.ClientHeight() < 1 || host.ClientWidth() > 16384 ||
             host.ClientHeight() > 16384) {
    return Fail("the settings give a picture size of " + std::to_string(host.ClientWidth()) + "x" +
                std::to_string(host.ClientHeight()) + "; give --size WxH, each 1 to 16384 pixels");
  }
  const long count = form.Traj.SceneCount;
  if (first >= count)
    return Fail("scene " + std::to_string(first) + " is beyond the last scene, " + std::to_string(count - 1));
  if (last < 0 || last >= count) last = count - 1;

  const long frames = (last - first) / step + 1;
  long written = 0;
  for (long s = first; s <= last; s += step) {
    form.View.Scene = static_cast<int32_t>(s);
    form.RenderScene(true);
    char name[32];
    std::snprintf(name, sizeof name, "%04ld.%s", written, format.c_str());
    const std::string path = (std::filesystem::path(dir) / name).string();
    const QImage picture =
        format == "bmp" ? form.BackBitmap.convertToFormat(QImage::Format_RGB888) : form.BackBitmap;
    if (!picture.save(QString::fromStdString(path), format == "bmp" ? "BMP" : "PNG")) {
      std::fprintf(stderr, "\norbvue: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
    std::fprintf(stderr, "\rorbvue: scene %ld, %ld of %ld pictures", s, written, frames);
  }
  std::fprintf(stderr, "\norbvue: wrote %ld pictures into %s\n", written, dir.c_str());
  return 0;
}

}  // namespace orbvue
