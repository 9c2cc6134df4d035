// The viewer's only window onto the toolkit. TMainForm holds the state and
// the commands and reaches the screen, dialogs, clipboard, timer and menus
// through this interface: the Qt main window implements it, and so do the
// headless host of the batch modes and the scripted host of the tests.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orbvue {

enum class MessageIcon { Stop, Exclamation, Information, None };

// The thirteen values of the information dialog, as shown.
struct InfoReport {
  std::string FileName, MolType, MolTotal, StepNumber, TimeStep, RegionSize, SceneCount, Time, VisibleMols,
      Bonds, ViewAlpha, ViewBeta, Magnification;
};

class Host {
 public:
  virtual ~Host() = default;

  // Window.
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  virtual void SetClientSize(int width, int height) = 0;
  virtual void SetWindowPos(int left, int top) = 0;
  // The outer window's position.
  virtual int WindowLeft() const = 0;
  virtual int WindowTop() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetApplicationTitle(const std::string& title) = 0;
  virtual void SetBackgroundColor(uint32_t color) = 0;  // 0x00BBGGRR
  // Copies the finished picture to the window.
  virtual void ShowPicture(const QImage& picture) = 0;
  virtual void Close() = 0;

  // Dialogs. Every message box has one OK button.
  virtual void Message(const std::string& text, const std::string& title, MessageIcon icon) = 0;
  virtual bool AskYesNo(const std::string& text, const std::string& title) = 0;
  // The input dialog: title, proposed text; nothing on Cancel.
  virtual std::optional<std::string> Prompt(const std::string& title, const std::string& text) = 0;
  virtual std::optional<std::string> ChooseOpenFile(const std::string& initialPath) = 0;
  struct SaveRequest {
    std::string title, defaultExtension, proposedName, initialFolder;
    std::vector<std::string> filters;  // "Bitmap (*.bmp)|*.bmp"
    int filterIndex = 1;
  };
  virtual std::optional<std::string> ChooseSaveFile(const SaveRequest& request) = 0;
  virtual std::optional<uint32_t> ChooseColor(uint32_t initial, std::array<uint32_t, 16>& customColors) = 0;
  // The information dialog, shown modally with these values.
  virtual void ShowInformation(const InfoReport& report) = 0;

  // A tooltip of `text` (lines) at client pixel (x, y), hidden once the
  // pointer leaves `area` (client pixels: left, top, width, height); and its
  // removal. Hosts without a pointer leave both alone.
  virtual void ShowToolTip(const std::string& text, int x, int y, const std::array<int, 4>& area) {
    (void)text, (void)x, (void)y, (void)area;
  }
  virtual void HideToolTip() {}

  // Clipboard.
  virtual void SetClipboardImage(const QImage& image) = 0;
  virtual void SetClipboardData(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& formats) = 0;

  // Animation timer.
  virtual void SetTimerInterval(unsigned milliseconds) = 0;
  virtual unsigned TimerInterval() const = 0;
  virtual void SetTimerEnabled(bool enabled) = 0;
  virtual bool TimerEnabled() const = 0;

  // Menus, by the item names of the command table.
  virtual void SetMenuChecked(const std::string& item, bool checked) = 0;
  virtual void SetMenuEnabled(const std::string& item, bool enabled) = 0;
  virtual void SetMenuCaption(const std::string& item, const std::string& caption) = 0;
  virtual void SetPopupEnabled(bool enabled) = 0;

  // Work of another thread (a conversion's progress and end) handed to the
  // thread of the window: `task` runs there later, in order. Safe to call
  // from any thread; never runs `task` at once.
  virtual void Post(std::function<void()> task) = 0;
};

}  // namespace orbvue
