#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <algorithm>

#include "mainunit.h"

namespace orbvue {

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (picture && !picture->isNull()) p.drawImage(0, 0, *picture);
}

MainWindow::MainWindow() {
  setWindowTitle(kAppTitle);
  canvas_ = new Canvas(this);
  canvas_->setAutoFillBackground(true);
  setCentralWidget(canvas_);
  setAcceptDrops(true);
  BuildMenus();
  resize(508, 456);
  move(220, 140);
  timer_.setInterval(1);
}

MainWindow::~MainWindow() = default;

void MainWindow::Start(const std::string& programDir, const std::vector<std::string>& args) {
  form_ = std::make_unique<TMainForm>(*this, programDir, args);
}

QAction* MainWindow::AddItem(QMenu* menu, const std::string& name, const QString& caption,
                             const QKeySequence& shortcut) {
  QAction* a = menu->addAction(caption);
  a->setShortcut(shortcut);
  items_[name] = a;
  return a;
}

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  items_["FileMenu"] = file->menuAction();
  connect(AddItem(file, "OpenMenu", QStringLiteral("Open ..."), QKeySequence(Qt::CTRL | Qt::Key_O)),
          &QAction::triggered, this, [this] { form_->OpenMenuClick(); });
  file->addSeparator();
  connect(AddItem(file, "ExitMenu", QStringLiteral("Exit"), QKeySequence(Qt::Key_Q)), &QAction::triggered, this,
          [this] { close(); });
  for (const char* name : {"SceneMenu", "ViewMenu", "CameraMenu", "InfoMenu"}) {
    static const std::map<std::string, QString> captions = {{"SceneMenu", QStringLiteral("&Scene")},
                                                           {"ViewMenu", QStringLiteral("&View")},
                                                           {"CameraMenu", QStringLiteral("&Camera")},
                                                           {"InfoMenu", QStringLiteral("&Info")}};
    QMenu* m = menuBar()->addMenu(captions.at(name));
    m->menuAction()->setEnabled(false);
    items_[name] = m->menuAction();
  }
}

int MainWindow::ClientWidth() const { return canvas_->width(); }
int MainWindow::ClientHeight() const { return canvas_->height(); }

void MainWindow::SetClientSize(int width, int height) {
  resize(width, height + (menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0));
}

void MainWindow::SetWindowPos(int left, int top) { move(left, top); }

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
                                                                 : QMessageBox::Information;
  QMessageBox box(i, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();
}

bool MainWindow::AskYesNo(const std::string& text, const std::string& title) {
  return QMessageBox::question(this, QString::fromStdString(title), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> MainWindow::Prompt(const std::string& title, const std::string& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(this, QString::fromStdString(title), QString(), QLineEdit::Normal,
                                               QString::fromStdString(text), &ok);
  if (!ok) return std::nullopt;
  return answer.toStdString();
}

std::optional<std::string> MainWindow::ChooseOpenFile(const std::string& initialPath) {
  const QString path = QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(initialPath),
                                                    QStringLiteral("QZ Files (*.qz)"));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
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
  it->second->setCheckable(true);
  it->second->setChecked(checked);
}

void MainWindow::SetMenuEnabled(const std::string& item, bool enabled) {
  auto it = items_.find(item);
  if (it != items_.end()) it->second->setEnabled(enabled);
}

void MainWindow::SetMenuCaption(const std::string& item, const std::string& caption) {
  auto it = items_.find(item);
  if (it != items_.end()) it->second->setText(QString::fromStdString(caption));
}

void MainWindow::SetPopupEnabled(bool enabled) { popupEnabled_ = enabled; }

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
