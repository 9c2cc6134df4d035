// Colours, ball sizes and bonds by the kind of atom: the options' parsers,
// the element table, what the options make of an input's kinds, and whole
// conversions of small dumps and XYZ files with them (periodic and
// non-periodic boxes, the bond slots, the legend, kinds that change).

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appearance.h"
#include "convert.h"
#include "elements.h"
#include "legend.h"
#include "test_outputs.h"
#include "trajectory.h"

namespace {

using qzconv::AppearanceOptions;
using qzconv::BondMode;
using qzconv::ColorMode;
using qzconv::ConvertOptions;
using qzconv::RadiusMode;

// An empty part is found in any text, so a table row with an empty error text passes this check
// whatever was printed; its status is what such a row tests.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- Parsers -----------------------------------------------------------

TEST(OptionMaps, ParseGoodValuesAndRefuseBadOnesWithTheReason) {
  // One row for any of the four parsers. The option name chooses the parser, and the parsed text
  // doubles as the verdict, so a row cannot describe an input that is accepted but yields nothing.
  struct Case {
    const char* option;  // elements, colors, radii, cutoff
    std::string text;
    std::string parsed;  // "key=value;..." as read back, or "" when refused
    std::string error;   // part of the reason when refused
  };
  const Case cases[] = {
      {"elements", "1=O,2=H", "1=O;2=H;", ""},
      {"elements", " 1 = cu , 2=AU ", "1=Cu;2=Au;", ""},  // any case, blanks around items
      {"elements", "OW=O,HW=H", "OW=O;HW=H;", ""},
      {"elements", "1=Xx", "", "'Xx' is not an element symbol"},
      {"elements", "1=O,1=H", "", "'1' is given twice"},
      {"elements", "1=O,,2=H", "", "an empty item"},
      {"elements", "", "", "an empty item"},
      {"elements", "1:O", "", "'1:O' has no '='"},
      {"elements", "=O", "", "names nothing before its '='"},
      {"elements", "1=", "", "has no value after its '='"},
      {"colors", "O=1,2=4", "O=1;2=4;", ""},
      {"colors", "O=0,H=15", "O=0;H=15;", ""},
      {"colors", "O=16", "", "'16' is not a colour code from 0 to 15"},
      {"colors", "O=-1", "", "'-1' is not a colour code"},
      {"colors", "O=1.5", "", "'1.5' is not a colour code"},
      {"radii", "1=0.6,H=0.3", "1=0.6;H=0.3;", ""},
      {"radii", "1=0", "1=0;", ""},
      {"radii", "1=-0.5", "", "'-0.5' is not a size of 0 or more"},
      {"radii", "1=nan", "", "'nan' is not a size"},
      {"radii", "1=1e999", "", "is not a size"},
      {"cutoff", "1-2=1.2,O-H=1.25", "1-2=1.2;O-H=1.25;", ""},
      {"cutoff", "O-O=0", "O-O=0;", ""},
      {"cutoff", "1-2=1.2,2-1=1.3", "", "'2-1' is given twice"},  // the same pair either way round
      {"cutoff", "12=1.2", "", "'12' is not a pair of types like 1-2 or O-H"},
      {"cutoff", "1-=1.2", "", "is not a pair of types"},
      {"cutoff", "1-2=x", "", "'x' is not a distance of 0 or more"},
      {"cutoff", "1-2=-1", "", "'-1' is not a distance"},
  };
  // The four parsers fill vectors of different types. Each branch writes its vector out as
  // key=value; in the order returned, so one table and one comparison serve them all, and the
  // order of the items is checked as well.
  for (const Case& c : cases) {
    std::string error, got;
    bool ok = false;
    const std::string option = c.option;
    if (option == "elements") {
      std::vector<std::pair<std::string, std::string>> out;
      ok = qzconv::ParseElementMap(c.text, out, error);
      for (const auto& [k, v] : out) got += k + "=" + v + ";";
    } else if (option == "colors") {
      std::vector<std::pair<std::string, int>> out;
      ok = qzconv::ParseColorMap(c.text, out, error);
      for (const auto& [k, v] : out) got += k + "=" + std::to_string(v) + ";";
    } else if (option == "radii") {
      std::vector<std::pair<std::string, double>> out;
      ok = qzconv::ParseRadiusMap(c.text, out, error);
      for (const auto& [k, v] : out) {
        // A stream prints 0.6 as 0.6 and 0 as 0, while std::to_string would give 0.600000 and miss
        // the expected text.
        std::ostringstream s;
        s << k << "=" << v << ";";
        got += s.str();
      }
    } else {
      std::vector<qzconv::CutoffItem> out;
      ok = qzconv::ParseCutoffList(c.text, out, error);
      for (const auto& item : out) {
        std::ostringstream s;
        s << item.a << "-" << item.b << "=" << item.cutoff << ";";
        got += s.str();
      }
    }
    // Accepted exactly when the row gives a parsed text. The parser's own message is printed on a
    // mismatch, which tells why a good value was refused.
    EXPECT_EQ(ok, !c.parsed.empty()) << c.option << " '" << c.text << "': " << error;
    if (ok) {
      EXPECT_EQ(got, c.parsed) << c.option << " '" << c.text << "'";
    } else {
      EXPECT_TRUE(Contains(error, c.error)) << c.option << " '" << c.text << "': " << error;
    }
  }
}

// --- Elements ----------------------------------------------------------

TEST(Elements, SymbolsRadiiAndTheSheetColourNearestTheUsualOne) {
  // A colour of -1 leaves the colour unchecked, as for Cm. covalentPm is a hundred times the
  // radius the kind plans work with: 66 here is 0.66 there.
  struct Case {
    const char* symbol;
    bool anyCase;
    const char* found;  // nullptr: none
    int covalentPm;
    int color;
  };
  const Case cases[] = {
      {"O", false, "O", 66, 1},     // red
      {"H", false, "H", 31, 0},     // the lightest grey, not the cream
      {"C", false, "C", 76, 15},    // dark grey
      {"N", false, "N", 71, 3},     // blue
      {"S", false, "S", 105, 4},    // yellow
      {"Si", false, "Si", 111, 14},
      {"Cu", false, "Cu", 132, 12},
      {"Au", false, "Au", 136, 4},
      {"Cm", false, "Cm", 169, -1},  // the last of the table
      {"cu", true, "Cu", 132, 12},
      {"CU", true, "Cu", 132, 12},
      {"cu", false, nullptr, 0, 0},
      {"CA", false, nullptr, 0, 0},  // an alpha carbon in a file, not calcium
      {"Xx", true, nullptr, 0, 0},
      {"", true, nullptr, 0, 0},
      {"Cuu", true, nullptr, 0, 0},
  };
  // With anyCase false the spelling must be exact, so cu and CA find nothing; with true, CU finds
  // Cu. The whole text has to match: Cuu is not taken for Cu by its first letters.
  for (const Case& c : cases) {
    const qzconv::Element* e = qzconv::FindElement(c.symbol, c.anyCase);
    if (c.found == nullptr) {
      EXPECT_EQ(e, nullptr) << c.symbol;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.symbol;
    EXPECT_STREQ(e->symbol, c.found);
    EXPECT_EQ(e->covalentPm, c.covalentPm) << c.symbol;
    if (c.color >= 0) {
      EXPECT_EQ(qzconv::NearestSheetColor(e->r, e->g, e->b), c.color) << c.symbol;
    }
  }
  // Drawn sizes: oxygen above hydrogen, gold apart from copper.
  const auto* o = qzconv::FindElement("O", false);
  const auto* h = qzconv::FindElement("H", false);
  const auto* au = qzconv::FindElement("Au", false);
  const auto* cu = qzconv::FindElement("Cu", false);
  EXPECT_GT(qzconv::DisplayRadius(*o), qzconv::DisplayRadius(*h));
  EXPECT_NE(qzconv::DisplayRadius(*au), qzconv::DisplayRadius(*cu));
  // A colour taken goes to the next nearest; all taken: the nearest of all.
  bool taken[16] = {};
  taken[1] = true;
  EXPECT_NE(qzconv::NearestSheetColor(o->r, o->g, o->b, taken), 1);
  std::fill(taken, taken + 16, true);
  EXPECT_EQ(qzconv::NearestSheetColor(o->r, o->g, o->b, taken), 1);
}

// --- Kinds -------------------------------------------------------------

std::vector<qzconv::AtomType> Kinds(const std::vector<std::pair<std::string, std::string>>& nameElement,
                                    const std::string& labelPrefix = "type ") {
  // Fills name, label and element in that order: {"1", ""} becomes name 1, label "type 1" and no
  // element. An empty prefix makes the label the bare name, as wanted for species such as O or Ag.
  std::vector<qzconv::AtomType> kinds;
  for (const auto& [name, element] : nameElement) kinds.push_back({name, labelPrefix + name, element});
  return kinds;
}

// Follows the order in which colours are given out. Overrides come first, then elements take the
// nearest free sheet colour, then bare types take the next free one of 1, 3, 4 and so on. With
// type 2 as O, O gets 1 although it is listed second, and type 1 gets 3. With type 1 forced to 1,
// O has to move on to 7.
TEST(Kinds, ColoursByElementThenInAFixedOrderWithOverrides) {
  struct Case {
    const char* what;
    std::vector<qzconv::AtomType> kinds;
    std::vector<std::pair<std::string, std::string>> elements;  // --elements
    std::vector<std::pair<std::string, int>> colors;            // --colors
    std::vector<int> expected;
    std::string warning;
  };
  const Case cases[] = {
      {"water by --elements", Kinds({{"1", ""}, {"2", ""}}), {{"1", "O"}, {"2", "H"}}, {}, {1, 0}, ""},
      {"bare types: the fixed order", Kinds({{"1", ""}, {"2", ""}, {"3", ""}}), {}, {}, {1, 3, 4}, ""},
      {"an element keeps its colour before bare types", Kinds({{"1", ""}, {"2", ""}}), {{"2", "O"}}, {}, {3, 1}, ""},
      {"one element, one colour", Kinds({{"1", ""}, {"2", ""}, {"3", ""}}), {{"1", "O"}, {"2", "H"}, {"3", "O"}}, {},
       {1, 0, 1}, ""},
      {"two elements near one colour: the second takes the next",
       Kinds({{"Ag", "Ag"}, {"Pt", "Pt"}}, ""), {}, {}, {0, 15}, ""},
      {"overrides by name and by element", Kinds({{"1", ""}, {"2", ""}}), {{"1", "O"}, {"2", "H"}},
       {{"o", 5}, {"2", 9}}, {5, 9}, ""},
      {"an override frees nothing: the element avoids its colour", Kinds({{"1", ""}, {"2", ""}}),
       {{"2", "O"}}, {{"1", 1}}, {1, 7}, ""},
      {"unknown key", Kinds({{"1", ""}}), {}, {{"7", 2}}, {1}, "--colors names '7', which no atom of the first frame is"},
      {"unknown --elements key", Kinds({{"1", ""}}), {{"9", "O"}}, {}, {1},
       "--elements names '9', which no atom of the first frame is"},
      {"species as elements", Kinds({{"O", "O"}, {"H", "H"}, {"OW", ""}}, ""), {}, {}, {1, 0, 3}, ""},
  };
  for (const Case& c : cases) {
    AppearanceOptions o;
    o.color = ColorMode::Type;
    o.elements = c.elements;
    o.colors = c.colors;
    const qzconv::KindPlan plan = qzconv::PlanKinds(c.kinds, false, o, false, 1);
    EXPECT_EQ(std::vector<int>(plan.color.begin(), plan.color.end()), c.expected) << c.what;
    // The warnings are joined into one text, so a row that expects none can be compared with the
    // empty string and any extra warning fails it.
    std::string warnings;
    for (const auto& w : plan.warnings) warnings += w + "\n";
    if (c.warning.empty())
      EXPECT_EQ(warnings, "") << c.what;
    else
      EXPECT_TRUE(Contains(warnings, c.warning)) << c.what << ": " << warnings;
  }
  // More kinds than colours: every colour is used, then shared, and said.
  std::vector<std::pair<std::string, std::string>> many;
  // Two kinds more than the sheet has colours: the first sixteen must all differ, and a single
  // warning must cover the sharing by the last two.
  for (int k = 1; k <= 18; ++k) many.push_back({std::to_string(k), ""});
  AppearanceOptions o;
  o.color = ColorMode::Type;
  const qzconv::KindPlan plan = qzconv::PlanKinds(Kinds(many), false, o, false, 1);
  EXPECT_EQ(std::set<int>(plan.color.begin(), plan.color.begin() + 16).size(), 16u);
  ASSERT_EQ(plan.warnings.size(), 1u);
  EXPECT_TRUE(Contains(plan.warnings[0], "share colour")) << plan.warnings[0];
}

// Covers ball sizes and cut-offs through one water example. A ball is the covalent radius and a
// cut-off the sum of two radii plus 0.4, so O-O is 0.66 + 0.66 + 0.4 = 1.72. The plan keeps
// lengths scaled for the trajectory, while the printed text stays in the input's unit so that it
// can be given back as --cutoff.
TEST(Kinds, RadiiAndCutoffsInTheInputsUnitsTimesTheScale) {
  const auto water = Kinds({{"1", ""}, {"2", ""}});
  AppearanceOptions o;
  o.radius = RadiusMode::Type;
  o.bonds = BondMode::Auto;
  o.elements = {{"1", "O"}, {"2", "H"}};
  qzconv::KindPlan plan = qzconv::PlanKinds(water, false, o, false, 1);
  // Doubles are compared exactly here and below, so each length must be the very number its
  // decimal text stands for; a sum with an error in its last bit would fail.
  EXPECT_EQ(plan.radius, std::vector<double>({0.66, 0.31}));
  EXPECT_FALSE(plan.cutoffsFromScene);
  EXPECT_EQ(plan.cutoffs.Get(0, 1), 1.37);  // 0.66 + 0.31 + 0.4
  EXPECT_EQ(plan.cutoffs.Get(0, 0), 1.72);
  EXPECT_EQ(plan.cutoffs.Get(1, 1), 1.02);
  EXPECT_EQ(qzconv::CutoffText(water, plan), "O-O=1.72,O-H=1.37,H-H=1.02");
  EXPECT_EQ(plan.label, std::vector<std::string>({"O", "H"}));

  // With --scale 2: the trajectory's lengths double, the printed ones stay.
  plan = qzconv::PlanKinds(water, false, o, true, 2);
  EXPECT_EQ(plan.radius, std::vector<double>({1.32, 0.62}));
  EXPECT_EQ(plan.cutoffs.Get(0, 1), 2.74);
  EXPECT_EQ(qzconv::CutoffText(water, plan), "O-O=1.72,O-H=1.37,H-H=1.02");

  // Without elements: from the first scene; other kinds' balls are 1, --radii overrides.
  o.elements.clear();
  o.radii = {{"2", 0.5}};
  plan = qzconv::PlanKinds(water, false, o, false, 1);
  // With no element known there are no radii to add up, so the plan only notes that the first
  // scene has to supply the cut-offs; TakeSceneCutoffs fills them in later.
  EXPECT_TRUE(plan.cutoffsFromScene);
  EXPECT_EQ(plan.radius, std::vector<double>({1.0, 0.5}));

  // --cutoff: pairs named by kind or element, either way round; the rest unbonded.
  o.bonds = BondMode::Cutoff;
  o.elements = {{"1", "O"}, {"2", "H"}};
  // The first item finds its kinds by element, in any letter case and either order; the second
  // finds O-O by the type's name. H-H is named by neither, so its cut-off stays 0, which means no
  // bond.
  o.cutoffs = {{"H", "o", 1.25}, {"1", "1", 3}};
  plan = qzconv::PlanKinds(water, false, o, false, 1);
  EXPECT_EQ(plan.cutoffs.Get(0, 1), 1.25);
  EXPECT_EQ(plan.cutoffs.Get(1, 0), 1.25);
  EXPECT_EQ(plan.cutoffs.Get(0, 0), 3);
  EXPECT_EQ(plan.cutoffs.Get(1, 1), 0);

  // A dump that names its elements keeps them.
  const std::vector<qzconv::AtomType> named = {{"1", "type 1", "Cu"}, {"2", "type 2", "Zr"}};
  o = AppearanceOptions{};
  o.bonds = BondMode::Auto;
  o.elements = {{"1", "O"}};
  plan = qzconv::PlanKinds(named, true, o, false, 1);
  // The second argument of PlanKinds is true here: the input names its own elements. So 1=O is
  // dropped with a warning, and the sum uses Cu and Zr.
  EXPECT_EQ(plan.cutoffs.Get(0, 1), 3.47);  // 1.32 + 1.75 + 0.4
  ASSERT_EQ(plan.warnings.size(), 1u);
  EXPECT_TRUE(Contains(plan.warnings[0], "--elements is not used")) << plan.warnings[0];

  // Cut-offs from a scene are rounded to four digits in the input's unit;
  // the text gives back exactly those.
  qzconv::PairCutoffs found(2);
  // These distances are in the trajectory's scaled lengths. Divided by the scale of 2 they are
  // 1.5061728 and 1.35914, which round to 1.506 and 1.359.
  found.Set(0, 0, 3.0123456);
  found.Set(0, 1, 2.71828);
  plan = qzconv::PlanKinds(water, false, AppearanceOptions{}, true, 2);
  qzconv::TakeSceneCutoffs(found, true, 2, plan);
  EXPECT_EQ(plan.inputCutoffs.Get(0, 0), 1.506);
  EXPECT_EQ(plan.inputCutoffs.Get(0, 1), 1.359);
  // The scaled cut-off is made from the rounded one, 1.359 * 2 = 2.718, and not kept as the
  // 2.71828 that was found. Otherwise the printed text could not reproduce the run.
  EXPECT_EQ(plan.cutoffs.Get(0, 1), 1.359 * 2);
  // A pair the scene gave no distance for keeps 0 and is left out of the text, which lists only
  // 1-1 and 1-2.
  EXPECT_EQ(plan.inputCutoffs.Get(1, 1), 0);
  const std::string text = qzconv::CutoffText(water, plan);
  EXPECT_EQ(text, "1-1=1.506,1-2=1.359");
  std::vector<qzconv::CutoffItem> back;
  std::string error;
  ASSERT_TRUE(qzconv::ParseCutoffList(text, back, error)) << error;
  o = AppearanceOptions{};
  o.bonds = BondMode::Cutoff;
  o.cutoffs = back;
  // Planning again from the printed text must give the same doubles for each pair, including 0 for
  // the one not listed. This is what lets a user repeat an automatic run with --cutoff.
  const qzconv::KindPlan again = qzconv::PlanKinds(water, false, o, true, 2);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) EXPECT_EQ(again.cutoffs.Get(a, b), plan.cutoffs.Get(a, b)) << a << "-" << b;
}

// Only a .qz at the end of the file name is replaced. The dot in the folder out.d is no extension
// of the file run, and a name that is nothing but .qz is kept whole, giving .qz.legend.
TEST(Legend, PathBesideTheTrajectoryAndOneLinePerCodeUsed) {
  const std::pair<const char*, const char*> paths[] = {
      {"run.qz", "run.legend"},         {"a/b/run.qz", "a/b/run.legend"}, {"run", "run.legend"},
      {"out.d/run", "out.d/run.legend"}, {".qz", ".qz.legend"},          {"x.y.qz", "x.y.legend"},
  };
  for (const auto& [in, out] : paths) EXPECT_EQ(qz::LegendPath(in), out) << in;
  std::array<std::string, 16> labels;
  std::array<bool, 16> used{};
  // Labels are set out of order and code 5 is labelled but never marked as used: the text must
  // come in code order and leave 5 out.
  labels[1] = "O";
  labels[0] = "H";
  labels[5] = "never shown";
  used[1] = used[0] = true;
  EXPECT_EQ(qzconv::LegendText(labels, used), "0\tH\n1\tO\n");
}

// --- Conversions -------------------------------------------------------

struct Result {
  // Stays -1 unless the converter returned, so a run that never got there cannot pass for success.
  // legendWritten tells a legend that was never written from one that is empty.
  int status = -1;
  std::string out, err, legend;
  bool legendWritten = false;
  std::vector<uint8_t> bytes;
};

// Runs a whole conversion in memory: the input from a string, the trajectory into r.bytes, the
// console's two streams and the legend into the result. The options are taken by value, because
// the thread count and the legend callback are set on them and the caller's own must not change.
Result Convert(const std::string& input, ConvertOptions o = {}, int threads = 1) {
  Result r;
  qzconv::MemoryInput in(input);
  qzconv::StringConsole console;
  o.threads = threads;
  // Stands in for writing the legend file and reports success. It refers to the local r, so it may
  // be called only while this function runs.
  o.writeLegend = [&](const std::string& text, std::string&) {
    r.legend = text;
    r.legendWritten = true;
    return true;
  };
  r.status = qzconv::Convert(
      in, "in", o,
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> {
        return std::make_unique<qzconv::testing::Sink>(r.bytes, SIZE_MAX, true);
      },
      "out.qz", console);
  r.out = console.out;
  r.err = console.err;
  return r;
}

// One scene as the project's reader returns it. slots is the room the file has per scene, bonds
// only what is filled: a cube with 12 bonds may have 17 slots.
struct Scene {
  std::vector<qz::AtomRecord> atoms;
  std::vector<qz::BondRecord> bonds;  // the filled slots only
  int slots = 0;
};

// Reads the converted bytes back through the trajectory reader. Bytes that do not open give an
// empty list and no failed check here, so a caller has to look at the status or the number of
// scenes before it takes the first one. The radius table is handed out only when asked for.
std::vector<Scene> Scenes(const Result& r, std::vector<double>* radii = nullptr) {
  std::vector<Scene> scenes;
  qz::Trajectory t;
  if (!t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) return scenes;
  if (radii) *radii = t.RadiusTable();
  for (int32_t k = 0; k < t.SceneCount(); ++k) {
    Scene s;
    s.atoms.resize(static_cast<size_t>(t.AtomTotal()));
    std::vector<qz::BondRecord> bonds(static_cast<size_t>(t.BondTotal()));
    if (!t.ReadScene(k, s.atoms.data(), bonds.data())) break;
    s.slots = t.BondTotal();
    // Filled slots keep their order in the file, which the comparisons of bond lists rely on.
    for (const auto& b : bonds)
      if (b.BondCode != qz::kEmptyBond) s.bonds.push_back(b);
    scenes.push_back(std::move(s));
  }
  return scenes;
}

// Writes one frame of a LAMMPS text dump. The atom count is taken from the rows, so the two agree,
// and the same bounds serve all three axes. Each row must follow the column names given. Frames
// joined end to end make a longer run, and an empty list makes a frame without atoms.
std::string DumpFrame(long timestep, const std::vector<std::string>& rows, const std::string& columns = "id type x y z",
                      const std::string& bounds = "pp pp pp", double lo = 0, double hi = 10) {
  std::ostringstream s;
  s << "ITEM: TIMESTEP\n" << timestep << "\nITEM: NUMBER OF ATOMS\n" << rows.size() << "\nITEM: BOX BOUNDS " << bounds
    << "\n";
  for (int a = 0; a < 3; ++a) s << lo << " " << hi << "\n";
  s << "ITEM: ATOMS " << columns << "\n";
  for (const auto& row : rows) s << row << "\n";
  return s.str();
}

ConvertOptions Appearance(ColorMode color, BondMode bonds, RadiusMode radius = RadiusMode::Group) {
  ConvertOptions o;
  o.appearance.color = color;
  o.appearance.bonds = bonds;
  o.appearance.radius = radius;
  return o;
}

// The atoms' colour codes, in order.
std::vector<int> Colours(const Scene& s) {
  std::vector<int> codes;
  for (const auto& a : s.atoms) codes.push_back(a.ColorCode);
  return codes;
}

// Bonds as "a-b" with 1-based atom numbers.
std::string BondList(const Scene& s) {
  // The text keeps the file's order of bonds, so comparing two lists also compares the order.
  std::string list;
  for (const auto& b : s.bonds) list += (list.empty() ? "" : " ") + std::to_string(b.Atom1) + "-" + std::to_string(b.Atom2);
  return list;
}

// The same two waters are given by type with --elements, by element alone, and by both columns.
// Equal bytes mean that order, colours, ball sizes and bonds all agree. After that come the inputs
// where the columns contradict each other or go missing.
TEST(ByKind, ElementColumnActsAsTypesAndEqualsTheTypesWithElements) {
  // Two waters: O, H, H each, ids shuffled; element column with or without type.
  const std::vector<std::string> typed = {"1 1 1 1 1", "2 2 2 1 1", "3 2 1 2 1", "4 1 6 6 6", "5 2 7 6 6", "6 2 6 7 6"};
  std::vector<std::string> byElement, both;
  const char* el[] = {"O", "H", "H", "O", "H", "H"};
  for (size_t k = 0; k < typed.size(); ++k) {
    // Takes a typed row apart and rebuilds it twice: "2 2 2 1 1" becomes "2 H 2 1 1" and "2 2 H 2
    // 1 1".
    std::istringstream row(typed[k]);
    std::string id, type, x, y, z;
    row >> id >> type >> x >> y >> z;
    byElement.push_back(id + " " + el[k] + " " + x + " " + y + " " + z);
    both.push_back(id + " " + type + " " + el[k] + " " + x + " " + y + " " + z);
  }
  ConvertOptions o = Appearance(ColorMode::Type, BondMode::Auto, RadiusMode::Type);
  o.appearance.legend = true;
  ConvertOptions withElements = o;
  withElements.appearance.elements = {{"1", "O"}, {"2", "H"}};
  const Result fromTypes = Convert(DumpFrame(0, typed) + DumpFrame(5, typed), withElements);
  const Result fromElements = Convert(DumpFrame(0, byElement, "id element x y z") +
                                   DumpFrame(5, byElement, "id element x y z"), o);
  const Result fromBoth = Convert(DumpFrame(0, both, "id type element x y z") +
                               DumpFrame(5, both, "id type element x y z"), o);
  ASSERT_EQ(fromTypes.status, 0) << fromTypes.err;
  ASSERT_EQ(fromElements.status, 0) << fromElements.err;
  ASSERT_EQ(fromBoth.status, 0) << fromBoth.err;
  EXPECT_EQ(fromElements.bytes, fromTypes.bytes);
  EXPECT_EQ(fromBoth.bytes, fromTypes.bytes);
  EXPECT_EQ(fromTypes.legend, "0\tH\n1\tO\n");
  EXPECT_EQ(fromElements.legend, fromTypes.legend);
  EXPECT_TRUE(Contains(fromElements.out, "group 1: 2 of element O; group 2: 4")) << fromElements.out;
  EXPECT_TRUE(Contains(fromTypes.out, "bond cut-offs: --cutoff O-O=1.72,O-H=1.37,H-H=1.02\n")) << fromTypes.out;
  const auto scenes = Scenes(fromTypes);
  ASSERT_EQ(scenes.size(), 2u);
  // In each water O and H are 1.0 apart, within 1.37, and the two H 1.41, beyond 1.02, so there
  // are two bonds per molecule. Atom numbers here are places in the trajectory, not ids from the
  // dump.
  EXPECT_EQ(BondList(scenes[0]), "1-3 1-4 2-5 2-6");  // O first: ids 1, 4; then H 2, 3, 5, 6

  // --group1 names elements when they are the types.
  ConvertOptions g;
  // Group 1 is named by H although no number stands for it in the file; the groups then swap and
  // hold 4 and 2 atoms.
  g.reader.group1 = {"H"};
  const Result hFirst = Convert(DumpFrame(0, byElement, "id element x y z"), g);
  EXPECT_TRUE(Contains(hFirst.out, "group 1: 4 of element H; group 2: 2")) << hFirst.out;

  // One type, two elements: refused.
  std::vector<std::string> clash = both;
  // Atom 2 has already made type 2 hydrogen; atom 3 has the same type but now says O, so the type
  // no longer stands for one element.
  clash[2] = "3 2 O 1 2 1";
  const Result bad = Convert(DumpFrame(0, clash, "id type element x y z"), o);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Contains(bad.err, "atom 3 of type 2 is O, an atom before it of that type H")) << bad.err;
  // The group rule has no use for the elements: it reads such a dump as before.
  EXPECT_EQ(Convert(DumpFrame(0, clash, "id type element x y z")).status, 0);
  // --elements beside an element column: the column wins, and it is said.
  const Result both2 = Convert(DumpFrame(0, both, "id type element x y z"), withElements);
  EXPECT_EQ(both2.bytes, Convert(DumpFrame(0, both, "id type element x y z"), o).bytes);
  EXPECT_TRUE(Contains(both2.err, "warning: --elements is not used")) << both2.err;
  // A later frame without the column the types came from.
  const Result lost = Convert(DumpFrame(0, byElement, "id element x y z") + DumpFrame(5, typed), o);
  // The second frame has a type column, but its numbers say nothing about the element names the
  // kinds were built from, so the frame is refused rather than read by type.
  EXPECT_EQ(lost.status, 1);
  EXPECT_TRUE(Contains(lost.err, "(TIMESTEP 5): the ATOMS line lacks the column(s) element, which the first frame has"))
      << lost.err;
}

// Colours, sizes and cut-offs are planned once, from the kinds of the first frame, so a later
// change of kind would draw an atom wrongly. Where just the group or the number of bonds counts,
// the swap of types 2 and 3 changes nothing, as both are in group 2, and the run succeeds.
TEST(ByKind, AtomsThatChangeKindAreRefusedWhereColoursSizesOrBondsFollowKinds) {
  const std::vector<std::string> first = {"1 1 1 1 1", "2 2 2 1 1", "3 3 5 5 5"};
  const std::vector<std::string> later = {"1 1 1 1 1", "2 3 2 1 1", "3 2 5 5 5"};  // 2 and 3 swap, both in group 2
  const std::string dump = DumpFrame(0, first) + DumpFrame(40, later);
  struct Case {
    const char* what;
    ConvertOptions o;
    int status;
  };
  ConvertOptions cutoff;
  cutoff.appearance.bonds = BondMode::Cutoff;
  cutoff.appearance.cutoffs = {{"1", "2", 1.5}};
  const Case cases[] = {
      {"group rule", {}, 0},
      {"coordination colours", Appearance(ColorMode::Coordination, BondMode::Group), 0},
      {"--color type", Appearance(ColorMode::Type, BondMode::Group), 1},
      {"--radius type", Appearance(ColorMode::Group, BondMode::Group, RadiusMode::Type), 1},
      {"--bonds auto", Appearance(ColorMode::Group, BondMode::Auto), 1},
      {"--cutoff", cutoff, 1},
  };
  for (const Case& c : cases) {
    const Result r = Convert(dump, c.o);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.status == 1) {
      EXPECT_TRUE(Contains(r.err, "(TIMESTEP 40): atom 2 has type 3 here and type 2 in the first frame")) << r.err;
      // The frame before the change was complete and must remain readable although the run ends
      // with status 1.
      EXPECT_EQ(Scenes(r).size(), 1u) << c.what;
    }
  }
  // The same with an element column: named by the elements.
  const Result e = Convert(DumpFrame(0, {"1 Cu 1 1 1", "2 Zr 5 5 5", "3 Ni 8 8 8"}, "id element x y z") +
                            DumpFrame(40, {"1 Cu 1 1 1", "2 Zr 5 5 5", "3 Zr 8 8 8"}, "id element x y z"),
                        Appearance(ColorMode::Type, BondMode::Group));
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(Contains(e.err, "(TIMESTEP 40): atom 3 is Zr here and Ni in the first frame")) << e.err;
}

// Whether an axis is periodic decides two things at once: if bonds reach through its faces, and
// how a coordinate is stored. Both are checked for each kind of boundary flag, for the group rule
// and for --cutoff, in dumps and in an XYZ file.
TEST(ByKind, NoImagesAcrossFacesThatAreNotPeriodic) {
  // Two atoms 0.5 apart across the x faces of a box [0, 10), and a pair
  // 1.0 apart inside it.
  const std::vector<std::string> rows = {"1 1 0.25 5 5", "2 1 9.75 5 5", "3 1 5 5 5", "4 1 6 5 5"};
  // Well above the 0.5 through the faces and the 1.0 inside, and far below the 9.5 that separates
  // atoms 1 and 2 without images.
  ConvertOptions cutoff;
  cutoff.appearance.bonds = BondMode::Cutoff;
  cutoff.appearance.cutoffs = {{"1", "1", 1.5}};
  struct Case {
    const char* bounds;
    ConvertOptions o;
    std::string bonds;
    // On a periodic axis 9.75 is wrapped to 9.75 - 10 = -0.25 and stored as -25. On any other the
    // box centre is taken off, 9.75 - 5 = 4.75, stored as 475. Atom 1 becomes 25 or -475, so the
    // stored atoms are 0.5 or 9.5 apart.
    int x2;  // the stored x of atom 2, hundredths
  };
  const Case cases[] = {
      {"pp pp pp", {}, "1-2 3-4", -25},  // wrapped: 9.75 is -0.25
      {"ff pp pp", {}, "3-4", 475},      // kept: 9.75 - 5 (the centre)
      {"ss pp pp", {}, "3-4", 475},
      {"mm pp pp", {}, "3-4", 475},
      {"fs pp pp", {}, "3-4", 475},
      {"pp ff ff", {}, "1-2 3-4", -25},  // only x crosses a face
      {"p pp pp", {}, "1-2 3-4", -25},   // flags that name no f, s or m stay periodic, as before
      {"", {}, "1-2 3-4", -25},          // no flags (old dumps)
      {"pp pp pp", cutoff, "1-2 3-4", -25},
      {"ss ss ss", cutoff, "3-4", 475},
  };
  for (const Case& c : cases) {
    const Result r = Convert(DumpFrame(0, rows, "id type x y z", c.bounds), c.o);
    ASSERT_EQ(r.status, 0) << c.bounds << ": " << r.err;
    const auto scenes = Scenes(r);
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(BondList(scenes[0]), c.bonds) << c.bounds;
    EXPECT_EQ(scenes[0].atoms[1].X, c.x2) << c.bounds;
  }
  // An atom beyond a non-periodic face stays where it is, and is bonded to
  // what is near it; a periodic box would have wrapped it.
  const std::vector<std::string> out = {"1 1 10.5 5 5", "2 1 9.75 5 5"};
  for (const char* bounds : {"ff ss mm", "ss ss ss"}) {
    const Result r = Convert(DumpFrame(0, out, "id type x y z", bounds), {});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto scenes = Scenes(r);
    ASSERT_EQ(scenes.size(), 1u);
    // 10.5 - 5 = 5.5, stored as 550 although the box ends at 500. Atom 2 is at 475, so the pair is
    // 0.75 apart and bonded.
    EXPECT_EQ(scenes[0].atoms[0].X, 550) << bounds;
    EXPECT_EQ(BondList(scenes[0]), "1-2") << bounds;
  }
  // Too far beyond for 16-bit coordinates: refused, and told why.
  const Result far = Convert(DumpFrame(0, {"1 1 400 5 5", "2 1 5 5 5"}, "id type x y z", "ff pp pp"), {});
  // (400 - 5) * 100 = 39500 is more than the 32767 a 16-bit coordinate holds. On a periodic axis
  // the atom would simply have been wrapped.
  EXPECT_EQ(far.status, 1);
  EXPECT_TRUE(Contains(far.err, "lies too far beyond the box (whose faces on that axis are not periodic)")) << far.err;
  // An XYZ file's pbc="...".
  const std::string xyz = "2\nLattice=\"10 0 0 0 10 0 0 0 10\" pbc=\"F T T\"\nAr 0.25 5 5\nAr 9.75 5 5\n";
  ConvertOptions arCut;
  arCut.appearance.bonds = BondMode::Cutoff;
  arCut.appearance.cutoffs = {{"Ar", "Ar", 1.5}};
  Result r = Convert(xyz, arCut);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first flag is F, so x has no images and the pair stays 9.5 apart; with T T T it is 0.5
  // apart and bonded.
  EXPECT_EQ(BondList(Scenes(r)[0]), "");
  std::string periodic = xyz;
  periodic.replace(periodic.find("F T T"), 5, "T T T");
  r = Convert(periodic, arCut);
  EXPECT_EQ(BondList(Scenes(r)[0]), "1-2");
  std::string badPbc = xyz;
  // Two flags for three axes: the run must stop rather than fill in the third.
  badPbc.replace(badPbc.find("F T T"), 5, "F T");
  r = Convert(badPbc, arCut);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "pbc= must hold three of T and F")) << r.err;
}

// First builds a centre with a known number of neighbours for each count from 0 to 15, then checks
// the codes themselves, and last sets coordination colours against group colours on one small
// mixed frame.
TEST(ByKind, CoordinationColoursCountEveryBondOfEveryAtom) {
  // A centre atom with k neighbours 1.0 away on a line of others far apart;
  // --cutoff bonds only centre-neighbour pairs (types 1 and 2).
  for (int k = 0; k <= 15; ++k) {
    // The neighbours lie on a circle of radius 1 and rise by 0.01 each. The last of 15 is 0.14 up
    // and 1.01 from the centre, still within 1.2. Some neighbours are as close as 0.42 to each
    // other, but the pair 2-2 has no cut-off and so no bond.
    std::vector<std::string> rows = {"1 1 50 50 50"};
    for (int j = 0; j < k; ++j) {
      const double angle = 2 * M_PI * j / std::max(k, 1);
      std::ostringstream row;
      row << j + 2 << " 2 " << 50 + std::cos(angle) << " " << 50 + std::sin(angle) << " " << 50 + 0.01 * j;
      rows.push_back(row.str());
    }
    ConvertOptions o = Appearance(ColorMode::Coordination, BondMode::Cutoff);
    o.appearance.cutoffs = {{"1", "2", 1.2}};
    // Eight slots per atom leave room for each count: 15 neighbours make 16 atoms and 128 slots
    // for 15 bonds.
    o.appearance.bondSlots = 8;
    const Result r = Convert(DumpFrame(0, rows, "id type x y z", "pp pp pp", 0, 100), o);
    ASSERT_EQ(r.status, 0) << k << ": " << r.err;
    const auto scenes = Scenes(r);
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(static_cast<int>(scenes[0].bonds.size()), k);
    EXPECT_EQ(scenes[0].atoms[0].ColorCode, qzconv::CoordinationCode(k)) << k;
    for (size_t j = 1; j < scenes[0].atoms.size(); ++j) EXPECT_EQ(scenes[0].atoms[j].ColorCode, 14) << k;  // 1 bond
    // 16 is 0x10: colour group 1 and thickness step 0.
    for (const auto& b : scenes[0].bonds) EXPECT_EQ(b.BondCode, 16);
  }
  // Distinct codes for 0 to 12 bonds, one for more; the group rule's first five.
  std::set<int> codes;
  // Fourteen codes are in use: one for each count from 0 to 12 and one shared by 13 and more. So
  // 13 and 40 must agree, and differ from all the others.
  for (int k = 0; k <= 12; ++k) codes.insert(qzconv::CoordinationCode(k));
  EXPECT_EQ(codes.size(), 13u);
  EXPECT_EQ(codes.count(qzconv::CoordinationCode(13)), 0u);
  EXPECT_EQ(qzconv::CoordinationCode(13), qzconv::CoordinationCode(40));
  // The group rule's colours stop at four neighbours, so its colour for 5 is compared with the
  // code for 4 bonds.
  for (int k = 0; k <= 5; ++k) EXPECT_EQ(qzconv::CoordinationCode(k < 4 ? k : 4), qzconv::CoordinationColor(k)) << k;

  // With the group rule's bonds: every bond of every atom counts, mixed and
  // group-2 ones too (the group colours count group-1 neighbours only).
  const std::vector<std::string> mixed = {"1 1 1 1 1", "2 1 2 1 1", "3 2 1 3 1", "4 2 1 5.5 1"};
  const Result group = Convert(DumpFrame(0, mixed), {});
  const Result coord = Convert(DumpFrame(0, mixed), Appearance(ColorMode::Coordination, BondMode::Group));
  ASSERT_EQ(group.status, 0);
  ASSERT_EQ(coord.status, 0);
  EXPECT_EQ(BondList(Scenes(group)[0]), "1-2 1-3 2-3 3-4");
  EXPECT_EQ(BondList(Scenes(coord)[0]), BondList(Scenes(group)[0]));
  EXPECT_EQ(Colours(Scenes(group)[0]), std::vector<int>({14, 14, 0, 0}));
  EXPECT_EQ(Colours(Scenes(coord)[0]), std::vector<int>({qzconv::CoordinationCode(2), qzconv::CoordinationCode(2),
                                 qzconv::CoordinationCode(3), qzconv::CoordinationCode(1)}));
  // --color group with other bonds: group 1 by its group-1 neighbours among them.
  ConvertOptions cut = Appearance(ColorMode::Group, BondMode::Cutoff);
  // Pair 2-2 is not named, so the bond 3-4 of the group rule goes away. The group colours stay the
  // same, since atoms 1 and 2 still have each other.
  cut.appearance.cutoffs = {{"1", "1", 1.5}, {"1", "2", 3}};
  const Result groupCut = Convert(DumpFrame(0, mixed), cut);
  ASSERT_EQ(groupCut.status, 0) << groupCut.err;
  EXPECT_EQ(BondList(Scenes(groupCut)[0]), "1-2 1-3 2-3");
  EXPECT_EQ(Colours(Scenes(groupCut)[0]), std::vector<int>({14, 14, 0, 0}));
}

// All scenes of a file have the same number of slots, fixed before the first is written. The test
// covers where that number comes from, what happens when a later scene needs more, and the limits
// set by the variant and by memory.
TEST(ByKind, BondSlotsPerAtomTheFirstScenesNeedAndTheLimits) {
  // Eight atoms of a cube of edge 1: each has three neighbours at 1.0.
  std::vector<std::string> cube;
  for (int k = 0; k < 8; ++k)
    cube.push_back(std::to_string(k + 1) + " 1 " + std::to_string(1 + (k & 1)) + " " + std::to_string(1 + (k >> 1 & 1)) +
                   " " + std::to_string(1 + (k >> 2 & 1)));
  // The same, squeezed: the face diagonals (1.41 x 0.8) come within 1.2 too.
  std::vector<std::string> squeezed;
  for (int k = 0; k < 8; ++k)
    squeezed.push_back(std::to_string(k + 1) + " 1 " + std::to_string(1 + 0.8 * (k & 1)) + " " +
                       std::to_string(1 + 0.8 * (k >> 1 & 1)) + " " + std::to_string(1 + 0.8 * (k >> 2 & 1)));
  // 1.2 takes in the cube's 12 edges of 1.0 and leaves out its face diagonals of 1.41. In the
  // squeezed cube the 12 face diagonals are 1.13, so that scene has 24 bonds.
  ConvertOptions cut;
  cut.appearance.bonds = BondMode::Cutoff;
  cut.appearance.cutoffs = {{"1", "1", 1.2}};
  struct Case {
    const char* what;
    std::string dump;
    int64_t slotsPerAtom;  // -1: the default
    bool format32;
    int status;
    int slots;  // in the file; -1: no file
    std::string err;
  };
  // The numbers behind the rows: 12 + 3 + 2 = 17 slots by default, 5 * 8 = 40 when asked for. 8192
  // * 8 = 65536 is one more than 16 bits hold, so format 01 refuses it and format 32 does not.
  // INT64_MAX / 4 times 8 is 2^64 - 8, which would wrap in 64 bits and must be refused all the
  // same.
  const Case cases[] = {
      // 12 bonds, a quarter more (3) and a quarter slot per atom (2).
      {"default", DumpFrame(0, cube), -1, false, 0, 17, ""},
      {"K per atom", DumpFrame(0, cube), 5, false, 0, 40, ""},
      {"none", DumpFrame(0, cube), 0, false, 1, -1, "scene 0 (TIMESTEP 0) has more than 0 bonds for its 0 slots (0 per atom)"},
      {"a later scene needs more", DumpFrame(0, cube) + DumpFrame(100, squeezed), -1, false, 1, 17,
       "scene 1 (TIMESTEP 100) has more than 17 bonds for its 17 slots (the first scene's bonds and a margin); the 1 "
       "complete scenes before it were written; give more slots with --bond-slots K (K per atom), or try --bonds auto"},
      {"beyond 16 bits", DumpFrame(0, cube), 8192, false, 1, -1,
       "--bond-slots 8192 for 8 atoms makes more than the 65535 bond slots a format 01 trajectory holds; --format 32 "
       "holds more; nothing was written"},
      {"format 32 holds them", DumpFrame(0, cube), 8192, true, 0, 65536, ""},
      {"beyond 64 bits", DumpFrame(0, cube), INT64_MAX / 4, true, 1, -1, "bond slots a format 32 trajectory holds"},
  };
  for (const Case& c : cases) {
    ConvertOptions o = cut;
    o.appearance.bondSlots = c.slotsPerAtom;
    o.reader.format32 = c.format32;
    const Result r = Convert(c.dump, o);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    // A later scene's failure still leaves a file with the first scene in it, so such a row
    // expects status 1 together with 17 slots. -1 stands for no readable trajectory at all.
    const auto scenes = Scenes(r);
    EXPECT_EQ(scenes.empty() ? -1 : scenes[0].slots, c.slots) << c.what;
    if (!scenes.empty()) {
      EXPECT_EQ(scenes[0].bonds.size(), 12u) << c.what;
    }
    EXPECT_TRUE(Contains(r.err, c.err)) << c.what << ": " << r.err;
  }
  // The group rule (a cube of edge 1.5: its 12 edges are bonds, the
  // diagonals are not): two per atom, or K; --bonds none: no slots at all.
  std::vector<std::string> wide;
  for (int k = 0; k < 8; ++k)
    wide.push_back(std::to_string(k + 1) + " 1 " + std::to_string(1 + 1.5 * (k & 1)) + " " +
                   std::to_string(1 + 1.5 * (k >> 1 & 1)) + " " + std::to_string(1 + 1.5 * (k >> 2 & 1)));
  auto slots = [](const Result& r) {
    const auto scenes = Scenes(r);
    return scenes.empty() ? -1 : scenes[0].slots;
  };
  // Edges of 1.5 are within the group rule's 2.0 for two group-1 atoms, and face diagonals of 2.12
  // are not. The 12 bonds fit into 2 * 8 = 16 slots, and 3 per atom make 24.
  EXPECT_EQ(slots(Convert(DumpFrame(0, wide), {})), 16);
  ConvertOptions three;
  three.appearance.bondSlots = 3;
  EXPECT_EQ(slots(Convert(DumpFrame(0, wide), three)), 24);
  const Result none = Convert(DumpFrame(0, cube), Appearance(ColorMode::Coordination, BondMode::None));
  ASSERT_EQ(none.status, 0) << none.err;
  ASSERT_EQ(slots(none), 0);
  // With no bonds at all each of the eight atoms gets the colour for 0 bonds.
  EXPECT_EQ(Colours(Scenes(none)[0]), std::vector<int>(8, qzconv::CoordinationCode(0)));
  // A crowded first scene: counted only up to the most slots the variant
  // holds; slots beyond the memory are refused before they are taken.
  std::vector<std::string> crowd;
  // All atoms share one point, so each pair is within the cut-off: 400 * 399 / 2 pairs, more than
  // 65535.
  for (int k = 1; k <= 400; ++k) crowd.push_back(std::to_string(k) + " 1 5 5 5");  // 79,800 pairs
  const Result crowded = Convert(DumpFrame(0, crowd), cut);
  EXPECT_EQ(crowded.status, 1);
  EXPECT_TRUE(Contains(crowded.err, "the first scene has more than 65535 bonds, the most bond slots a format 01 "
                                    "trajectory holds; --format 32 holds more; nothing was written"))
      << crowded.err;
  ConvertOptions small = cut;
  small.reader.format32 = true;
  // Format 32 lifts the limit on slots, so the budget of 1 MiB is what stops this run.
  small.memoryBudget = 1 << 20;
  const Result noRoom = Convert(DumpFrame(0, crowd), small);
  EXPECT_EQ(noRoom.status, 1);
  EXPECT_TRUE(Contains(noRoom.err, "not enough memory for scenes of 400 atoms; nothing was written")) << noRoom.err;
  // 100000 * 8 = 800,000 slots of 9 bytes would be 7.2 MB, far over the budget. The message names
  // the option instead of the scene's size.
  small.appearance.bondSlots = 100000;
  const Result manySlots = Convert(DumpFrame(0, cube), small);
  EXPECT_EQ(manySlots.status, 1);
  EXPECT_TRUE(Contains(manySlots.err, "not enough memory for 100000 bond slots per atom for 8 atoms")) << manySlots.err;
  // The group rule beyond its slots: what to try.
  ConvertOptions one;
  // One slot per atom gives 8 for the cube's 12 bonds.
  one.appearance.bondSlots = 1;
  const Result over = Convert(DumpFrame(0, wide), one);
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(Contains(over.err, "scene 0 (TIMESTEP 0) has more than 8 bonds for its 8 slots (1 per atom); nothing "
                                 "was written; try --bonds auto"))
      << over.err;
}

// Atoms 1, 2 and 3 are bonded to one another and atom 4 stands alone, so coordination uses just
// the codes for 2 and 0 bonds. Each row checks that a code appears if and only if some atom has
// it, and that the plain group rule writes no legend unless asked.
TEST(ByKind, LegendLinesForEachColourModeAndOnlyWithATrajectory) {
  const std::vector<std::string> rows = {"1 1 1 1 1", "2 1 2 1 1", "3 2 1 2.5 1", "4 3 8 8 8"};
  struct Case {
    const char* what;
    ConvertOptions o;
    std::string legend;  // "": none written
  };
  ConvertOptions groupLegend;
  groupLegend.appearance.legend = true;
  ConvertOptions typeWithElements = Appearance(ColorMode::Type, BondMode::Group);
  typeWithElements.appearance.elements = {{"1", "Si"}, {"3", "O"}};
  // Types 1 and 3 are both forced to 9, so one line has to carry both labels; type 2, not named,
  // takes the first colour of the fixed order, 1.
  ConvertOptions typeOverride = Appearance(ColorMode::Type, BondMode::Group);
  typeOverride.appearance.colors = {{"1", 9}, {"3", 9}};
  const Case cases[] = {
      {"group rule", {}, ""},
      {"group rule with --legend", groupLegend,
       "0\tgroup 2\n14\tgroup 1, 1 group-1 neighbour\n"},
      {"types", Appearance(ColorMode::Type, BondMode::Group), "1\ttype 1\n3\ttype 2\n4\ttype 3\n"},
      {"types with elements", typeWithElements, "1\tO\n3\ttype 2\n14\tSi\n"},
      {"types sharing a colour", typeOverride, "1\ttype 2\n9\ttype 1, type 3\n"},
      {"coordination", Appearance(ColorMode::Coordination, BondMode::Group),
       "10\t2 bonds\n15\t0 bonds\n"},
  };
  for (const Case& c : cases) {
    const Result r = Convert(DumpFrame(0, rows), c.o);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.legendWritten, !c.legend.empty()) << c.what;
    // Lines in code order.
    std::map<int, std::string> want;
    // The map sorts the expected lines by number, so a row of the table may list them in any
    // order. stoi reads up to the tab, which leaves the code as the key.
    std::istringstream lines(c.legend);
    for (std::string line; std::getline(lines, line);) want[std::stoi(line)] = line;
    std::string expected;
    for (const auto& [code, line] : want) expected += line + "\n";
    EXPECT_EQ(r.legend, expected) << c.what;
  }
  // No trajectory, no legend.
  const Result none = Convert(DumpFrame(0, {}), Appearance(ColorMode::Type, BondMode::Group));
  // A frame without atoms gives no trajectory, and the legend callback must then not be called,
  // although --color type would write one.
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(none.legendWritten);
}

// Naming each default must change neither the bytes nor the printed text. Two frames are used, so
// that a difference beyond the first scene would show too.
TEST(ByKind, TheGroupRuleAskedForByNameIsTheDefault) {
  const std::string dump = DumpFrame(0, {"1 1 1 1 1", "2 1 2 1 1", "3 2 1 3 1", "4 2 9 9 9"}) +
                           DumpFrame(7, {"1 1 1 1 1", "2 1 1.5 1 1", "3 2 1 3 1", "4 2 9 9 1.5"});
  const Result plain = Convert(dump);
  ConvertOptions named = Appearance(ColorMode::Group, BondMode::Group, RadiusMode::Group);
  // Two slots per atom is what the group rule takes when nothing is said.
  named.appearance.bondSlots = 2;
  const Result asked = Convert(dump, named);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(asked.bytes, plain.bytes);
  EXPECT_EQ(asked.out, plain.out);
  EXPECT_FALSE(asked.legendWritten);
}

}  // namespace

// --- Real runs ---------------------------------------------------------
// The fixtures in tests/data, made by LAMMPS and ASE (make_fixtures.sh).

std::string ReadFixture(const std::string& name) {
  // A fixture that cannot be read comes back as an empty string, so it shows up only in the checks
  // on the conversion. Binary mode keeps the bytes as they are.
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Box {
  double edge[3];
  bool periodic[3];
};

// The header holds the bounds but not which axes are periodic, so the caller has to say so; all
// three are by default. If the bytes do not open, the box has edges of 0 and no periodic axis.
Box BoxOf(const Result& r, std::array<bool, 3> periodic = {true, true, true}) {
  qz::Trajectory t;
  Box b{};
  if (!t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) return b;
  const qz::TrajectoryHeader& h = t.header();
  b.edge[0] = h.XMax - h.XMin;
  b.edge[1] = h.YMax - h.YMin;
  b.edge[2] = h.ZMax - h.ZMin;
  for (int a = 0; a < 3; ++a) b.periodic[a] = periodic[a];
  return b;
}

// The distance of two stored atoms, worked out here on its own: the
// difference in hundredths times 0.01, on periodic axes the nearest image
// (an exact half goes down).
double Distance(const qz::AtomRecord& p, const qz::AtomRecord& q, const Box& box) {
  // The whole numbers are subtracted before the scaling, so the difference itself is exact.
  const double d[3] = {(p.X - q.X) * 0.01, (p.Y - q.Y) * 0.01, (p.Z - q.Z) * 0.01};
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    double v = d[a];
    if (box.periodic[a]) {
      // Picks the nearer of the two whole numbers of edges around v. For v = 9.5 and an edge of 10
      // the quotient is 0.95, so f = 0, 0.05 is less than 0.95, k = 1 and v becomes -0.5. For v =
      // 5 both sides are 0.5, the strict comparison fails and v stays 5.
      const double f = std::floor(v / box.edge[a]);
      const double k = (f + 1 - v / box.edge[a]) < (v / box.edge[a] - f) ? f + 1 : f;
      v -= k * box.edge[a];
    }
    sum += v * v;
  }
  return std::sqrt(sum);
}

// Every pair closer than the cut-off of its kinds, ascending.
std::string EveryPair(const Scene& s, const Box& box, const std::vector<int>& kind,
                      const std::map<std::pair<int, int>, double>& cutoff) {
  std::string list;
  const int n = static_cast<int>(s.atoms.size());
  // Tries all pairs without a grid, so it cannot miss one near a cell's border: 130,816 pairs for
  // 512 atoms. The list ascends by first and then second atom, and must equal the file's order of
  // bonds.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // The keys of the map have the smaller kind first, so the pair is sorted before the lookup.
      // Kinds without an entry are never bonded, and a distance equal to the cut-off is no bond.
      const auto it = cutoff.find({std::min(kind[i], kind[j]), std::max(kind[i], kind[j])});
      if (it == cutoff.end() || !(Distance(s.atoms[i], s.atoms[j], box) < it->second)) continue;
      list += (list.empty() ? "" : " ") + std::to_string(i + 1) + "-" + std::to_string(j + 1);
    }
  return list;
}

// Bonds per atom.
std::vector<int> BondsPerAtom(const Scene& s) {
  // Each bond counts for both of its atoms, so the sum is twice the number of bonds. The file
  // numbers atoms from 1, the vector from 0.
  std::vector<int> count(s.atoms.size(), 0);
  for (const auto& b : s.bonds) {
    ++count[static_cast<size_t>(b.Atom1 - 1)];
    ++count[static_cast<size_t>(b.Atom2 - 1)];
  }
  return count;
}

// A real water run has a known answer: two bonds on each oxygen and one on each hydrogen, in each
// frame. The bonds are also compared with the search over all pairs, and the whole file with the
// one made from an element column.
TEST(RealRuns, WaterHasTwoOHBondsPerOxygenAndNothingElse) {
  ConvertOptions o = Appearance(ColorMode::Type, BondMode::Auto, RadiusMode::Type);
  o.appearance.elements = {{"1", "O"}, {"2", "H"}};
  const Result water = Convert(ReadFixture("water_spce.dump"), o);
  ASSERT_EQ(water.status, 0) << water.err;
  EXPECT_TRUE(Contains(water.out, "bond cut-offs: --cutoff O-O=1.72,O-H=1.37,H-H=1.02\n")) << water.out;
  EXPECT_EQ(water.legend, "0\tH\n1\tO\n");
  std::vector<double> radii;
  const auto scenes = Scenes(water, &radii);
  ASSERT_EQ(scenes.size(), 4u);
  // Oxygen (group 1, the lowest type) first.
  const size_t oxygens = std::count(radii.begin(), radii.end(), 0.66);
  // 216 molecules: 216 balls of 0.66 and 432 of 0.31. The table of ball sizes is what tells the
  // kinds apart here.
  ASSERT_EQ(oxygens, 216u);
  ASSERT_EQ(std::count(radii.begin(), radii.end(), 0.31), 432);
  std::vector<int> kind(radii.size());
  for (size_t i = 0; i < radii.size(); ++i) kind[i] = i < oxygens ? 0 : 1;
  const Box box = BoxOf(water);
  for (const Scene& s : scenes) {
    const std::vector<int> count = BondsPerAtom(s);
    for (size_t i = 0; i < count.size(); ++i) {
      EXPECT_EQ(count[i], i < oxygens ? 2 : 1) << "atom " << i + 1;
      EXPECT_EQ(s.atoms[i].ColorCode, i < oxygens ? 1 : 0);
    }
    for (const auto& b : s.bonds) {
      // The oxygens are atoms 1 to 216, so a first atom up to 216 and a second above it make each
      // bond an O-H one; O-O would fail the second check and H-H the first.
      EXPECT_LE(b.Atom1, static_cast<int>(oxygens)) << "every bond is O-H";
      EXPECT_GT(b.Atom2, static_cast<int>(oxygens)) << "every bond is O-H";
    }
    EXPECT_EQ(BondList(s), EveryPair(s, box, kind, {{{0, 0}, 1.72}, {{0, 1}, 1.37}, {{1, 1}, 1.02}}));
  }
  // The same frames with an element column and no type column, without --elements.
  const Result named = Convert(ReadFixture("water_spce_element.dump"),
                               Appearance(ColorMode::Type, BondMode::Auto, RadiusMode::Type));
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.bytes, water.bytes);
  EXPECT_EQ(named.legend, water.legend);
}

// In the crystal each of the 512 atoms has exactly four neighbours within 1.11 + 1.11 + 0.4 =
// 2.62, so one colour and one legend line are enough. The liquid run uses the same options and
// must show that the colours follow the counts when these vary.
TEST(RealRuns, CrystallineSiliconIsFourCoordinatedAndTheLiquidShowsOtherCounts) {
  const ConvertOptions o = Appearance(ColorMode::Coordination, BondMode::Auto);
  const Result crystal = Convert(ReadFixture("si_sw.dump"), o);
  ASSERT_EQ(crystal.status, 0) << crystal.err;
  EXPECT_TRUE(Contains(crystal.out, "bond cut-offs: --cutoff Si-Si=2.62\n")) << crystal.out;
  EXPECT_EQ(crystal.legend, "1\t4 bonds\n");
  const auto scenes = Scenes(crystal);
  ASSERT_EQ(scenes.size(), 3u);
  const Box box = BoxOf(crystal);
  for (const Scene& s : scenes) {
    EXPECT_EQ(BondsPerAtom(s), std::vector<int>(512, 4));
    EXPECT_EQ(Colours(s), std::vector<int>(512, qzconv::CoordinationCode(4)));
    EXPECT_EQ(BondList(s), EveryPair(s, box, std::vector<int>(512, 0), {{{0, 0}, 2.62}}));
  }
  // The liquid: over- and under-coordinated atoms in colours of their own.
  const Result liquid = Convert(ReadFixture("si_sw_liquid.dump"), o);
  ASSERT_EQ(liquid.status, 0) << liquid.err;
  const auto hot = Scenes(liquid);
  ASSERT_EQ(hot.size(), 1u);
  const std::vector<int> count = BondsPerAtom(hot[0]);
  const std::set<int> counts(count.begin(), count.end());
  EXPECT_TRUE(counts.count(5) && counts.count(3)) << "a liquid has 3- and 5-coordinated atoms";
  // The expected colour is worked out from the bonds in the file, so colours and bonds cannot
  // drift apart unnoticed.
  for (size_t i = 0; i < count.size(); ++i) EXPECT_EQ(hot[0].atoms[i].ColorCode, qzconv::CoordinationCode(count[i]));
  EXPECT_TRUE(Contains(liquid.legend, std::to_string(qzconv::CoordinationCode(5)) + "\t5 bonds\n")) << liquid.legend;
}

// Twelve neighbours are reached in three ways: a cut-off found from the first scene, one given by
// hand, and one from covalent radii in an alloy.
TEST(RealRuns, TheFirstShellOfAnFccLatticeIsTwelve) {
  // The perfect LJ lattice: its first two shells' distances tell the cut-off.
  const Result lj = Convert(ReadFixture("lj_fcc_melt.dump"), Appearance(ColorMode::Coordination, BondMode::Auto));
  ASSERT_EQ(lj.status, 0) << lj.err;
  const auto melt = Scenes(lj);
  ASSERT_EQ(melt.size(), 5u);
  // The type has no element, so the cut-off comes from the first frame, where the lattice is still
  // perfect. Only that frame is held to twelve; the later ones melt.
  EXPECT_EQ(BondsPerAtom(melt[0]), std::vector<int>(500, 12));
  EXPECT_EQ(Colours(melt[0]), std::vector<int>(500, qzconv::CoordinationCode(12)));
  // --cutoff between the shells (1.19 and 1.68) against every pair, every frame.
  ConvertOptions cut = Appearance(ColorMode::Coordination, BondMode::Cutoff);
  cut.appearance.cutoffs = {{"1", "1", 1.45}};
  const Result byCutoff = Convert(ReadFixture("lj_fcc_melt.dump"), cut);
  ASSERT_EQ(byCutoff.status, 0) << byCutoff.err;
  const auto scenes = Scenes(byCutoff);
  ASSERT_EQ(scenes.size(), 5u);
  const Box box = BoxOf(byCutoff);
  // 500 atoms with 12 bonds each, and each bond shared by two: 500 * 12 / 2 = 3000.
  EXPECT_EQ(scenes[0].bonds.size(), 3000u);
  for (const Scene& s : scenes) EXPECT_EQ(BondList(s), EveryPair(s, box, std::vector<int>(500, 0), {{{0, 0}, 1.45}}));

  // Cu3Au from ASE at 300 K: twelve neighbours by the covalent radii, each
  // gold atom's all copper; gold and copper coloured and sized apart.
  const Result alloy = Convert(ReadFixture("ase_cu3au.xyz"),
                               Appearance(ColorMode::Type, BondMode::Auto, RadiusMode::Type));
  ASSERT_EQ(alloy.status, 0) << alloy.err;
  // 1.36 + 1.36 + 0.4 = 3.12, 1.36 + 1.32 + 0.4 = 3.08 and 1.32 + 1.32 + 0.4 = 3.04.
  EXPECT_TRUE(Contains(alloy.out, "bond cut-offs: --cutoff Au-Au=3.12,Au-Cu=3.08,Cu-Cu=3.04\n")) << alloy.out;
  EXPECT_EQ(alloy.legend, "4\tAu\n12\tCu\n");
  std::vector<double> radii;
  const auto frames = Scenes(alloy, &radii);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(std::count(radii.begin(), radii.end(), 1.36), 64);
  EXPECT_EQ(std::count(radii.begin(), radii.end(), 1.32), 192);
  std::vector<int> kind(256);
  // Kinds are told by ball size, 1.36 for gold, because the order of atoms in the trajectory is
  // the converter's and need not be the input's.
  for (size_t i = 0; i < kind.size(); ++i) kind[i] = radii[i] == 1.36 ? 0 : 1;
  for (const Scene& s : frames) {
    EXPECT_EQ(BondsPerAtom(s), std::vector<int>(256, 12));
    for (const auto& b : s.bonds) EXPECT_FALSE(kind[b.Atom1 - 1] == 0 && kind[b.Atom2 - 1] == 0) << "no Au-Au bond";
    EXPECT_EQ(BondList(s), EveryPair(s, BoxOf(alloy), kind, {{{0, 0}, 3.12}, {{0, 1}, 3.08}, {{1, 1}, 3.04}}));
  }
}

// The cluster reaches the faces of its box, as shrink-wrapped bounds follow the atoms. Images
// would therefore tie its far sides together, and the test shows both that they do not and that
// they would with periodic flags.
TEST(RealRuns, NoBondThroughTheFacesOfAShrinkWrappedBox) {
  const std::string dump = ReadFixture("lj_cluster.dump");
  ASSERT_TRUE(Contains(dump, "ITEM: BOX BOUNDS ss ss ss\n"));
  ConvertOptions cut = Appearance(ColorMode::Coordination, BondMode::Cutoff);
  cut.appearance.cutoffs = {{"1", "1", 1.5}};
  const Result cluster = Convert(dump, cut);
  ASSERT_EQ(cluster.status, 0) << cluster.err;
  const auto scenes = Scenes(cluster);
  ASSERT_EQ(scenes.size(), 3u);
  // One set of edges, read in two ways: the bonds must equal the search without images and differ
  // from the search with them.
  const Box open = BoxOf(cluster, {false, false, false});
  const Box periodic = BoxOf(cluster);
  const std::vector<int> kind(555, 0);
  for (const Scene& s : scenes) {
    EXPECT_EQ(BondList(s), EveryPair(s, open, kind, {{{0, 0}, 1.5}}));
    // Images would have added bonds between the cluster's far sides.
    EXPECT_NE(BondList(s), EveryPair(s, periodic, kind, {{{0, 0}, 1.5}}));
  }
  // The same file as if it were periodic (its flags made pp): the bonds
  // through the faces come back.
  std::string asPeriodic = dump;
  // Replaces the flags of each frame. Both texts are 19 characters long, and the new one does not
  // contain the old one, so the loop comes to an end.
  for (size_t at; (at = asPeriodic.find("BOX BOUNDS ss ss ss")) != std::string::npos;)
    asPeriodic.replace(at, 19, "BOX BOUNDS pp pp pp");
  const Result wrapped = Convert(asPeriodic, cut);
  ASSERT_EQ(wrapped.status, 0) << wrapped.err;
  EXPECT_GT(Scenes(wrapped)[0].bonds.size(), scenes[0].bonds.size());
}

// --- The program -------------------------------------------------------

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A wrong command line must end with status 2, while a run that fails ends with 1, and it must
// leave no output file. The rows cover options that need another one, pairs that exclude each
// other, and values a parser refuses, with the option's name put before the parser's reason.
TEST(Program, OptionsThatDoNotReadOrDoNotGoTogetherAreWrongCommandLines) {
  qzconv::testing::TempDir dir;
  const std::string in = dir / "in.dump", out = dir / "out.qz";
  WriteFile(in, DumpFrame(0, {"1 1 1 1 1", "2 2 2 1 1"}));
  struct Case {
    std::vector<std::string> options;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {{"--colors", "O=1"}, "qzconv: --colors needs --color type\n"},
      {{"--color", "group", "--colors", "O=1"}, "--colors needs --color type"},
      {{"--radii", "1=1"}, "qzconv: --radii needs --radius type\n"},
      {{"--cutoff", "1-1=1", "--bonds", "auto"}, "--cutoff and --bonds cannot be used together"},
      {{"--cutoff", "1-1=1", "--bonds", "group"}, "--cutoff and --bonds cannot be used together"},
      {{"--elements", "1=Xx"}, "qzconv: --elements: 'Xx' is not an element symbol (it takes TYPE=ELEMENT pairs: 1=O,2=H)"},
      {{"--color", "type", "--colors", "O=16"}, "qzconv: --colors: '16' is not a colour code from 0 to 15"},
      {{"--radius", "type", "--radii", "H"}, "qzconv: --radii: 'H' has no '='"},
      {{"--cutoff", "1-2=1,2-1=2"}, "qzconv: --cutoff: '2-1' is given twice"},
      {{"--color", "red"}, "qzconv: --color takes group, type or coordination, not 'red'"},
      {{"--radius", "element"}, "qzconv: --radius takes group or type, not 'element'"},
      {{"--bonds", "all"}, "qzconv: --bonds takes group, auto or none, not 'all'"},
      {{"--bond-slots", "-1"}, "qzconv: --bond-slots takes a whole number of slots per atom from 0, not '-1'"},
      {{"--legend=yes"}, "--legend takes no value"},
      {{"--units", "imperial"},
       "qzconv: --units takes a LAMMPS unit style: lj, real, metal, si, cgs, electron, micro or nano, not 'imperial'"},
      {{"--units", "LJ"},
       "qzconv: --units takes a LAMMPS unit style: lj, real, metal, si, cgs, electron, micro or nano, not 'LJ'"},
      {{"--time-unit", ""}, "qzconv: --time-unit takes a unit's name without control characters, not ''"},
      {{"--time-unit", "t\ru"}, "qzconv: --time-unit takes a unit's name without control characters"},
      {{"--units", "lj", "--time-unit", "tau"}, "qzconv: --units and --time-unit cannot be used together\n"},
  };
  // The options go before the two paths, as on a real command line. The input file is a good one,
  // so nothing but the options can be the cause of the refusal.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"qzconv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    args.push_back(out);
    qzconv::StringConsole console;
    EXPECT_EQ(qzconv::RunQzconv(args, console), 2) << c.options[0];
    EXPECT_TRUE(Contains(console.err, c.err)) << c.options[0] << ": " << console.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.options[0];
  }
  qzconv::StringConsole help;
  EXPECT_EQ(qzconv::RunQzconv({"qzconv", "--help"}, help), 0);
  for (const char* option : {"--elements MAP", "--color group|type|coordination", "--colors MAP", "--radius group|type",
                             "--radii MAP", "--bonds group|auto|none", "--cutoff PAIRS", "--bond-slots K", "--legend",
                             "--units STYLE", "--time-unit TEXT"})
    EXPECT_TRUE(Contains(help.out, option)) << option;
}

// A time unit asked for goes into the legend, which is then written with the
// group colours too; the trajectory is the one written without it.
TEST(Program, TheLegendCarriesTheTimeUnitAskedFor) {
  qzconv::testing::TempDir dir;
  const std::string in = dir / "in.dump", out = dir / "run.qz", legend = dir / "run.legend";
  WriteFile(in, DumpFrame(0, {"1 1 1 1 1", "2 2 2 1 1"}));
  qzconv::StringConsole plain;
  ASSERT_EQ(qzconv::RunQzconv({"qzconv", in, out}, plain), 0) << plain.err;
  const std::string bytes = ReadFile(out);
  // Type 1 forms group 1 with a single atom, which has no group-1 neighbour, and the other atom is
  // group 2; hence these two lines under the group colours.
  const std::string group = "0\tgroup 2\n15\tgroup 1, 0 group-1 neighbours\n";
  struct Case {
    std::vector<std::string> options;
    std::string legend;
  };
  const Case cases[] = {
      {{"--units", "lj"}, group + "time unit\ttau\n"},
      {{"--units", "real"}, group + "time unit\tfs\n"},
      {{"--units", "metal"}, group + "time unit\tps\n"},
      {{"--units", "si"}, group + "time unit\ts\n"},
      {{"--units", "cgs"}, group + "time unit\ts\n"},
      {{"--units", "electron"}, group + "time unit\tfs\n"},
      {{"--units", "micro"}, group + "time unit\t\xc2\xb5s\n"},
      {{"--units", "nano"}, group + "time unit\tns\n"},
      {{"--time-unit", "reduced time"}, group + "time unit\treduced time\n"},
  };
  for (const Case& c : cases) {
    // Without this a run that wrote no legend could pass with the file of the row before, as for
    // si and cgs, which expect the same text.
    std::filesystem::remove(legend);
    std::vector<std::string> args = {"qzconv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    args.push_back(out);
    qzconv::StringConsole console;
    ASSERT_EQ(qzconv::RunQzconv(args, console), 0) << c.options[1] << ": " << console.err;
    EXPECT_EQ(ReadFile(legend), c.legend) << c.options[1];
    qz::Legend read;
    EXPECT_TRUE(qz::ParseLegend(ReadFile(legend), read)) << c.options[1];
    // The unit goes into the legend alone: the trajectory must match, byte for byte, the one made
    // without the option.
    EXPECT_EQ(ReadFile(out), bytes) << c.options[1];
  }
  // Other colours: the unit after their lines.
  qzconv::StringConsole console;
  ASSERT_EQ(qzconv::RunQzconv({"qzconv", "--color", "type", in, out}, console), 0);
  const std::string types = ReadFile(legend);
  EXPECT_NE(types.find("type 1"), std::string::npos) << types;
  ASSERT_EQ(qzconv::RunQzconv({"qzconv", "--color", "type", "--units", "lj", in, out}, console), 0);
  // The unit is one more line at the end; the colour lines before it stay as they were.
  EXPECT_EQ(ReadFile(legend), types + "time unit\ttau\n");
}

// Follows one legend file through several runs, so the order of the steps matters: each checks
// what the one before has left in the folder.
TEST(Program, TheLegendGoesBesideTheTrajectoryOnlyWhenTheTrajectoryIsWritten) {
  qzconv::testing::TempDir dir;
  const std::string in = dir / "in.dump", out = dir / "run.qz", legend = dir / "run.legend";
  WriteFile(in, DumpFrame(0, {"1 1 1 1 1", "2 2 2 1 1"}));
  qzconv::StringConsole console;
  ASSERT_EQ(qzconv::RunQzconv({"qzconv", "--color", "type", "--elements", "1=O,2=H", in, out}, console), 0)
      << console.err;
  EXPECT_EQ(ReadFile(legend), "0\tH\n1\tO\n");
  // The group colours write none, unless asked.
  std::filesystem::remove(legend);
  ASSERT_EQ(qzconv::RunQzconv({"qzconv", in, out}, console), 0);
  EXPECT_FALSE(std::filesystem::exists(legend));
  ASSERT_EQ(qzconv::RunQzconv({"qzconv", "--legend", in, out}, console), 0);
  EXPECT_EQ(ReadFile(legend), "0\tgroup 2\n15\tgroup 1, 0 group-1 neighbours\n");
  // A run that writes no trajectory leaves the older legend as it was.
  WriteFile(dir / "empty.dump", DumpFrame(0, {}));
  // The frame has no atoms, so there is no trajectory. The legend must still be the one from the
  // run before, because it belongs to the trajectory that is still there.
  qzconv::StringConsole failed;
  EXPECT_EQ(qzconv::RunQzconv({"qzconv", "--color", "type", dir / "empty.dump", out}, failed), 1);
  EXPECT_EQ(ReadFile(legend), "0\tgroup 2\n15\tgroup 1, 0 group-1 neighbours\n");
  // A legend that cannot be written: said, the trajectory stays.
  std::filesystem::remove(legend);
  // A folder at the legend's path makes writing a file there fail, while the trajectory beside it
  // can still be written. The run then ends with status 1 and says which of the two exists.
  std::filesystem::create_directory(legend);
  qzconv::StringConsole blocked;
  EXPECT_EQ(qzconv::RunQzconv({"qzconv", "--color", "type", in, out}, blocked), 1);
  EXPECT_TRUE(Contains(blocked.err, "qzconv: cannot write " + legend + ": ")) << blocked.err;
  EXPECT_TRUE(Contains(blocked.err, "; the trajectory was written")) << blocked.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(out));
  // No temporary file is left behind.
  std::vector<std::string> names;
  // The folder's own path is asked for with an empty name. Entries come in no fixed order, so they
  // are sorted before the comparison; run.legend is now the folder made above.
  for (const auto& e : std::filesystem::directory_iterator(dir / "")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"empty.dump", "in.dump", "run.legend", "run.qz"}));
}

// Splitting the work must not change anything a user can see. The runs choose different ways to
// colour and bond, with inputs from dumps and from XYZ, so that each path is compared under one
// and two threads.
TEST(RealRuns, TwoThreadsGiveWhatOneThreadGivesInEveryMode) {
  ConvertOptions cut = Appearance(ColorMode::Coordination, BondMode::Cutoff);
  cut.appearance.cutoffs = {{"1", "1", 1.45}};
  ConvertOptions group = Appearance(ColorMode::Group, BondMode::Group);
  group.appearance.bondSlots = 20;  // the group rule's 2.0 reaches far in units of sigma
  const std::pair<const char*, ConvertOptions> runs[] = {
      {"water_spce_element.dump", Appearance(ColorMode::Type, BondMode::Auto, RadiusMode::Type)},
      {"lj_fcc_melt.dump", Appearance(ColorMode::Coordination, BondMode::Auto)},
      {"lj_fcc_melt.dump", cut},
      {"lj_cluster.dump", group},
      {"ase_cu3au.xyz", Appearance(ColorMode::Coordination, BondMode::None)},
  };
  for (const auto& [file, o] : runs) {
    const std::string input = ReadFixture(file);
    const Result one = Convert(input, o, 1), two = Convert(input, o, 2);
    EXPECT_EQ(one.status, two.status) << file;
    EXPECT_EQ(one.out, two.out) << file;
    EXPECT_EQ(one.err, two.err) << file;
    EXPECT_EQ(one.legend, two.legend) << file;
    // Two runs that both wrote nothing would also be equal, so some output is required.
    EXPECT_FALSE(one.bytes.empty()) << file;
    EXPECT_EQ(one.bytes, two.bytes) << file;
  }
}
