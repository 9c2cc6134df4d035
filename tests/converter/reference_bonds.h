// The bond search written the plain way: every pair, three passes in order.
// Kept as the reference the cell-list search is compared with.
#pragma once

#include <cstdint>

#include "bonds.h"

namespace qzconv::reference {

int64_t FindBondsQuadratic(const SceneCoords& s, const double box[3], Bond* bonds, int64_t capacity, uint8_t* color);

}  // namespace qzconv::reference
