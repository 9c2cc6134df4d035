// Copy BMP, Save BMP and the animation frames.

#include <sys/stat.h>

#include <cstdio>

#include "editunit.h"
#include "export/bmp.h"
#include "mainunit.h"

namespace orbvue {

namespace {

// The order matters: callers pass a filter index counted from 1, so BMP is 1 and GRA is 3.
const std::vector<std::string> kSaveFilters = {"BMP Files (*.bmp)|*.bmp", "EMF Files (*.emf)|*.emf",
                                               "GRA Files (*.gra)|*.gra"};

// Pads to at least four digits: 7 gives 0007.bmp, 12345 gives 12345.bmp, so names sort in frame
// order only up to 9999.
std::string FrameName(int32_t number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.bmp", number);
  return buf;
}

}  // namespace

Host::SaveRequest TMainForm::SaveDialogFor(const char* title, const char* extension, int filterIndex,
                                           const char* proposed) const {
  Host::SaveRequest r;
  r.title = title;
  r.defaultExtension = extension;
  r.filterIndex = filterIndex;
  r.proposedName = proposed;
  r.initialFolder = SaveDialogFolder;
  r.filters = kSaveFilters;
  return r;
}

void TMainForm::CopyBMPMenuClick() { host.SetClipboardImage(BackBitmap); }

void TMainForm::SaveBMPMenuClick() {
  // Stopped before the dialog opens and not started again here, even when the user cancels.
  host.SetTimerEnabled(false);
  const auto path = host.ChooseSaveFile(SaveDialogFor("Save as BMP", "bmp", 1, "qz.bmp"));
  if (!path) return;
  SaveDialogFolder = FolderOf(*path);
  std::string error;
  if (!WriteBmp24(BackBitmap, *path, error)) host.Message(error, kMessageTitle, MessageIcon::Stop);
}

// The frame number and the caption move on only after a successful write, so a failed frame leaves
// its number unused. False tells the caller that the user has already seen the error.
bool TMainForm::SaveAnimeFrame() {
  const std::string name = FrameName(View.AnimeFrameNo);
  std::string error;
  if (!WriteBmp24(BackBitmap, Traj.AnimeDir + "/" + name, error)) {
    host.Message(error, kMessageTitle, MessageIcon::Stop);
    return false;
  }
  ++View.AnimeFrameNo;
  Caption += "   " + name;
  host.SetCaption(Caption);
  return true;
}

void TMainForm::SetFrameSaving(bool on) {
  Opt.SaveAnime = on;
  host.SetMenuChecked("SaveAnimeMenu", on);
  for (const char* item : {"OpenMenu", "SaveBMPMenu", "CopyEMFMenu", "SaveGRAMenu"}) host.SetMenuEnabled(item, !on);
}

void TMainForm::SaveAnimeMenuClick() {
  if (!TrajectoryOpen()) return;
  // The command is a toggle: when saving is on, it switches it off and rebuilds the caption, which
  // drops the frame names appended to it.
  if (Opt.SaveAnime) {
    SetFrameSaving(false);
    char time[64];
    std::snprintf(time, sizeof time, "%.2f", View.Scene * Traj.SceneTime + Traj.StartTime);
    Caption = Traj.FileName + "   " + std::to_string(View.Scene) + "/" + std::to_string(Traj.SceneCount - 1) + "   " +
              time + "ps";
    host.SetCaption(Caption);
    return;
  }
  const auto dir = host.Prompt("Directry", Traj.AnimeDir);
  if (!dir) return;
  Traj.AnimeDir = *dir;
  ::mkdir(Traj.AnimeDir.c_str(), 0777);  // one level; a failure shows with the first frame
  const auto start = PromptInt("Start File Number", "0");
  if (!start) return;
  View.AnimeFrameNo = *start < 0 ? 0 : *start;
  // The current view is written as the first frame before the mode is switched on, so an unusable
  // folder is reported here and leaves saving off and the menus enabled.
  if (!SaveAnimeFrame()) return;
  SetFrameSaving(true);
}

}  // namespace orbvue
