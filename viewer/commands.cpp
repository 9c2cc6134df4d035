// The commands of the Scene and Camera menus, the keyboard and the mouse.

#include <algorithm>

#include "editunit.h"
#include "mainunit.h"

namespace orbvue {

namespace {

// One correction back toward -180..180, as every angle command makes it.
int32_t CorrectAngle(int64_t a) {
  if (a < -180)
    a += 360;
  else if (a > 180)
    a -= 360;
  return static_cast<int32_t>(std::clamp<int64_t>(a, INT32_MIN, INT32_MAX));
}

// Remainder with the sign of the dividend, as the drags use it.
int32_t Rem360(int32_t v) { return v % 360; }

}  // namespace

std::optional<int32_t> TMainForm::PromptInt(const std::string& title, const std::string& proposed) {
  const auto text = host.Prompt(title, proposed);
  if (!text) return std::nullopt;
  const auto v = StrToInt(*text);
  if (!v) host.Message(kInputOnlyInteger, kMessageTitle, MessageIcon::Stop);
  return v;
}

std::optional<double> TMainForm::PromptReal(const std::string& title, const std::string& proposed) {
  const auto text = host.Prompt(title, proposed);
  if (!text) return std::nullopt;
  const auto v = StrToFloat(*text);
  if (!v) host.Message(kInputOnlyReal, kMessageTitle, MessageIcon::Stop);
  return v;
}

void TMainForm::RedrawIfIdle() {
  if (!host.TimerEnabled()) RenderScene(false);
}

void TMainForm::SetSceneClamped(int64_t scene) {
  View.Scene = static_cast<int32_t>(std::clamp<int64_t>(scene, 0, Traj.SceneCount - 1));
}

void TMainForm::MoveScene(int64_t delta) {
  host.SetTimerEnabled(false);
  SetSceneClamped(int64_t{View.Scene} + delta);
  RenderScene(true);
}

// Keyboard.

void TMainForm::FormKeyPress(char32_t c) {
  // Esc stops a conversion of a direct open; the window keeps what it shows.
  if (c == U'\x1b' && Converting()) {
    CancelConversion();
    return;
  }
  if (!TrajectoryOpen()) return;
  switch (c) {
    case U'*':
    case U':':
      ChangeStepMenuClick();
      break;
    case U'+':
      ZoomInMenuClick();
      break;
    case U'-':
      ZoomOutMenuClick();
      break;
    case U'[':
    case U']':
      FramedMenuClick();
      break;
    case U'd':
      SaveGRAMenuClick();
      break;
    default:
      break;
  }
}

void TMainForm::FormKeyDown(int key) {
  if (key != kKeyEnter || !TrajectoryOpen()) return;
  if (host.TimerEnabled())
    host.SetTimerEnabled(false);
  else
    RenderScene(false);
}

void TMainForm::FormDblClick() {
  if (!TrajectoryOpen()) return;
  host.SetTimerEnabled(!host.TimerEnabled());
}

void TMainForm::ExitMenuClick() { host.Close(); }



// Mouse.

void TMainForm::FormMouseDown(MouseButton button, int x, int y) {
  if (!TrajectoryOpen()) return;
  if (button == MouseButton::Left) {
    Drag.DragStartX = x;
    Drag.DragStartY = y;
    Drag.DragStartAlpha = Cam.Alpha;
    Drag.DragStartBeta = Cam.Beta;
  } else if (button == MouseButton::Right) {
    Drag.DragStartX = x;
    Drag.DragStartY = y;
    Drag.DragStartShiftRight = Cam.ShiftRight;
    Drag.DragStartShiftUp = Cam.ShiftUp;
  }
}

void TMainForm::FormMouseMove(bool leftDown, bool rightDown, int x, int y) {
  if (!TrajectoryOpen()) return;
  if (x == Drag.DragStartX && y == Drag.DragStartY) return;
  // Pixel differences in 32 bits, wrapping rather than overflowing for
  // positions no mouse gives.
  const auto diff = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  };
  if (leftDown) {
    Cam.Alpha = CorrectAngle(int64_t{Drag.DragStartAlpha} + Rem360(diff(Drag.DragStartX, x)) / 2);
    Cam.Beta = CorrectAngle(int64_t{Drag.DragStartBeta} - Rem360(diff(Drag.DragStartY, y)) / 2);
    SetViewAngles(Cam);
    RedrawIfIdle();
  }
  if (rightDown) {
    // The pixel distance times EyeDistance in 32-bit integers, the division
    // in floating point.
    const int32_t dx = static_cast<int32_t>(static_cast<uint32_t>(diff(Drag.DragStartX, x)) * static_cast<uint32_t>(Cam.EyeDistance));
    const int32_t dy = static_cast<int32_t>(static_cast<uint32_t>(diff(Drag.DragStartY, y)) * static_cast<uint32_t>(Cam.EyeDistance));
    const double m = Cam.Magnification;
    Cam.ShiftRight = TruncToInt(Drag.DragStartShiftRight - dx / m);
    Cam.ShiftUp = TruncToInt(Drag.DragStartShiftUp + dy / m);
    RedrawIfIdle();
  }
}

void TMainForm::FormMouseWheel(bool ctrl, int delta) {
  if (!TrajectoryOpen()) return;
  if (ctrl) {
    Zoom(delta > 0 ? kZoomStep : 1.0L / kZoomStep);
    return;
  }
  host.SetTimerEnabled(false);
  if (delta > 0)
    SetSceneClamped(int64_t{View.Scene} - View.Step);
  else if (delta < 0)
    SetSceneClamped(int64_t{View.Scene} + View.Step);
  else
    SetSceneClamped(View.Scene);
  RenderScene(true);
}

// Scenes and animation.

void TMainForm::StepMenuClick() { MoveScene(View.Step); }

void TMainForm::BackStepMenuClick() { MoveScene(-int64_t{View.Step}); }

void TMainForm::GotoMenuClick() {
  host.SetTimerEnabled(false);
  const auto scene = PromptInt("Go to", std::to_string(Traj.SceneCount - 1));
  if (!scene) return;
  SetSceneClamped(*scene);
  RenderScene(true);
}

void TMainForm::AnimateMenuClick() { host.SetTimerEnabled(true); }

void TMainForm::AnimeIntervalClick() {
  const auto v = PromptInt("Anime Interval", std::to_string(host.TimerInterval()));
  if (!v) return;
  const uint32_t interval = static_cast<uint32_t>(*v);
  host.SetTimerInterval(interval == 0 ? 1 : interval);
}

void TMainForm::ChangeStepMenuClick() {
  const auto v = PromptInt("Change Step", std::to_string(View.Step));
  if (v) View.Step = *v;
}

void TMainForm::PromptExpansion(float (&target)[3], const char* title) {
  static const char* const kAxis[3] = {" X", " Y", " Z"};
  for (int a = 0; a < 3; ++a) {
    const auto v = PromptReal(std::string(title) + kAxis[a], FloatToStr(target[a]));
    if (!v) return;
    target[a] = static_cast<float>(*v);
  }
  RedrawIfIdle();
}

void TMainForm::ExpandSpeedMenuClick() { PromptExpansion(View.ExpandSpeed, "Expand Speed"); }

void TMainForm::ExpandRateMenuClick() { PromptExpansion(View.ExpandRate, "Expand Rate"); }

void TMainForm::AnimeTimerTimer() {
  host.SetTimerEnabled(false);
  if (!TrajectoryOpen()) return;
  const int64_t next = int64_t{View.Scene} + View.Step;
  if (next <= 0) {
    View.Scene = 0;
    RenderScene(true);
  } else if (next >= Traj.SceneCount - 1) {
    View.Scene = Traj.SceneCount - 1;
    RenderScene(true);
  } else {
    View.Scene = static_cast<int32_t>(next);
    RenderScene(true);
    if (!Buf.SceneReadFailed) host.SetTimerEnabled(true);
  }
}

// Camera.

void TMainForm::Zoom(long double factor) {
  Cam.Magnification = static_cast<float>(static_cast<long double>(Cam.Magnification) * factor);
  RebuildSprites();
  RedrawIfIdle();
}

void TMainForm::ZoomInMenuClick() { Zoom(kZoomStep); }

void TMainForm::ZoomOutMenuClick() { Zoom(1.0L / kZoomStep); }

void TMainForm::ZoomToMenuClick() {
  const auto r = PromptReal("Zoom Magnification Rate", FloatToStr(ZoomRate(Cam)));
  if (!r) return;
  SetZoomRate(Cam, *r);
  RebuildSprites();
  RedrawIfIdle();
}

void TMainForm::TurnAlpha(int32_t degrees) {
  Cam.Alpha = CorrectAngle(int64_t{Cam.Alpha} + degrees);
  SetViewAngles(Cam);
  RedrawIfIdle();
}

void TMainForm::TurnBeta(int32_t degrees) {
  Cam.Beta = CorrectAngle(int64_t{Cam.Beta} + degrees);
  SetViewAngles(Cam);
  RedrawIfIdle();
}

void TMainForm::RightMenuClick() { TurnAlpha(-5); }
void TMainForm::LeftMenuClick() { TurnAlpha(5); }
void TMainForm::UpMenuClick() { TurnBeta(-5); }
void TMainForm::DownMenuClick() { TurnBeta(5); }

void TMainForm::AngleMenuClick() {
  const auto alpha = PromptInt("Alpha", std::to_string(Cam.Alpha));
  if (!alpha) return;
  Cam.Alpha = CorrectAngle(*alpha);
  SetViewAngles(Cam);
  const auto text = host.Prompt("Beta", std::to_string(Cam.Beta));
  if (text) {
    const auto beta = StrToInt(*text);
    if (!beta) {
      host.Message(kInputOnlyInteger, kMessageTitle, MessageIcon::Stop);
      return;
    }
    Cam.Beta = CorrectAngle(*beta);
    SetViewAngles(Cam);
  }
  RedrawIfIdle();
}

void TMainForm::ShiftRightMenuClick() {
  Cam.ShiftRight = static_cast<int32_t>(static_cast<uint32_t>(Cam.ShiftRight) + 1u);
  RedrawIfIdle();
}
void TMainForm::ShiftLeftMenuClick() {
  Cam.ShiftRight = static_cast<int32_t>(static_cast<uint32_t>(Cam.ShiftRight) - 1u);
  RedrawIfIdle();
}
void TMainForm::ShiftUpMenuClick() {
  Cam.ShiftUp = static_cast<int32_t>(static_cast<uint32_t>(Cam.ShiftUp) + 1u);
  RedrawIfIdle();
}
void TMainForm::ShiftDownMenuClick() {
  Cam.ShiftUp = static_cast<int32_t>(static_cast<uint32_t>(Cam.ShiftUp) - 1u);
  RedrawIfIdle();
}

void TMainForm::ShiftMenuClick() {
  const auto right = PromptInt("Horizontal Direction", std::to_string(Cam.ShiftRight));
  if (!right) return;
  Cam.ShiftRight = *right;
  const auto text = host.Prompt("Virtical Direction", std::to_string(Cam.ShiftUp));
  if (text) {
    const auto up = StrToInt(*text);
    if (!up) {
      host.Message(kInputOnlyInteger, kMessageTitle, MessageIcon::Stop);
      return;
    }
    Cam.ShiftUp = *up;
  }
  RedrawIfIdle();
}

void TMainForm::WindowSizeMenuClick() {
  // Larger sizes are refused like a bad number: a picture of that size
  // would take more memory than the machine may have.
  auto tooLarge = [this](int32_t v) {
    if (v <= kMaxPictureSide) return false;
    host.Message(PictureSizeLimitText(), kMessageTitle, MessageIcon::Stop);
    return true;
  };
  const auto width = PromptInt("Width", std::to_string(host.ClientWidth()));
  if (!width || tooLarge(*width)) return;
  host.SetClientSize(*width, host.ClientHeight());
  const auto height = PromptInt("Height", std::to_string(host.ClientHeight()));
  if (!height || tooLarge(*height)) return;
  host.SetClientSize(host.ClientWidth(), *height);
}

}  // namespace orbvue
