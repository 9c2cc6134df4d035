// What a scene shows, and how: the one home of the rules that both walks
// over a scene follow. DrawWalk (render_scene.cpp) applies them a record at a
// time; DrawFrame (frame.cpp) applies them in its passes over the atoms and
// the bond slots. Small and inline: the frame's passes call them for every
// record. A new rule goes here, with its row in draw_rules_test.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera.h"
#include "trajectory.h"

namespace orbvue {

// The switches the rules read, copied from the form once a walk: a walk's
// loops then read them from a local copy, which no store of theirs can alias.
struct DrawSwitches {
  int32_t molType = 0;  // atoms a molecule; 0: every atom numbered on its own
  bool hideMol = false, hideBond = false;
  bool numbered = false;
  bool thickBond = false;
  bool fixSliceNow = false;  // this walk decides the fixed slice
  bool notFixSlice = false;
  // Widened: the slab is -t..t, and -t of the most negative thickness has
  // no 32-bit value (a negative thickness is an empty slab).
  int64_t fixThickness = 0, notFixThickness = 0;
  bool molColorShown[16] = {};
  bool bondColorShown[16] = {};
  double pixelScale = 0;     // Camera::PixelScale: the thick pens' scale
  // The picture is drawn at this many times its size (Smooth, --antialias)
  // and averaged down: pens are this many times wider. 1: as the window is.
  int32_t scale = 1;
  double halfBox[3] = {};    // half the region at this scene, per axis
};

// A view depth outside the slab of half-thickness t.
inline bool OutsideSlab(int32_t depth, int64_t t) { return depth < -t || depth > t; }

// The fixed slice being decided now leaves this atom out, from now on (the
// walk clears its AtomShown).
inline bool FixedSliceDrops(const DrawSwitches& s, int32_t depth) {
  return s.fixSliceNow && OutsideSlab(depth, s.fixThickness);
}

// Whether an atom the fixed slice kept shows: it is counted, and its ball is
// drawn where it has a pixel. `atomShown` is read only when it decides.
inline bool AtomShows(const DrawSwitches& s, int colorCode, const uint8_t* atomShown, int32_t p, int32_t depth) {
  return colorCode <= 15 && !s.hideMol && atomShown[p] && s.molColorShown[colorCode] &&
         !(s.notFixSlice && OutsideSlab(depth, s.notFixThickness));
}

// Whether a shown atom's ball carries its number: every atom's, or its
// molecule's on the molecule's first atom. `place` is the atom's place in
// its molecule (p % molType; not read without molecules); `molLabelled` is
// per atom without molecules, else per molecule.
inline bool AtomCarriesLabel(const DrawSwitches& s, const uint8_t* molLabelled, int32_t p, int32_t place) {
  if (s.molType == 0) return s.numbered || molLabelled[p];
  return place == 0 && (s.numbered || molLabelled[p / s.molType]);
}

// The number drawn beside atom p: the atom's, or its molecule's, from 1.
inline int32_t LabelNumber(int32_t molType, int32_t p) { return molType == 0 ? p + 1 : p / molType + 1; }

inline bool BondAtomsValid(const qz::BondRecord& b, int32_t atoms) {
  return b.Atom1 >= 1 && b.Atom1 <= atoms && b.Atom2 >= 1 && b.Atom2 <= atoms;
}

// A slot holding a bond between two atoms of the scene: it has a depth key.
// An empty slot, or one naming no such atom, never shows.
inline bool BondJoinsAtoms(const qz::BondRecord& b, int32_t atoms) {
  return b.BondCode != qz::kEmptyBond && BondAtomsValid(b, atoms);
}

// Whether a bond that joins atoms shows: it is counted, and drawn unless it
// crosses the periodic boundary or an end has no pixel.
inline bool BondShows(const DrawSwitches& s, uint8_t code) {
  return !s.hideBond && s.bondColorShown[qz::BondColorGroup(code)];
}

// The pen a bond is drawn with: one pixel, or with Thick Bond a width that
// grows with the code's thickness step and the zoom (0 and 1 both draw one
// pixel). In a picture drawn `scale` times larger, `scale` times that, so
// that the picture averaged down shows the pen of the unscaled one.
inline int BondPenWidth(const DrawSwitches& s, uint8_t code) {
  const int w = s.thickBond ? TruncToInt(s.pixelScale * (qz::BondThicknessStep(code) + 1) * 0.02) : 1;
  if (s.scale == 1) return w;
  return static_cast<int>(std::min<int64_t>(int64_t{std::max(w, 1)} * s.scale, INT32_MAX));
}

// Whether a bond's ends lie less than half the region apart on every axis:
// a bond across the periodic boundary is counted but not drawn.
inline bool WithinHalfBox(const DrawSwitches& s, const qz::AtomRecord& a1, const qz::AtomRecord& a2) {
  return std::abs(static_cast<double>(int64_t{a1.X} - a2.X)) < s.halfBox[0] &&
         std::abs(static_cast<double>(int64_t{a1.Y} - a2.Y)) < s.halfBox[1] &&
         std::abs(static_cast<double>(int64_t{a1.Z} - a2.Z)) < s.halfBox[2];
}

}  // namespace orbvue
