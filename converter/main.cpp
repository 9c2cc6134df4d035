#include <string>
#include <vector>

#include "convert.h"
#include "replace_file.h"

int main(int argc, char** argv) {
  // Ctrl+C or a kill while converting: the output keeps its complete scenes
  // (once one is on disk) or is left as it was, never half written.
  qz::CleanUpOnSignals();
  std::vector<std::string> args(argv, argv + argc);
  qzconv::StdConsole console;
  return qzconv::RunQzconv(args, console);
}
