#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QSpacerItem>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QUrl>

#include <algorithm>

#include "command_table.h"
#include "editform.h"
#include "infoform.h"
#include "mainunit.h"

namespace orbvue {

namespace {

// Black is the swatches' mask colour, as it is the sprites'.
QImage BlackTransparent(const QImage& swatch) {
  QImage out = swatch.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((row[x] & 0xffffffu) == 0) row[x] = 0;
  }
  return out;
}

// The menus' look and keys, on the application's own style:
// - Alt alone does not put the menu bar in its keyboard mode. There it would
//   take the typed keys without showing it, and most of the keys that mode
//   answers (letters, arrows, Space) are the commands' own shortcuts anyway.
//   Alt with a menu's letter opens that menu as before.
// - A checkable item with a picture (the colour popup's swatches) gets a
//   check box of its own at its right end: the style would show the mark
//   only as a faint frame behind the picture.
class MenuStyle : public QProxyStyle {
 public:
  MenuStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuItem && HasOwnBox(option)) s.rwidth() += BoxSpace(option, widget);
    return s;
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element != CE_MenuItem || !HasOwnBox(option)) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const auto* item = static_cast<const QStyleOptionMenuItem*>(option);
    QStyleOptionMenuItem plain(*item);
    plain.checked = false;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    QStyleOptionButton box;
    box.QStyleOption::operator=(*option);
    const int side = pixelMetric(PM_IndicatorWidth, option, widget);
    const int margin = BoxSpace(option, widget) - side;
    box.rect = QRect(option->rect.right() - margin / 2 - side + 1, option->rect.center().y() - side / 2, side, side);
    box.rect = visualRect(option->direction, option->rect, box.rect);
    box.state = (option->state & State_Enabled) | (item->checked ? State_On : State_Off);
    drawPrimitive(PE_IndicatorCheckBox, &box, painter, widget);
  }

 private:
  static bool HasOwnBox(const QStyleOption* option) {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    return item && item->menuItemType == QStyleOptionMenuItem::Normal &&
           item->checkType == QStyleOptionMenuItem::NonExclusive && !item->icon.isNull();
  }
  int BoxSpace(const QStyleOption* option, const QWidget* widget) const {
    return pixelMetric(PM_IndicatorWidth, option, widget) + 12;
  }
};

// The open dialog: a file that exists, "QZ Files (*.qz)" first. A name typed
// without extension is taken as it stands when such a file exists, else
// with ".qz" added.
class OpenDialog : public QFileDialog {
 public:
  OpenDialog(QWidget* parent, const QString& initialPath) : QFileDialog(parent, QString(), initialPath) {
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    // Simulation output opens too: it is converted on the way.
    setNameFilters({QStringLiteral("QZ Files (*.qz)"),
                    QStringLiteral("Simulation output (*.lammpstrj *.dump *.xyz *.extxyz *.xtc *.trr *.dcd *.txt *.dat *.gz *.zst)"),
                    QStringLiteral("All files (*)")});
    setDefaultSuffix(QStringLiteral("qz"));
    // The rule above is this dialog's own; a desktop's dialog would not keep it.
    setOption(QFileDialog::DontUseNativeDialog);
  }
  QString chosen;  // set when the dialog is accepted

  void accept() override {
    setDefaultSuffix(QString());
    const QStringList typed = selectedFiles();
    const bool asTyped = typed.size() == 1 && QFileInfo(typed.front()).isFile();
    if (!asTyped) setDefaultSuffix(QStringLiteral("qz"));
    const QStringList files = selectedFiles();
    if (files.size() == 1 && QFileInfo(files.front()).isFile()) chosen = files.front();
    QFileDialog::accept();  // reports a file that does not exist, or enters a folder
    if (result() != QDialog::Accepted) chosen.clear();
    setDefaultSuffix(QStringLiteral("qz"));
  }
};

}  // namespace

bool Canvas::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    if (onToolTip) onToolTip(static_cast<QHelpEvent*>(e));
    return true;
  }
  return QWidget::event(e);
}

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The picture has one pixel per logical pixel; on a screen with more
  // device pixels each is repeated, never blended, so that thin lines and
  // sprite edges stay as sharp as at scale 1.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (picture && !picture->isNull()) p.drawImage(0, 0, *picture);
}

void Canvas::mousePressEvent(QMouseEvent* e) {
  if (onPress) onPress(e);
}
void Canvas::mouseMoveEvent(QMouseEvent* e) {
  if (onMove) onMove(e);
}
void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  if (onRelease) onRelease(e);
}
void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
  if (onDoubleClick) onDoubleClick(e);
}
void Canvas::wheelEvent(QWheelEvent* e) {
  if (onWheel) onWheel(e);
}
void Canvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (onResize) onResize();
}
void Canvas::keyPressEvent(QKeyEvent* e) {
  if (onKey)
    onKey(e);
  else
    QWidget::keyPressEvent(e);
}

MainWindow::MainWindow() {
  setWindowTitle(kAppTitle);
  canvas_ = new Canvas(this);
  canvas_->setAutoFillBackground(true);
  canvas_->setFocusPolicy(Qt::StrongFocus);
  setCentralWidget(canvas_);
  canvas_->setFocus();
  setAcceptDrops(true);
  // The application outlives the window and every menu that uses the style.
  menuStyle_ = new MenuStyle;
  menuStyle_->setParent(QCoreApplication::instance());
  menuBar()->setStyle(menuStyle_);
  BuildMenus();
  editForm_ = new EditForm(this);
  infoForm_ = new InfoForm(this);
  resize(508, 456);
  timer_.setInterval(1);
  requestTimer_.setSingleShot(true);
  requestTimer_.setInterval(1500);
  // The first placing is a request like any other until the window manager
  // has answered it.
  SetWindowPos(220, 140);
  connect(&requestTimer_, &QTimer::timeout, this, [this] {
    // The window manager had its time: once it has moved the window at all,
    // where the window is counts, even if that is not where it was asked to be.
    requestSettled_ = true;
    if (moveSinceRequest_) requestedPos_.reset();
  });
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (form_) form_->AnimeTimerTimer();
  });
  // A drag of the frame sends a resize for every step of the mouse: the
  // first starts the wait, the picture is drawn at the size of its end.
  resizeTimer_.setSingleShot(true);
  resizeTimer_.setInterval(25);
  connect(&resizeTimer_, &QTimer::timeout, this, [this] {
    if (form_) form_->FormResize();
  });
  canvas_->onResize = [this] {
    if (!resizeTimer_.isActive()) resizeTimer_.start();
  };

  auto button = [](QMouseEvent* e) {
    return e->button() == Qt::LeftButton    ? MouseButton::Left
           : e->button() == Qt::RightButton ? MouseButton::Right
                                            : MouseButton::Middle;
  };
  canvas_->onPress = [this, button](QMouseEvent* e) {
    if (form_) form_->FormMouseDown(button(e), e->position().toPoint().x(), e->position().toPoint().y());
  };
  canvas_->onMove = [this](QMouseEvent* e) {
    if (form_)
      form_->FormMouseMove(e->buttons() & Qt::LeftButton, e->buttons() & Qt::RightButton,
                           e->position().toPoint().x(), e->position().toPoint().y());
  };
  canvas_->onRelease = [this](QMouseEvent* e) {
    // The colour popup opens as the right button comes up, once allowed.
    if (e->button() == Qt::RightButton && popupEnabled_) ShowPopup(e->globalPosition().toPoint());
  };
  canvas_->onDoubleClick = [this](QMouseEvent* e) {
    if (form_ && e->button() == Qt::LeftButton) form_->FormDblClick();
  };
  canvas_->onWheel = [this](QWheelEvent* e) {
    if (!form_) return;
    const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    if (delta != 0) form_->FormMouseWheel(e->modifiers() & Qt::ControlModifier, delta);
    e->accept();
  };
  canvas_->onKey = [this](QKeyEvent* e) { KeyPressed(e); };
  // Resting the pointer on a ball (no button down) tells its facts; the
  // toolkit's tooltip delay, and its quicker one while a tooltip shows.
  canvas_->onToolTip = [this](QHelpEvent* e) {
    if (form_) form_->FormMouseRest(e->pos().x(), e->pos().y(), QGuiApplication::mouseButtons() != Qt::NoButton);
  };
}

void MainWindow::ShowToolTip(const std::string& text, int x, int y, const std::array<int, 4>& area) {
  // As plain text: a legend's label must not pass for markup.
  QToolTip::showText(canvas_->mapToGlobal(QPoint(x, y)),
                     Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpaceNoWrap), canvas_,
                     QRect(area[0], area[1], area[2], area[3]));
}

void MainWindow::HideToolTip() { QToolTip::hideText(); }

void MainWindow::ReturnFocusToPicture() {
  // Another menu opened meanwhile (arrows along the menu bar), or the item
  // chosen opened a dialog: leave the keyboard where it is.
  if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
  // Moving the focus away ends the menu bar's keyboard mode.
  canvas_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::KeyPressed(QKeyEvent* e) {
  if (!form_) return;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    form_->FormKeyDown(kKeyEnter);
    return;
  }
  const QString text = e->text();
  if (text.isEmpty()) return;
  const auto codes = text.toUcs4();
  if (!codes.isEmpty()) form_->FormKeyPress(static_cast<char32_t>(codes.front()));
}

MainWindow::~MainWindow() = default;

void MainWindow::Start(const std::string& programDir, const std::vector<std::string>& args, const OpenOptions& options) {
  BuildPopup();
  form_ = std::make_unique<TMainForm>(*this, programDir, args, options);
}

void MainWindow::BuildMenus() {
  std::map<std::string, QMenu*> menus;
  for (const CommandEntry& e : MainMenuTable()) {
    if (*e.parent == '\0') {
      QMenu* m = menuBar()->addMenu(QString::fromUtf8(e.caption));
      menus[e.item] = m;
      // The menu bar keeps the keyboard after Esc closes a menu; the
      // picture takes it back once the menu has gone.
      connect(m, &QMenu::aboutToHide, this, [this] { QTimer::singleShot(0, this, [this] { ReturnFocusToPicture(); }); });
      items_[e.item] = {m->menuAction(), "", e.enabled, true, false};
      m->menuAction()->setEnabled(e.enabled);
      continue;
    }
    QMenu* menu = menus.at(e.parent);
    if (!e.item) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromUtf8(e.caption));
    a->setObjectName(QString::fromUtf8(e.item));
    if (*e.shortcut) a->setShortcut(QKeySequence(QString::fromUtf8(e.shortcut), QKeySequence::PortableText));
    a->setCheckable(e.checkable);
    a->setChecked(e.checked);
    const std::string name = e.item;
    items_[name] = {a, e.parent, e.enabled, e.handler != nullptr, e.checked};
    if (e.handler) {
      const auto handler = e.handler;
      connect(a, &QAction::triggered, this, [this, a, name, handler] {
        // The command decides the mark; undo the toggle the click made.
        a->setChecked(items_[name].checked);
        if (form_) (form_.get()->*handler)();
      });
    }
    ApplyEnabled(name);
  }
}

void MainWindow::BuildPopup() {
  popup_ = new QMenu(this);
  popup_->setStyle(menuStyle_);
  for (const CommandEntry& e : PopupMenuTable()) {
    QAction* a = popup_->addAction(QString::fromUtf8(e.caption));
    a->setObjectName(QString::fromUtf8(e.item));
    a->setCheckable(true);
    items_[e.item] = {a, "PopupMenu", e.enabled, e.handler != nullptr, false};
    if (e.handler) {
      const auto handler = e.handler;
      const std::string name = e.item;
      connect(a, &QAction::triggered, this, [this, a, name, handler] {
        a->setChecked(items_[name].checked);
        if (form_) (form_.get()->*handler)();
      });
    }
    ApplyEnabled(e.item);
  }
}

void MainWindow::ShowPopup(const QPoint& globalPos) {
  if (!form_ || !popup_) return;
  const auto& swatches = form_->Sprites.Swatches;
  const auto& table = PopupMenuTable();
  for (size_t i = 0; i < table.size() && i < swatches.size(); ++i)
    items_[table[i].item].action->setIcon(QIcon(QPixmap::fromImage(BlackTransparent(swatches[i]))));
  popup_->popup(globalPos);
}

void MainWindow::ApplyEnabled(const std::string& name) {
  auto it = items_.find(name);
  if (it == items_.end()) return;
  const MenuItem& m = it->second;
  bool on = m.enabled && m.available;
  if (!m.parent.empty() && m.parent != "PopupMenu") {
    const auto parent = items_.find(m.parent);
    if (parent != items_.end()) on = on && parent->second.enabled;
  }
  m.action->setEnabled(on);
}

int MainWindow::ClientWidth() const { return canvas_->width(); }
int MainWindow::ClientHeight() const { return canvas_->height(); }

void MainWindow::SetClientSize(int width, int height) {
  resize(width, height + (menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0));
  // Until the window manager has answered a frame position (the first
  // placing too), the toolkit takes it for the client area's, and the resize
  // just asked would put the client area there, the frame's extents up and
  // left of where it belongs: the frame's position is asked for again.
  if (requestedPos_)
    if (QWindow* w = windowHandle()) w->setFramePosition(*requestedPos_);
}

void MainWindow::SetWindowPos(int left, int top) {
  // QWidget::move places the client area as long as the window manager has
  // not told the frame's size (at start-up, just after show); the frame
  // position asks the window manager to place the frame's corner instead.
  const QPoint pos(left, top);
  requestedPos_ = pos;
  moveSinceRequest_ = requestSettled_ = false;
  requestTimer_.start();
  if (QWindow* w = windowHandle())
    w->setFramePosition(pos);
  else
    move(pos);  // before the window exists move places the frame
}

int MainWindow::WindowLeft() const { return requestedPos_ ? requestedPos_->x() : x(); }
int MainWindow::WindowTop() const { return requestedPos_ ? requestedPos_->y() : y(); }

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (!requestedPos_) return;
  moveSinceRequest_ = true;
  // Until the window manager has framed the window, the frame position the
  // toolkit reports is only the request echoed back (at show, for one).
  const QWindow* w = windowHandle();
  const bool framed = w && !w->frameMargins().isNull();
  if ((framed && frameGeometry().topLeft() == *requestedPos_) || requestSettled_) requestedPos_.reset();
}

void MainWindow::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void MainWindow::SetApplicationTitle(const std::string& title) {
  // The name the desktop shows for the program (task bar, window list).
  appTitle_ = title;
  setWindowIconText(QString::fromStdString(title));
}

void MainWindow::SetBackgroundColor(uint32_t color) {
  QPalette pal = canvas_->palette();
  pal.setColor(QPalette::Window, QColor::fromRgb(ToQRgb(color)));
  canvas_->setPalette(pal);
}

void MainWindow::ShowPicture(const QImage& picture) {
  canvas_->picture = &picture;
  canvas_->repaint();
}

void MainWindow::Close() { close(); }

void MainWindow::Message(const std::string& text, const std::string& title, MessageIcon icon) {
  const QMessageBox::Icon i = icon == MessageIcon::Stop          ? QMessageBox::Critical
                              : icon == MessageIcon::Exclamation ? QMessageBox::Warning
                              : icon == MessageIcon::None        ? QMessageBox::NoIcon
                                                                 : QMessageBox::Information;
  QMessageBox box(i, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, this);
  WideEnoughForTitle(box);
  box.exec();
}

bool MainWindow::AskYesNo(const std::string& text, const std::string& title) {
  QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  WideEnoughForTitle(box);
  return box.exec() == QMessageBox::Yes;
}

void MainWindow::WideEnoughForTitle(QMessageBox& box) {
  // The box sizes itself to its text (a short result is 128 pixels wide):
  // a row of the title's width under everything keeps the title whole, as
  // the prompts are kept.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(EditForm::TitleBarWidth(box, box.windowTitle()), 0, QSizePolicy::Minimum,
                                QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

std::optional<std::string> MainWindow::Prompt(const std::string& title, const std::string& text) {
  const auto answer = editForm_->Ask(QString::fromStdString(title), QString::fromStdString(text));
  if (!answer) return std::nullopt;
  return answer->toStdString();
}

std::optional<std::string> MainWindow::ChooseOpenFile(const std::string& initialPath) {
  OpenDialog dialog(this, QString::fromStdString(initialPath));
  if (dialog.exec() != QDialog::Accepted || dialog.chosen.isEmpty()) return std::nullopt;
  return dialog.chosen.toStdString();
}

std::optional<std::string> MainWindow::ChooseSaveFile(const SaveRequest& request) {
  QStringList filters;
  for (const std::string& f : request.filters) {
    const size_t bar = f.find('|');
    filters << QString::fromStdString(bar == std::string::npos ? f : f.substr(0, bar));
  }
  QFileDialog dialog(this, QString::fromStdString(request.title), QString::fromStdString(request.initialFolder));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(filters);
  if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
    dialog.selectNameFilter(filters[request.filterIndex - 1]);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  dialog.selectFile(QString::fromStdString(request.proposedName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

std::optional<uint32_t> MainWindow::ChooseColor(uint32_t initial, std::array<uint32_t, 16>& customColors) {
  for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, QColor::fromRgb(ToQRgb(customColors[i])));
  const QColor c = QColorDialog::getColor(QColor::fromRgb(ToQRgb(initial)), this);
  for (int i = 0; i < 16; ++i) {
    const QColor cc = QColorDialog::customColor(i);
    customColors[i] = Rgb(cc.red(), cc.green(), cc.blue());
  }
  if (!c.isValid()) return std::nullopt;
  return Rgb(c.red(), c.green(), c.blue());
}

void MainWindow::ShowInformation(const InfoReport& report) { infoForm_->Show(report); }

void MainWindow::SetClipboardImage(const QImage& image) { QApplication::clipboard()->setImage(image); }

void MainWindow::SetClipboardData(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& formats) {
  auto* data = new QMimeData;
  for (const auto& [mime, bytes] : formats)
    data->setData(QString::fromStdString(mime),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  QApplication::clipboard()->setMimeData(data);
}

void MainWindow::SetTimerInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  timer_.setInterval(static_cast<int>(std::min<unsigned>(milliseconds, 0x7fffffffu)));
}
void MainWindow::SetTimerEnabled(bool enabled) {
  if (enabled)
    timer_.start();
  else
    timer_.stop();
}
bool MainWindow::TimerEnabled() const { return timer_.isActive(); }

void MainWindow::SetMenuChecked(const std::string& item, bool checked) {
  auto it = items_.find(item);
  if (it == items_.end()) return;
  it->second.checked = checked;
  it->second.action->setCheckable(true);
  it->second.action->setChecked(checked);
}

void MainWindow::SetMenuEnabled(const std::string& item, bool enabled) {
  auto it = items_.find(item);
  if (it == items_.end()) return;
  it->second.enabled = enabled;
  ApplyEnabled(item);
  // A whole menu: its items follow.
  for (auto& [name, m] : items_)
    if (m.parent == item) ApplyEnabled(name);
}

void MainWindow::SetMenuCaption(const std::string& item, const std::string& caption) {
  auto it = items_.find(item);
  if (it != items_.end()) it->second.action->setText(QString::fromStdString(caption));
}

void MainWindow::SetPopupEnabled(bool enabled) { popupEnabled_ = enabled; }

void MainWindow::Post(std::function<void()> task) {
  // Queued to this window's thread; dropped with the window.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (form_) form_->FormClose();
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  if (paths.empty()) return;
  event->acceptProposedAction();
  form_->HandleDroppedFile(paths);
}

}  // namespace orbvue
