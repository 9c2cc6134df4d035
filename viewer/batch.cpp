#include "batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "export/ball_colors.h"
#include "export/bmp.h"
#include "export/emf_export.h"
#include "export/frame_writer.h"
#include "export/gra_export.h"
#include "headless_host.h"
#include "mainunit.h"

namespace orbvue {

namespace {

constexpr const char* kUsage =
    "usage: orbvue [FILE.qz]\n"
    "       orbvue --render DIR [--scenes FIRST-LAST] [--step K] [--size WxH] [--format bmp|png]\n"
    "                           [--png-level L] [--cfg FILE] FILE.qz\n"
    "       orbvue --export OUT.bmp|png|emf|gra [--scene N] [--size WxH] [--cfg FILE]\n"
    "                           [--color-balls] [--png-level L] FILE.qz\n"
    "       orbvue --info FILE.qz\n"
    "       orbvue --help | --version\n"
    "\n"
    "Without options, opens FILE.qz (a trajectory written by qzconv) in the viewer window.\n"
    "The other modes need no display; they open FILE.qz as the window does, with the\n"
    "settings file beside it (or --cfg FILE), and report problems on standard error.\n"
    "--render draws scenes and writes them as numbered pictures 0000.bmp, 0001.bmp, ...\n"
    "into DIR (created when missing).\n"
    "  --scenes FIRST-LAST  scenes to draw, counted from 0 (default: all)\n"
    "  --step K             draw every K-th scene (default 1)\n"
    "  --format bmp|png     picture format (default bmp, 24-bit)\n"
    "  --png-level L        PNG compression, 0 (none, fastest) to 9 (smallest files;\n"
    "                       default 1); also for --export to .png\n"
    "--export writes one picture of one scene; the format follows OUT's extension.\n"
    "  --scene N            the scene, counted from 0 (default: the settings' scene)\n"
    "  --color-balls        balls coloured from ball.dat in the metafile and GRA drawing\n"
    "                       (default: white)\n"
    "--info prints the facts of the Information dialog.\n"
    "Common options:\n"
    "  --size WxH           picture size in pixels (default: the settings' width and\n"
    "                       height, else 500x400)\n"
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

std::string Extension(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  std::string lower;
  for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

enum class Mode { None, Render, Export, Info };

struct Options {
  Mode mode = Mode::None;
  std::string target;  // --render DIR or --export OUT
  std::string file, format = "bmp", cfg;
  long first = 0, last = -1, step = 1, scene = -1, width = 500, height = 400;
  long pngLevel = 1;
  bool sizeGiven = false, colorBalls = false;
};

// Parses the arguments; returns an exit status when the run ends here.
std::optional<int> Parse(const std::vector<std::string>& args, Options& o) {
  auto setMode = [&](Mode m) -> bool {
    if (o.mode != Mode::None && o.mode != m) return false;
    o.mode = m;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%s\n", kAppTitle);
      return 0;
    } else if (a == "--render" || a == "--export") {
      auto v = value();
      if (!v || v->empty()) return Fail(a + (a == "--render" ? " needs a folder" : " needs a file name"));
      if (!setMode(a == "--render" ? Mode::Render : Mode::Export)) return Fail("give one of --render, --export, --info");
      o.target = *v;
    } else if (a == "--info") {
      if (!setMode(Mode::Info)) return Fail("give one of --render, --export, --info");
    } else if (a == "--scenes") {
      auto v = value();
      const size_t dash = v ? v->find('-', 1) : std::string::npos;
      if (!v || dash == std::string::npos || !ParseInt(v->substr(0, dash), o.first) ||
          !ParseInt(v->substr(dash + 1), o.last) || o.first < 0 || o.last < o.first)
        return Fail("--scenes needs FIRST-LAST with 0 <= FIRST <= LAST");
    } else if (a == "--scene") {
      auto v = value();
      if (!v || !ParseInt(*v, o.scene) || o.scene < 0) return Fail("--scene needs a scene number, 0 or more");
    } else if (a == "--step") {
      auto v = value();
      if (!v || !ParseInt(*v, o.step) || o.step < 1) return Fail("--step needs a whole number of at least 1");
    } else if (a == "--size") {
      auto v = value();
      const size_t x = v ? v->find('x') : std::string::npos;
      if (!v || x == std::string::npos || !ParseInt(v->substr(0, x), o.width) ||
          !ParseInt(v->substr(x + 1), o.height) || o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
        return Fail("--size needs WxH, each 1 to 16384 pixels");
      o.sizeGiven = true;
    } else if (a == "--format") {
      auto v = value();
      if (!v || (*v != "bmp" && *v != "png")) return Fail("--format is bmp or png");
      o.format = *v;
    } else if (a == "--png-level") {
      auto v = value();
      if (!v || !ParseInt(*v, o.pngLevel) || o.pngLevel < 0 || o.pngLevel > 9)
        return Fail("--png-level needs a whole number from 0 to 9");
    } else if (a == "--cfg") {
      auto v = value();
      if (!v || v->empty()) return Fail("--cfg needs a settings file");
      o.cfg = *v;
    } else if (a == "--color-balls") {
      o.colorBalls = true;
    } else if (!a.empty() && a[0] == '-') {
      return Fail("unknown option " + a + "\n" + kUsage);
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return Fail("only one trajectory file can be given");
    }
  }
  if (o.mode == Mode::None) return Fail(std::string("nothing to do\n") + kUsage);
  if (o.file.empty()) return Fail("a trajectory file is needed");
  if (o.mode == Mode::Export) {
    const std::string ext = Extension(o.target);
    if (ext != ".bmp" && ext != ".png" && ext != ".emf" && ext != ".gra")
      return Fail("--export writes .bmp, .png, .emf or .gra files, not " + (ext.empty() ? o.target : ext));
  }
  if (!o.cfg.empty()) {
    struct stat st {};
    if (::stat(o.cfg.c_str(), &st) != 0) return Fail("cannot read settings file " + o.cfg + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail("cannot read settings file " + o.cfg + ": not a plain file");
    std::FILE* f = std::fopen(o.cfg.c_str(), "rb");
    if (!f) return Fail("cannot read settings file " + o.cfg + ": " + std::strerror(errno));
    std::fclose(f);
  }
  return std::nullopt;
}

// Checks the picture size after the open: --size wins over the settings.
std::optional<int> FixSize(HeadlessHost& host, const Options& o) {
  if (o.sizeGiven) {
    host.SetClientSize(static_cast<int>(o.width), static_cast<int>(o.height));
  } else if (host.ClientWidth() < 1 || host.ClientHeight() < 1 || host.ClientWidth() > 16384 ||
             host.ClientHeight() > 16384) {
    return Fail("the settings give a picture size of " + std::to_string(host.ClientWidth()) + "x" +
                std::to_string(host.ClientHeight()) + "; give --size WxH, each 1 to 16384 pixels");
  }
  return std::nullopt;
}

int Render(TMainForm& form, const Options& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.target, ec);
  if (ec) return Fail("cannot create folder " + o.target + ": " + ec.message());
  const long count = form.Traj.SceneCount;
  if (o.first >= count)
    return Fail("scene " + std::to_string(o.first) + " is beyond the last scene, " + std::to_string(count - 1));
  const long last = (o.last < 0 || o.last >= count) ? count - 1 : o.last;
  const long frames = (last - o.first) / o.step + 1;
  const bool tty = ::isatty(2);
  // Each picture is written on other threads while the next one is drawn.
  const bool png = o.format == "png";
  FrameWriter writer(png ? FrameWriter::Format::Png : FrameWriter::Format::Bmp, static_cast<int>(o.pngLevel),
                     png ? 2 : 1);
  long submitted = 0;
  std::string error;
  for (long s = o.first; s <= last; s += o.step) {
    form.View.Scene = static_cast<int32_t>(s);
    form.RenderScene(true);
    char name[32];
    std::snprintf(name, sizeof name, "%04ld.%s", submitted, o.format.c_str());
    if (!writer.Submit(form.BackBitmap, (std::filesystem::path(o.target) / name).string())) break;
    ++submitted;
    // A progress line on a terminal; logs get the summary only.
    if (tty) std::fprintf(stderr, "\rorbvue: scene %ld, %ld of %ld pictures", s, submitted, frames);
  }
  if (!writer.Finish(error)) {
    std::fprintf(stderr, "%sorbvue: %s\n", tty ? "\n" : "", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%sorbvue: wrote %ld pictures into %s\n", tty ? "\n" : "", static_cast<long>(writer.Written()),
               o.target.c_str());
  return 0;
}

int Export(TMainForm& form, const Options& o) {
  if (o.scene >= form.Traj.SceneCount)
    return Fail("scene " + std::to_string(o.scene) + " is beyond the last scene, " +
                std::to_string(form.Traj.SceneCount - 1));
  if (o.scene >= 0) form.View.Scene = static_cast<int32_t>(o.scene);
  form.RenderScene(true);
  const std::string ext = Extension(o.target);
  std::string error;
  bool ok = true;
  if (ext == ".bmp") {
    ok = WriteBmp24(form.BackBitmap, o.target, error);
  } else if (ext == ".png") {
    ok = WritePng(form.BackBitmap, o.target, static_cast<int>(o.pngLevel), error);
  } else if (ext == ".emf") {
    const std::vector<uint8_t> bytes = BuildEmf(form, BallColorTable(form, o.colorBalls));
    ok = WriteFileBytes(o.target, bytes.data(), bytes.size(), error);
  } else {
    const std::string text = BuildGra(form, BallColorTable(form, o.colorBalls), error);
    ok = !text.empty() && WriteFileBytes(o.target, text.data(), text.size(), error);
  }
  if (!ok) {
    std::fprintf(stderr, "orbvue: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "orbvue: wrote %s (scene %d)\n", o.target.c_str(), form.View.Scene);
  return 0;
}

int Info(TMainForm& form) {
  const InfoReport r = form.BuildInfoReport();
  const std::pair<const char*, const std::string*> rows[] = {
      {"File Name", &r.FileName},     {"Molecule Type", &r.MolType}, {"Molecules Total", &r.MolTotal},
      {"Step Number", &r.StepNumber}, {"Time Step", &r.TimeStep},    {"Region Size", &r.RegionSize},
      {"Scene Count", &r.SceneCount}, {"Time", &r.Time},             {"Visible Mols", &r.VisibleMols},
      {"Bonds", &r.Bonds},            {"View Alpha", &r.ViewAlpha},  {"View Beta", &r.ViewBeta},
      {"Magnification", &r.Magnification},
  };
  for (const auto& [label, value] : rows) std::printf("%-16s %s\n", (std::string(label) + ":").c_str(), value->c_str());
  return 0;
}

}  // namespace

bool IsBatchInvocation(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--render" || a == "--export" || a == "--info" || a == "--help" || a == "-h" || a == "--version")
      return true;
  return false;
}

int RunBatch(const std::vector<std::string>& args, const std::string& programDir) {
  Options o;
  if (const auto status = Parse(args, o)) return *status;

  HeadlessHost host(static_cast<int>(o.width), static_cast<int>(o.height));
  host.SetEchoMessages(true);
  TMainForm form(host, programDir, {o.file}, o.cfg);
  if (!form.TrajectoryOpen()) {
    std::fprintf(stderr, "orbvue: %s cannot be shown\n", o.file.c_str());
    return 1;
  }
  if (const auto status = FixSize(host, o)) return *status;
  switch (o.mode) {
    case Mode::Render: return Render(form, o);
    case Mode::Export: return Export(form, o);
    case Mode::Info: return Info(form);
    case Mode::None: break;
  }
  return 2;
}

}  // namespace orbvue
