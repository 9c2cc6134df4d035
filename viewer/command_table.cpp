/*
 * Lists the menus as flat tables of CommandEntry rows, one table for the menu bar and one for the
 * colour popup. Names carry the tree: a row's parent field holds the item name of the menu it
 * belongs to, and rows stand in menu order. Small helpers fill the fields that one sort of row has
 * in common. Each table is built on the first call of its function and then handed out by const
 * reference, so callers share one copy. The handlers are member pointers and need a TMainForm
 * object to be called on.
 */
#include "command_table.h"

#include "mainunit.h"

namespace orbvue {

namespace {

using F = TMainForm;
constexpr auto kNone = nullptr;

// A menu of the bar: the empty parent marks the top level, and there is no shortcut or handler.
// The item name has to match the parent text of its rows letter for letter, since nothing here
// checks one against the other.
CommandEntry Menu(const char* item, const char* caption, bool enabled) {
  return {item, caption, "", "", kNone, enabled, false, false};
}

// A plain command without a check mark. enabled defaults to true, so a row that starts greyed out
// has to pass false, as SaveCFGMenu does.
CommandEntry Item(const char* item, const char* caption, const char* shortcut, const char* parent,
                  void (TMainForm::*handler)(), bool enabled = true) {
  return {item, caption, shortcut, parent, handler, enabled, false, false};
}

// A command with a check mark. It fixes enabled at true, so SaveAnimeMenu, which is checkable but
// starts disabled, is written out as a braced row in the main table instead.
CommandEntry Switch(const char* item, const char* caption, const char* shortcut, const char* parent,
                    void (TMainForm::*handler)(), bool checked) {
  return {item, caption, shortcut, parent, handler, true, true, checked};
}

// The item is null, so code that looks rows up by name has to test for nullptr before it compares.
CommandEntry Separator(const char* parent) { return {nullptr, "-", "", parent, kNone, true, false, false}; }

}  // namespace

const std::vector<CommandEntry>& MainMenuTable() {
  // The menus after FileMenu start disabled while the rows inside them are enabled, so the initial
  // block sits on the menu row alone. No shortcut occurs twice; a new row has to keep to that,
  // because Qt treats a key sequence shared by two active actions as ambiguous and triggers
  // neither. ZoomInMenu and ZoomOutMenu show + and - as caption text, but their shortcut is empty,
  // so this table gives them no key.
  static const std::vector<CommandEntry> table = {
      Menu("FileMenu", "&File", true),
      Item("OpenMenu", "Open ...", "Ctrl+O", "FileMenu", &F::OpenMenuClick),
      Item("CopyBMPMenu", "Copy BMP", "Ctrl+C", "FileMenu", &F::CopyBMPMenuClick),
      Item("SaveBMPMenu", "Save BMP ...", "Ctrl+S", "FileMenu", &F::SaveBMPMenuClick),
      Item("CopyEMFMenu", "Copy EMF", "Ctrl+M", "FileMenu", &F::CopyEMFMenuClick, false),
      Item("SaveGRAMenu", "Save GRA ...", "Ctrl+G", "FileMenu", &F::SaveGRAMenuClick, false),
      {"SaveAnimeMenu", "Save Anime", "Ctrl+A", "FileMenu", &F::SaveAnimeMenuClick, false, true, false},
      Item("SaveCFGMenu", "Save CFG", "", "FileMenu", &F::SaveCFGMenuClick, false),
      Separator("FileMenu"),
      Item("ExitMenu", "Exit", "Q", "FileMenu", &F::ExitMenuClick),

      Menu("SceneMenu", "&Scene", false),
      Item("StepMenu", "Step", "Space", "SceneMenu", &F::StepMenuClick),
      Item("BackStepMenu", "BackStep", "Backspace", "SceneMenu", &F::BackStepMenuClick),
      Item("GotoMenu", "Go to ...", "G", "SceneMenu", &F::GotoMenuClick),
      Separator("SceneMenu"),
      Item("AnimateMenu", "Animate", "A", "SceneMenu", &F::AnimateMenuClick),
      Item("AnimeInterval", "Anime Interval ...", "Shift+I", "SceneMenu", &F::AnimeIntervalClick),
      Separator("SceneMenu"),
      Item("ChangeStepMenu", "Change Step ...", "C", "SceneMenu", &F::ChangeStepMenuClick),
      Separator("SceneMenu"),
      Item("ExpandSpeedMenu", "Expand Speed ...", "E", "SceneMenu", &F::ExpandSpeedMenuClick),
      Item("ExpandRateMenu", "Expand Rate ...", "Shift+E", "SceneMenu", &F::ExpandRateMenuClick),

      Menu("ViewMenu", "&View", false),
      Item("SetXCenterMenu", "Set X Center ...", "X", "ViewMenu", &F::SetXCenterMenuClick),
      Item("SetYCenterMenu", "Set Y Center ...", "Y", "ViewMenu", &F::SetYCenterMenuClick),
      Item("SetZCenterMenu", "Set Z Center ...", "Z", "ViewMenu", &F::SetZCenterMenuClick),
      Item("SetCenteratMenu", "Set Center at ...", "Shift+Ctrl+C", "ViewMenu", &F::SetCenteratMenuClick),
      Separator("ViewMenu"),
      Item("BallMagMenu", "Ball Mag ...", "Shift+B", "ViewMenu", &F::BallMagMenuClick),
      Separator("ViewMenu"),
      Switch("FramedMenu", "Framed", "F", "ViewMenu", &F::FramedMenuClick, true),
      Switch("PerspectiveMenu", "Perspective", "Shift+P", "ViewMenu", &F::PerspectiveMenuClick, true),
      Item("FitMenu", "Fit", "Shift+F", "ViewMenu", &F::FitMenuClick),
      Separator("ViewMenu"),
      Switch("NumberedMenu", "Numbered", "N", "ViewMenu", &F::NumberedMenuClick, false),
      Item("PickMolMenu", "Pick Mol ...", "P", "ViewMenu", &F::PickMolMenuClick),
      Separator("ViewMenu"),
      Switch("FixSliceMenu", "Slice (Fix) ...", "S", "ViewMenu", &F::FixSliceMenuClick, false),
      Switch("NotFixSliceMenu", "Slice (Not Fix) ...", "Shift+S", "ViewMenu", &F::NotFixSliceMenuClick, false),
      Separator("ViewMenu"),
      Switch("HideMolMenu", "Hide Mol", "M", "ViewMenu", &F::HideMolMenuClick, false),
      Item("HideMolColorMenu", "Hide Mol Color ..", "Shift+C", "ViewMenu", &F::HideMolColorMenuClick),
      Switch("HideBondMenu", "Hide Bond", "B", "ViewMenu", &F::HideBondMenuClick, false),
      Item("HideBondColorMenu", "Hide Bond Color ...", "Shift+Ctrl+B", "ViewMenu", &F::HideBondColorMenuClick),
      Separator("ViewMenu"),
      Switch("DispTimeMenu", "Disp Time", "T", "ViewMenu", &F::DispTimeMenuClick, false),
      Item("ChangeTimeTextMenu", "Change Time Text ...", "Shift+T", "ViewMenu", &F::ChangeTimeTextMenuClick),
      Separator("ViewMenu"),
      Switch("ThickBondMenu", "Thick Bond", "Shift+Ctrl+T", "ViewMenu", &F::ThickBondMenuClick, false),
      Switch("SmoothMenu", "Smooth", "Shift+Ctrl+A", "ViewMenu", &F::SmoothMenuClick, false),
      Switch("LegendMenu", "Legend", "L", "ViewMenu", &F::LegendMenuClick, false),
      Separator("ViewMenu"),
      Item("FGColorMenu", "Foreground Color ...", "", "ViewMenu", &F::FGColorMenuClick),
      Item("BGColorMenu", "Background Color ...", "", "ViewMenu", &F::BGColorMenuClick),

      Menu("CameraMenu", "&Camera", false),
      Item("ZoomInMenu", "Zoom In        +", "", "CameraMenu", &F::ZoomInMenuClick),
      Item("ZoomOutMenu", "Zoom Out      -", "", "CameraMenu", &F::ZoomOutMenuClick),
      Item("ZoomToMenu", "Zoom ...", "Shift+Z", "CameraMenu", &F::ZoomToMenuClick),
      Separator("CameraMenu"),
      Item("RightMenu", "Right", "Right", "CameraMenu", &F::RightMenuClick),
      Item("LeftMenu", "Left", "Left", "CameraMenu", &F::LeftMenuClick),
      Item("UpMenu", "Up", "Up", "CameraMenu", &F::UpMenuClick),
      Item("DownMenu", "Down", "Down", "CameraMenu", &F::DownMenuClick),
      Item("AngleMenu", "Angle ...", "Shift+A", "CameraMenu", &F::AngleMenuClick),
      Separator("CameraMenu"),
      Item("ShiftRightMenu", "Shift Right", "Shift+Right", "CameraMenu", &F::ShiftRightMenuClick),
      Item("ShiftLeftMenu", "Shift Left", "Shift+Left", "CameraMenu", &F::ShiftLeftMenuClick),
      Item("ShiftUpMenu", "Shift Up", "Shift+Up", "CameraMenu", &F::ShiftUpMenuClick),
      Item("ShiftDownMenu", "Shift Down", "Shift+Down", "CameraMenu", &F::ShiftDownMenuClick),
      Item("ShiftMenu", "Shift ...", "Shift+Ctrl+S", "CameraMenu", &F::ShiftMenuClick),
      Separator("CameraMenu"),
      Item("WindowSizeMenu", "Window Size ...", "W", "CameraMenu", &F::WindowSizeMenuClick),

      Menu("InfoMenu", "&Info", false),
      Item("InformationMenu", "Information ...", "I", "InfoMenu", &F::InformationMenuClick),
      Item("DistanceMenu", "Distance ...", "Shift+D", "InfoMenu", &F::DistanceMenuClick),
  };
  return table;
}

const std::vector<CommandEntry>& PopupMenuTable() {
  // The lambda runs once, when the static is initialised, and lets the rows be made in a loop.
  // Their parent, PopupMenu, has no row of its own in either table, so code that builds the popup
  // has to know that name.
  static const std::vector<CommandEntry> table = [] {
    // The arrays are read with one index, so i = 3 joins HideMol3Menu, the caption "3" and
    // HideMol3MenuClick; a change of order has to be made in each of them. A name left out would
    // still compile and leave a nullptr at the end, which marks a separator.
    static const char* const kNames[16] = {"HideMol0Menu",  "HideMol1Menu",  "HideMol2Menu",  "HideMol3Menu",
                                           "HideMol4Menu",  "HideMol5Menu",  "HideMol6Menu",  "HideMol7Menu",
                                           "HideMol8Menu",  "HideMol9Menu",  "HideMol10Menu", "HideMol11Menu",
                                           "HideMol12Menu", "HideMol13Menu", "HideMol14Menu", "HideMol15Menu"};
    static const char* const kCaptions[16] = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                              "8", "9", "10", "11", "12", "13", "14", "15"};
    // Each entry has a method of its own because a handler takes no argument that could tell it
    // which entry was picked.
    static void (TMainForm::*const kHandlers[16])() = {
        &F::HideMol0MenuClick,  &F::HideMol1MenuClick,  &F::HideMol2MenuClick,  &F::HideMol3MenuClick,
        &F::HideMol4MenuClick,  &F::HideMol5MenuClick,  &F::HideMol6MenuClick,  &F::HideMol7MenuClick,
        &F::HideMol8MenuClick,  &F::HideMol9MenuClick,  &F::HideMol10MenuClick, &F::HideMol11MenuClick,
        &F::HideMol12MenuClick, &F::HideMol13MenuClick, &F::HideMol14MenuClick, &F::HideMol15MenuClick};
    std::vector<CommandEntry> t;
    // The rows copy pointers, not text; that holds because they point to string literals, which
    // last as long as the program. Each row starts enabled, checkable and unmarked.
    for (int i = 0; i < 16; ++i)
      t.push_back({kNames[i], kCaptions[i], "", "PopupMenu", kHandlers[i], true, true, false});
    return t;
  }();
  return table;
}

}  // namespace orbvue
