#include <QApplication>
#include <QGuiApplication>
#include <QIcon>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "cli.h"
#include "mainwindow.h"
#include "mainunit.h"
#include "replace_file.h"

// GCC says __SANITIZE_ADDRESS__, clang answers __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBVUE_ASAN_BUILD 1
#endif
#endif
#ifndef ORBVUE_ASAN_BUILD
#define ORBVUE_ASAN_BUILD 0
#endif

namespace {

constexpr const char* kNoDisplay = "orbvue: no display: use --render/--export, or set DISPLAY\n";

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// False when the window surely cannot be shown: no platform named and no
// X or Wayland display, or a display platform named without its display.
bool DisplayPossible() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
  const std::string name(platform, std::strcspn(platform, ":;"));
  if (name == "xcb") return Set("DISPLAY");
  if (name.rfind("wayland", 0) == 0) return Set("WAYLAND_DISPLAY");
  return true;  // offscreen, vnc, eglfs, ...: let the toolkit try
}

// While the toolkit connects to the display, its messages are held back: a
// failure ends in one line of ours and status 1 (not the toolkit's abort),
// a success lets them through.
std::vector<std::pair<QtMsgType, std::string>> gHeld;
QtMessageHandler gPrevious = nullptr;

void HoldMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  (void)context;
  gHeld.emplace_back(type, text.toStdString());
}

void ReleaseMessages() {
  qInstallMessageHandler(gPrevious);
  for (const auto& [type, text] : gHeld) {
    const QMessageLogContext context;
    if (gPrevious)
      gPrevious(type, context, QString::fromStdString(text));
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  }
  gHeld.clear();
}

// The batch modes need no runtime folder; the toolkit's note that there is
// none (usual on servers and cluster nodes) is noise in their output.
void QuietBatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.startsWith(QStringLiteral("QStandardPaths: "))) return;
  if (gPrevious) gPrevious(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The command line is checked before anything of the toolkit starts, so a
  // mistyped option never opens a window or needs a display.
  const orbvue::CommandLine cl = orbvue::ParseCommandLine(args);
  switch (cl.action) {
    case orbvue::CommandLine::Action::Refuse:
      std::fprintf(stderr, "orbvue: %s\n%s", cl.error.c_str(), orbvue::UsageText().c_str());
      return 2;
    case orbvue::CommandLine::Action::Help:
      std::fputs(orbvue::HelpText().c_str(), stdout);
      return 0;
    case orbvue::CommandLine::Action::Version:
      std::fputs(orbvue::VersionText().c_str(), stdout);
      return 0;
    case orbvue::CommandLine::Action::Run:
      break;
  }

  if (cl.Batch()) {
    // A run stopped by SIGINT, SIGTERM or SIGHUP, on whichever thread the
    // signal lands, removes the files it was writing under temporary names.
    qz::CleanUpOnSignals();
    // Fonts and pictures need a GUI application, never a display: whatever
    // platform the environment names, the batch modes draw off screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gPrevious = qInstallMessageHandler(QuietBatchMessages);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // the application took the user's; numbers in files use "."
    const int status = orbvue::RunBatch(cl, QCoreApplication::applicationDirPath().toStdString());
#if !defined(__SANITIZE_ADDRESS__) && !ORBVUE_ASAN_BUILD
    // Every file is written and closed by now. Taking the toolkit down
    // would only cost time: its font database, even when no text was drawn,
    // loads the system's whole font configuration in order to free it.
    // (Sanitizer builds go the long way, for their leak check.)
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
#endif
    return status;
  }

  if (!DisplayPossible()) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  gPrevious = qInstallMessageHandler(HoldMessages);
  QApplication app(argc, argv);
  ReleaseMessages();
  std::setlocale(LC_NUMERIC, "C");  // the application took the user's; numbers in files use "."
  QApplication::setApplicationName(QStringLiteral("orbvue"));
  QGuiApplication::setDesktopFileName(QStringLiteral("orbvue"));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/orbvue-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  for (const std::string& extra : cl.extraFiles)
    std::fprintf(stderr, "orbvue: one trajectory at a time: %s is not opened\n", extra.c_str());
  orbvue::MainWindow window;
  window.show();
  orbvue::OpenOptions options;
  options.convertOptions = cl.convert;
  window.Start(QCoreApplication::applicationDirPath().toStdString(),
               cl.file.empty() ? std::vector<std::string>{} : std::vector<std::string>{cl.file}, options);
  return app.exec();
}
