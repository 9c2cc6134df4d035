// Viewer tests need a GUI application for fonts and pictures, not a display.
#include <QGuiApplication>

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The user's own orbvue.cfg must not reach the tests; those that test it set their own.
  setenv("XDG_CONFIG_HOME", "/nonexistent/orbvue-tests", 1);
  QGuiApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // as the program does
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
