// The menus as data: every item of the main menu and the colour popup with
// its caption, shortcut, parent menu, handler and initial state. The Qt
// window builds its menus from it; the tests compare it with the expected
// tree.
#pragma once

#include <vector>

namespace orbvue {

class TMainForm;

struct CommandEntry {
  const char* item;      // component name; nullptr for a separator line
  const char* caption;
  const char* shortcut;  // key sequence text ("Ctrl+O", "Shift+Right"), "" for none
  const char* parent;    // the menu holding it; "" for the five menus of the bar
  void (TMainForm::*handler)();  // nullptr: the command is not available yet
  bool enabled;          // initial state
  bool checkable;
  bool checked;          // initial mark
};

const std::vector<CommandEntry>& MainMenuTable();
// The 16 items "0" to "15" of the colour popup.
const std::vector<CommandEntry>& PopupMenuTable();

}  // namespace orbvue
