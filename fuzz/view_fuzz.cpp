// libFuzzer target: arbitrary bytes as a trajectory, with settings, opened,
// drawn and exported as the viewer does. The input is a little-endian 16-bit
// length n, n bytes of the trajectory's settings file, then the trajectory.
// Opening must either refuse the file with a message or give a trajectory
// whose every later step works: the render (counts within the scene, the
// picture within the limit, sprites within their budget), the metafile and
// GRA exports, the information, scene steps and zooms.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "trajectory.h"

#include "export/ball_colors.h"
#include "export/emf_export.h"
#include "export/gra_export.h"
#include "headless_host.h"
#include "mainunit.h"
#include "viewer_fuzz.h"

using fuzzing::Check;
using namespace orbvue;

namespace {

void CheckRender(const HeadlessHost& host, const TMainForm& f) {
  Check(f.View.Scene >= 0 && f.View.Scene < f.Traj.SceneCount, "the scene within the trajectory");
  Check(f.Buf.VisibleMolCount >= 0 && f.Buf.VisibleMolCount <= f.Traj.AtomTotal, "visible atoms counted once");
  Check(f.Buf.VisibleBondCount >= 0 && f.Buf.VisibleBondCount <= f.Traj.BondTotal, "visible bonds counted once");
  Check(f.BackBitmap.width() <= kMaxPictureSide && f.BackBitmap.height() <= kMaxPictureSide,
        "the picture within the limit");
  Check(host.ClientWidth() <= kMaxPictureSide && host.ClientHeight() <= kMaxPictureSide, "the window within the limit");
  Check(f.Sprites.Balls.CachedBytes() <= BallSprites::kBudgetBytes, "sprites within their budget");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzing::Setup();
  if (size < 2) return 0;
  const size_t cfgBytes = std::min<size_t>(data[0] | (size_t{data[1]} << 8), size - 2);
  std::filesystem::remove(dir + "v.cfg");
  if (cfgBytes > 0) fuzzing::WriteFile(dir + "v.cfg", data + 2, cfgBytes);
  fuzzing::WriteFile(dir + "v.qz", data + 2 + cfgBytes, size - 2 - cfgBytes);

  HeadlessHost host(96, 64);
  TMainForm f(host, dir + "prog", {dir + "v.qz"});
  if (!f.TrajectoryOpen()) {
    Check(!host.messages().empty(), "a refused file is explained");
    return 0;
  }
  Check(f.Traj.SceneCount > 0, "an open trajectory has a scene");
  // The viewer frees its radius table after the open: the same bytes read
  // again give the table every class must match, bit for bit.
  qz::Trajectory again;
  Check(again.Open(std::make_unique<qz::MemorySource>(data + 2 + cfgBytes, size - 2 - cfgBytes)),
        "the bytes the viewer opened open again");
  const std::vector<double>& radii = again.RadiusTable();
  Check(f.Traj.RadiusClassOf.size() == radii.size(), "a class for every radius");
  for (size_t j = 0; j < radii.size(); ++j) {
    const int32_t c = f.Traj.RadiusClassOf[j];
    Check(c >= 0 && static_cast<size_t>(c) < f.Traj.RadiusClass.size(), "classes within the table");
    Check(std::bit_cast<uint64_t>(f.Traj.RadiusClass[static_cast<size_t>(c)]) == std::bit_cast<uint64_t>(radii[j]),
          "every radius in its own class");
  }
  CheckRender(host, f);

  (void)BuildEmf(f, BallColorTable(f, true));
  std::string error;
  (void)BuildGra(f, BallColorTable(f, false), error);
  (void)f.BuildInfoReport();

  f.ZoomInMenuClick();
  f.UpMenuClick();
  f.NumberedMenuClick();
  f.ThickBondMenuClick();
  f.StepMenuClick();
  CheckRender(host, f);
  host.promptAnswers = {std::to_string(f.Traj.SceneCount - 1)};
  f.GotoMenuClick();
  CheckRender(host, f);
  host.promptAnswers = {std::string("1")};
  f.FixSliceMenuClick();
  host.promptAnswers = {std::string("1-2,2-3")};
  f.DistanceMenuClick();
  f.FormClose();
  return 0;
}
