#include <QApplication>
#include <QGuiApplication>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch.h"
#include "mainwindow.h"
#include "mainunit.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (orbvue::IsBatchInvocation(args)) {
    // Fonts and pictures need a GUI application, not a display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // the application took the user's; numbers in files use "."
    return orbvue::RunBatch(args, QCoreApplication::applicationDirPath().toStdString());
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // the application took the user's; numbers in files use "."
  QApplication::setApplicationName(QStringLiteral("orbvue"));
  orbvue::MainWindow window;
  window.show();
  window.Start(QCoreApplication::applicationDirPath().toStdString(), args);
  return app.exec();
}
