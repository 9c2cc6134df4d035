/*
 * Collects what the program can tell about a trajectory or a single atom and turns it into text.
 * FactsOf and FactsOfAtom copy values out of the form into plain structs; InfoReportOf and
 * AtomFactsRows format those structs without touching the form again. Some values depend on the
 * last render or on the scene in memory, so they describe that state and not the whole file.
 */
#include "facts.h"

#include <cstdio>

#include "legend.h"
#include "mainunit.h"
#include "render/draw_rules.h"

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
  f.timeUnit = form.TimeUnitName();
  f.sceneTime = t.SceneTime;
  // Scenes count from 0, so the last one is SceneCount - 1: 11 scenes 0.5 apart from 2.0 end at
  // 7.0.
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

std::string Hundredths(int64_t v) {
  char buf[32];
  // Negating in unsigned arithmetic also works for the smallest int64_t. The sign is printed apart
  // because -5 / 100 is 0 and would lose it: -5 gives "-0.05".
  const uint64_t a = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", v < 0 ? "-" : "", static_cast<unsigned long long>(a / 100),
                static_cast<unsigned long long>(a % 100));
  return buf;
}

std::optional<AtomFacts> FactsOfAtom(TMainForm& form, int32_t index) {
  const TrajectoryState& t = form.Traj;
  const int32_t scene = form.Buf.SceneInMemory;
  // These checks come first because index is used below without another test to address AtomRecs.
  if (!form.TrajectoryOpen() || scene < 0 || index < 0 || index >= t.AtomTotal) return std::nullopt;
  // The coordinates as stored: the records in memory are re-centred and, with
  // a periodic shift, wrapped, which a user comparing with the input would
  // not recognise.
  qz::AtomRecord stored;
  if (!form.Traj.TrajFile.ReadAtom(scene, index, stored)) return std::nullopt;
  AtomFacts f;
  f.number = index + 1;
  // With three atoms per molecule, index 7 is in molecule 7 / 3 + 1 = 3.
  f.molecule = t.MolType != 0 ? index / t.MolType + 1 : 0;
  f.scene = scene;
  f.colorCode = form.Buf.AtomRecs[static_cast<size_t>(index)].ColorCode;
  // The legend box's label of the colour, if it has one.
  f.label = form.LegendLabel(f.colorCode);
  f.labelled = !f.label.empty();
  // The radius class table is looked up by position within a molecule, or by atom when there are
  // no molecules: with three atoms per molecule, index 7 uses entry 1. The period cannot be 0,
  // since index < AtomTotal was checked above. An entry or class outside its table leaves the
  // radius at 0.
  const int32_t period = t.MolType != 0 ? t.MolType : t.AtomTotal;
  const size_t entry = static_cast<size_t>(index % period);
  if (entry < t.RadiusClassOf.size()) {
    const int32_t c = t.RadiusClassOf[entry];
    if (c >= 0 && static_cast<size_t>(c) < t.RadiusClass.size()) f.radius = t.RadiusClass[static_cast<size_t>(c)];
  }
  f.position[0] = stored.X;
  f.position[1] = stored.Y;
  f.position[2] = stored.Z;
  // Every record naming this atom and another atom of the scene, shown or
  // hidden: empty slots and slots naming no such atom join nothing.
  const int32_t number = index + 1;
  // The unequal test accepts a record when exactly one end is this atom, so a record naming it
  // twice is not counted. Repeated records of the same pair count each time.
  for (const qz::BondRecord& b : form.Buf.BondRecs)
    if (BondJoinsAtoms(b, t.AtomTotal) && (b.Atom1 == number) != (b.Atom2 == number)) ++f.bonds;
  return f;
}

std::vector<std::pair<std::string, std::string>> AtomFactsRows(const AtomFacts& f) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("atom", std::to_string(f.number));
  // The row is left out when there are no molecules, so readers should look rows up by key, not by
  // position.
  if (f.molecule > 0) rows.emplace_back("molecule", std::to_string(f.molecule));
  rows.emplace_back("scene", std::to_string(f.scene));
  rows.emplace_back("colour", std::to_string(f.colorCode) + (f.labelled ? " (" + f.label + ")" : ""));
  char radius[32];
  std::snprintf(radius, sizeof radius, "%.10g", f.radius);
  rows.emplace_back("radius", radius);
  rows.emplace_back("position",
                    Hundredths(f.position[0]) + " " + Hundredths(f.position[1]) + " " + Hundredths(f.position[2]));
  rows.emplace_back("bonds", std::to_string(f.bonds));
  return rows;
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
  // Region sizes are held in hundredths: 2500 is shown as 25.00.
  r.RegionSize = Fixed2(f.regionSize[0] * 0.01) + " x " + Fixed2(f.regionSize[1] * 0.01) + " x " +
                 Fixed2(f.regionSize[2] * 0.01);
  // SceneCount receives the current scene's index; the number of scenes goes into StepNumber
  // above.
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
