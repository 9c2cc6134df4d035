// Copy EMF as a real reader sees it: every metafile is checked record by
// record, converted with emf2svg-conv and read back from the SVG.

#include <QFontMetrics>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "draw_walk.h"
#include "export/emf_export.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "fonts.h"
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

using Formats = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Keeps what the headless host does not: the clipboard formats and the save dialog asked for.
class EmfHost : public HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  // The copy is taken before the base class gets the formats, so a test can compare the offered
  // bytes. It holds the latest call only; a test that loops clears it first.
  void SetClipboardData(const Formats& formats) override {
    clipboard = formats;
    HeadlessHost::SetClipboardData(formats);
  }
  // Requests pile up over the life of the host, so tests compare running totals. The answer itself
  // still comes from the base class.
  std::optional<std::string> ChooseSaveFile(const SaveRequest& request) override {
    saveRequests.push_back(request);
    return HeadlessHost::ChooseSaveFile(request);
  }
  Formats clipboard;
  std::vector<SaveRequest> saveRequests;
};

// What the walk asks for, in order.
struct RecordingPainter : ScenePainter {
  // The corners are copied because the painter is handed only a pointer to them. A corner whose
  // `ok` is false cannot be drawn, and the tests check that flag before they use its position.
  struct FaceCall {
    Pixel c[4];
    bool back;
  };
  struct BallCall {
    int x, y, cls, color;
  };
  struct BondCall {
    int x1, y1, x2, y2, width;
  };
  std::vector<FaceCall> faces;
  std::vector<BallCall> balls;
  std::vector<BondCall> bonds;
  std::string order;  // f, b (ball), l (bond line), n (number)
  void Face(const Pixel c[4], bool back) override {
    faces.push_back({{c[0], c[1], c[2], c[3]}, back});
    order += 'f';
  }
  void Ball(int x, int y, int cls, int color) override {
    balls.push_back({x, y, cls, color});
    order += 'b';
  }
  // Only the place in the order is kept. Numbers do not reach the metafile, so the tests drop each
  // 'n' before comparing.
  void Label(int, int, int) override { order += 'n'; }
  // The unnamed fifth argument is not recorded; the tests compare the ends and the width alone.
  void Bond(int x1, int y1, int x2, int y2, int, int width) override {
    bonds.push_back({x1, y1, x2, y2, width});
    order += 'l';
  }
};

// The SVG of emf2svg-conv, reduced to what the metafile draws.
struct Picture {
  struct Ellipse {
    double cx, cy, rx, ry;
    std::string fill, stroke;
    double strokeWidth;
    bool dashed;
  };
  struct Line {
    double x1, y1, x2, y2;
    std::string stroke;
    double width;
    bool dashed;
  };
  struct Text {
    double x, y, size;
    std::string fill, family, text;
  };
  struct Rect {
    double x0, y0, x1, y1;
    std::string fill, stroke;
  };
  double width = 0, height = 0;
  std::vector<Rect> rects;
  std::vector<Ellipse> ellipses;
  std::vector<Line> lines;
  std::vector<Text> texts;
  std::string order;  // e, l, t, r in document order
};

// Collects name="value" pairs from the inside of a tag. The name pattern takes hyphens and colons,
// so stroke-width is stored under its full name and cannot be mistaken for width. If a name occurs
// twice the last value stays.
std::map<std::string, std::string> Attributes(const std::string& s) {
  static const std::regex attr(R"re(([\w:-]+)\s*=\s*"([^"]*)")re");
  std::map<std::string, std::string> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), attr); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

// A missing attribute fails the test and gives NaN, which equals nothing, so a later comparison
// cannot pass by chance as it might with 0. std::stod stops at the first character that is not
// part of the number, so a unit after it does no harm.
double Number(const std::map<std::string, std::string>& a, const std::string& key) {
  auto it = a.find(key);
  if (it == a.end()) {
    ADD_FAILURE() << "no " << key;
    return NAN;
  }
  return std::stod(it->second);
}

// Absent and empty attributes look the same here. Use it for text values, where a comparison with
// the expected string shows the lack.
std::string Value(const std::map<std::string, std::string>& a, const std::string& key) {
  auto it = a.find(key);
  return it == a.end() ? "" : it->second;
}

// Walks the SVG in document order and sorts each shape into its own list, while `order` keeps the
// sequence across the lists. That sequence is what lets a test tell which shape covers which.
Picture ParseSvg(const std::string& svg) {
  Picture p;
  // The circle, polyline, polygon and line tags are matched only so that they reach the failure at
  // the end of the chain. Tags outside this list are passed over without a word. The third group
  // holds the CDATA text and is empty when there is none.
  static const std::regex element(R"re(<(svg|ellipse|path|text|rect|circle|polyline|polygon|line)\b([^>]*)>(?:<!\[CDATA\[([^\]]*)\]\]>)?)re");
  static const std::regex step(R"re(([ML])\s*(-?[\d.]+),(-?[\d.]+))re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    const std::string tag = (*it)[1];
    const auto a = Attributes((*it)[2]);
    if (tag == "svg") {
      p.width = Number(a, "width");
      p.height = Number(a, "height");
    } else if (tag == "ellipse") {
      p.ellipses.push_back({Number(a, "cx"), Number(a, "cy"), Number(a, "rx"), Number(a, "ry"), Value(a, "fill"),
                            Value(a, "stroke"), Number(a, "stroke-width"), a.count("stroke-dasharray") > 0});
      p.order += 'e';
    } else if (tag == "path") {
      const std::string d = Value(a, "d");
      std::vector<std::array<double, 2>> points;
      std::string kinds;
      for (auto s = std::sregex_iterator(d.begin(), d.end(), step); s != std::sregex_iterator(); ++s) {
        kinds += (*s)[1].str();
        points.push_back({std::stod((*s)[2]), std::stod((*s)[3])});
      }
      // One move and one line are demanded: "M1,2 L3,4" gives "ML" and passes, a whole face in one
      // path would give "MLLLL" and fail. Skipping the rest here also guarantees that points[0]
      // and points[1] exist below.
      if (kinds != "ML") {
        ADD_FAILURE() << "not one line: " << d;
        continue;
      }
      p.lines.push_back({points[0][0], points[0][1], points[1][0], points[1][1], Value(a, "stroke"),
                         Number(a, "stroke-width"), a.count("stroke-dasharray") > 0});
      p.order += 'l';
    } else if (tag == "rect") {
      // Width and height are turned into the far corner, so that tests can compare edges directly.
      const double x = Number(a, "x"), y = Number(a, "y");
      p.rects.push_back({x, y, x + Number(a, "width"), y + Number(a, "height"), Value(a, "fill"), Value(a, "stroke")});
      p.order += 'r';
    } else if (tag == "text") {
      p.texts.push_back({Number(a, "x"), Number(a, "y"), Number(a, "font-size"), Value(a, "fill"),
                         Value(a, "font-family"), (*it)[3]});
      p.order += 't';
    } else {
      ADD_FAILURE() << "unexpected <" << tag << ">";
    }
  }
  return p;
}

// Reads four bytes, lowest first. The top byte is widened before its shift, since shifting an int
// by 24 could run into the sign bit. The caller must make sure that at + 4 lies within the data.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// The frame of the file, read without libUEMF: a header first, an end
// record last, every record whole, and the header's counts right.
::testing::AssertionResult WellFormed(const std::vector<uint8_t>& b) {
  // The length test comes first because the reads up to offset 55 below rely on it. Record type 1
  // is the EMF header.
  if (b.size() < 108 || U32(b, 0) != 1) return ::testing::AssertionFailure() << "no header record";
  // The bytes 20 45 4D 46, " EMF" in ASCII, read lowest first.
  if (U32(b, 40) != 0x464D4520) return ::testing::AssertionFailure() << "no signature";
  size_t at = 0, records = 0, last = 0;
  while (at < b.size()) {
    // Every record starts with a type and a size of four bytes each, so fewer than eight bytes
    // left cannot hold one.
    if (at + 8 > b.size()) return ::testing::AssertionFailure() << "a cut record at " << at;
    const uint32_t size = U32(b, at + 4);
    // A size below 8 must be refused before it is added: with 0 the loop would never move on.
    // Since no record may reach past the end, the loop can only finish exactly at the end of the
    // data.
    if (size < 8 || size % 4 || at + size > b.size())
      return ::testing::AssertionFailure() << "record size " << size << " at " << at;
    last = U32(b, at);
    at += size;
    ++records;
  }
  // Type 14 is the end-of-file record. An end record in the middle does not satisfy this, as
  // `last` is overwritten by each record that follows.
  if (last != 14) return ::testing::AssertionFailure() << "last record " << last;
  if (U32(b, 48) != b.size()) return ::testing::AssertionFailure() << "header says " << U32(b, 48) << " bytes";
  // The header counts itself, and so does `records`, which starts with the record at offset 0.
  if (U32(b, 52) != records) return ::testing::AssertionFailure() << "header says " << U32(b, 52) << " records";
  return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives an empty vector, which WellFormed then reports as having no
// header.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The SVG colour of a 0x00BBGGRR colour.
std::string Hex(uint32_t bgr) {
  // One '#', six digits and the closing null fill the eight bytes. Red sits in the lowest byte:
  // 0x0018AD37 becomes "#37AD18".
  char s[8];
  std::snprintf(s, sizeof s, "#%02X%02X%02X", bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff);
  return s;
}

class EmfExport : public orbvue::testing::ViewerTest<EmfHost> {
 protected:
  EmfExport() : ViewerTest(500, 400) { fs::create_directories(dir / "data"); }

  TMainForm& Open(const TrajectorySpec& spec) { return ViewerTest::Open(spec, "data/t.qz"); }

  // Converts a metafile file with the reader and parses its SVG.
  Picture ReadFile(const std::string& path) {
    // A malformed frame is reported but still handed to the converter. If the converter fails, the
    // picture returned is empty, so callers that index a list assert its size first.
    Picture p;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_TRUE(WellFormed(bytes)) << path;
    const std::string svg = path + ".svg";
    const std::string command = "emf2svg-conv -i '" + path + "' -o '" + svg + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "emf2svg-conv failed on " << path;
      return p;
    }
    std::ifstream in(svg);
    std::stringstream text;
    text << in.rdbuf();
    return ParseSvg(text.str());
  }

  // Each call writes a new numbered file, so a second metafile in the same test cannot be confused
  // with the SVG of the first.
  Picture Read(const std::vector<uint8_t>& bytes) {
    const std::string path = dir / ("m" + std::to_string(files++) + ".emf");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the converter starts.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return ReadFile(path);
  }

  int files = 0;
};

// Each channel changes with every code, from (10,200,3) for 0 to (235,65,108) for 15, so a wrong
// colour code cannot give the right fill. None is black or white, which keeps fills apart from
// outlines and from the default.
std::array<uint32_t, 16> Distinct() {
  std::array<uint32_t, 16> c;
  for (uint32_t k = 0; k < 16; ++k) c[k] = Rgb(10 + k * 15, 200 - k * 9, 3 + k * 7);
  return c;
}

// The expected shapes come from a recorder sent through the same walk in export mode, not from
// numbers worked out by hand. A few fixed values further down guard against both sides being wrong
// together.
TEST_F(EmfExport, DrawsWhatTheLastRenderLeft) {
  TrajectorySpec s;
  const std::vector<Atom> atoms = {{3, 0, 0, 0}, {5, 200, 0, 0}, {9, 0, 0, 300}, {1, -450, 100, 0}, {1, 450, 100, 0}};
  s.sceneAtoms = {atoms, {{3, 300, 300, 0}, {5, 0, 0, 0}, {9, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}};
  s.radius = {1.0, 2.0, 1.0, 1.0, 1.0};
  const std::vector<Bond> bonds = {{0x12, 1, 2}, {0x34, 4, 5}, {0x20, 1, 3}};  // 4 -- 5 across the boundary
  s.sceneBonds = {bonds, bonds};
  TMainForm& f = Open(s);
  f.Opt.Framed = false;
  f.Opt.Numbered = true;  // numbers are not part of the metafile
  f.RenderScene(false);
  RecordingPainter walk;
  DrawWalk(f, walk, WalkMode::Export);
  ASSERT_EQ(walk.balls.size(), 5u);
  // Three bonds are given but two recorded: the walk itself leaves out the one across the
  // boundary.
  ASSERT_EQ(walk.bonds.size(), 2u);
  // The next scene is chosen but not rendered: the metafile still shows this one.
  f.View.Scene = 1;
  // Building a metafile must not put a new picture on the host, so this count has to stay the
  // same.
  const int pictures = host.pictures();
  const auto colors = Distinct();
  const Picture p = Read(BuildEmf(f, colors));
  EXPECT_EQ(host.pictures(), pictures);

  EXPECT_EQ(p.width, 500);
  EXPECT_EQ(p.height, 400);
  // With the frame off there are no faces in the walk, so what remains after the numbers is balls
  // and bonds, one SVG shape for each.
  std::string expectedOrder;
  for (char c : walk.order)
    if (c != 'n') expectedOrder += c == 'b' ? 'e' : 'l';
  EXPECT_EQ(p.order, expectedOrder);
  ASSERT_EQ(p.ellipses.size(), 5u);
  const auto& sizes = f.Sprites.Balls.SpriteSize();
  for (size_t i = 0; i < p.ellipses.size(); ++i) {
    const auto& e = p.ellipses[i];
    const auto& b = walk.balls[i];
    const double r = sizes[b.cls] / 2 + 1;  // the box reaches one pixel beyond the truncated radius
    EXPECT_EQ(e.cx, b.x) << i;
    EXPECT_EQ(e.cy, b.y) << i;
    EXPECT_EQ(e.rx, r) << i;
    EXPECT_EQ(e.ry, r) << i;
    EXPECT_EQ(e.fill, Hex(colors[b.color])) << i;
    EXPECT_EQ(e.stroke, "#000000") << i;
    EXPECT_EQ(e.strokeWidth, 1) << i;
    EXPECT_FALSE(e.dashed) << i;
  }
  // The atom at the centre: a 5-pixel sprite, r = 2, box (247,197)-(253,203).
  auto centre = std::find_if(p.ellipses.begin(), p.ellipses.end(), [](auto& e) { return e.cx == 250 && e.cy == 200; });
  ASSERT_NE(centre, p.ellipses.end());
  EXPECT_EQ(centre->rx, 3);
  EXPECT_EQ(centre->fill, "#37AD18");  // colour 3: 55, 173, 24
  // The atom of radius 2: an 11-pixel sprite, r = 5.
  EXPECT_EQ(std::count_if(p.ellipses.begin(), p.ellipses.end(), [](auto& e) { return e.rx == 6; }), 1);

  ASSERT_EQ(p.lines.size(), 2u);
  for (size_t i = 0; i < p.lines.size(); ++i) {
    const auto& l = p.lines[i];
    const auto& b = walk.bonds[i];
    EXPECT_EQ(l.x1, b.x1);
    EXPECT_EQ(l.y1, b.y1);
    EXPECT_EQ(l.x2, b.x2);
    EXPECT_EQ(l.y2, b.y2);
    EXPECT_EQ(l.stroke, "#000000");
    EXPECT_EQ(l.width, 1);
    EXPECT_FALSE(l.dashed);
    EXPECT_LT(std::abs(l.x1 - l.x2), 40) << "the bond across the boundary is drawn";
  }
  EXPECT_TRUE(p.texts.empty());
}

// The frame is left on by default here. Dash style and drawing order are both checked, since the
// ball has to lie over the rear faces and under the front ones.
TEST_F(EmfExport, RearFacesDottedFrontFacesSolid) {
  TrajectorySpec s;
  s.sceneAtoms = {{{3, 0, 0, 0}}};
  TMainForm& f = Open(s);
  RecordingPainter walk;
  DrawWalk(f, walk, WalkMode::Export);
  ASSERT_EQ(walk.faces.size(), 6u);
  for (const auto& face : walk.faces)
    for (const Pixel& c : face.c) ASSERT_TRUE(c.ok);
  const Picture p = Read(BuildEmf(f, Distinct()));

  // Each face: corner 0 to 1 to 2 to 3 and back to 0.
  ASSERT_EQ(p.lines.size(), 24u);
  for (size_t n = 0; n < p.lines.size(); ++n) {
    const auto& face = walk.faces[n / 4];
    const Pixel &a = face.c[n % 4], &b = face.c[(n + 1) % 4];
    EXPECT_EQ(p.lines[n].x1, a.x) << n;
    EXPECT_EQ(p.lines[n].y1, a.y) << n;
    EXPECT_EQ(p.lines[n].x2, b.x) << n;
    EXPECT_EQ(p.lines[n].y2, b.y) << n;
    EXPECT_EQ(p.lines[n].dashed, face.back) << n;
    EXPECT_EQ(p.lines[n].stroke, "#000000") << n;
    EXPECT_EQ(p.lines[n].width, 1) << n;
  }
  const size_t back = std::count_if(walk.faces.begin(), walk.faces.end(), [](auto& x) { return x.back; });
  EXPECT_EQ(p.order, std::string(4 * back, 'l') + "e" + std::string(4 * (6 - back), 'l'));
  // Seen from the front: the far face 22 pixels from the centre is dotted,
  // the near one at 28 solid.
  auto vertical = [&](double x, bool dashed) {
    return std::count_if(p.lines.begin(), p.lines.end(),
                         [&](auto& l) { return l.x1 == x && l.x2 == x && l.dashed == dashed; });
  };
  EXPECT_GT(vertical(272, true), 0);
  EXPECT_EQ(vertical(272, false), 0);
  EXPECT_GT(vertical(278, false), 0);
  ASSERT_EQ(p.ellipses.size(), 1u);
  EXPECT_FALSE(p.ellipses[0].dashed);

  // Without the frame, no box.
  f.Opt.Framed = false;
  // The option is read when the metafile is built, so no new rendering is needed in between.
  const Picture bare = Read(BuildEmf(f, Distinct()));
  EXPECT_TRUE(bare.lines.empty());
  EXPECT_EQ(bare.order, "e");
}

// The walk marks corners that cannot be projected. An edge must vanish if either end is marked,
// while the other edges of the same face stay.
TEST_F(EmfExport, EdgesToCornersBehindTheEyeAreLeftOut) {
  TrajectorySpec s;
  s.sceneAtoms = {{{3, 0, 0, 0}}};
  TMainForm& f = Open(s);
  struct Case {
    const char* name;
    int alpha, beta, eyeDistance;
    int oneHidden;  // faces with exactly one corner behind the eye
  };
  const Case cases[] = {
      {"the eye inside the box: near corners in pairs", 0, 0, -300, 0},
      {"the eye by a corner: that corner alone", 45, 35, -600, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.Cam.Alpha = c.alpha;
    f.Cam.Beta = c.beta;
    SetViewAngles(f.Cam);
    f.Cam.EyeDistance = c.eyeDistance;
    // The magnification grows with the eye distance, 1500 for -300 and 3000 for -600, so moving
    // the eye does not change the scale at the origin.
    f.Cam.Magnification = -5.0f * c.eyeDistance;
    f.RenderScene(false);
    RecordingPainter walk;
    DrawWalk(f, walk, WalkMode::Export);
    std::vector<std::array<int, 4>> expected;  // the edges with both ends drawable
    int hidden = 0, oneHidden = 0;
    for (const auto& face : walk.faces) {
      // `hidden` runs on over the faces, so the difference from this value is the number of hidden
      // corners in one face. A corner belongs to three faces and is counted in each, which is why
      // a single hidden corner gives oneHidden = 3.
      const int before = hidden;
      for (int i = 0; i < 4; ++i) {
        const Pixel &a = face.c[i], &b = face.c[(i + 1) % 4];
        hidden += !a.ok;
        // With just one corner hidden, three faces keep four edges and three keep two, 18 in all.
        if (a.ok && b.ok) expected.push_back({a.x, a.y, b.x, b.y});
      }
      oneHidden += hidden - before == 1;
    }
    // These checks prove that the camera really produces the case before the metafile is compared;
    // otherwise the test could pass with nothing hidden.
    ASSERT_GT(hidden, 0);
    ASSERT_EQ(oneHidden, c.oneHidden);
    ASSERT_FALSE(expected.empty());
    const Picture p = Read(BuildEmf(f, Distinct()));
    ASSERT_EQ(p.lines.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
      EXPECT_EQ(p.lines[n].x1, expected[n][0]) << n;
      EXPECT_EQ(p.lines[n].y1, expected[n][1]) << n;
      EXPECT_EQ(p.lines[n].x2, expected[n][2]) << n;
      EXPECT_EQ(p.lines[n].y2, expected[n][3]) << n;
    }
  }
}

// The second ball is drawn after the bond, so a pen left at the bond's width would show up in that
// ball's outline.
TEST_F(EmfExport, ThickBondsKeepTheirWidthAndThePenComesBack) {
  TrajectorySpec s;
  s.sceneAtoms = {{{1, 0, 0, 0}, {1, 100, 0, 0}}};
  s.sceneBonds = {{{0x33, 1, 2}}};
  TMainForm& f = Open(s);
  f.Opt.Framed = false;
  struct Case {
    bool thick;
    float zoom;
    int walkWidth;
    double svgWidth;
  };
  // trunc(P x 4 x 0.02): 0 at P = 5, the thinnest line; 4 at P = 60.
  for (const Case c : {Case{true, 1, 0, 1}, Case{true, 12, 4, 4}, Case{false, 12, 1, 1}}) {
    f.Opt.ThickBond = c.thick;
    // A zoom of 12 turns the scale of 5 into 60, which gives 60 x 4 x 0.02 = 4.8, cut to 4.
    f.Cam.Magnification = -5.0f * f.Cam.EyeDistance * c.zoom;
    f.RenderScene(false);
    RecordingPainter walk;
    DrawWalk(f, walk, WalkMode::Export);
    ASSERT_EQ(walk.bonds.size(), 1u);
    ASSERT_EQ(walk.bonds[0].width, c.walkWidth);
    const Picture p = Read(BuildEmf(f, Distinct()));
    ASSERT_EQ(p.order, "ele");
    EXPECT_EQ(p.lines[0].width, c.svgWidth) << c.zoom;
    EXPECT_EQ(p.lines[0].x2 - p.lines[0].x1, std::abs(walk.bonds[0].x2 - walk.bonds[0].x1));
    for (const auto& e : p.ellipses) EXPECT_EQ(e.strokeWidth, 1) << c.zoom;
  }
}

TEST_F(EmfExport, TimeTextOnlyWithDispTime) {
  TrajectorySpec s;
  s.sceneTime = 0.05;
  s.startTime = 2;
  s.sceneAtoms = {{{1, 0, 0, 0}}};
  TMainForm& f = Open(s);
  // The position is the top right corner of the text, so the expected x is 420 less the width of
  // the text.
  f.View.TimePosX = 420;
  f.View.TimePosY = 12;
  EXPECT_TRUE(Read(BuildEmf(f, Distinct())).texts.empty());

  f.Opt.DispTime = true;
  const QString text = QString::fromStdString(f.TimeText());
  ASSERT_EQ(text, "2.00ps");
  QImage device(1, 1, QImage::Format_RGB32);  // a 96 dpi device
  // 3780 dots per metre is 96 dpi (96 / 0.0254). Without it the metrics would follow the image's
  // default resolution and the width could differ.
  device.setDotsPerMeterX(3780);
  device.setDotsPerMeterY(3780);
  struct Case {
    int points, pixels;
  };
  // Points become pixels by 96/72: 25 gives 33.3, cut to 33, and 12 and 9 give 16 and 12 exactly.
  for (const Case c : {Case{25, 33}, Case{12, 16}, Case{9, 12}}) {
    f.View.TimeFontSize = c.points;
    const Picture p = Read(BuildEmf(f, Distinct()));
    ASSERT_EQ(p.texts.size(), 1u) << c.points;
    const auto& t = p.texts[0];
    EXPECT_EQ(t.text, "2.00ps");
    EXPECT_EQ(t.size, c.pixels);
    EXPECT_EQ(t.family, "DejaVu Sans");
    EXPECT_EQ(t.fill, "#000000");
    const int width = QFontMetrics(CanvasFont(c.points), &device).horizontalAdvance(text);
    // A width near zero would mean that no usable font was found, and the position check below
    // would say little.
    EXPECT_GT(width, 20);
    EXPECT_EQ(t.x, 420 - width) << c.points;
    // The reader sets top-aligned text on a baseline 0.9 x the height below the top.
    EXPECT_NEAR(t.y, 12 + 0.9 * c.pixels, 1e-3) << c.points;
    EXPECT_EQ(p.order.back(), 't');
    EXPECT_EQ(p.order.size(), 1 + 1 + 24u);  // the ball, the text, 24 box edges
  }
}

// Each case goes through the menu command and checks the questions, the messages, the clipboard
// and the fills together.
TEST_F(EmfExport, CopyEmfColoursTheBallsFromBallDat) {
  struct Case {
    const char* name;
    bool colorBalls;
    const char* trajectoryFile;  // ball.dat beside the trajectory; null: none
    const char* programFile;     // ball.dat beside the program
    uint32_t color1, color3;     // the fills of colour codes 1 and 3
    bool notFound;
  };
  const uint32_t white = Rgb(255, 255, 255);
  // Triples are counted from 0, so code 1 takes the second and code 3 the fourth. In the short
  // file below, 300 and -4 are clamped to 255 and 0, and code 3 has no triple and stays white.
  const char* full = "0,0,0 11,22,33 0,0,0 40,50,60\n";
  const char* other = "1,1,1 200,100,50 1,1,1 7,8,9";
  const Case cases[] = {
      {"No: all white", false, full, other, white, white, false},
      {"the trajectory's folder first", true, full, other, Rgb(11, 22, 33), Rgb(40, 50, 60), false},
      {"then the program's", true, nullptr, other, Rgb(200, 100, 50), Rgb(7, 8, 9), false},
      {"a short file leaves the rest white", true, "5,5,5\t300,-4,128", nullptr, Rgb(255, 0, 128), white, false},
      {"none found", true, nullptr, nullptr, white, white, true},
  };
  TrajectorySpec s;
  s.sceneAtoms = {{{1, 0, 0, 0}, {3, 200, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders are shared by the cases, so files of the case before must go. Removing a file
    // that is not there is no error.
    fs::remove(dir / "data/ball.dat");
    fs::remove(dir / "prog/ball.dat");
    if (c.trajectoryFile) std::ofstream(dir / "data/ball.dat") << c.trajectoryFile;
    if (c.programFile) std::ofstream(dir / "prog/ball.dat") << c.programFile;
    host.clipboard.clear();
    TMainForm& f = Open(s);
    // The host keeps its messages over the cases; only those from this index on belong to the
    // present one.
    const size_t before = host.messages().size();
    // Answers are used in the order of the questions: first whether to colour, then whether to
    // save. An empty queue afterwards proves that both were asked.
    host.yesNoAnswers = {c.colorBalls, false};
    f.CopyEMFMenuClick();
    EXPECT_TRUE(host.yesNoAnswers.empty());

    std::vector<std::string> shown;
    for (size_t i = before; i < host.messages().size(); ++i)
      shown.push_back(host.messages()[i].text + " / " + host.messages()[i].title);
    std::vector<std::string> expected = {"Color balls? / Copy EMF"};
    if (c.notFound) expected.push_back("\"ball.dat\" is not found! / Orbvue");
    expected.push_back("Save to file? / Copy EMF");
    EXPECT_EQ(shown, expected);
    if (c.notFound) {
      EXPECT_EQ(host.messages()[before + 1].icon, MessageIcon::Exclamation);
    }

    ASSERT_EQ(host.clipboard.size(), 2u);
    EXPECT_EQ(host.clipboard[0].first, "image/emf");
    EXPECT_EQ(host.clipboard[1].first, "image/x-emf");
    // The same bytes go out under both names, so reading one of them is enough.
    EXPECT_EQ(host.clipboard[0].second, host.clipboard[1].second);
    const Picture p = Read(host.clipboard[0].second);
    ASSERT_EQ(p.ellipses.size(), 2u);
    // The ball at x = 250 is the atom at the origin with code 1; the other has code 3.
    for (const auto& e : p.ellipses) EXPECT_EQ(e.fill, Hex(e.cx == 250 ? c.color1 : c.color3)) << e.cx;
    EXPECT_TRUE(host.saveRequests.empty());
  }
}

// Four clicks follow each other on one form: saved, declined, cancelled and failed. The counts of
// requests therefore build up from part to part.
TEST_F(EmfExport, SaveToFileWritesTheClipboardBytes) {
  TrajectorySpec s;
  s.sceneAtoms = {{{2, 0, 0, 0}}};
  TMainForm& f = Open(s);
  const auto order = f.Buf.DrawOrder;

  // Yes: the dialog, then the file.
  host.SetTimerEnabled(true);
  host.yesNoAnswers = {false, true};
  host.fileAnswers = {dir / "out/qz.emf"};
  // The folder has to be made first; as the last part shows, saving does not create one.
  fs::create_directories(dir / "out");
  f.CopyEMFMenuClick();
  EXPECT_FALSE(host.TimerEnabled());
  ASSERT_EQ(host.saveRequests.size(), 1u);
  EXPECT_EQ(host.saveRequests[0].title, "Save as EMF");
  EXPECT_EQ(host.saveRequests[0].defaultExtension, "emf");
  EXPECT_EQ(host.saveRequests[0].filterIndex, 2);
  EXPECT_EQ(host.saveRequests[0].proposedName, "qz.emf");
  ASSERT_EQ(host.clipboard.size(), 2u);
  EXPECT_EQ(ReadBytes(dir / "out/qz.emf"), host.clipboard[0].second);
  const Picture saved = ReadFile(dir / "out/qz.emf");
  ASSERT_EQ(saved.ellipses.size(), 1u);
  EXPECT_EQ(saved.ellipses[0].cx, 250);
  // Building the metafile must leave the draw order of the last render as it was.
  EXPECT_EQ(f.Buf.DrawOrder, order);

  // No: no dialog, no file.
  host.yesNoAnswers = {false, false};
  // A file name is on offer, so if the dialog were opened by mistake the file would appear.
  host.fileAnswers = {dir / "out/no.emf"};
  f.CopyEMFMenuClick();
  EXPECT_EQ(host.saveRequests.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "out/no.emf"));

  // Cancel in the dialog: nothing written, nothing said.
  const size_t messages = host.messages().size();
  host.yesNoAnswers = {false, true};
  // The name left over from the part before must be dropped; with no answer waiting, the host's
  // dialog counts as cancelled.
  host.fileAnswers.clear();
  f.CopyEMFMenuClick();
  EXPECT_EQ(host.saveRequests.size(), 2u);
  EXPECT_EQ(host.messages().size(), messages + 2);  // the two questions

  // A folder that does not exist: a Stop message.
  host.yesNoAnswers = {false, true};
  host.fileAnswers = {dir / "missing/x.emf"};
  f.CopyEMFMenuClick();
  EXPECT_FALSE(fs::exists(dir / "missing/x.emf"));
  ASSERT_FALSE(host.messages().empty());
  EXPECT_EQ(host.messages().back().title, "Orbvue");
  EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
  EXPECT_NE(host.messages().back().text.find("missing/x.emf"), std::string::npos) << host.messages().back().text;
}

// Both answers stay in the queue and the timer keeps running, which shows that the command returns
// before its first question and before it stops the animation.
TEST_F(EmfExport, NothingWithoutATrajectory) {
  TMainForm f(host, dir / "prog", {});
  ASSERT_FALSE(f.TrajectoryOpen());
  host.SetTimerEnabled(true);
  host.yesNoAnswers = {true, true};
  f.CopyEMFMenuClick();
  EXPECT_EQ(host.yesNoAnswers.size(), 2u);
  EXPECT_TRUE(host.messages().empty());
  EXPECT_TRUE(host.clipboard.empty());
  EXPECT_TRUE(host.TimerEnabled());
}

// The legend box comes last: filled in the background colour and outlined
// in the foreground colour, the balls as the atoms' balls, the labels in the
// foreground colour at the time text's size, as the picture lays them out.
TEST_F(EmfExport, TheLegendBoxIsDrawnLastAsThePictureLaysItOut) {
  TrajectorySpec s;
  s.sceneAtoms = {{{15, 0, 0, 0}, {14, 200, 0, 0}, {3, -200, 0, 0}}};
  TMainForm& f = Open(s);
  f.View.ForeColor = Rgb(255, 200, 0);
  f.View.BackColor = Rgb(0, 0, 80);
  // Hiding code 3 leaves two colours to explain, hence the two rows below.
  f.Vis.MolColorShown[3] = false;
  f.RenderScene(false);
  // This picture without the legend is the baseline: its order must be the start of the later one,
  // and its number of balls tells where the legend's balls begin.
  const Picture plain = Read(BuildEmf(f, Distinct()));
  f.Opt.Legend = true;
  f.RenderScene(false);
  const Picture p = Read(BuildEmf(f, Distinct()));
  // The layout is asked for at the canvas size, the same 500 x 400, or its positions would not
  // match the metafile.
  const LegendLayout l = LayoutLegend(f, 500, 400);
  ASSERT_EQ(l.rows.size(), 2u);
  // The scene's shapes first, as without the legend.
  ASSERT_EQ(p.order.substr(0, plain.order.size()), plain.order);
  // The box, then both balls, then both labels: the rows are not drawn one after the other.
  EXPECT_EQ(p.order.substr(plain.order.size()), "reett");
  ASSERT_EQ(p.rects.size(), 1u);
  const Picture::Rect& box = p.rects[0];
  EXPECT_EQ(box.fill, Hex(f.View.BackColor));
  EXPECT_EQ(box.stroke, Hex(f.View.ForeColor));
  // The outline through the outermost pixels of the picture's box.
  EXPECT_EQ(box.x0, l.left);
  EXPECT_EQ(box.y0, l.top);
  // A box of width w covers the pixels left to left + w - 1, so the outline ends one short of left
  // + width.
  EXPECT_EQ(box.x1, l.left + l.width - 1);
  EXPECT_EQ(box.y1, l.top + l.height - 1);
  const size_t balls = plain.ellipses.size();
  ASSERT_EQ(p.ellipses.size(), balls + 2);
  const char* labels[2] = {"1 bond", "0 bonds"};
  for (size_t i = 0; i < 2; ++i) {
    const LegendRow& r = l.rows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.label, labels[i]);
    const auto& e = p.ellipses[balls + i];
    EXPECT_EQ(e.fill, Hex(Distinct()[r.code]));
    EXPECT_EQ(e.stroke, "#000000");
    EXPECT_EQ(e.cx, r.ballX);
    EXPECT_EQ(e.cy, r.ballY);
    EXPECT_EQ(e.rx, r.ballSize / 2 + 1);
    // No offset is needed as for the balls: the time text is off, so the labels are the only
    // texts.
    const auto& t = p.texts[i];
    EXPECT_EQ(t.text, r.label);
    EXPECT_EQ(t.fill, Hex(f.View.ForeColor));
    EXPECT_EQ(t.size, 33);  // 25 points at 96 dpi
    EXPECT_EQ(t.x, r.textX);
    EXPECT_NEAR(t.y, r.textTop + 0.9 * 33, 1e-3);  // the reader's baseline of top-aligned text
  }
}

}  // namespace
