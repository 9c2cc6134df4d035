// Atoms to window pixels and depth keys, a block at a time: the frame's
// first pass does this for every atom, so it runs four atoms to an
// instruction where the processor can, with the same arithmetic as
// ViewTransform and ProjectPoint and the same result to the bit.
#pragma once

#include <cstdint>

#include "camera.h"
#include "trajectory.h"

namespace orbvue {

// The frame's constants of the projection, as ProjectPoint computes them.
struct AtomProjection {
  bool perspective = true;
  double eyeDistance = 1, mag = 0, ca = 1, sa = 0, cb = 1, sb = 0;
  int64_t halfW = 0, halfH = 0, shiftX = 0, shiftY = 0;
  int64_t eye[3] = {0, 0, 0};

  static AtomProjection Of(const Camera& cam, int32_t W, int32_t H);
};

// For atoms [0, n): the window pixel (two values an atom, 0 and 0 for an
// atom at or behind the eye), the view depth, the depth key (squared
// distance from the eye) and whether the atom has a pixel (1) or not (0).
void ProjectAtoms(const AtomProjection& c, const qz::AtomRecord* atoms, int32_t n, int32_t* xy, int32_t* depth,
                  float* key, uint8_t* projected);

// The same an atom at a time, whatever the processor: what the block
// version falls back to, and what tests compare it with.
void ProjectAtomsOneByOne(const AtomProjection& c, const qz::AtomRecord* atoms, int32_t n, int32_t* xy,
                          int32_t* depth, float* key, uint8_t* projected);

}  // namespace orbvue
