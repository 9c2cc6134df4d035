// The window's drawing as it was on one thread: every record sorted by the
// partition sort, one walk over them, bonds and faces drawn by QPainter. The
// drawing of the window is checked against it.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace orbvue {
class TMainForm;
}

namespace orbvue::testing {

struct ReferenceFrame {
  QImage picture;
  std::vector<float> keys;     // every record's depth key
  std::vector<int32_t> order;  // every record, far to near
  int32_t molCount = 0, bondCount = 0;
  std::vector<uint8_t> atomShown;  // after the fixed slice
};

// Draws the scene as the last render left it (atoms read and re-centred, eye,
// box), from `startOrder`, with the state's switches. `fixSliceNow` decides
// the fixed slice as the render does, from `atomShown`. With `tiesInRecordOrder`
// the records of equal keys are drawn in record order, as the window does;
// without, in the order the partition sort leaves them.
ReferenceFrame DrawReference(TMainForm& form, std::vector<int32_t> startOrder, bool fixSliceNow,
                             const std::vector<uint8_t>& atomShown, bool tiesInRecordOrder);

}  // namespace orbvue::testing
