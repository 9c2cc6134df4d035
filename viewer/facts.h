// What the Information command and --info tell of the open trajectory and
// the view: taken from the form in one place, then shown as the dialog's
// thirteen values (InfoReportOf) or printed by --info as text or JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace orbvue {

class TMainForm;

struct TrajectoryFacts {
  std::string file;  // as opened
  bool format01 = false;
  int32_t scenes = 0;           // usable
  int32_t scenesAnnounced = 0;  // as the header says
  int32_t atoms = 0;
  int32_t molType = 0;  // atoms per molecule; 0: none
  int32_t molecules = 0;
  int32_t bondSlots = 0;  // per scene
  double boxMin[3] = {}, boxMax[3] = {};  // the header's region
  int32_t regionSize[3] = {};  // hundredths: the region at the last render's scene, grown or shrunk
  size_t radiusClasses = 0;
  double startTime = 0, sceneTime = 0, lastTime = 0;  // in timeUnit
  std::string timeUnit = "ps";
  int32_t scene = 0;
  double time = 0;  // of the scene, ps
  int32_t visibleAtoms = 0, visibleBonds = 0;  // of the last render
  int32_t alpha = 0, beta = 0;
  double magnification = 0;  // the zoom rate
};

TrajectoryFacts FactsOf(const TMainForm& form);

// One atom of the scene in memory, as the pointer's tooltip and
// --info --atom tell it.
struct AtomFacts {
  int32_t number = 0;    // from 1, as Numbered counts atoms
  int32_t molecule = 0;  // from 1; 0 when every atom is its own molecule
  int32_t scene = 0;
  int colorCode = 0;
  std::string label;     // the legend's name of the colour code
  bool labelled = false;  // the legend names the code
  double radius = 0;     // the radius table's entry in length units, before Ball Mag
  int32_t position[3] = {};  // hundredths, as the file stores them (not re-centred or wrapped)
  int32_t bonds = 0;     // bond records of this scene joining this atom to another
};

// The facts of atom `index` (from 0) of the scene in memory; nothing when no
// scene is in memory, the index is out of range, or its record cannot be
// read again from the file.
std::optional<AtomFacts> FactsOfAtom(TMainForm& form, int32_t index);

// Hundredths as length units with two decimals, exactly: -150 -> "-1.50".
std::string Hundredths(int64_t v);

// The facts as "key value" rows, in the order they are printed and shown.
std::vector<std::pair<std::string, std::string>> AtomFactsRows(const AtomFacts& facts);

// A number as the dialogs show it: two decimals ("%.2f").
std::string Fixed2(double v);

// The information dialog's values, as it shows them.
InfoReport InfoReportOf(const TrajectoryFacts& facts);

}  // namespace orbvue
