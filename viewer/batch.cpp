#include "batch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "export/ball_colors.h"
#include "export/bmp.h"
#include "export/emf_export.h"
#include "export/frame_writer.h"
#include "export/gra_export.h"
#include "editunit.h"
#include "facts.h"
#include "file_names.h"
#include "headless_host.h"
#include "mainunit.h"
#include "movie.h"
#include "smooth.h"
#include "worker.h"
#include "export/picture_alpha.h"

namespace orbvue {

namespace {

// Scenes of up to this many records are drawn a frame on each core. Larger
// ones keep both cores busy within a frame (100,000 atoms and 200,000 bond
// slots gained nothing), and the second form doubles the memory.
// bench/HISTORY.md (2026-12-15, late), "A frame on each core": 100 x 30,000 BMP 0.57 -> 0.54 s.
constexpr int64_t kMostRecordsForTwoForms = 200000;

int Fail(const std::string& message) {
  std::fprintf(stderr, "orbvue: %s\n", message.c_str());
  return 1;
}

// A name --render writes: digits, then ".bmp" or ".png".
bool IsPictureName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  for (size_t i = 0; i < dot; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string ext = name.substr(dot);
  return ext == ".bmp" || ext == ".png";
}

// The first picture of an earlier run in `dir`, or "".
std::string PictureIn(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsPictureName(name)) return name;
  }
  return "";
}

// The lock a --render run holds on its folder; released when the run ends.
struct FolderLock {
  int fd = -1;
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd >= 0) ::close(fd);
  }
};

// The command line's limit is the window's and the renderer's.
static_assert(kMaxPictureEdge == kMaxPictureSide);

// Checks the picture size after the open. --size wins over the settings: the
// host keeps it from the start, so no picture of the settings' size is drawn.
std::optional<int> FixSize(HeadlessHost& host, const CommandLine& c) {
  if (c.sizeGiven) return std::nullopt;
  if (host.ClientWidth() < 1 || host.ClientHeight() < 1 || host.ClientWidth() > kMaxPictureEdge ||
      host.ClientHeight() > kMaxPictureEdge) {
    std::fprintf(stderr, "orbvue: the settings give a picture size of %dx%d; give --size WxH, each 1 to %ld pixels\n",
                 host.ClientWidth(), host.ClientHeight(), kMaxPictureEdge);
    return 2;
  }
  return std::nullopt;
}

// --antialias, else the settings' smooth, for the pictures of the run; a
// factor whose drawing would pass the pictures' side limit is refused rather
// than quietly lowered.
std::optional<int> ApplyAntialias(TMainForm& form, const HeadlessHost& host, const CommandLine& c) {
  if (c.antialias > 0) form.View.Smooth = static_cast<int32_t>(c.antialias);
  const int k = form.View.Smooth, W = host.ClientWidth(), H = host.ClientHeight();
  if (k <= 1 || SmoothScaleFor(k, W, H) == k) return std::nullopt;
  const std::string what = c.antialias > 0 ? "--antialias " + std::to_string(k) : "smooth in the settings";
  std::fprintf(stderr, "orbvue: %s draws %dx%d pictures at %lldx%lld pixels, beyond %ld a side; give %s or a smaller --size\n",
               what.c_str(), W, H, static_cast<long long>(W) * k, static_cast<long long>(H) * k, kMaxPictureEdge,
               c.antialias > 0 ? "a smaller --antialias" : "--antialias 1");
  return c.antialias > 0 ? 2 : 1;
}

// The range of the command line, or its refusal when it starts beyond the scenes.
std::optional<int> CheckRange(const TMainForm& form, const CommandLine& c, SceneRange& range) {
  if (const auto status = RefuseSceneBeyond(form, c.first)) return status;
  range = RangeOf(form, c);
  return std::nullopt;
}

// Draws the scenes on two threads, each with a form of its own and each
// frame on one core: a frame this small, split over both cores, spends much
// of its time handing parts over and waiting for the other core, which the
// picture writer also needs. Each thread takes the next scene not yet taken;
// pictures reach the writer in scene order; the first scene that cannot be
// read ends the run there, as with one form.
struct PairRun {
  std::mutex mutex;
  std::condition_variable turnCv;
  long next = 0;  // the next picture to draw, counted from the first scene
  long turn = 0;  // the next picture to hand over
  bool stop = false;
  const HeadlessHost* failedHost = nullptr;
  size_t failedFrom = 0;  // its messages from here on
};

// The file of the picture of `scene`, the index-th of the run.
std::string PicturePath(const CommandLine& c, long index, long scene) {
  char name[40];
  std::snprintf(name, sizeof name, "%04ld.%s", c.nameByScene ? scene : c.startNumber + index, c.format.c_str());
  return (std::filesystem::path(c.target) / name).string();
}

void RenderShare(TMainForm& form, const HeadlessHost& host, const CommandLine& c, const SceneRange& range,
                 FrameWriter& writer, PairRun& run, bool tty) {
  const long frames = range.Frames();
  SerialParts serial;
  for (;;) {
    long i;
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      if (run.stop || run.next >= frames) return;
      i = run.next++;
    }
    const long s = range.Scene(i);
    const size_t logged = host.messages().size();
    QImage* picture = DrawScene(form, s);
    std::unique_lock<std::mutex> lock(run.mutex);
    run.turnCv.wait(lock, [&] { return run.turn == i || run.stop; });
    if (run.stop) return;
    if (!picture) {
      run.failedHost = &host;
      run.failedFrom = logged;
    }
    if (run.failedHost || !writer.Submit(*picture, PicturePath(c, i, s))) {
      run.stop = true;
      run.turnCv.notify_all();
      return;
    }
    ++run.turn;
    if (tty) std::fprintf(stderr, "\rorbvue: scene %ld, %ld of %ld pictures", s, i + 1, frames);
    run.turnCv.notify_all();
  }
}

// A second form for --render, opened on the thread that draws with it;
// offered only for two pictures or more without transparency.
struct SecondForm {
  std::function<bool(std::unique_ptr<HeadlessHost>&, std::unique_ptr<TMainForm>&)> open;
  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<TMainForm> form;
};

int Render(TMainForm& form, const CommandLine& c, SecondForm* second, HeadlessHost& host) {
  SceneRange range;
  if (const auto status = CheckRange(form, c, range)) return *status;
  const long frames = range.Frames();
  const bool tty = ::isatty(2);
  // Each picture is written on other threads while the next one is drawn.
  // One BMP writer: bench/HISTORY.md (2026-12-16, later), two or three gave
  // no clear gain; PNG's two were not measured alone.
  const bool png = c.format == "png";
  FrameWriter writer(png ? FrameWriter::Format::Png : FrameWriter::Format::Bmp, static_cast<int>(c.pngLevel),
                     png ? 2 : 1);
  PictureAlpha alpha;
  long submitted = 0, written = 0;
  std::string error;
  if (second) {
    // The messages of a scene that cannot be read are shown in their turn.
    host.SetEchoMessages(false);
    PairRun run;
    // The second form opens while the first draws; one that cannot open,
    // or opens otherwise than the first, leaves every scene to the first.
    std::thread helper([&] {
      SerialParts serial;  // the worker is no help to threads that each draw
      {
        std::lock_guard<std::mutex> lock(run.mutex);
        if (run.stop || run.next >= frames) return;
      }
      try {
        if (!second->open(second->host, second->form)) {
          second->form.reset();
          second->host.reset();
          return;
        }
      } catch (const std::exception&) {
        return;
      }
      RenderShare(*second->form, *second->host, c, range, writer, run, tty);
    });
    RenderShare(form, host, c, range, writer, run, tty);
    helper.join();
    host.SetEchoMessages(true);
    if (run.failedHost) {
      const auto& logged = run.failedHost->messages();
      for (size_t k = run.failedFrom; k < logged.size(); ++k)
        std::fprintf(stderr, "%s: %s\n", logged[k].title.c_str(), logged[k].text.c_str());
      form.Buf.SceneReadFailed = true;
    }
  } else {
    // Pictures with alpha are written here: the frame writer's PNG is RGB.
    DrawScenes(form, range, c.transparent ? &alpha : nullptr, [&](long i, long s, QImage& picture) {
      const std::string path = PicturePath(c, i, s);
      if (c.transparent) {
        if (!WriteAlphaPng(picture, path, static_cast<int>(c.pngLevel), error)) return false;
        ++written;
      } else if (!writer.Submit(picture, path)) {
        return false;
      }
      ++submitted;
      // A progress line on a terminal; logs get the summary only.
      if (tty) std::fprintf(stderr, "\rorbvue: scene %ld, %ld of %ld pictures", s, submitted, frames);
      return true;
    });
  }
  std::string writerError;
  if (!writer.Finish(writerError) && error.empty()) error = writerError;
  if (form.Buf.SceneReadFailed) {  // its message has been printed
    written += static_cast<long>(writer.Written());
    std::fprintf(stderr, "%sorbvue: stopped after %ld pictures\n", tty ? "\n" : "", written);
    return 1;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%sorbvue: %s\n", tty ? "\n" : "", error.c_str());
    return 1;
  }
  written += static_cast<long>(writer.Written());
  std::fprintf(stderr, "%sorbvue: wrote %ld pictures into %s\n", tty ? "\n" : "", written, c.target.c_str());
  return 0;
}

int Export(TMainForm& form, const CommandLine& c) {
  if (const auto status = RefuseSceneBeyond(form, c.scene)) return *status;
  const long scene = c.scene >= 0 ? c.scene : form.View.Scene;
  const std::string ext = LowerExtension(c.target);
  std::string error;
  bool ok = true;
  if (ext == ".png" && c.transparent) {
    PictureAlpha alpha;
    const QImage* picture = DrawScene(form, scene, &alpha);
    if (!picture) return 1;  // its message has been printed
    ok = WriteAlphaPng(*picture, c.target, static_cast<int>(c.pngLevel), error);
  } else {
    const QImage* picture = DrawScene(form, scene);
    if (!picture) return 1;  // its message has been printed
    if (ext == ".bmp") {
      ok = WriteBmp24(*picture, c.target, error);
    } else if (ext == ".png") {
      ok = WritePng(*picture, c.target, static_cast<int>(c.pngLevel), error);
    } else if (ext == ".emf") {
      const std::vector<uint8_t> bytes = BuildEmf(form, BallColorTable(form, c.colorBalls));
      ok = WriteFileBytes(c.target, bytes.data(), bytes.size(), error);
    } else {
      const std::string text = BuildGra(form, BallColorTable(form, c.colorBalls), error);
      ok = !text.empty() && WriteFileBytes(c.target, text.data(), text.size(), error);
    }
  }
  if (!ok) return Fail(error);
  std::fprintf(stderr, "orbvue: wrote %s (scene %d)\n", c.target.c_str(), form.View.Scene);
  return 0;
}

// The shortest text that reads back as the same double.
std::string Real(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A value for people: ten significant digits hide the binary fractions
// (26.6805, not 26.680500000000002).
std::string Tidy(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// A JSON number: JSON has no infinities or NaN.
std::string JsonReal(double v) { return std::isfinite(v) ? Real(v) : "null"; }

// A JSON string. Bytes that are not UTF-8 (a file name may hold any) become
// U+FFFD, so the output always parses.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      const int n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
      bool valid = n > 0 && i + n <= s.size();
      for (int k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      if (valid && n == 3) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        valid = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);  // overlong, surrogates
      }
      if (valid && n == 4) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        valid = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
      }
      if (valid) {
        out.append(s, i, static_cast<size_t>(n));
        i += static_cast<size_t>(n);
      } else {
        out += "\xef\xbf\xbd";
        ++i;
      }
    }
  }
  return out + "\"";
}

// The facts are the run's output: standard output that cannot take them (a
// full disk under a redirection) fails the run.
int FactsWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return Fail(std::string("cannot write the facts to standard output: ") + std::strerror(errno));
}

// --info --atom N: the facts of one atom of the scene in memory.
int AtomInfo(TMainForm& form, const CommandLine& c) {
  const auto f = FactsOfAtom(form, static_cast<int32_t>(c.atom - 1));
  if (!f) return Fail("atom " + std::to_string(c.atom) + " of scene " + std::to_string(form.View.Scene) +
                      " cannot be read from " + form.Traj.FileName);
  if (c.json) {
    std::string j = "{\n";
    j += "  \"file\": " + JsonString(form.Traj.FileName) + ",\n";
    j += "  \"scene\": " + std::to_string(f->scene) + ",\n";
    j += "  \"atom\": " + std::to_string(f->number) + ",\n";
    j += "  \"molecule\": " + (f->molecule > 0 ? std::to_string(f->molecule) : std::string("null")) + ",\n";
    j += "  \"colour\": " + std::to_string(f->colorCode) + ",\n";
    if (f->labelled) j += "  \"label\": " + JsonString(f->label) + ",\n";
    j += "  \"radius\": " + JsonReal(f->radius) + ",\n";
    j += "  \"position\": [" + Hundredths(f->position[0]) + ", " + Hundredths(f->position[1]) + ", " +
         Hundredths(f->position[2]) + "],\n";
    j += "  \"bonds\": " + std::to_string(f->bonds) + "\n";
    j += "}\n";
    std::fputs(j.c_str(), stdout);
    return FactsWritten();
  }
  std::printf("%-15s %s\n", "file", form.Traj.FileName.c_str());
  for (const auto& [key, value] : AtomFactsRows(*f)) std::printf("%-15s %s\n", key.c_str(), value.c_str());
  return FactsWritten();
}

int Info(TMainForm& form, const CommandLine& c) {
  if (const auto status = RefuseSceneBeyond(form, c.scene)) return *status;
  // An atom the trajectory does not have is a wrong command line.
  if (c.atom > form.Traj.AtomTotal) {
    std::fprintf(stderr, "orbvue: --atom %ld: %s has %d atoms, numbered from 1\n", c.atom, form.Traj.FileName.c_str(),
                 form.Traj.AtomTotal);
    return 2;
  }
  if (c.scene >= 0 && c.scene != form.View.Scene)
    if (!DrawScene(form, c.scene)) return 1;  // the visible counts of that scene; else its message has been printed
  if (c.atom > 0) return AtomInfo(form, c);
  const TrajectoryFacts f = FactsOf(form);
  const double* mins = f.boxMin;
  const double* maxs = f.boxMax;

  if (c.json) {
    auto triple = [](const double* v) { return "[" + JsonReal(v[0]) + ", " + JsonReal(v[1]) + ", " + JsonReal(v[2]) + "]"; };
    const double size[3] = {maxs[0] - mins[0], maxs[1] - mins[1], maxs[2] - mins[2]};
    std::string j = "{\n";
    j += "  \"file\": " + JsonString(f.file) + ",\n";
    j += std::string("  \"format\": \"") + (f.format01 ? "QZ-01" : "QZ-32") + "\",\n";
    j += "  \"scenes\": " + std::to_string(f.scenes) + ",\n";
    j += "  \"scenes_announced\": " + std::to_string(f.scenesAnnounced) + ",\n";
    j += "  \"atoms\": " + std::to_string(f.atoms) + ",\n";
    j += "  \"molecule_type\": " + std::to_string(f.molType) + ",\n";
    j += "  \"molecules\": " + std::to_string(f.molecules) + ",\n";
    j += "  \"bond_slots\": " + std::to_string(f.bondSlots) + ",\n";
    j += "  \"box\": {\"min\": " + triple(mins) + ", \"max\": " + triple(maxs) + ", \"size\": " + triple(size) + "},\n";
    j += "  \"radius_classes\": " + std::to_string(f.radiusClasses) + ",\n";
    j += "  \"start_time\": " + JsonReal(f.startTime) + ",\n";
    j += "  \"scene_time\": " + JsonReal(f.sceneTime) + ",\n";
    j += "  \"last_time\": " + JsonReal(f.lastTime) + ",\n";
    j += "  \"time_unit\": " + JsonString(f.timeUnit) + ",\n";
    j += "  \"scene\": " + std::to_string(f.scene) + ",\n";
    j += "  \"time\": " + JsonReal(f.time) + ",\n";
    j += "  \"visible_atoms\": " + std::to_string(f.visibleAtoms) + ",\n";
    j += "  \"visible_bonds\": " + std::to_string(f.visibleBonds) + ",\n";
    j += "  \"alpha\": " + std::to_string(f.alpha) + ",\n";
    j += "  \"beta\": " + std::to_string(f.beta) + ",\n";
    j += "  \"magnification\": " + JsonReal(f.magnification) + "\n";
    j += "}\n";
    std::fputs(j.c_str(), stdout);
    return FactsWritten();
  }

  auto row = [](const char* label, const std::string& value) { std::printf("%-15s %s\n", label, value.c_str()); };
  row("file", f.file);
  row("format", f.format01 ? "QZ-01 (16-bit records)" : "QZ-32 (32-bit records)");
  row("scenes", std::to_string(f.scenes) + " (0 to " + std::to_string(f.scenes - 1) + "; " +
                    std::to_string(f.scenesAnnounced) + " announced)");
  row("atoms", std::to_string(f.atoms));
  row("molecules", std::to_string(f.molecules) + (f.molType == 0 ? " (one atom each)"
                                                  : " (" + std::to_string(f.molType) + " atoms each)"));
  row("bond slots", std::to_string(f.bondSlots) + " per scene");
  row("box", Tidy(maxs[0] - mins[0]) + " x " + Tidy(maxs[1] - mins[1]) + " x " + Tidy(maxs[2] - mins[2]) +
                 " (x " + Tidy(mins[0]) + " to " + Tidy(maxs[0]) + ", y " + Tidy(mins[1]) + " to " + Tidy(maxs[1]) +
                 ", z " + Tidy(mins[2]) + " to " + Tidy(maxs[2]) + ")");
  row("radius classes", std::to_string(f.radiusClasses));
  row("start time", Tidy(f.startTime) + " " + f.timeUnit);
  row("scene time", Tidy(f.sceneTime) + " " + f.timeUnit + " between scenes");
  row("last time", Tidy(f.lastTime) + " " + f.timeUnit);
  row("scene", std::to_string(f.scene) + " (" + Tidy(f.time) + " " + f.timeUnit + ")");
  row("visible atoms", std::to_string(f.visibleAtoms));
  row("visible bonds", std::to_string(f.visibleBonds));
  char view[96];
  std::snprintf(view, sizeof view, "alpha %d, beta %d, magnification %.2f", f.alpha, f.beta, f.magnification);
  row("view", view);
  return FactsWritten();
}

// Makes the --render folder ready: created when missing, locked for this
// run, and holding no pictures of an earlier run unless --overwrite says so.
std::optional<int> PrepareFolder(const CommandLine& c, FolderLock& folderLock) {
  // Stale pictures of an earlier run would mix with this run's.
  std::error_code ec;
  std::filesystem::create_directories(c.target, ec);
  if (ec || !std::filesystem::is_directory(c.target, ec))
    return Fail("cannot create folder " + c.target + ": " + (ec ? ec.message() : "a file of that name exists"));
  // Two runs filling one folder would mix their pictures: a run holds a
  // lock on the folder while it draws. Pieces of one sequence whose names
  // are chosen (by scene, or numbered from a given start) may share it, as
  // a split render does; any other run has it alone. A file system without
  // locks (some network ones) does without.
  folderLock.fd = ::open(c.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderLock.fd >= 0) {
    int r;
    do {
      r = ::flock(folderLock.fd, (c.nameByScene || c.startNumberGiven ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EWOULDBLOCK)
      return Fail(c.target + " is being filled by another orbvue run; wait for it to end, or render into another folder");
  }
  const std::string earlier = PictureIn(c.target);
  if (!earlier.empty() && !c.overwrite)
    return Fail(c.target + " already holds pictures (" + earlier +
                "); give --overwrite to draw over them, or render into an empty folder");
  return std::nullopt;
}

}  // namespace

std::optional<int> RefuseSceneBeyond(const TMainForm& form, long scene) {
  const long count = form.Traj.SceneCount;
  if (scene < count) return std::nullopt;
  return Fail("scene " + std::to_string(scene) + " is beyond the last scene, " + std::to_string(count - 1));
}

SceneRange RangeOf(const TMainForm& form, const CommandLine& c) {
  const long count = form.Traj.SceneCount;
  return {c.first, (c.last < 0 || c.last >= count) ? count - 1 : c.last, c.step};
}

QImage* DrawScene(TMainForm& form, long scene, PictureAlpha* alpha) {
  form.View.Scene = static_cast<int32_t>(scene);
  QImage* picture = alpha ? &alpha->Render(form, true) : (form.RenderScene(true), &form.BackBitmap);
  return form.Buf.SceneReadFailed ? nullptr : picture;
}

bool DrawScenes(TMainForm& form, const SceneRange& range, PictureAlpha* alpha,
                const std::function<bool(long index, long scene, QImage& picture)>& take) {
  for (long i = 0, s = range.first; s <= range.last; ++i, s += range.step) {
    QImage* picture = DrawScene(form, s, alpha);
    if (!picture) return false;
    if (!take(i, s, *picture)) break;
  }
  return true;
}

int RunBatch(const CommandLine& c, const std::string& programDir) {
  const std::string ext = LowerExtension(c.target);
  const bool raster = c.mode == kModeRender || c.mode == kModeMovie ||
                      (c.mode == kModeExport && (ext == ".bmp" || ext == ".png"));
  int width = static_cast<int>(c.width), height = static_cast<int>(c.height);
  // A size kept from the start is rounded here, since the host then ignores
  // every later change; WriteMovie rounds a size of the settings.
  if (c.mode == kModeMovie && c.sizeGiven && NeedsEvenEdges(c.target)) {
    width = EvenEdge(width);
    height = EvenEdge(height);
  }
  HeadlessHost host(width, height);
  if (c.sizeGiven) host.LockClientSize();
  OpenOptions options;
  options.settingsOverride = c.cfg;
  options.settingsLines = c.settings;
  // As the last settings lines, so that they win over --set.
  if (c.legend) options.settingsLines.push_back("legend : 1");
  if (!c.timeUnit.empty()) options.settingsLines.push_back("time unit : " + c.timeUnit);
  // The information needs the counts of a render, not its picture.
  options.pictures = c.mode != kModeInfo;
  // The other modes render their own scene straight after the open: a
  // picture drawn by the open would be drawn again.
  options.callerDraws = c.mode != kModeInfo;
  // The start-up's warning about the program folder's ball.bmp is moot when
  // the open found one beside the trajectory: it is given here, first, as
  // the start-up gives it, only when the open found none.
  options.callerWarnsOfMissingSheet = true;
  // Simulation output is converted before the open goes on; its progress
  // is for a person watching.
  options.convertInForeground = true;
  options.convertOptions = c.convert;
  options.convertProgress = ::isatty(2) == 1;
  TMainForm form(host, programDir, {c.file}, options);
  const bool usable = UsableBallSheet(form.Sprites.BallBitmap);
  if (form.ProgramSheetMissing && !usable) std::fprintf(stderr, "%s: %s\n", kMessageTitle, MissingSheetText().c_str());
  for (const HeadlessHost::Logged& m : host.messages())
    std::fprintf(stderr, "%s: %s\n", m.title.c_str(), m.text.c_str());
  host.SetEchoMessages(true);
  // A value typed on the command line that cannot be used is a mistake of
  // the command line, not a warning to pass over.
  if (!form.RefusedSettingsLines.empty()) {
    std::fprintf(stderr, "orbvue: %s\n%s", form.RefusedSettingsLines.front().c_str(), UsageText().c_str());
    return 2;
  }
  if (!form.TrajectoryOpen() || form.Buf.SceneReadFailed) {
    std::fprintf(stderr, "orbvue: %s cannot be shown\n", c.file.c_str());
    return form.ConversionOptionsWrong ? 2 : 1;
  }
  if (raster && !usable)
    return Fail("no usable ball.bmp beside " + c.file + ", beside the program (" + form.ProgramDir + ") or in " +
                (form.ShareDir.empty() ? std::string("share/orbvue") : form.ShareDir) +
                ": the pictures would have no balls");
  if (c.mode != kModeInfo)
    if (const auto status = FixSize(host, c)) return *status;
  if (raster)
    if (const auto status = ApplyAntialias(form, host, c)) return *status;
  // --fit, or "fit on open" in the settings: fitted to the first scene the
  // run draws and kept for the others, so a movie's zoom does not jump from
  // frame to frame. A first scene beyond the last is refused below.
  bool fitted = false;
  if (c.mode != kModeInfo && (!c.fit.empty() || form.View.FitOnOpen)) {
    const long first = c.mode == kModeExport ? (c.scene >= 0 ? c.scene : form.View.Scene) : c.first;
    // The movie's even edges first (WriteMovie rounds them again, to the same).
    if (c.mode == kModeMovie && NeedsEvenEdges(c.target))
      host.SetClientSize(EvenEdge(host.ClientWidth()), EvenEdge(host.ClientHeight()));
    if (first < form.Traj.SceneCount) {
      if (!DrawScene(form, first)) return 1;  // its message has been printed
      fitted = form.FitView(c.fit == "atoms" ? FitTarget::Atoms : FitTarget::Box);
    }
  }
  FolderLock folderLock;
  if (c.mode == kModeRender)
    if (const auto status = PrepareFolder(c, folderLock)) return *status;
  switch (c.mode) {
    case kModeRender: {
      // A second form for scenes small enough that a frame on each core
      // beats each frame on both; opened as the first was, its start-up
      // messages already shown by the first.
      const int64_t records = int64_t{form.Traj.AtomTotal} + form.Traj.BondTotal;
      // Worth it with two pictures or more (a range beyond the scenes is
      // refused by the render, with its message).
      const bool several = c.first < form.Traj.SceneCount && RangeOf(form, c).Frames() >= 2;
      if (!several || c.transparent || records > kMostRecordsForTwoForms || !TwoProcessors())
        return Render(form, c, nullptr, host);
      // Read on the first thread before either draws.
      const int32_t scenes = form.Traj.SceneCount, atoms = form.Traj.AtomTotal, bonds = form.Traj.BondTotal;
      const int clientWidth = host.ClientWidth(), clientHeight = host.ClientHeight();
      const Camera camera = form.Cam;
      SecondForm second;
      second.open = [&](std::unique_ptr<HeadlessHost>& otherHost, std::unique_ptr<TMainForm>& other) {
        otherHost = std::make_unique<HeadlessHost>(width, height);
        if (c.sizeGiven) otherHost->LockClientSize();
        other = std::make_unique<TMainForm>(*otherHost, programDir, std::vector<std::string>{c.file}, options);
        other->View.Smooth = form.View.Smooth;
        if (fitted) {  // the first form's fit, not one of its own
          other->Cam.Magnification = camera.Magnification;
          other->Cam.ShiftRight = camera.ShiftRight;
          other->Cam.ShiftUp = camera.ShiftUp;
          other->RebuildSprites();
        }
        // A file that changed between the two opens (a run still writing
        // it) is drawn by the first form alone.
        return other->TrajectoryOpen() && !other->Buf.SceneReadFailed && other->Traj.SceneCount == scenes &&
               other->Traj.AtomTotal == atoms && other->Traj.BondTotal == bonds &&
               otherHost->ClientWidth() == clientWidth && otherHost->ClientHeight() == clientHeight;
      };
      return Render(form, c, &second, host);
    }
    case kModeExport: return Export(form, c);
    case kModeInfo: return Info(form, c);
    case kModeMovie: {
      SceneRange range;
      if (const auto status = CheckRange(form, c, range)) return *status;
      return WriteMovie(form, c, range);
    }
    default: break;
  }
  return 2;
}

}  // namespace orbvue
