// The commands of the View and Info menus and the colour popup.

#include <QFontMetrics>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "editunit.h"
#include "facts.h"
#include "mainunit.h"
#include "render/draw_rules.h"
#include "render/draw_walk.h"
#include "render/fonts.h"

namespace orbvue {

namespace {

// A valid integer written with a minus sign (after optional blanks).
bool HasMinus(const std::string& text) {
  // Only blanks are skipped, so a tab before the sign gives false. The sign is read from the text
  // because the parsed number can't tell "-0" from "0", and ChangeTimeTextMenuClick treats the two
  // differently.
  const size_t i = text.find_first_not_of(' ');
  return i != std::string::npos && text[i] == '-';
}

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// Periodic centre.

void TMainForm::SetCenter(int axis, const char* title, const std::string& proposed) {
  // The three axis commands share this path: the typed value is in length units, View.Center holds
  // hundredths of them, so 2.5 is kept as 250. Without a value the centre stays as it was.
  const auto v = PromptReal(title, proposed);
  if (!v) return;
  View.Center[axis] = HundredthsFromUnits(*v);
  if (!host.TimerEnabled()) RenderScene(true);
}

void TMainForm::SetXCenterMenuClick() { SetCenter(0, "X Center", FloatToStr(View.Center[0] * 0.01)); }
void TMainForm::SetYCenterMenuClick() { SetCenter(1, "Y Center", FloatToStr(View.Center[1] * 0.01)); }
void TMainForm::SetZCenterMenuClick() { SetCenter(2, "Z Center", std::to_string(View.Center[2] / 100)); }

void TMainForm::SetCenteratMenuClick() {
  const auto n = PromptInt("Molecule Number", "");
  if (!n) return;
  // Index of the molecule's first atom, with molecules numbered from 1: at 3 atoms each, molecule
  // 5 starts at atom 12. The product is taken in 64 bits so that a huge number reaches the range
  // check below unwrapped; number 0 gives a negative index and is turned away there.
  const int64_t i = int64_t{Traj.AtomsPerMolecule()} * (int64_t{*n} - 1);
  if (i < 0 || i >= Traj.AtomTotal) return;
  const qz::AtomRecord& a = Buf.AtomRecs[static_cast<size_t>(i)];
  const int32_t c[3] = {a.X, a.Y, a.Z};
  // The atom's coordinates are taken off the present centre, not put in its place: centre 100 and
  // coordinate 250 give -150. Unsigned arithmetic makes an overflow wrap, where a signed one would
  // be undefined.
  for (int axis = 0; axis < 3; ++axis)
    View.Center[axis] = static_cast<int32_t>(static_cast<uint32_t>(View.Center[axis]) - static_cast<uint32_t>(c[axis]));
  // An earlier pan would otherwise still displace the newly centred view.
  Cam.ShiftRight = 0;
  Cam.ShiftUp = 0;
  if (!host.TimerEnabled()) RenderScene(true);
}

// Ball size, switches, labels.

void TMainForm::BallMagMenuClick() {
  const auto v = PromptReal("Ball Magnification Rate", FloatToStr(View.BallMag));
  if (!v) return;
  View.BallMag = static_cast<float>(*v);
  if (View.BallMag < 0) View.BallMag = 0;
  // Sprite sizes depend on BallMag, so the sprites must be rebuilt before the redraw uses them.
  RebuildSprites();
  RedrawIfIdle();
}

void TMainForm::FramedMenuClick() {
  Opt.Framed = !Opt.Framed;
  host.SetMenuChecked("FramedMenu", Opt.Framed);
  RedrawIfIdle();
}

void TMainForm::PerspectiveMenuClick() {
  Cam.Perspective = !Cam.Perspective;
  host.SetMenuChecked("PerspectiveMenu", Cam.Perspective);
  RedrawIfIdle();
}

void TMainForm::FitMenuClick() {
  if (!TrajectoryOpen()) return;
  if (FitView(FitTarget::Box)) RedrawIfIdle();
}

// Collects the points that must fit, lets FitCamera adjust Cam to them, then rebuilds the sprites
// for the new camera. It draws nothing itself: true tells the caller that a redraw is due, false
// that no trajectory is open or no fit was made.
bool TMainForm::FitView(FitTarget target) {
  if (!TrajectoryOpen()) return false;
  std::vector<FitPoint> points;
  if (target == FitTarget::Atoms && Buf.SceneInMemory >= 0) {
    // The atoms the next render shows, by the walks' own rule.
    const DrawSwitches s = DrawSwitchesOf(*this, WalkMode::Export);
    // RadiusClassOf is indexed by the atom's place in its molecule: with MolType 3, atom 7 uses
    // entry 1. When MolType is 0, m is the atom total, so p % m is p and each atom has its own
    // entry.
    const int32_t m = Traj.MolType != 0 ? Traj.MolType : Traj.AtomTotal;
    for (int32_t p = 0; p < Traj.AtomTotal; ++p) {
      const qz::AtomRecord& a = Buf.AtomRecs[p];
      const int32_t depth = ViewTransform(Cam, a.X, a.Y, a.Z).d;
      // The depth comes from the camera as it stands before the fit, so the atoms chosen are those
      // of the current view.
      if (!AtomShows(s, a.ColorCode, Vis.AtomShown.data(), p, depth)) continue;
      // Half the sprite's edge (BallSprites::SizeFor) in length units.
      const double radius = Traj.RadiusClass[static_cast<size_t>(Traj.RadiusClassOf[p % m])] * View.BallMag * 0.5;
      points.push_back({a.X, a.Y, a.Z, std::max(radius, 0.0)});
    }
  }
  // Reached for the Box target, and also for Atoms when no scene is in memory or no atom passes
  // the test above; the box corners then stand in.
  if (points.empty())
    for (const auto& k : Buf.BoxCorner) points.push_back({k[0], k[1], k[2]});
  // A window with no width or height still counts as one pixel, so FitCamera never gets a zero
  // side.
  const int W = std::clamp(host.ClientWidth(), 1, kMaxPictureSide);
  const int H = std::clamp(host.ClientHeight(), 1, kMaxPictureSide);
  if (!FitCamera(Cam, points, W, H)) return false;
  RebuildSprites();
  return true;
}

void TMainForm::NumberedMenuClick() {
  Opt.Numbered = !Opt.Numbered;
  host.SetMenuChecked("NumberedMenu", Opt.Numbered);
  RedrawIfIdle();
}

void TMainForm::PickMolMenuClick() {
  const auto text = host.Prompt("Molecular Number", "");
  if (!text) return;
  // A returned message means the list was refused, and the command ends without a redraw.
  if (const auto message = ToggleMoleculeList(Vis.MolLabelled, *text)) {
    host.Message(*message, kMessageTitle, MessageIcon::Stop);
    return;
  }
  RedrawIfIdle();
}

// Slices.

// A slice's switch, its menu mark and its caption, which tells the state.
void TMainForm::SetFixSliceMark(bool on) {
  Opt.FixSlice = on;
  host.SetMenuChecked("FixSliceMenu", on);
  host.SetMenuCaption("FixSliceMenu", on ? "Sliced (Fix)" : "Slice (Fix) ...");
}

void TMainForm::SetNotFixSliceMark(bool on) {
  Opt.NotFixSlice = on;
  host.SetMenuChecked("NotFixSliceMenu", on);
  host.SetMenuCaption("NotFixSliceMenu", on ? "Sliced (Not Fix)" : "Slice (Not Fix) ...");
}

void TMainForm::FixSliceMenuClick() {
  if (Opt.FixSlice) {
    SetFixSliceMark(false);
    // The fixed slice leaves its choice in the per-atom flags, so clearing the switch alone would
    // not bring back atoms flagged as hidden.
    std::fill(Vis.AtomShown.begin(), Vis.AtomShown.end(), 1);
    RedrawIfIdle();
    return;
  }
  // Thickness is stored as 50 times the typed number: 10 is kept as 500 and offered again as 10.
  const auto text = host.Prompt("Slice Thickness", std::to_string(View.FixThickness / 50));
  if (!text) return;
  View.FixSliceNow = true;
  SetFixSliceMark(true);
  const auto t = StrToInt(*text);
  // The switch, its caption and FixSliceNow were set before the text was parsed, so a bad number
  // has to take all of them back.
  if (!t) {
    host.Message(kInputOnlyInteger, kMessageTitle, MessageIcon::Stop);
    SetFixSliceMark(false);
    View.FixSliceNow = false;
    return;
  }
  View.FixThickness = static_cast<int32_t>(static_cast<uint32_t>(*t) * 50u);
  RedrawIfIdle();
}

void TMainForm::NotFixSliceMenuClick() {
  if (Opt.NotFixSlice) {
    SetNotFixSliceMark(false);
    RedrawIfIdle();
    return;
  }
  const auto text = host.Prompt("Slice Thickness", std::to_string(View.NotFixThickness / 50));
  if (!text) return;
  SetNotFixSliceMark(true);
  const auto t = StrToInt(*text);
  if (!t) {
    host.Message(kInputOnlyInteger, kMessageTitle, MessageIcon::Stop);
    SetNotFixSliceMark(false);
    return;
  }
  View.NotFixThickness = static_cast<int32_t>(static_cast<uint32_t>(*t) * 50u);
  RedrawIfIdle();
}

// Hiding.

void TMainForm::SetPopupMarks() {
  // A tick means hidden, hence the negation of the shown flag.
  for (int i = 0; i < 16; ++i) host.SetMenuChecked("HideMol" + std::to_string(i) + "Menu", !Vis.MolColorShown[i]);
}

void TMainForm::HideMolMenuClick() {
  Opt.HideMol = !Opt.HideMol;
  host.SetMenuChecked("HideMolMenu", Opt.HideMol);
  RedrawIfIdle();
}

void TMainForm::HideMolColorMenuClick() {
  const auto text = host.Prompt("Hide Color Number", "");
  if (!text) return;
  // There is no return after the message: the marks and the picture are still brought into line
  // with whatever MolColorShown now holds.
  if (!ToggleColorList(Vis.MolColorShown, *text)) host.Message(kInputListOfIntegers, kMessageTitle, MessageIcon::Stop);
  SetPopupMarks();
  RedrawIfIdle();
}

void TMainForm::HideBondMenuClick() {
  Opt.HideBond = !Opt.HideBond;
  host.SetMenuChecked("HideBondMenu", Opt.HideBond);
  RedrawIfIdle();
}

void TMainForm::HideBondColorMenuClick() {
  const auto text = host.Prompt("Hide Color Number", "");
  if (!text) return;
  if (!ToggleColorList(Vis.BondColorShown, *text))
    host.Message(kInputListOfIntegers, kMessageTitle, MessageIcon::Stop);
  RedrawIfIdle();
}

void TMainForm::HideMolNMenuClick(int color) {
  // The number both indexes MolColorShown and names the menu item, and items exist for 0 to 15
  // only.
  if (color < 0 || color > 15) return;
  Vis.MolColorShown[color] = !Vis.MolColorShown[color];
  host.SetMenuChecked("HideMol" + std::to_string(color) + "Menu", !Vis.MolColorShown[color]);
  RedrawIfIdle();
}

// Time text.

void TMainForm::DispTimeMenuClick() {
  Opt.DispTime = !Opt.DispTime;
  host.SetMenuChecked("DispTimeMenu", Opt.DispTime);
  RedrawIfIdle();
}

void TMainForm::ChangeTimeTextMenuClick() {
  const auto size = PromptInt("Size", std::to_string(View.TimeFontSize));
  if (!size) return;
  // The size is stored at once because the text is measured with it below; cancelling a later
  // prompt keeps it.
  View.TimeFontSize = *size;
  const QFontMetrics fm(CanvasFont(View.TimeFontSize), &BackBitmap);
  const int w = fm.horizontalAdvance(QString::fromStdString(TimeText()));
  const int h = fm.height();

  // Sums in 64 bits, held to 32: a position near the integer limit stays there.
  const int64_t W = host.ClientWidth(), H = host.ClientHeight();
  // TimePosX is the right edge of the text, while the user sees and types the left edge, so w is
  // taken off here and added back below.
  const auto xText = host.Prompt("X Position(TextWidth=" + std::to_string(w) + ")", std::to_string(int64_t{View.TimePosX} - w));
  if (!xText) return;
  const auto x = StrToInt(*xText);
  // Text that is no integer centres the time: with W 800 and w 100 the right edge goes to 450, the
  // left to 350. A minus sign counts from the window's right edge, so "-10" gives 790 and "-0"
  // gives 800.
  if (!x)
    View.TimePosX = Saturate((w + W) / 2);
  else if (HasMinus(*xText))
    View.TimePosX = Saturate(*x + W);
  else
    View.TimePosX = Saturate(int64_t{*x} + w);

  const auto yText = host.Prompt("Y Position(TextHeight=" + std::to_string(h) + ")", std::to_string(View.TimePosY));
  if (!yText) return;
  const auto y = StrToInt(*yText);
  // TimePosY is the top of the text, so a plain number is stored unchanged. With a minus sign the
  // text's bottom edge is measured from the window's bottom: H 600, h 20 and "-10" give 570.
  if (!y)
    View.TimePosY = Saturate((H - h) / 2);
  else if (HasMinus(*yText))
    View.TimePosY = Saturate(*y + H - h);
  else
    View.TimePosY = *y;

  if (!host.TimerEnabled() && Opt.DispTime) RenderScene(false);
}

void TMainForm::ThickBondMenuClick() {
  Opt.ThickBond = !Opt.ThickBond;
  host.SetMenuChecked("ThickBondMenu", Opt.ThickBond);
  RedrawIfIdle();
}

// Smooth edges at twice the size: the window's pictures, Copy BMP, Save BMP
// and the animation frames (render/smooth.h).
void TMainForm::SmoothMenuClick() {
  // Smooth is a scale factor, not a flag: 1 is off, 2 is on, and the menu mark follows from it
  // being above 1.
  View.Smooth = View.Smooth > 1 ? 1 : 2;
  host.SetMenuChecked("SmoothMenu", View.Smooth > 1);
  RedrawIfIdle();
}

// What the colours stand for, in a box in the bottom-left corner.
void TMainForm::LegendMenuClick() {
  Opt.Legend = !Opt.Legend;
  host.SetMenuChecked("LegendMenu", Opt.Legend);
  RedrawIfIdle();
}

// Colours.

void TMainForm::FGColorMenuClick() {
  const auto c = host.ChooseColor(View.ForeColor, CustomColors);
  if (!c) return;
  View.ForeColor = *c;
  // Drawn at once even while the timer runs, unlike the commands that go through RedrawIfIdle.
  RenderScene(false);
}

void TMainForm::BGColorMenuClick() {
  const auto c = host.ChooseColor(View.BackColor, CustomColors);
  if (!c) return;
  View.BackColor = *c;
  host.SetBackgroundColor(View.BackColor);
  RenderScene(false);
}

// Info.

InfoReport TMainForm::BuildInfoReport() const { return InfoReportOf(FactsOf(*this)); }

void TMainForm::InformationMenuClick() {
  if (!TrajectoryOpen()) return;
  host.ShowInformation(BuildInfoReport());
}

void TMainForm::DistanceMenuClick() {
  if (!TrajectoryOpen()) return;
  const auto text = host.Prompt("Molecular Numbers", "");
  if (!text) return;
  const int64_t k = Traj.AtomsPerMolecule();
  bool bad = false;
  const auto pairs = ParseDistanceList(*text, bad);
  // Pair by pair, as typed: a molecule out of range ends the command quietly,
  // a bad item with a message.
  std::string report;
  for (const auto& [a, b] : pairs) {
    // Each molecule is represented by its first atom, so the distance is between first atoms, not
    // centres of mass.
    const int64_t i = k * (int64_t{a} - 1), j = k * (int64_t{b} - 1);
    if (i < 0 || i >= Traj.AtomTotal || j < 0 || j >= Traj.AtomTotal) return;
    const qz::AtomRecord& p = Buf.AtomRecs[static_cast<size_t>(i)];
    const qz::AtomRecord& q = Buf.AtomRecs[static_cast<size_t>(j)];
    // Differences are taken in 64 bits, since two far-apart 32-bit coordinates could overflow.
    // Coordinates are in hundredths: differences of 300, 400 and 0 give 500, reported as 5 units.
    const double dx = static_cast<double>(int64_t{p.X} - q.X);
    const double dy = static_cast<double>(int64_t{p.Y} - q.Y);
    const double dz = static_cast<double>(int64_t{p.Z} - q.Z);
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.01;
    report += std::to_string(i / k + 1) + "-" + std::to_string(j / k + 1) + ": " + Fixed2(d) + "\n";
  }
  // Tested only after the loop, so an out-of-range molecule among the parsed pairs ends the
  // command before this message can appear. Distances already gathered are dropped when the list
  // is bad.
  if (bad) {
    host.Message("Input integers as \"1-2,1-3\" !", kMessageTitle, MessageIcon::Stop);
    return;
  }
  host.Message(report, "Distance", MessageIcon::None);
}

}  // namespace orbvue
