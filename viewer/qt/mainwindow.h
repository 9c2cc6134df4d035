// The Qt main window: implements Host for TMainForm and forwards the
// window's events to it. The only widget code besides the dialogs.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

class QAction;
class QHelpEvent;
class QMenu;
class QMessageBox;
class QStyle;

namespace orbvue {

class TMainForm;
struct OpenOptions;
class EditForm;
class InfoForm;

// The client area: shows the last picture the form made and passes the
// mouse and the keys on.
class Canvas : public QWidget {
  Q_OBJECT
 public:
  explicit Canvas(QWidget* parent) : QWidget(parent) {}
  const QImage* picture = nullptr;
  std::function<void(QMouseEvent*)> onPress, onMove, onRelease, onDoubleClick;
  std::function<void(QWheelEvent*)> onWheel;
  std::function<void(QKeyEvent*)> onKey;
  std::function<void()> onResize;
  // The pointer has rested on the picture for the toolkit's tooltip delay.
  std::function<void(QHelpEvent*)> onToolTip;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class MainWindow : public QMainWindow, public Host {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  // Creates the form: the window must exist first, as the form asks it for
  // its client size.
  void Start(const std::string& programDir, const std::vector<std::string>& args, const OpenOptions& options);

  // Host.
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientSize(int width, int height) override;
  // The outer frame's top-left corner, as the settings files keep it.
  void SetWindowPos(int left, int top) override;
  int WindowLeft() const override;
  int WindowTop() const override;
  void SetCaption(const std::string& caption) override;
  void SetApplicationTitle(const std::string& title) override;
  void SetBackgroundColor(uint32_t color) override;
  void ShowPicture(const QImage& picture) override;
  void Close() override;
  void Message(const std::string& text, const std::string& title, MessageIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  std::optional<std::string> Prompt(const std::string& title, const std::string& text) override;
  std::optional<std::string> ChooseOpenFile(const std::string& initialPath) override;
  std::optional<std::string> ChooseSaveFile(const SaveRequest& request) override;
  std::optional<uint32_t> ChooseColor(uint32_t initial, std::array<uint32_t, 16>& customColors) override;
  void ShowInformation(const InfoReport& report) override;
  void SetClipboardImage(const QImage& image) override;
  void SetClipboardData(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& formats) override;
  void SetTimerInterval(unsigned milliseconds) override;
  unsigned TimerInterval() const override { return interval_; }
  void SetTimerEnabled(bool enabled) override;
  bool TimerEnabled() const override;
  void SetMenuChecked(const std::string& item, bool checked) override;
  void SetMenuEnabled(const std::string& item, bool enabled) override;
  void SetMenuCaption(const std::string& item, const std::string& caption) override;
  void SetPopupEnabled(bool enabled) override;
  void ShowToolTip(const std::string& text, int x, int y, const std::array<int, 4>& area) override;
  void HideToolTip() override;
  void Post(std::function<void()> task) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenus();
  void BuildPopup();
  void ShowPopup(const QPoint& globalPos);
  // An item works while it, and the menu holding it, are enabled.
  void ApplyEnabled(const std::string& item);
  void KeyPressed(QKeyEvent* event);
  // After a menu closes: typed keys go to the picture again, not to the menu bar.
  void ReturnFocusToPicture();
  static void WideEnoughForTitle(QMessageBox& box);

  struct MenuItem {
    QAction* action = nullptr;
    std::string parent;
    bool enabled = true;      // as last set
    bool available = true;    // has a command behind it
    bool checked = false;     // as last set
  };

  std::unique_ptr<TMainForm> form_;
  Canvas* canvas_ = nullptr;
  EditForm* editForm_ = nullptr;
  InfoForm* infoForm_ = nullptr;
  QMenu* popup_ = nullptr;
  QStyle* menuStyle_ = nullptr;  // the menu bar's and the popup's
  QTimer timer_;
  unsigned interval_ = 1;  // as set; the timer itself waits at most 2^31 - 1 ms
  bool popupEnabled_ = false;
  std::map<std::string, MenuItem> items_;  // menu items and whole menus, by name
  std::string appTitle_;
  // A frame position asked for and not yet confirmed by the window manager:
  // reported in its place meanwhile, so that a settings file read and
  // written again keeps its numbers.
  std::optional<QPoint> requestedPos_;
  bool moveSinceRequest_ = false;
  bool requestSettled_ = false;
  QTimer requestTimer_;
  // The picture follows the client area's size at most this often while
  // the frame is dragged, and once more when it stops.
  QTimer resizeTimer_;
};

}  // namespace orbvue
