// The drawing rules both walks follow (draw_rules.h), a table per rule: what
// shows, which ball carries a number, which bond is drawn and with what pen.

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "draw_rules.h"

namespace {

using namespace orbvue;

// Every colour and group shown, no switch on: what a trajectory opens with.
DrawSwitches Opened() {
  // Each row's setter starts from these switches, so an expected change comes from the row alone.
  // The half box of 100 and pixel scale of 5 are only defaults, which the tests on those rules
  // overwrite.
  DrawSwitches s;
  for (int k = 0; k < 16; ++k) s.molColorShown[k] = s.bondColorShown[k] = true;
  s.pixelScale = 5;
  s.halfBox[0] = s.halfBox[1] = s.halfBox[2] = 100;
  return s;
}

// Kept in 64 bits so that its negation, 2147483648, still fits. In int32_t the negation would
// overflow, which the rows using it are there to catch.
constexpr int64_t kMostNegative = std::numeric_limits<int32_t>::min();

TEST(DrawRules, WhichAtomsShow) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    void (*set)(DrawSwitches&);
    int color;
    uint8_t shown;  // the atom's AtomShown
    int32_t depth;
    bool shows;
  };
  const auto none = [](DrawSwitches&) {};
  // Keeps depths from -100 to 100, both ends included; the rows at 101 and -101 pin the edges.
  const auto slab100 = [](DrawSwitches& s) {
    s.notFixSlice = true;
    s.notFixThickness = 100;
  };
  const Case cases[] = {
      {"an atom of colour 3", none, 3, 1, 0, true},
      {"colour 15, the last", none, 15, 1, 0, true},
      {"colour 16: no such colour", none, 16, 1, 0, false},
      {"colour 255", none, 255, 1, 0, false},
      {"all atoms hidden", [](DrawSwitches& s) { s.hideMol = true; }, 3, 1, 0, false},
      {"this atom picked off", none, 3, 0, 0, false},
      {"its colour hidden", [](DrawSwitches& s) { s.molColorShown[3] = false; }, 3, 1, 0, false},
      {"another colour hidden", [](DrawSwitches& s) { s.molColorShown[4] = false; }, 3, 1, 0, true},
      {"moving slice, on its near edge", slab100, 3, 1, -100, true},
      {"moving slice, on its far edge", slab100, 3, 1, 100, true},
      {"moving slice, just beyond", slab100, 3, 1, 101, false},
      {"moving slice, just before", slab100, 3, 1, -101, false},
      {"moving slice off, a thickness set", [](DrawSwitches& s) { s.notFixThickness = 100; }, 3, 1, 5000, true},
      {"moving slice of negative thickness: empty", [](DrawSwitches& s) {
         // With a thickness of -5 a depth would have to be at least 5 and at most -5, so even
         // depth 0 falls outside.
         s.notFixSlice = true;
         s.notFixThickness = -5;
       }, 3, 1, 0, false},
      {"moving slice of the most negative thickness: empty", [](DrawSwitches& s) {
         s.notFixSlice = true;
         s.notFixThickness = kMostNegative;
       }, 3, 1, 0, false},
      {"the fixed slice is not this rule's", [](DrawSwitches& s) {
         // Depth 5000 is far outside a thickness of 10, yet the atom still shows: AtomShows leaves
         // the fixed slice to FixedSliceDrops, so a walk needs both answers.
         s.fixSliceNow = true;
         s.fixThickness = 10;
       }, 3, 1, 5000, true},
  };
  for (const Case& c : cases) {
    DrawSwitches s = Opened();
    c.set(s);
    // The atom is entry 1 and entry 0 is off, so reading the wrong entry fails every row that
    // expects the atom to show.
    const uint8_t shown[2] = {0, c.shown};
    EXPECT_EQ(AtomShows(s, c.color, shown, 1, c.depth), c.shows) << c.what;
  }
  // AtomShown is not read where the colour decides: the array may be
  // shorter than the colour's check supposes.
  EXPECT_FALSE(AtomShows(Opened(), 200, nullptr, 0, 0));
}

// The slice keeps depths from -thickness to thickness, ends included, and drops atoms only while
// fixSliceNow is on. A negative thickness leaves no depth inside, so everything is dropped.
TEST(DrawRules, TheFixedSliceBeingDecided) {
  struct Case {
    const char* what;
    bool now;
    int64_t thickness;
    int32_t depth;
    bool drops;
  };
  // In the last row the slab reaches down to -2147483647 and the depth is -2147483648, one step
  // outside. Taking the absolute value of that depth in 32 bits would overflow.
  const Case cases[] = {
      {"inside", true, 100, 50, false},
      {"on the near edge", true, 100, -100, false},
      {"on the far edge", true, 100, 100, false},
      {"beyond", true, 100, 101, true},
      {"before", true, 100, -101, true},
      {"not being decided", false, 100, 5000, false},
      {"negative thickness: everything", true, -1, 0, true},
      {"the most negative thickness", true, kMostNegative, 0, true},
      {"the deepest depth, widest slab", true, std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::min(), true},
  };
  for (const Case& c : cases) {
    DrawSwitches s = Opened();
    s.fixSliceNow = c.now;
    s.fixThickness = c.thickness;
    EXPECT_EQ(FixedSliceDrops(s, c.depth), c.drops) << c.what;
  }
}

TEST(DrawRules, WhichBallsCarryANumber) {
  struct Case {
    const char* what;
    int32_t molType;
    bool numbered;
    // p counts atoms from 0 through the whole list; place is the atom's position within its
    // molecule, 0 for the first.
    int32_t p, place;
    int labelledAt;  // the one entry of MolLabelled set, -1 for none
    bool label;
    int32_t number;  // LabelNumber
  };
  // With molType 0 each atom is its own unit: p 4 looks at entry 4 and gets number 5. With molType
  // 3 the unit is p / 3, so p 6 looks at entry 2 and gets number 3, and only place 0 may carry the
  // label.
  const Case cases[] = {
      {"atoms, none numbered", 0, false, 4, 0, -1, false, 5},
      {"atoms, all numbered", 0, true, 4, 0, -1, true, 5},
      {"atoms, this one picked", 0, false, 4, 0, 4, true, 5},
      {"atoms, another picked", 0, false, 4, 0, 3, false, 5},
      {"atoms: the place is not read", 0, false, 4, 2, 4, true, 5},
      {"molecules of 3, first atom, all numbered", 3, true, 6, 0, -1, true, 3},
      {"molecules of 3, second atom, all numbered", 3, true, 7, 1, -1, false, 3},
      {"molecules of 3, first atom, its molecule picked", 3, false, 6, 0, 2, true, 3},
      {"molecules of 3, first atom, another molecule picked", 3, false, 6, 0, 1, false, 3},
      {"molecules of 3, third atom, its molecule picked", 3, false, 8, 2, 2, false, 3},
      {"the first atom of all", 3, true, 0, 0, -1, true, 1},
  };
  for (const Case& c : cases) {
    DrawSwitches s = Opened();
    s.molType = c.molType;
    s.numbered = c.numbered;
    uint8_t labelled[16] = {};
    if (c.labelledAt >= 0) labelled[c.labelledAt] = 1;
    EXPECT_EQ(AtomCarriesLabel(s, labelled, c.p, c.place), c.label) << c.what;
    // The number is checked even where no label is drawn: p 7 and p 8 share molecule number 3 with
    // p 6.
    EXPECT_EQ(LabelNumber(c.molType, c.p), c.number) << c.what;
  }
}

TEST(DrawRules, WhichBondSlotsJoinAtomsAndShow) {
  struct Case {
    const char* what;
    void (*set)(DrawSwitches&);
    qz::BondRecord bond;
    // Two independent answers. An empty slot joins nothing yet passes BondShows, so a bond may be
    // drawn only when both are true.
    bool joins, shows;
  };
  const auto none = [](DrawSwitches&) {};
  // The group is the high four bits of the code: 0x35 is group 3, and hiding group 5 leaves it
  // visible. Atom numbers in a bond count from 1, so with 10 atoms both 1 and 10 are valid while 0
  // and 11 are not.
  const Case cases[] = {
      {"a bond of group 3", none, {0x35, 1, 10}, true, true},
      {"the last atoms", none, {0x35, 10, 10}, true, true},
      {"an empty slot", none, {qz::kEmptyBond, 1, 10}, false, true},
      {"code 254, group 15", none, {254, 1, 10}, true, true},
      {"atom 0", none, {0x35, 0, 10}, false, true},
      {"past the last atom", none, {0x35, 1, 11}, false, true},
      {"a negative atom", none, {0x35, -3, 2}, false, true},
      {"bonds hidden", [](DrawSwitches& s) { s.hideBond = true; }, {0x35, 1, 10}, true, false},
      {"its group hidden", [](DrawSwitches& s) { s.bondColorShown[3] = false; }, {0x35, 1, 10}, true, false},
      {"another group hidden", [](DrawSwitches& s) { s.bondColorShown[5] = false; }, {0x35, 1, 10}, true, true},
  };
  for (const Case& c : cases) {
    DrawSwitches s = Opened();
    c.set(s);
    EXPECT_EQ(BondJoinsAtoms(c.bond, 10), c.joins) << c.what;
    EXPECT_EQ(BondShows(s, c.bond.BondCode), c.shows) << c.what;
  }
}

// A thick pen is pixelScale x (low four bits + 1) x 0.02, cut down to a whole number and capped at
// the largest int. Code 0x3f at scale 50 gives 50 x 16 x 0.02 = 16.
TEST(DrawRules, BondPens) {
  struct Case {
    bool thick;
    double pixelScale;
    uint8_t code;
    int width;
    int scale = 1;  // a picture drawn this many times larger (Smooth)
  };
  constexpr int kMax = std::numeric_limits<int32_t>::max();
  // The cut comes before the enlargement: 1.6 becomes 1 and then 2 at scale 2, where multiplying
  // first would give 3. The capped width must also stay capped when scaled rather than overflow.
  const Case cases[] = {
      {false, 5, 0x00, 1},   {false, 500, 0x0f, 1},  // thin whatever the code and zoom
      {true, 5, 0x00, 0},    {true, 5, 0x0f, 1},     // 5 x 16 x 0.02 = 1.6
      {true, 50, 0x00, 1},   {true, 50, 0x3f, 16},   // the group does not count
      {true, 25, 0x01, 1},   {true, 35, 0x00, 0},    // 0.70000000000000007
      {true, 150, 0xf0, 3},  {true, 1e12, 0x0f, kMax},
      // Larger pictures: the pen of the unscaled one, times the scale; 0
      // draws a pixel there, so a scale's worth here.
      {false, 5, 0x00, 2, 2},  {false, 500, 0x0f, 4, 4}, {true, 5, 0x00, 3, 3},
      {true, 5, 0x0f, 2, 2},   {true, 150, 0xf0, 12, 4}, {true, 1e12, 0x0f, kMax, 2},
  };
  for (const Case& c : cases) {
    DrawSwitches s = Opened();
    s.thickBond = c.thick;
    s.pixelScale = c.pixelScale;
    s.scale = c.scale;
    // The code is widened to int so that a failure prints a number instead of a raw character.
    EXPECT_EQ(BondPenWidth(s, c.code), c.width) << c.thick << " " << c.pixelScale << " " << int{c.code} << " x"
                                                << c.scale;
  }
}

// A bond counts as within the box only if its difference along each axis, taken without sign, is
// strictly less than half the box: 99 passes against 100, and 100 itself fails.
TEST(DrawRules, BondsAcrossThePeriodicBoundary) {
  struct Case {
    const char* what;
    qz::AtomRecord a1, a2;
    double half;
    bool within;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  // The widest difference is 4294967295, beyond 32 bits, so it must be taken in a wider type;
  // against a half of exactly that value it fails, being equal. The 50.5 row would fail if the
  // half were cut to 50. In an empty region even a zero difference is not below 0.
  const Case cases[] = {
      {"near", {0, 10, 20, 30}, {0, 60, -20, 90}, 100, true},
      {"just under half along x", {0, 0, 0, 0}, {0, 99, 0, 0}, 100, true},
      {"half along x", {0, 0, 0, 0}, {0, 100, 0, 0}, 100, false},
      {"half back along x", {0, 100, 0, 0}, {0, 0, 0, 0}, 100, false},
      {"half along y", {0, 0, 0, 0}, {0, 0, -100, 0}, 100, false},
      {"half along z", {0, 0, 0, 0}, {0, 0, 0, 100}, 100, false},
      {"a half box of a fraction", {0, 0, 0, 0}, {0, 0, 0, 50}, 50.5, true},
      {"the widest difference, no overflow", {0, kMax, kMin, 0}, {0, kMin, kMax, 0}, 5e9, true},
      {"the widest difference, half too small", {0, kMax, 0, 0}, {0, kMin, 0, 0}, 4294967295.0, false},
      {"an empty region", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    DrawSwitches s = Opened();
    // All three axes get the same half, so a row that moves one coordinate tests that axis alone.
    s.halfBox[0] = s.halfBox[1] = s.halfBox[2] = c.half;
    EXPECT_EQ(WithinHalfBox(s, c.a1, c.a2), c.within) << c.what;
  }
}

}  // namespace
