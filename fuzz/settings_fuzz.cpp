// libFuzzer target: arbitrary bytes as a settings file, both as the
// trajectory's own (applied at its open, then drawn, exported and used by a
// few commands) and as orbvue.cfg at a start without a trajectory. Nothing
// may crash or overflow, and no size may pass the pictures' limit.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "export/ball_colors.h"
#include "export/emf_export.h"
#include "export/gra_export.h"
#include "headless_host.h"
#include "mainunit.h"
#include "viewer_fuzz.h"

using fuzzing::Check;
using namespace orbvue;

namespace {

void CheckSizes(const HeadlessHost& host, const TMainForm& f) {
  Check(host.ClientWidth() <= kMaxPictureSide && host.ClientHeight() <= kMaxPictureSide, "the window within the limit");
  Check(f.BackBitmap.width() <= kMaxPictureSide && f.BackBitmap.height() <= kMaxPictureSide,
        "the picture within the limit");
  Check(f.Sprites.Balls.CachedBytes() <= BallSprites::kBudgetBytes, "sprites within their budget");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzing::Setup();
  static const bool written = [&] {
    const std::string t = fuzzing::SmallTrajectory(100);
    fuzzing::WriteFile(dir + "t.qz", t.data(), t.size());
    return true;
  }();
  (void)written;

  fuzzing::WriteFile(dir + "t.cfg", data, size);
  {
    HeadlessHost host(64, 48);
    TMainForm f(host, dir + "prog", {dir + "t.qz"});
    Check(f.TrajectoryOpen(), "the trajectory opens whatever its settings");
    CheckSizes(host, f);
    Check(f.View.Scene >= 0 && f.View.Scene < f.Traj.SceneCount, "the scene within the trajectory");
    (void)BuildEmf(f, BallColorTable(f, true));
    std::string error;
    (void)BuildGra(f, BallColorTable(f, false), error);
    (void)f.BuildInfoReport();
    f.ZoomInMenuClick();
    f.RightMenuClick();
    f.ShiftUpMenuClick();
    f.StepMenuClick();
    f.BackStepMenuClick();
    if (host.TimerEnabled()) f.AnimeTimerTimer();
    f.FormKeyDown(kKeyEnter);
    CheckSizes(host, f);
    f.SaveCFGMenuClick();  // writes t.cfg anew from what was applied
    f.FormClose();
  }
  std::filesystem::remove(dir + "t.cfg");

  fuzzing::WriteFile(dir + "prog/orbvue.cfg", data, size);
  {
    HeadlessHost host(64, 48);
    TMainForm f(host, dir + "prog", {});
    CheckSizes(host, f);
  }
  std::filesystem::remove(dir + "prog/orbvue.cfg");
  return 0;
}
