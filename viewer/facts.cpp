#include "facts.h"

#include <cstdio>

#include "mainunit.h"

namespace orbvue {

std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

TrajectoryFacts FactsOf(const TMainForm& form) {
  const TrajectoryState& t = form.Traj;
  const qz::TrajectoryHeader& h = t.TrajFile.header();
  TrajectoryFacts f;
  f.file = t.FileName;
  f.format01 = t.Format01;
  f.scenes = t.SceneCount;
  f.scenesAnnounced = h.SceneCount;
  f.atoms = t.AtomTotal;
  f.molType = t.MolType;
  f.molecules = t.Molecules();
  f.bondSlots = t.BondTotal;
  const double mins[3] = {h.XMin, h.YMin, h.ZMin}, maxs[3] = {h.XMax, h.YMax, h.ZMax};
  for (int a = 0; a < 3; ++a) {
    f.boxMin[a] = mins[a];
    f.boxMax[a] = maxs[a];
    f.regionSize[a] = form.Buf.CurRegionSize[a];
  }
  f.radiusClasses = t.RadiusClass.size();
  f.startTime = t.StartTime;
  f.sceneTime = t.SceneTime;
  f.lastTime = (t.SceneCount - 1) * t.SceneTime + t.StartTime;
  f.scene = form.View.Scene;
  f.time = form.View.Scene * t.SceneTime + t.StartTime;
  f.visibleAtoms = form.Buf.VisibleMolCount;
  f.visibleBonds = form.Buf.VisibleBondCount;
  f.alpha = form.Cam.Alpha;
  f.beta = form.Cam.Beta;
  f.magnification = ZoomRate(form.Cam);
  return f;
}

InfoReport InfoReportOf(const TrajectoryFacts& f) {
  InfoReport r;
  r.FileName = f.file;
  switch (f.molType) {
    case 0: r.MolType = "0"; break;
    case 1: r.MolType = "monoatomic"; break;
    case 2: r.MolType = "diatomic"; break;
    case 3: r.MolType = "triatomic"; break;
    default: r.MolType = std::to_string(f.molType) + " atoms"; break;
  }
  r.MolTotal = std::to_string(f.molecules);
  r.StepNumber = std::to_string(f.scenes);
  r.TimeStep = Fixed2(f.sceneTime);
  r.RegionSize = Fixed2(f.regionSize[0] * 0.01) + " x " + Fixed2(f.regionSize[1] * 0.01) + " x " +
                 Fixed2(f.regionSize[2] * 0.01);
  r.SceneCount = std::to_string(f.scene);
  r.Time = Fixed2(f.time);
  r.VisibleMols = std::to_string(f.visibleAtoms);
  r.Bonds = std::to_string(f.visibleBonds);
  r.ViewAlpha = std::to_string(f.alpha);
  r.ViewBeta = std::to_string(f.beta);
  r.Magnification = Fixed2(f.magnification);
  return r;
}

}  // namespace orbvue
