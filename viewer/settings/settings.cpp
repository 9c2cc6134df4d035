// The settings files: orbvue.cfg beside the program and the settings file
// beside each trajectory.

#include "mainunit.h"

namespace orbvue {

void TMainForm::ReadStartupSettings() {}

void TMainForm::ApplyTrajectorySettings() {}

void TMainForm::SaveCFGMenuClick() {}

std::string TMainForm::SettingsFileName() const {
  const size_t dot = OpenDialogFileName.find_last_of('.');
  return (dot == std::string::npos ? OpenDialogFileName + "." : OpenDialogFileName.substr(0, dot + 1)) + "cfg";
}

}  // namespace orbvue
