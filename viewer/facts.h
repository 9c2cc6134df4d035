// What the Information command and --info tell of the open trajectory and
// the view: taken from the form in one place, then shown as the dialog's
// thirteen values (InfoReportOf) or printed by --info as text or JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  double startTime = 0, sceneTime = 0, lastTime = 0;  // ps
  int32_t scene = 0;
  double time = 0;  // of the scene, ps
  int32_t visibleAtoms = 0, visibleBonds = 0;  // of the last render
  int32_t alpha = 0, beta = 0;
  double magnification = 0;  // the zoom rate
};

TrajectoryFacts FactsOf(const TMainForm& form);

// A number as the dialogs show it: two decimals ("%.2f").
std::string Fixed2(double v);

// The information dialog's values, as it shows them.
InfoReport InfoReportOf(const TrajectoryFacts& facts);

}  // namespace orbvue
