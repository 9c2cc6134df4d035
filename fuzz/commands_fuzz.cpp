// libFuzzer target: the viewer's commands with arbitrary answers, on a small
// open trajectory. The input is lines, one event each: its first byte picks
// the event (1 typed keys, 2 and 3 drags, 4 a wheel turn, 5 a double click,
// 6 Enter, 7 a timer tick, 11 and up the commands of the menus in table
// order, modulo their count), the rest of the line holds the answers to the command's prompts,
// separated by tabs (ESC alone cancels). Saving animation frames is left
// out: its answer is a folder anywhere. Nothing may crash or overflow, the
// window stays within the pictures' limit, and the caption and scene stay
// those of the open trajectory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"
#include "headless_host.h"
#include "mainunit.h"
#include "viewer_fuzz.h"

using fuzzing::Check;
using namespace orbvue;

namespace {

std::vector<void (TMainForm::*)()> Commands() {
  std::vector<void (TMainForm::*)()> commands;
  for (const auto* table : {&MainMenuTable(), &PopupMenuTable()})
    for (const CommandEntry& e : *table)
      if (e.item && e.handler && std::strcmp(e.item, "SaveAnimeMenu") != 0) commands.push_back(e.handler);
  return commands;
}

int Number(const std::string& s, size_t i) { return i < s.size() ? static_cast<signed char>(s[i]) * 37 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzing::Setup();
  static const std::vector<void (TMainForm::*)()> commands = Commands();
  static const bool written = [&] {
    const std::string t = fuzzing::SmallTrajectory(5);
    fuzzing::WriteFile(dir + "c.qz", t.data(), t.size());
    return true;
  }();
  (void)written;

  HeadlessHost host(120, 90);
  TMainForm f(host, dir + "prog", {dir + "c.qz"});
  Check(f.TrajectoryOpen(), "the trajectory opens");
  const std::string name = dir + "c.qz";

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (int event = 0; event < 64 && from < input.size(); ++event) {
    size_t end = input.find('\n', from);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(from, end - from);
    from = end + 1;
    if (line.empty()) continue;
    const unsigned char op = static_cast<unsigned char>(line[0]);
    const std::string rest = line.substr(1);

    // The answers of this event's prompts, dialogs and questions.
    host.promptAnswers.clear();
    size_t a = 0;
    for (;;) {
      const size_t tab = rest.find('\t', a);
      const std::string answer = rest.substr(a, tab == std::string::npos ? std::string::npos : tab - a);
      if (answer == "\x1b")
        host.promptAnswers.push_back(std::nullopt);
      else
        host.promptAnswers.push_back(answer);
      if (tab == std::string::npos) break;
      a = tab + 1;
    }
    host.colorAnswers = {static_cast<uint32_t>(Number(rest, 0)) * 0x10101u};
    host.yesNoAnswers = {false};
    host.fileAnswers.clear();

    switch (op) {
      case 1:
        for (char c : rest) f.FormKeyPress(static_cast<unsigned char>(c));
        break;
      case 2:
        f.FormMouseDown(MouseButton::Left, Number(rest, 0), Number(rest, 1));
        f.FormMouseMove(true, false, Number(rest, 2), Number(rest, 3));
        break;
      case 3:
        f.FormMouseDown(MouseButton::Right, Number(rest, 0), Number(rest, 1));
        f.FormMouseMove(false, true, Number(rest, 2), Number(rest, 3));
        break;
      case 4:
        f.FormMouseWheel(Number(rest, 0) & 1, Number(rest, 1) * 1000);
        break;
      case 5:
        f.FormDblClick();
        break;
      case 6:
        f.FormKeyDown(kKeyEnter);
        break;
      case 7:
        if (host.TimerEnabled()) f.AnimeTimerTimer();
        break;
      case 8:
      case 9:  // a tab: nothing
        break;
      default:  // from 11 on, as 10 ends the line
        (f.*commands[(op - 11) % commands.size()])();
        break;
    }
    Check(host.ClientWidth() <= kMaxPictureSide && host.ClientHeight() <= kMaxPictureSide,
          "the window within the limit");
    Check(f.BackBitmap.width() <= kMaxPictureSide && f.BackBitmap.height() <= kMaxPictureSide,
          "the picture within the limit");
    if (f.TrajectoryOpen()) {
      Check(f.View.Scene >= 0 && f.View.Scene < f.Traj.SceneCount, "the scene within the trajectory");
      Check(host.caption().rfind(name, 0) == 0, "the caption names the trajectory");
    }
  }
  f.FormClose();
  return 0;
}
