// libFuzzer target: arbitrary bytes as a colour file (bondc.dat, ball.dat):
// up to 16 "R,G,B" entries separated by white space. Every entry read is a
// colour of 24 bits; entries not read keep what they held; reading is
// limited to the file's first 64 KiB.

#include <array>
#include <cstddef>
#include <cstdint>

#include "export/ball_colors.h"
#include "viewer_fuzz.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzing::Setup();
  const std::string path = dir + "colors.dat";
  fuzzing::WriteFile(path, data, size);
  constexpr uint32_t kUnset = 0xdeadbeefu;
  std::array<uint32_t, 16> colors;
  colors.fill(kUnset);
  Check(orbvue::ReadColorFile(path, colors), "a plain file is read");
  bool unsetSeen = false;
  for (uint32_t c : colors) {
    if (c == kUnset) {
      unsetSeen = true;
      continue;
    }
    Check(!unsetSeen, "entries are read from the first on");
    Check(c <= 0xffffffu, "a colour has 24 bits");
  }
  return 0;
}
