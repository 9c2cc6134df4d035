// Save GRA: the drawing text line by line, the command around it, and the
// written file read back by Ngraph itself.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "command_table.h"
#include "export/gra_export.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"
#include "render/legend_box.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::Bond;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kHeader = {"%Ngraph GRAF",
                       "%Creator: Orbvue.exe",
                       "I,5,0,4000,21000,29700,10000",
                       "V,5,0,4000,21000,29700,1",
                       "G,3,0,0,0",
                       "A,7,2,20,0,0,1000,100,200"};
const std::string kSolid = "A,5,0,20,0,0,1000";

// The header, the solid line style, `body`, the end.
Lines Drawing(const Lines& body) {
  Lines all = kHeader;
  all.push_back(kSolid);
  all.insert(all.end(), body.begin(), body.end());
  all.push_back("E,0");
  return all;
}

// Splits on CR LF; a bare LF or CR, or a text not ending in CR LF, fails the test.
Lines Split(const std::string& text) {
  Lines out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the last line does not end in CR LF: " << text.substr(start);
      break;
    }
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line break in: " << line;
    out.push_back(line);
    start = end + 2;
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class GraExport : public orbvue::testing::ViewerTest<> {
 protected:
  GraExport() : ViewerTest(500, 400) {
    std::ofstream(dir / "ball.dat") << "255,0,0 0,255,0\r\n0,0,255\r\n";  // beside the trajectory
  }

  // Opens a one-scene trajectory in a cube of half-edge `half` units.
  TMainForm& Open(std::vector<Atom> atoms, std::vector<Bond> bonds = {}, double half = 5) {
    TrajectorySpec s;
    for (int i = 0; i < 6; ++i) s.bounds[i] = i % 2 ? half : -half;
    s.sceneAtoms = {std::move(atoms)};
    if (!bonds.empty()) s.sceneBonds = {std::move(bonds)};
    ViewerTest::Open(s);
    EXPECT_TRUE(form->TrajectoryOpen());
    EXPECT_EQ(form->Sprites.Balls.SpriteSize().at(0), 5);  // r = 2
    return *form;
  }

  // Moves atom i (depth 0) to where the camera draws it centred on pixel (X, Y).
  // The camera is unturned: x moves the ball along the row, z along the column.
  bool Place(int i, int X, int Y) {
    TMainForm& f = *form;
    const int W = host.ClientWidth(), H = host.ClientHeight();
    const double P = f.Cam.PixelScale();
    auto pixel = [&](int32_t x, int32_t z) {
      int32_t px = 0, py = 0;
      ProjectPoint(f.Cam, ViewTransform(f.Cam, x, 0, z), W, H, px, py);
      return std::pair{px, py};
    };
    // Tries start, start + 1, start - 1, start + 2, ... up to 300 away.
    auto near = [](int32_t start, auto hit) {
      for (int32_t k = 0; k <= 600; ++k) {
        const int32_t v = start + (k % 2 ? (k + 1) / 2 : -(k / 2));
        if (hit(v)) return v;
      }
      return start;
    };
    const int32_t x = near(static_cast<int32_t>((X - W / 2) * 100 / P), [&](int32_t v) { return pixel(v, 0).first == X; });
    const int32_t z = near(static_cast<int32_t>((H / 2 - Y) * 100 / P), [&](int32_t v) { return pixel(x, v).second == Y; });
    if (pixel(x, z) != std::pair{X, Y}) return false;
    f.Buf.AtomRecs[i].X = x;
    f.Buf.AtomRecs[i].Y = 0;
    f.Buf.AtomRecs[i].Z = z;
    return true;
  }

  Lines Build(const std::array<uint32_t, 16>& colors) {
    std::string error;
    const std::string text = BuildGra(*form, colors, error);
    EXPECT_EQ(error, "");
    return Split(text);
  }

  static std::array<uint32_t, 16> Colors() {
    std::array<uint32_t, 16> c{};
    for (uint32_t k = 0; k < 16; ++k) c[k] = Rgb(10 + k, 20 + k, 30 + k);
    return c;
  }
};

TEST_F(GraExport, SavesTheBallScaledToThePageInTheColourAskedFor) {
  struct Case {
    bool yes, typed;
    const char* color;
  };
  for (const Case c : {Case{true, false, "G,3,255,0,0"}, Case{false, true, "G,3,255,255,255"}}) {
    SCOPED_TRACE(c.color);
    host = HeadlessHost(500, 400);
    TMainForm& f = Open({{0, 0, 0, 0}});
    f.Opt.Framed = false;
    ASSERT_TRUE(Place(0, 100, 80));
    f.RenderScene(false);
    host.SetTimerEnabled(true);
    host.fileAnswers.push_back(dir / "out/qz.gra");
    host.yesNoAnswers.push_back(c.yes);
    fs::create_directories(dir / "out");
    if (c.typed)
      f.FormKeyPress(U'd');
    else
      f.SaveGRAMenuClick();
    EXPECT_FALSE(host.TimerEnabled());
    ASSERT_EQ(host.messages().size(), 1u);  // the question only
    EXPECT_EQ(host.messages()[0].text, "Color balls?");
    EXPECT_EQ(host.messages()[0].title, "Save GRA");
    EXPECT_EQ(Split(ReadFile(dir / "out/qz.gra")),
              Drawing({c.color, "C,7,4200,3360,84,84,0,36000,1", "G,3,0,0,0", "C,7,4200,3360,84,84,0,36000,0"}));
    EXPECT_EQ(f.SaveDialogFolder, dir / "out/");
    fs::remove(dir / "out/qz.gra");
  }
}

TEST_F(GraExport, BallsAreKeptWhileTheyReachTheWindow) {
  struct Case {
    int x, y;
    const char* fill;  // nullptr: left out
  };
  // 700 x 1000 pixels: 29 page units a pixel; the balls have r = 2.
  const Case cases[] = {
      {-2, 500, "C,7,-58,14500,58,58,0,36000,1"}, {-3, 500, nullptr},
      {702, 500, "C,7,20358,14500,58,58,0,36000,1"}, {703, 500, nullptr},
      {350, -2, "C,7,10150,-58,58,58,0,36000,1"}, {350, -3, nullptr},
      {350, 1002, "C,7,10150,29058,58,58,0,36000,1"}, {350, 1003, nullptr},
  };
  host.SetClientSize(700, 1000);
  TMainForm& f = Open({{5, 0, 0, 0}});
  f.Opt.Framed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(Place(0, c.x, c.y));
    f.RenderScene(false);
    const Lines got = Build(Colors());
    if (!c.fill) {
      EXPECT_EQ(got, Drawing({}));
      continue;
    }
    std::string outline = c.fill;
    outline.back() = '0';
    EXPECT_EQ(got, Drawing({"G,3,15,25,35", c.fill, "G,3,0,0,0", outline}));
  }
}

TEST_F(GraExport, BondsAreKeptWhenAnEndIsInTheWindowAndDrawnWhole) {
  // A region of 2000 units, so that long bonds are not across its boundary.
  TMainForm& f = Open({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
                      {{0x11, 1, 2}, {0x11, 3, 2}, {0x23, 4, 3}, {0x11, 5, 3}}, 1000);
  f.Opt.Framed = false;
  f.Opt.HideMol = true;
  const int pixels[5][2] = {{100, 200}, {2000, 200}, {-1000, 200}, {500, 400}, {501, 400}};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Place(i, pixels[i][0], pixels[i][1])) << i;
  f.RenderScene(false);
  const Lines got = Build(Colors());
  ASSERT_EQ(got.size(), kHeader.size() + 1 + 4 + 1);
  // Two bonds as M, T pairs, in the walk's order.
  Lines bonds(got.begin() + static_cast<long>(kHeader.size()) + 1, got.end() - 1);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t k = 0; k + 1 < bonds.size(); k += 2) pairs.emplace_back(bonds[k], bonds[k + 1]);
  std::sort(pairs.begin(), pairs.end());
  // 1 -- 2 reaches far to the right; 4 -- 3 has its end on the window's corner.
  // 3 -- 2 crosses the window with both ends outside; 5 -- 3 starts just past the corner.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"M,2,21000,16800", "T,2,-42000,8400"},
                                                                    {"M,2,4200,8400", "T,2,84000,8400"}}));
  const Lines none = Drawing({});
  EXPECT_EQ(Lines(got.begin(), got.begin() + 7), Lines(none.begin(), none.begin() + 7));
  EXPECT_EQ(got.back(), "E,0");
}

TEST_F(GraExport, RearFacesDashedFirstFrontFacesSolidLast) {
  TMainForm& f = Open({{2, 0, 0, 0}});
  const Lines got = Build(Colors());
  // 500 x 400 pixels: 42 page units a pixel. The box edge is 10 units; its
  // near face lies 28 pixels from the centre, its far face 22.
  const Lines ball = {"G,3,12,22,32", "C,7,10500,8400,84,84,0,36000,1", "G,3,0,0,0", "C,7,10500,8400,84,84,0,36000,0"};
  const Lines nearFace = {"M,2,9324,9576", "T,2,11676,9576", "T,2,11676,7224", "T,2,9324,7224", "T,2,9324,9576"};
  const Lines farFace = {"M,2,11424,7476", "T,2,11424,9324", "T,2,9576,9324", "T,2,9576,7476", "T,2,11424,7476"};
  // The header, five faces behind the ball, the solid style, the ball, the near face, the end.
  ASSERT_EQ(got.size(), 6u + 25 + 1 + 4 + 5 + 1);
  EXPECT_EQ(Lines(got.begin(), got.begin() + 6), kHeader);
  const auto rear = got.begin() + 6;
  for (int k = 0; k < 5; ++k) {
    const auto face = rear + 5 * k;
    EXPECT_EQ(face[0].substr(0, 4), "M,2,") << k;
    for (int i = 1; i < 5; ++i) EXPECT_EQ(face[i].substr(0, 4), "T,2,") << k;
    EXPECT_EQ(face[4].substr(4), face[0].substr(4)) << k;  // closed on its start
  }
  EXPECT_NE(std::search(rear, rear + 25, farFace.begin(), farFace.end()), rear + 25);
  EXPECT_EQ(got[31], kSolid);
  EXPECT_EQ(Lines(got.begin() + 32, got.begin() + 36), ball);
  EXPECT_EQ(Lines(got.begin() + 36, got.end() - 1), nearFace);
  EXPECT_EQ(got.back(), "E,0");
  // Without the frame: no box lines, both line styles still.
  f.Opt.Framed = false;
  f.RenderScene(false);
  EXPECT_EQ(Build(Colors()), Drawing(ball));
  // Numbers are not written.
  f.Opt.Numbered = true;
  EXPECT_EQ(Build(Colors()), Drawing(ball));
}

TEST_F(GraExport, CornersWithoutAProjectionAreLeftOut) {
  TMainForm& f = Open({{2, 0, 0, 0}});
  // Corner 7, where the near face starts, now behind the eye: the two edges
  // to it are left out, the rest of the face stays.
  f.Buf.BoxCorner[7][1] = -100000;
  const Lines got = Build(Colors());
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(Lines(got.end() - 5, got.end()),
            (Lines{"C,7,10500,8400,84,84,0,36000,0", "M,2,11676,9576", "T,2,11676,7224", "T,2,9324,7224", "E,0"}));
}

TEST_F(GraExport, AnEmptySceneIsTheHeaderAndTheEnd) {
  TMainForm& f = Open({{1, 0, 0, 0}, {1, 100, 0, 0}}, {{0x11, 1, 2}});
  f.Opt.Framed = false;
  EXPECT_EQ(Build(Colors()).size(), 8u + 8 + 2);  // two balls and a bond
  f.Opt.HideMol = true;
  f.Opt.HideBond = true;
  f.RenderScene(false);
  EXPECT_EQ(Build(Colors()), Drawing({}));
  // Only the box: the solid style still comes between its rear and front faces.
  f.Opt.Framed = true;
  f.RenderScene(false);
  const Lines box = Build(Colors());
  ASSERT_EQ(box.size(), 6u + 25 + 1 + 5 + 1);
  EXPECT_EQ(box[31], kSolid);
  EXPECT_EQ(box[32], "M,2,9324,9576");
}

TEST_F(GraExport, NothingIsAskedWithoutATrajectoryOrAfterCancel) {
  {
    TMainForm demo(host, dir / "prog", {});
    host.fileAnswers.push_back(dir / "demo.gra");
    demo.SaveGRAMenuClick();
    EXPECT_EQ(host.fileAnswers.size(), 1u);  // no dialog
    host.fileAnswers.clear();
  }
  TMainForm& f = Open({{1, 0, 0, 0}});
  host.SetTimerEnabled(true);
  host.yesNoAnswers.push_back(true);
  f.SaveGRAMenuClick();  // no file answer: Cancel
  EXPECT_FALSE(host.TimerEnabled());
  EXPECT_TRUE(host.messages().empty());
  EXPECT_EQ(host.yesNoAnswers.size(), 1u);
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".gra") << e.path();
}

TEST_F(GraExport, ClientAreasWithoutAWholeScaleAreRefused) {
  TMainForm& f = Open({{1, 0, 0, 0}});
  const std::pair<int, int> sizes[] = {{30000, 400}, {500, 29701}, {21001, 1}, {0, 400}, {500, 0}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    host.SetClientSize(w, h);
    const std::string text =
        "The window is too large (or empty) for a GRA page: " + std::to_string(w) + " x " + std::to_string(h) + " pixels.";
    std::string error;
    EXPECT_EQ(BuildGra(f, Colors(), error), "");
    EXPECT_EQ(error, text);
    const size_t before = host.messages().size();
    host.fileAnswers.push_back(dir / "big.gra");
    host.yesNoAnswers.push_back(true);
    f.SaveGRAMenuClick();
    ASSERT_EQ(host.messages().size(), before + 1);  // the message, no question
    EXPECT_EQ(host.messages().back().text, text);
    EXPECT_EQ(host.messages().back().title, "Orbvue");
    EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
    EXPECT_EQ(host.yesNoAnswers.size(), 1u);
    host.yesNoAnswers.clear();
    EXPECT_FALSE(fs::exists(dir / "big.gra"));
  }
  // The largest area that fits: one page unit a pixel.
  host.SetClientSize(21000, 29700);
  const Lines got = Build(Colors());
  EXPECT_NE(std::find(got.begin(), got.end(), "C,7,10500,14850,2,2,0,36000,1"), got.end());
}

TEST_F(GraExport, AFileThatCannotBeWrittenIsReported) {
  TMainForm& f = Open({{1, 0, 0, 0}});
  const std::string path = dir / "missing/qz.gra";
  host.fileAnswers.push_back(path);
  host.yesNoAnswers.push_back(true);
  f.SaveGRAMenuClick();
  ASSERT_EQ(host.messages().size(), 2u);
  EXPECT_EQ(host.messages()[1].title, "Orbvue");
  EXPECT_EQ(host.messages()[1].icon, MessageIcon::Stop);
  EXPECT_NE(host.messages()[1].text.find(path), std::string::npos) << host.messages()[1].text;
  EXPECT_FALSE(fs::exists(path));
}

TEST(GraCommand, TheMenuItemRunsTheExport) {
  const auto& table = MainMenuTable();
  const auto it = std::find_if(table.begin(), table.end(),
                               [](const CommandEntry& e) { return e.item && std::string(e.item) == "SaveGRAMenu"; });
  ASSERT_NE(it, table.end());
  EXPECT_TRUE(it->handler == &TMainForm::SaveGRAMenuClick);
}

// Reading the written file with Ngraph itself: it merges the drawing into an
// A4 page and saves it as SVG, where every shape of the file must show, in
// order, where and how the file says.

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    const std::string candidate = (d.empty() ? std::string(".") : d) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

using Point = std::pair<double, double>;

struct GraShape {
  bool circle = false;
  bool dashed = false;
  int fill = 0;
  uint32_t rgb = 0;          // 0x00BBGGRR, as set by the last G
  std::vector<Point> points;  // a polyline
  Point centre;
  double r = 0;
};

// The shapes of a GRA text, in drawing order.
std::vector<GraShape> ReadGra(const std::string& text) {
  std::vector<GraShape> shapes;
  bool dashed = false, open = false;
  uint32_t rgb = 0;
  for (const std::string& line : Split(text)) {
    std::vector<long long> v;
    std::stringstream fields(line.size() > 2 ? line.substr(2) : "");
    for (std::string f; std::getline(fields, f, ',');) v.push_back(std::atoll(f.c_str()));
    const char c = line.empty() ? ' ' : line[0];
    if (c != 'T') open = false;
    if (c == 'G') {
      rgb = Rgb(static_cast<uint32_t>(v.at(1)), static_cast<uint32_t>(v.at(2)), static_cast<uint32_t>(v.at(3)));
    } else if (c == 'A') {
      dashed = v.at(0) > 5;  // a dash pattern follows the five style values
    } else if (c == 'M' || c == 'T') {
      if (c == 'M' || !open) shapes.push_back({false, dashed, 0, rgb, {}, {}, 0});
      shapes.back().points.emplace_back(v.at(1), v.at(2));
      open = true;
    } else if (c == 'C') {
      EXPECT_EQ(v.at(3), v.at(4)) << line;
      shapes.push_back({true, dashed, static_cast<int>(v.at(7)), rgb, {}, Point(v.at(1), v.at(2)), double(v.at(3))});
    }
  }
  return shapes;
}

struct SvgPath {
  std::map<std::string, std::string> style;
  std::vector<std::pair<char, std::vector<double>>> steps;
  std::string Style(const std::string& key) const {
    const auto it = style.find(key);
    return it == style.end() ? "" : it->second;
  }
};

std::vector<SvgPath> ReadSvgPaths(const std::string& svg) {
  std::vector<SvgPath> paths;
  static const std::regex element("<path\\b([^>]*)/>"), styleAttr("\\bstyle=\"([^\"]*)\""), dAttr("\\bd=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    const std::string attrs = (*it)[1];
    SvgPath p;
    std::smatch m;
    if (std::regex_search(attrs, m, styleAttr)) {
      std::stringstream items(m[1].str());
      for (std::string item; std::getline(items, item, ';');) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        auto trim = [](std::string s) {
          s.erase(0, s.find_first_not_of(' '));
          s.erase(s.find_last_not_of(' ') + 1);
          return s;
        };
        p.style[trim(item.substr(0, colon))] = trim(item.substr(colon + 1));
      }
    }
    if (std::regex_search(attrs, m, dAttr)) {
      std::stringstream tokens(m[1].str());
      for (std::string t; tokens >> t;) {
        if (std::isalpha(static_cast<unsigned char>(t[0])))
          p.steps.push_back({t[0], {}});
        else if (!p.steps.empty())
          p.steps.back().second.push_back(std::stod(t));
      }
    }
    paths.push_back(std::move(p));
  }
  return paths;
}

constexpr double kPoint = 72.0 / 2540;  // SVG points per page unit (0.01 mm)
constexpr double kTolerance = 0.01;     // points

// An SVG colour "rgb(100%,50.196078%,0%)" against 0x00BBGGRR.
void ExpectColor(const std::string& value, uint32_t rgb) {
  double c[3];
  ASSERT_EQ(std::sscanf(value.c_str(), "rgb(%lf%%,%lf%%,%lf%%)", &c[0], &c[1], &c[2]), 3) << value;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], ((rgb >> (8 * k)) & 255) * 100.0 / 255, 1e-3) << value;
}

// Where the path's outline passes: the start of every subpath and the end of
// every line or curve.
std::vector<Point> OnCurve(const SvgPath& p) {
  std::vector<Point> out;
  for (const auto& [cmd, v] : p.steps)
    if ((cmd == 'M' || cmd == 'L' || cmd == 'C') && v.size() >= 2) out.emplace_back(v[v.size() - 2], v.back());
  return out;
}

void ExpectCircle(const SvgPath& p, const GraShape& s) {
  const double cx = s.centre.first * kPoint, cy = s.centre.second * kPoint, r = s.r * kPoint;
  int curves = 0;
  for (const auto& [cmd, v] : p.steps) curves += cmd == 'C';
  EXPECT_GE(curves, 2);
  for (const auto& [cmd, v] : p.steps) {
    if (cmd != 'M' && cmd != 'C') continue;  // a filled arc also draws to its centre
    ASSERT_GE(v.size(), 2u);
    EXPECT_NEAR(std::hypot(v[v.size() - 2] - cx, v.back() - cy), r, kTolerance) << cmd;
  }
}

TEST_F(GraExport, NgraphDrawsTheWrittenFile) {
  const std::string ngraph = FindOnPath("ngraph");
  if (ngraph.empty()) GTEST_SKIP() << "Ngraph is not installed (scripts/setup.sh installs ngraph-gtk)";

  TMainForm& f = Open({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}, {{0x11, 1, 2}}, 30);
  const int pixels[3][2] = {{100, 80}, {200, 150}, {400, 300}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Place(i, pixels[i][0], pixels[i][1])) << i;
  f.RenderScene(false);
  host.fileAnswers.push_back(dir / "qz.gra");
  host.yesNoAnswers.push_back(true);
  f.SaveGRAMenuClick();
  const std::string gra = ReadFile(dir / "qz.gra");
  const std::vector<GraShape> shapes = ReadGra(gra);
  ASSERT_EQ(shapes.size(), 5u + 3 * 2 + 1 + 1);  // rear faces, balls, the bond, the near face

  std::ofstream(dir / "view.ngp") << "#!ngraph\n"
                                     "new merge file:qz.gra\n"
                                     "new gra name:viewer\n"
                                     "\tgra::left_margin=0\n"
                                     "\tgra::top_margin=0\n"
                                     "\tgra::zoom=10000\n"
                                     "\tgra::paper_width=21000\n"
                                     "\tgra::paper_height=29700\n"
                                     "\tgra::decimalsign=period\n"
                                     "\tgra::draw_obj='merge'\n";
  const std::string command = "cd '" + dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir.path() +
                              "' timeout 120 '" + ngraph + "' -svg view.ngp >ngraph.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "ngraph.log");
  const std::string log = ReadFile(dir / "ngraph.log");
  EXPECT_EQ(log.find("not GRA file"), std::string::npos) << log;
  const std::string svg = ReadFile(dir / "view.svg");
  ASSERT_FALSE(svg.empty()) << log;
  EXPECT_NE(svg.find("viewBox=\"0 0 595.275591 841.889764\""), std::string::npos);  // A4 in points

  const std::vector<SvgPath> paths = ReadSvgPaths(svg);
  ASSERT_EQ(paths.size(), shapes.size()) << svg;
  int dashed = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE("shape " + std::to_string(i));
    const GraShape& s = shapes[i];
    const SvgPath& p = paths[i];
    if (s.circle && s.fill) {
      ExpectColor(p.Style("fill"), s.rgb);
      EXPECT_TRUE(p.Style("stroke").empty() || p.Style("stroke") == "none");
      ExpectCircle(p, s);
      continue;
    }
    EXPECT_EQ(p.Style("fill"), "none");
    ExpectColor(p.Style("stroke"), 0);
    EXPECT_NEAR(std::stod(p.Style("stroke-width")), 20 * kPoint, 1e-4);
    if (s.circle) {
      EXPECT_EQ(p.Style("stroke-dasharray"), "");
      ExpectCircle(p, s);
      continue;
    }
    if (s.dashed) {
      ++dashed;
      const std::string dash = p.Style("stroke-dasharray");
      double on = 0, off = 0;
      ASSERT_EQ(std::sscanf(dash.c_str(), "%lf,%lf", &on, &off), 2) << dash;
      EXPECT_NEAR(on, 100 * kPoint, 1e-4);
      EXPECT_NEAR(off, 200 * kPoint, 1e-4);
    } else {
      EXPECT_EQ(p.Style("stroke-dasharray"), "");
    }
    const std::vector<Point> got = OnCurve(p);
    ASSERT_EQ(got.size(), s.points.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k].first, s.points[k].first * kPoint, kTolerance) << k;
      EXPECT_NEAR(got[k].second, s.points[k].second * kPoint, kTolerance) << k;
    }
  }
  EXPECT_EQ(dashed, 5);
  // The red ball of pixel (100, 80) and the bond from it, in points on the page.
  const auto red = std::find_if(shapes.begin(), shapes.end(), [](const GraShape& s) { return s.circle && s.fill && s.rgb == Rgb(255, 0, 0); });
  ASSERT_NE(red, shapes.end());
  const SvgPath& ball = paths[red - shapes.begin()];
  ExpectColor(ball.Style("fill"), Rgb(255, 0, 0));
  ExpectCircle(ball, {true, false, 1, 0, {}, {4200, 3360}, 84});
  const auto line = std::find_if(shapes.begin(), shapes.end(), [](const GraShape& s) { return s.points.size() == 2; });
  ASSERT_NE(line, shapes.end());
  const std::vector<Point> bond = OnCurve(paths[line - shapes.begin()]);
  ASSERT_EQ(bond.size(), 2u);
  EXPECT_NEAR(bond[0].first, 4200 * kPoint, kTolerance);
  EXPECT_NEAR(bond[0].second, 3360 * kPoint, kTolerance);
  EXPECT_NEAR(bond[1].first, 8400 * kPoint, kTolerance);
  EXPECT_NEAR(bond[1].second, 6300 * kPoint, kTolerance);
}

// The legend box comes last, after the front faces: the box filled and
// outlined, the balls as the atoms' balls, the labels at the time text's
// size on the page; Ngraph draws the labels where the file puts them.
TEST_F(GraExport, TheLegendBoxIsWrittenLastAndNgraphDrawsItsLabels) {
  TMainForm& f = Open({{0, 0, 0, 0}, {15, 0, 0, 0}}, {}, 30);
  ASSERT_TRUE(Place(0, 100, 80));
  ASSERT_TRUE(Place(1, 200, 150));
  f.View.ForeColor = Rgb(255, 255, 0);
  f.View.BackColor = Rgb(0, 0, 80);
  f.RenderScene(false);
  const Lines plain = Build(Colors());
  f.Opt.Legend = true;
  f.RenderScene(false);
  const Lines lines = Build(Colors());
  const LegendLayout l = LayoutLegend(f, 500, 400);
  ASSERT_EQ(l.rows.size(), 2u);
  const int s = 42, right = l.left + l.width - 1, bottom = l.top + l.height - 1;
  auto at = [&](int x, int y) { return std::to_string(x * s) + "," + std::to_string(y * s); };
  Lines legend = {"G,3,0,0,80", "B,5," + at(l.left, l.top) + "," + at(right, bottom) + ",1",
                  "G,3,255,255,0", "B,5," + at(l.left, l.top) + "," + at(right, bottom) + ",0"};
  const char* tileColor[2] = {"G,3,10,20,30", "G,3,25,35,45"};  // Colors() of codes 0 and 15
  for (size_t i = 0; i < 2; ++i) {
    const LegendRow& r = l.rows[i];
    const std::string circle = "C,7," + at(r.ballX, r.ballY) + "," + std::to_string(r.ballSize / 2 * s) + "," +
                               std::to_string(r.ballSize / 2 * s) + ",0,36000,";
    legend.insert(legend.end(), {tileColor[i], circle + "1", "G,3,0,0,0", circle + "0"});
  }
  // 25 points at 96 dpi are 33.3 pixels, 14.0 mm on the page: 39.69 points.
  legend.insert(legend.end(), {"G,3,255,255,0", "FSans-serif", "H,3,3969,0,0"});
  legend.insert(legend.end(), {"M,2," + at(l.rows[0].textX, l.rows[0].baseline), "Sgroup 2"});
  legend.insert(legend.end(), {"M,2," + at(l.rows[1].textX, l.rows[1].baseline), "S0 bonds"});
  Lines expected(plain.begin(), plain.end() - 1);
  expected.insert(expected.end(), legend.begin(), legend.end());
  expected.push_back("E,0");
  EXPECT_EQ(lines, expected);

  const std::string ngraph = FindOnPath("ngraph");
  if (ngraph.empty()) GTEST_SKIP() << "Ngraph is not installed (scripts/setup.sh installs ngraph-gtk)";
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  std::ofstream(dir / "qz.gra", std::ios::binary) << text;
  std::ofstream(dir / "view.ngp") << "#!ngraph\n"
                                     "new merge file:qz.gra\n"
                                     "new gra name:viewer\n"
                                     "\tgra::left_margin=0\n"
                                     "\tgra::top_margin=0\n"
                                     "\tgra::zoom=10000\n"
                                     "\tgra::paper_width=21000\n"
                                     "\tgra::paper_height=29700\n"
                                     "\tgra::decimalsign=period\n"
                                     "\tgra::draw_obj='merge'\n";
  const std::string command = "cd '" + dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir.path() +
                              "' timeout 120 '" + ngraph + "' -svg view.ngp >ngraph.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "ngraph.log");
  const std::string svg = ReadFile(dir / "view.svg");
  ASSERT_FALSE(svg.empty());
  // Each label a group of glyphs in the foreground colour, one per character,
  // the first on the label's start and baseline.
  static const std::regex group(R"re(<g style="fill:rgb\(100%,100%,0%\);[^"]*">((?:\s*<use [^>]*/>)*))re");
  static const std::regex use(R"re(<use [^>]*x="([-\d.]+)" y="([-\d.]+)"/>)re");
  std::vector<std::vector<Point>> labels;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it) {
    const std::string glyphs = (*it)[1];
    labels.emplace_back();
    for (auto u = std::sregex_iterator(glyphs.begin(), glyphs.end(), use); u != std::sregex_iterator(); ++u)
      labels.back().emplace_back(std::stod((*u)[1]), std::stod((*u)[2]));
  }
  ASSERT_EQ(labels.size(), 2u) << svg;
  for (size_t i = 0; i < 2; ++i) {
    const LegendRow& r = l.rows[i];
    ASSERT_EQ(labels[i].size(), r.label.size()) << r.label;
    EXPECT_NEAR(labels[i][0].first, r.textX * s * kPoint, 0.5) << r.label;
    // Ngraph rounds the baseline to its own font metrics: within a point.
    EXPECT_NEAR(labels[i][0].second, r.baseline * s * kPoint, 1.0) << r.label;
    EXPECT_GT(labels[i].back().first, labels[i][0].first + 20) << r.label;
  }
  // The box: filled in the background colour.
  const std::vector<SvgPath> paths = ReadSvgPaths(svg);
  const auto box = std::find_if(paths.begin(), paths.end(), [](const SvgPath& p) { return p.Style("fill") == "rgb(0%,0%,31.372549%)"; });
  ASSERT_NE(box, paths.end()) << svg;
  const std::vector<Point> corners = OnCurve(*box);
  ASSERT_GE(corners.size(), 4u);
  EXPECT_NEAR(corners[0].first, l.left * s * kPoint, kTolerance);
  EXPECT_NEAR(corners[0].second, l.top * s * kPoint, kTolerance);
  EXPECT_NEAR(corners[2].first, right * s * kPoint, kTolerance);
  EXPECT_NEAR(corners[2].second, bottom * s * kPoint, kTolerance);
}

}  // namespace
