// The legend box and the time unit: which colours the box lists and with
// which labels, its pixels in the picture, the unit the time text names.

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "facts.h"
#include "fixtures.h"
#include "headless_host.h"
#include "mainunit.h"
#include "render/legend_box.h"
#include "viewer_fixture.h"

namespace {

using namespace orbvue;
using orbvue::testing::Atom;
using orbvue::testing::TileRgb;
using orbvue::testing::TrajectorySpec;

class Legend : public orbvue::testing::ViewerTest<> {
 protected:
  Legend() : ViewerTest(500, 400) {}

  // A ball of colour 5 so large that it covers the whole picture, two small
  // ones of colours 14 and 0 beside the centre.
  TMainForm& OpenScene(const std::string& legend = "", const std::string& cfg = "") {
    if (!legend.empty()) std::ofstream(dir / "t.legend", std::ios::binary) << legend;
    if (!cfg.empty()) std::ofstream(dir / "t.cfg", std::ios::binary) << cfg;
    TrajectorySpec s;
    s.radius = {200, 1, 1};
    s.sceneAtoms = {{{5, 0, 0, 0}, {14, 200, 0, 0}, {0, -200, 0, 0}}};
    return Open(s);
  }

  static std::vector<int> Codes(const LegendLayout& l) {
    std::vector<int> codes;
    for (const LegendRow& r : l.rows) codes.push_back(r.code);
    return codes;
  }
};

TEST_F(Legend, LabelsComeFromTheLegendFileElseTheCoordinationColours) {
  struct Case {
    const char* name;
    std::string file;  // "": none beside the trajectory
    std::vector<std::string> labels;  // of codes 0, 1, 2, 5, 10, 14, 15
    bool warned;
  };
  const std::vector<std::string> coordination = {"group 2", "4 or more", "3 bonds", "", "2 bonds", "1 bond", "0 bonds"};
  const Case cases[] = {
      {"no legend file", "", coordination, false},
      {"a legend file", "0\tO\n5\tCu, Au\n", {"O", "", "", "Cu, Au", "", "", ""}, false},
      {"only a time unit", "time unit\ttau\n", coordination, false},
      {"no legend", "0 O\n", coordination, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "t.legend");
    const size_t before = host.messages().size();
    TMainForm& f = OpenScene(c.file);
    std::vector<std::string> got;
    for (int code : {0, 1, 2, 5, 10, 14, 15}) got.push_back(f.LegendLabel(code));
    EXPECT_EQ(got, c.labels);
    EXPECT_EQ(f.LegendLabel(16), "");
    const std::vector<std::string> shown = MessageTexts(before);
    if (c.warned)
      EXPECT_EQ(shown, std::vector<std::string>{"The legend " + dir / "t.legend" +
                                                " cannot be read; the colours are labelled without it."});
    else
      EXPECT_TRUE(shown.empty()) << shown.front();
  }
}

TEST_F(Legend, ListsTheColoursOfTheAtomsDrawnInCodeOrder) {
  TMainForm& f = OpenScene("14\tone bond\n0\twater\n");
  f.Opt.Legend = true;
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"all shown", [] {}, {0, 5, 14}},
      {"colour 5 hidden", [&] { f.Vis.MolColorShown[5] = false; }, {0, 14}},
      {"atom 2 picked away", [&] { f.Vis.AtomShown[2] = 0; }, {14}},
      {"Hide Mol", [&] { f.Opt.HideMol = true; }, {}},
  };
  for (const Case& c : cases) {
    c.change();
    f.RenderScene(false);
    const LegendLayout l = LayoutLegend(f, 500, 400);
    EXPECT_EQ(Codes(l), c.codes) << c.name;
  }
  f.Opt.HideMol = false;
  f.Vis.MolColorShown.fill(true);
  f.Vis.AtomShown.assign(3, 1);
  const LegendLayout l = LayoutLegend(f, 500, 400);
  ASSERT_EQ(l.rows.size(), 3u);
  EXPECT_EQ(l.rows[0].label, "water");
  EXPECT_EQ(l.rows[1].label, "color 5");  // the file does not name it
  EXPECT_EQ(l.rows[2].label, "one bond");
  f.Opt.Legend = false;
  EXPECT_TRUE(LayoutLegend(f, 500, 400).rows.empty());
}

TEST_F(Legend, TheBoxIsDrawnInTheBottomLeftCornerOverTheBalls) {
  TMainForm& f = OpenScene();
  f.View.ForeColor = Rgb(200, 30, 40);
  f.View.BackColor = Rgb(10, 60, 90);
  f.RenderScene(false);
  const QImage without = f.BackBitmap.copy();
  f.Opt.Legend = true;
  f.RenderScene(false);
  const QImage& p = f.BackBitmap;
  const LegendLayout l = LayoutLegend(f, 500, 400);
  ASSERT_EQ(Codes(l), (std::vector<int>{0, 5, 14}));
  EXPECT_EQ(l.rows[1].label, "color 5");
  // The corner: as far from the left as from the bottom, inside the picture.
  EXPECT_GT(l.left, 0);
  EXPECT_EQ(l.left, 400 - (l.top + l.height));
  EXPECT_GT(l.width, 40);
  const QRgb fore = ToQRgb(f.View.ForeColor), back = ToQRgb(f.View.BackColor), under = TileRgb(5);
  // The big ball covers the corner without the legend.
  EXPECT_EQ(without.pixel(l.left + 2, l.top + 2), under);
  const int right = l.left + l.width - 1, bottom = l.top + l.height - 1;
  for (const auto& [x, y] : {std::pair{l.left, l.top}, {right, l.top}, {l.left, bottom}, {right, bottom},
                             {(l.left + right) / 2, l.top}, {l.left, (l.top + bottom) / 2}})
    EXPECT_EQ(p.pixel(x, y), fore) << x << "," << y;
  EXPECT_EQ(p.pixel(l.left + 1, l.top + 1), back);  // the fill, over the ball
  EXPECT_EQ(p.pixel(right + 1, bottom), under);
  EXPECT_EQ(p.pixel(l.left - 1, l.top), under);
  int lastY = l.top;
  for (const LegendRow& r : l.rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(p.pixel(r.ballX, r.ballY), TileRgb(r.code));
    EXPECT_GT(r.ballSize, 8);
    EXPECT_GT(r.ballY, lastY);
    lastY = r.ballY;
    // The label: pixels of the foreground colour right of the ball, none left of its start.
    int inked = 0;
    for (int y = r.textTop; y < r.textTop + (l.height - 2) / 3; ++y)
      for (int x = r.textX - 1; x < right; ++x) inked += p.pixel(x, y) == fore;
    EXPECT_GT(inked, 10);
    EXPECT_EQ(p.pixel(r.textX - 2, r.ballY), back);
  }
  // Everything outside the box is the picture without the legend.
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 500; x += 7)
      if (x < l.left || x > right || y < l.top || y > bottom) {
        ASSERT_EQ(p.pixel(x, y), without.pixel(x, y)) << x << "," << y;
      }
  // No atom shown, no box.
  f.Opt.HideMol = true;
  f.RenderScene(false);
  const QImage hidden = f.BackBitmap.copy();
  f.Opt.Legend = false;
  f.RenderScene(false);
  EXPECT_EQ(hidden, f.BackBitmap);
}

TEST_F(Legend, TheViewMenuSwitchesItAndSaveCfgKeepsIt) {
  TMainForm& f = OpenScene();
  EXPECT_FALSE(f.Opt.Legend);
  EXPECT_FALSE(host.Checked("LegendMenu", false));
  f.LegendMenuClick();
  EXPECT_TRUE(f.Opt.Legend);
  EXPECT_TRUE(host.Checked("LegendMenu", false));
  f.SaveCFGMenuClick();
  std::ifstream in(dir / "t.cfg");
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(saved.ends_with("thick bond(off=0)  : 0\n\nlegend : 1\n")) << saved;
  f.LegendMenuClick();
  EXPECT_FALSE(host.Checked("LegendMenu", true));
  // Reopened, the settings switch it on again.
  TMainForm& g = OpenScene();
  EXPECT_TRUE(g.Opt.Legend);
  EXPECT_TRUE(host.Checked("LegendMenu", false));
}

TEST_F(Legend, TheTimeTextNamesTheSettingsUnitElseTheLegendsElsePicoseconds) {
  struct Case {
    const char* legend;  // the legend file's unit line, or ""
    const char* cfg;     // the settings file's "time unit" line, or ""
    double sceneTime;
    int scene;
    const char* text;
    const char* unit;  // of the facts --info prints: the stored times' unit
  };
  const Case cases[] = {
      {"", "", 0.05, 250, "12.50ps", "ps"},
      {"", "", 200, 3, "0.6ns", "ps"},
      {"", "", 2000, 5, "10ns", "ps"},
      {"time unit\ttau\n", "", 0.05, 250, "12.50tau", "tau"},
      {"time unit\ttau\n", "", 200, 3, "600tau", "tau"},  // no switch to another unit
      {"time unit\ttau\n", "", 2000, 5, "10000tau", "tau"},
      {"time unit\ttau\n", "time unit : fs\n", 0.5, 3, "1.5fs", "fs"},
      {"time unit\ttau\n", "time unit : ps\n", 200, 3, "0.6ns", "ps"},
      {"time unit\tps\n", "", 200, 3, "0.6ns", "ps"},
      {"", "time unit : \xc2\xb5s\n", 2, 3, "6\xc2\xb5s", "\xc2\xb5s"},
      {"", "time unit :\n", 200, 3, "0.6ns", "ps"},
      {"time unit\tt\ru\n", "", 2, 3, "6t?u", "t?u"},  // the caption and pictures keep one line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.legend) + " / " + c.cfg + " / " + c.text);
    std::filesystem::remove(dir / "t.legend");
    std::filesystem::remove(dir / "t.cfg");
    if (*c.legend) std::ofstream(dir / "t.legend", std::ios::binary) << c.legend;
    if (*c.cfg) std::ofstream(dir / "t.cfg", std::ios::binary) << c.cfg;
    TrajectorySpec s;
    s.sceneTime = c.sceneTime;
    s.sceneAtoms.assign(static_cast<size_t>(c.scene + 1), {{1, 0, 0, 0}});
    TMainForm& f = Open(s);
    f.View.Scene = c.scene;
    f.RenderScene(true);
    EXPECT_EQ(f.TimeText(), c.text);
    EXPECT_EQ(f.Caption.substr(f.Caption.size() - std::string(c.text).size()), c.text);
    EXPECT_EQ(FactsOf(f).timeUnit, c.unit);
  }
}

TEST_F(Legend, SettingsTimeUnitIsSavedOnlyWhenSetAndRefusedWithControlCharacters) {
  TMainForm& f = OpenScene("time unit\ttau\n", "time unit : fs\n");
  EXPECT_EQ(f.View.TimeUnit, "fs");
  f.SaveCFGMenuClick();
  {
    std::ifstream in(dir / "t.cfg");
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(saved.ends_with("thick bond(off=0)  : 0\n\ntime unit : fs\n")) << saved;
  }
  std::ofstream(dir / "t.cfg", std::ios::binary) << "time unit : a\x01" "b\n";
  const size_t before = host.messages().size();
  TMainForm& g = OpenScene();
  EXPECT_EQ(MessageTexts(before),
            std::vector<std::string>{"cfg file is incorrect!\n\n\"time unit\" must be text without control characters."});
  EXPECT_EQ(g.View.TimeUnit, "");
  EXPECT_EQ(g.TimeText(), "0tau");
  // A file without the key: the legend's unit again, whatever the last open read.
  g.SaveCFGMenuClick();
  std::ifstream in(dir / "t.cfg");
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(saved.find("time unit"), std::string::npos);
}

}  // namespace
