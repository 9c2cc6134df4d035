// The batch modes as a library: the scenes a run draws, the loop that draws
// them, --info's facts beside the Information dialog's, the start-up warning
// about the program's ball.bmp, and the small rules the modes share.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"
#include "cli.h"
#include "facts.h"
#include "file_names.h"
#include "fixtures.h"
#include "headless_host.h"
#include "mainunit.h"
#include "movie.h"
#include "viewer_fixture.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::TrajectorySpec;

// Scenes that differ: atom k of scene s sits at (40 k + 25 s, 10 s, 0).
TrajectorySpec Moving(int scenes, int atoms, int32_t molType = 0) {
  TrajectorySpec s;
  s.molType = molType;
  s.bounds[0] = s.bounds[2] = s.bounds[4] = -3;
  s.bounds[1] = s.bounds[3] = s.bounds[5] = 3;
  s.startTime = 0.5;
  s.sceneTime = 0.25;
  for (int j = 0; j < scenes; ++j) {
    std::vector<Atom> a;
    for (int k = 0; k < atoms; ++k) a.push_back({static_cast<uint8_t>(k % 16), 40 * k + 25 * j - 100, 10 * j, 0});
    s.sceneAtoms.push_back(a);
  }
  return s;
}

class Batch : public orbvue::testing::ViewerTest<> {
 protected:
  Batch() : ViewerTest(120, 90) { std::filesystem::create_directories(dir / "data"); }

  TMainForm& Open(const TrajectorySpec& spec, OpenOptions with = {}) {
    spec.Write(dir / "data/t.qz");
    options = with;
    return OpenFile(dir / "data/t.qz");
  }

  // RunBatch on `args` with the program in `program`: (status, stdout, stderr).
  struct Run {
    int status;
    std::string out, err;
  };
  Run RunMode(const std::vector<std::string>& args, const std::string& program) {
    const CommandLine c = ParseCommandLine(args);
    EXPECT_EQ(c.action, CommandLine::Action::Run) << c.error;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = RunBatch(c, program);
    std::fflush(stdout);
    std::fflush(stderr);
    Run r{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return r;
  }
};

// The range of --scenes against the scenes there are; a start beyond them is
// refused, with the last scene named, by every mode.
TEST_F(Batch, RangesAndRefusals) {
  TMainForm& f = Open(Moving(5, 3));
  ASSERT_EQ(f.Traj.SceneCount, 5);
  struct Case {
    long first, last, step;
    long wantLast, frames;
  };
  const Case cases[] = {
      {0, -1, 1, 4, 5},  {0, 99, 1, 4, 5}, {1, 3, 1, 3, 3}, {0, -1, 2, 4, 3},
      {1, -1, 2, 4, 2},  {4, -1, 3, 4, 1}, {2, 2, 1, 2, 1}, {0, 4, 10, 4, 1},
  };
  for (const Case& k : cases) {
    CommandLine c;
    c.first = k.first;
    c.last = k.last;
    c.step = k.step;
    const SceneRange r = RangeOf(f, c);
    EXPECT_EQ(r.last, k.wantLast) << k.first << ".." << k.last << "/" << k.step;
    EXPECT_EQ(r.Frames(), k.frames) << k.first << ".." << k.last << "/" << k.step;
    EXPECT_EQ(r.Scene(r.Frames() - 1) <= r.last && r.Scene(r.Frames()) > r.last, true);
  }
  for (long scene : {-1L, 0L, 4L}) EXPECT_FALSE(RefuseSceneBeyond(f, scene).has_value()) << scene;
  for (long scene : {5L, 99L}) {
    ::testing::internal::CaptureStderr();
    const auto status = RefuseSceneBeyond(f, scene);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "orbvue: scene " + std::to_string(scene) + " is beyond the last scene, 4\n");
    EXPECT_EQ(status, 1);
  }
}

// The one loop of --render and --movie: every scene of the range in order,
// each the picture the window draws of it; it ends when told, and at a scene
// that can no longer be read.
TEST_F(Batch, DrawScenesDrawsTheRangeInOrderAndStops) {
  const TrajectorySpec spec = Moving(4, 6);
  OpenOptions batch;
  batch.callerDraws = true;
  TMainForm& f = Open(spec, batch);
  HeadlessHost windowHost(120, 90);
  TMainForm window(windowHost, dir / "prog", {dir / "data/t.qz"});
  auto windowPicture = [&](long scene) {
    window.View.Scene = static_cast<int32_t>(scene);
    window.RenderScene(true);
    return window.BackBitmap.copy();
  };
  std::vector<long> seen;
  EXPECT_TRUE(DrawScenes(f, SceneRange{1, 3, 1}, nullptr, [&](long i, long s, QImage& picture) {
    EXPECT_EQ(s, 1 + i);
    EXPECT_TRUE(picture == windowPicture(s)) << s;
    seen.push_back(s);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 3}));
  // The pictures differ from scene to scene, so the comparison above tells.
  EXPECT_FALSE(windowPicture(1) == windowPicture(2));

  seen.clear();
  EXPECT_TRUE(DrawScenes(f, SceneRange{0, 3, 2}, nullptr, [&](long, long s, QImage&) {
    seen.push_back(s);
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<long>{0}));

  // The file cut short after the open: the loop stops at the first scene
  // gone, having handed over those before it.
  const auto size = std::filesystem::file_size(dir / "data/t.qz");
  const auto sceneBytes = static_cast<std::uintmax_t>(spec.sceneAtoms[0].size()) * 13;
  std::filesystem::resize_file(dir / "data/t.qz", size - 2 * sceneBytes + 5);
  seen.clear();
  EXPECT_FALSE(DrawScenes(f, SceneRange{0, 3, 1}, nullptr, [&](long, long s, QImage&) {
    seen.push_back(s);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<long>{0, 1}));
  EXPECT_TRUE(f.Buf.SceneReadFailed);
  EXPECT_EQ(DrawScene(f, 3), nullptr);
}

// --info prints the facts the Information dialog shows, from one source:
// the molecules counted the same way with and without a molecule type.
TEST_F(Batch, InfoPrintsWhatTheInformationDialogShows) {
  struct Case {
    int32_t molType;
    int atoms;
    const char* molecules;  // as both show it
  };
  // A row of the text: the label in a column of 15, then the value.
  auto row = [](const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-15s ", label);
    return head + value;
  };
  for (const Case& k : {Case{0, 6, "6"}, Case{3, 6, "2"}, Case{2, 8, "4"}}) {
    SCOPED_TRACE(k.molType);
    Moving(3, k.atoms, k.molType).Write(dir / "data/t.qz");
    const Run text = RunMode({"--info", "--scene", "2", dir / "data/t.qz"}, dir / "prog");
    const Run json = RunMode({"--info", "--json", "--scene", "2", dir / "data/t.qz"}, dir / "prog");
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;

    HeadlessHost h(500, 400);
    TMainForm window(h, dir / "prog", {dir / "data/t.qz"});
    window.View.Scene = 2;
    window.RenderScene(true);
    window.InformationMenuClick();
    ASSERT_EQ(h.infoShown(), 1);
    const InfoReport& r = h.info();
    EXPECT_EQ(r.MolTotal, k.molecules);
    EXPECT_NE(text.out.find(row("molecules", r.MolTotal + " (")), std::string::npos) << text.out;
    EXPECT_NE(json.out.find("\"molecules\": " + r.MolTotal + ",\n"), std::string::npos) << json.out;
    EXPECT_NE(text.out.find(row("scenes", r.StepNumber + " (0 to 2;")), std::string::npos) << text.out;
    EXPECT_EQ(r.Time, "1.00");
    EXPECT_NE(text.out.find(row("scene", "2 (1 ps)\n")), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(row("visible atoms", r.VisibleMols + "\n")), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("magnification " + r.Magnification + "\n"), std::string::npos) << text.out;
    // The same facts behind both.
    const TrajectoryFacts facts = FactsOf(window);
    EXPECT_EQ(std::to_string(facts.molecules), r.MolTotal);
    EXPECT_EQ(InfoReportOf(facts).RegionSize, r.RegionSize);
  }
}

// The start-up warns of a program without ball.bmp; a run whose trajectory
// has a sheet beside it does not need one, and is not warned. Other messages
// are printed either way.
TEST_F(Batch, MissingProgramSheetIsWarnedOnlyWithoutASheetBesideTheFile) {
  std::filesystem::create_directories(dir / "bare");
  Moving(2, 3).Write(dir / "data/t.qz");
  const std::string warning = "Orbvue: Put \"ball.bmp\" with \"orbvue\"!\n";
  const Run alone = RunMode({"--info", dir / "data/t.qz"}, dir / "bare");
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err.rfind(warning, 0), 0u) << alone.err;
  EXPECT_EQ(alone.err.find(warning, 1), std::string::npos) << alone.err;

  orbvue::testing::SaveDiscSheet(dir / "data/ball.bmp");
  const Run beside = RunMode({"--info", dir / "data/t.qz"}, dir / "bare");
  EXPECT_EQ(beside.status, 0);
  EXPECT_EQ(beside.err.find("Put \"ball.bmp\""), std::string::npos) << beside.err;

  // A settings file the reader warns about is still reported after the warning.
  std::filesystem::remove(dir / "data/ball.bmp");
  std::ofstream(dir / "data/t.cfg") << "alpha : x\n";
  const Run both = RunMode({"--info", dir / "data/t.qz"}, dir / "bare");
  EXPECT_EQ(both.err.rfind(warning + "Orbvue: cfg file is incorrect!", 0), 0u) << both.err;
}

// --set takes a line exactly when the settings reader applies it: the same
// trim of blanks around the key, the same key compared in either case.
TEST_F(Batch, SetLinesAreTakenAsTheReaderTakesThem) {
  struct Case {
    const char* line;
    bool taken;  // and applied: alpha 30
  };
  const Case cases[] = {
      {"alpha : 30", true},     {"ALPHA:30", true},       {"\t alpha\t: 30", true},
      {"alpha\v\f: 30", true},  {"al pha : 30", false},   {"alpha 30", false},
      {": 30", false},          {"alphas : 30", false},
  };
  Moving(1, 2).Write(dir / "data/t.qz");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    const CommandLine c = ParseCommandLine({"--info", "--set", k.line, dir / "data/t.qz"});
    EXPECT_EQ(c.action == CommandLine::Action::Run, k.taken) << c.error;
    HeadlessHost h(100, 100);
    OpenOptions options;
    options.settingsLines = {k.line};
    TMainForm f(h, dir / "prog", {dir / "data/t.qz"}, options);
    EXPECT_EQ(f.Cam.Alpha == 30, k.taken);
  }
}

// --legend and --time-unit come after every --set line, so they win.
TEST_F(Batch, LegendAndTimeUnitOptionsWinOverSetLines) {
  Moving(1, 3).Write(dir / "data/t.qz");
  const std::string t = dir / "data/t.qz";
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_EQ(RunMode({"--export", dir / "plain.bmp", "--size", "200x150", t}, dir / "prog").status, 0);
  ASSERT_EQ(RunMode({"--export", dir / "legend.bmp", "--size", "200x150", "--set", "legend : 0", "--legend",
                     "--set", "time font size : 8", t},
                    dir / "prog").status, 0);
  const QImage plain(QString::fromStdString(dir / "plain.bmp")), legend(QString::fromStdString(dir / "legend.bmp"));
  ASSERT_EQ(plain.size(), QSize(200, 150));
  ASSERT_EQ(legend.size(), plain.size());
  // The box sits in the bottom-left corner; the top right is untouched.
  EXPECT_NE(legend.copy(0, 75, 100, 75), plain.copy(0, 75, 100, 75));
  EXPECT_EQ(legend.copy(100, 0, 100, 75), plain.copy(100, 0, 100, 75));

  // The unit of the time text in the metafile, as UTF-16 text.
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  ASSERT_EQ(RunMode({"--export", dir / "t.emf", "--set", "time(off=0) : 1", "--set", "time unit : fs", "--time-unit",
                     "tau", t}, dir / "prog").status, 0);
  const std::string emf = bytes(dir / "t.emf");
  EXPECT_NE(emf.find(utf16("0.5tau")), std::string::npos);
  EXPECT_EQ(emf.find(utf16("fs")), std::string::npos);
}

// The small rules the modes share: the lower-case extension (ASCII letters
// only, the name's last dot), and the even edges of an MP4 or WebM movie.
TEST(BatchRules, ExtensionsAndEvenEdges) {
  const std::pair<const char*, const char*> extensions[] = {
      {"a.PNG", ".png"}, {"dir/x.Bmp", ".bmp"}, {"folder.d/name", ""}, {"a.tar.GZ", ".gz"},
      {"name", ""},      {"x.\xc3\x84Z", ".\xc3\x84z"}, {".hidden", ""}, {"movie.WebM", ".webm"},
  };
  for (const auto& [path, ext] : extensions) EXPECT_EQ(LowerExtension(path), ext) << path;
  const std::pair<const char*, bool> movies[] = {
      {"m.mp4", true}, {"m.MP4", true}, {"m.webm", true}, {"m.gif", false}, {"m.GIF", false}, {"dir.gif/m.mp4", true},
  };
  for (const auto& [target, even] : movies) EXPECT_EQ(NeedsEvenEdges(target), even) << target;
  const std::pair<int, int> edges[] = {{1, 2}, {2, 2}, {499, 500}, {500, 500}, {8191, 8192}};
  for (const auto& [edge, even] : edges) EXPECT_EQ(EvenEdge(edge), even) << edge;
}

}  // namespace
