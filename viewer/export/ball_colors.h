// The ball colours of the vector exports, from ball.dat.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orbvue {

class TMainForm;

// 16 colours (0x00BBGGRR) by atom colour code. With `colorBalls` false every
// entry is white; otherwise ball.dat is read from the trajectory's folder,
// then the program's, then the installed share/orbvue; when neither can be opened the user is told and the
// entries are white. Entries a short file does not give stay white.
std::array<uint32_t, 16> BallColorTable(TMainForm& form, bool colorBalls);

// Reads up to 16 "R,G,B" entries separated by white space into `colors`
// (entries not given are left as they are). False when the file cannot be
// opened.
bool ReadColorFile(const std::string& path, std::array<uint32_t, 16>& colors);

}  // namespace orbvue
