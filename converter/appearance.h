// Colours, ball sizes and bonds by the kind of atom (a LAMMPS type, an
// element, an XYZ species): the options that ask for them, their parsers,
// and what they make of the kinds an input names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "elements.h"
#include "pair_bonds.h"
#include "readers.h"

namespace qzconv {

enum class ColorMode { Group, Type, Coordination };
enum class RadiusMode { Group, Type };
enum class BondMode { Group, Auto, Cutoff, None };

// `--bonds auto` with elements: bonded below the sum of the two covalent
// radii plus this much. The sums reach the bonds of water, silicon and the
// close-packed metals with 0.2 to 0.5 angstrom to spare, and stay below
// the next neighbours: water's hydrogen bonds (1.8 to 2.0) and its H-H
// (1.63 over a sum of 1.02), silicon's second shell (3.84 over 2.62), the
// second shell of fcc copper (3.61 over 3.04).
inline constexpr int kCovalentTolerancePm = 40;

// A pair of kinds (their names or elements) and its cut-off, input units.
struct CutoffItem {
  std::string a, b;
  double cutoff = 0;
};

struct AppearanceOptions {
  ColorMode color = ColorMode::Group;
  RadiusMode radius = RadiusMode::Group;
  BondMode bonds = BondMode::Group;
  std::vector<std::pair<std::string, std::string>> elements;  // kind -> element symbol (--elements)
  std::vector<std::pair<std::string, int>> colors;            // kind or element -> colour code (--colors)
  std::vector<std::pair<std::string, double>> radii;          // kind or element -> ball size, input units (--radii)
  std::vector<CutoffItem> cutoffs;                            // --cutoff
  int64_t bondSlots = -1;  // per atom (--bond-slots); -1: the default of the bond mode
  bool legend = false;     // --legend (the legend is written anyway outside the group colours)
  std::string timeUnit;    // --units, --time-unit: the unit of the scene times, into the legend

  // Colours, sizes or bonds that follow each atom's kind: an atom must keep
  // its kind from frame to frame.
  bool ByKind() const {
    return color == ColorMode::Type || radius == RadiusMode::Type || bonds == BondMode::Auto ||
           bonds == BondMode::Cutoff;
  }
  bool WritesLegend() const { return legend || color != ColorMode::Group || !timeUnit.empty(); }
};

// The parsers of the options' values. False with `error`: what is wrong, a
// sentence without the option's name.
// "1=O,2=H": kinds to element symbols (any case; given back as symbols are written).
bool ParseElementMap(std::string_view text, std::vector<std::pair<std::string, std::string>>& out,
                     std::string& error);
// "O=1,2=4": kinds or elements to colour codes 0 to 15.
bool ParseColorMap(std::string_view text, std::vector<std::pair<std::string, int>>& out, std::string& error);
// "1=0.6,H=0.3": kinds or elements to ball sizes of 0 or more.
bool ParseRadiusMap(std::string_view text, std::vector<std::pair<std::string, double>>& out, std::string& error);
// "1-2=1.2,O-H=1.25": pairs of kinds or elements to cut-offs of 0 or more.
bool ParseCutoffList(std::string_view text, std::vector<CutoffItem>& out, std::string& error);

// Colour codes of the coordination colours: distinct ones for 0 to
// kCoordinationColors - 2 bonds, the last one for more. The first five are
// the group rule's (0 to 4 neighbours).
inline constexpr int kCoordinationColors = 14;
inline constexpr uint8_t kCoordinationColor[kCoordinationColors] = {15, 14, 10, 2, 1, 7, 4, 5, 8, 6, 13, 12, 3, 11};
inline uint8_t CoordinationCode(int64_t bonds) {
  return kCoordinationColor[bonds < kCoordinationColors - 1 ? bonds : kCoordinationColors - 1];
}

// Colour codes given to kinds without an element, in this order: strong
// colours first, the greys last.
inline constexpr uint8_t kKindColorOrder[16] = {1, 3, 4, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 14, 15};

// What the options make of an input's kinds.
struct KindPlan {
  std::vector<const Element*> element;  // per kind; nullptr: unknown
  std::vector<std::string> label;       // per kind: its element, else its own label
  std::vector<uint8_t> color;           // per kind, for --color type
  std::vector<double> radius;           // per kind, for --radius type, trajectory units
  // Cut-offs per pair of kinds in the input's units (what --cutoff takes)
  // and in the trajectory's (after --scale): --cutoff, or --bonds auto when
  // every kind has an element.
  PairCutoffs inputCutoffs, cutoffs;
  bool cutoffsFromScene = false;  // --bonds auto without elements: from the first scene
  std::vector<std::string> warnings;  // one sentence each
  std::string error;  // why the options cannot be had for these kinds; nothing is written then
};

// Cut-offs are a table of every pair of kinds: a file whose every atom is a
// species of its own would need one as large as the atoms squared.
inline constexpr int kMaxPairKinds = 1024;

// `scaled`/`scale`: --scale, which multiplies the lengths the options give.
KindPlan PlanKinds(const std::vector<AtomType>& kinds, bool elementsNamed, const AppearanceOptions& o, bool scaled,
                   double scale);

// Takes cut-offs found in the trajectory's units (the first scene's
// distances) as the input's units rounded to four digits, which is what is
// printed and what a --cutoff with that text gives back exactly.
void TakeSceneCutoffs(const PairCutoffs& found, bool scaled, double scale, KindPlan& plan);

// The cut-offs in use as the value of --cutoff ("O-H=1.37,O-O=1.72"), pairs
// named by their elements when every kind has one, else by their names;
// pairs never bonded are left out. Empty when nothing is bonded.
// `writable` tells whether --cutoff can take it back: a kind's name may
// hold a ',', '-', '=' or a character that is not printable.
std::string CutoffText(const std::vector<AtomType>& kinds, const KindPlan& plan, bool* writable = nullptr);

// The legend: a line "CODE<TAB>LABEL" for each code used, ascending.
// The legend: a line "CODE<TAB>LABEL" for each code used, ascending, then
// the time unit's line when `timeUnit` names one.
std::string LegendText(const std::array<std::string, 16>& labels, const std::array<bool, 16>& used,
                       const std::string& timeUnit = "");

// The time unit of a LAMMPS unit style ("lj" -> "tau"); empty for a style
// LAMMPS does not have.
std::string LammpsTimeUnit(std::string_view style);

}  // namespace qzconv
