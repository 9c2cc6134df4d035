// The enhanced metafile of the current view.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orbvue {

class TMainForm;

// The metafile bytes of what the last render left, balls in `colors`
// (0x00BBGGRR by colour code).
std::vector<uint8_t> BuildEmf(TMainForm& form, const std::array<uint32_t, 16>& colors);

}  // namespace orbvue
