// The bond search written the plain way: every pair, three passes in order.
// Kept as the reference the cell-list search is compared with.
#pragma once

#include <cstdint>

#include "bonds.h"
#include "pair_bonds.h"

namespace qzconv::reference {

int64_t FindBondsQuadratic(const SceneCoords& s, const double box[3], Bond* bonds, int64_t capacity, uint8_t* color);

// The three passes with some axes without images: no minimum image along them.
int64_t FindBondsQuadratic(const SceneCoords& s, const double box[3], const bool periodic[3], Bond* bonds,
                           int64_t capacity, uint8_t* color);

// Bonds by a cut-off per pair of types the plain way: every pair (i, j),
// i < j, of all atoms in turn; code 16; every atom's bonds counted.
int64_t FindPairBondsQuadratic(const SceneCoords& s, const int32_t* type, const PairCutoffs& cutoffs,
                               const double box[3], const bool periodic[3], Bond* bonds, int64_t capacity,
                               int32_t* bondCount);

}  // namespace qzconv::reference
