// Viewer tests need a GUI application for fonts and pictures, not a display.
#include <QGuiApplication>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The user's own orbvue.cfg must not reach the tests; those that test it set their own.
  setenv("XDG_CONFIG_HOME", "/nonexistent/orbvue-tests", 1);
  // Nor the user's cache: simulation output opened directly is converted into it.
  const std::string cache = "/tmp/orbvue-tests-cache-" + std::to_string(::getpid());
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  QGuiApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // as the program does
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(cache, ec);
  return status;
}
