#include <string>
#include <vector>

#include "convert.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qzconv::StdConsole console;
  return qzconv::RunQzconv(args, console);
}
