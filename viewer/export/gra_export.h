// The Ngraph GRA drawing of the current view.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orbvue {

class TMainForm;

// The drawing text (CR LF line ends) of what the last render left, balls in
// `colors` (0x00BBGGRR by colour code). A window pixel (X, Y) lands on the A4
// page at (X s, Y s) hundredths of a millimetre, s = min(21000 / W, 29700 / H)
// for a client area of W x H pixels. Empty with `error` set when the client
// area is empty or too large to give s >= 1.
std::string BuildGra(TMainForm& form, const std::array<uint32_t, 16>& colors, std::string& error);

}  // namespace orbvue
