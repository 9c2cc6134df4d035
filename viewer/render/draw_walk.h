// One walk over DrawOrder decides what is drawn and where; painters (the
// window picture, the metafile, the GRA drawing) only draw it.
#pragma once

#include <string>

namespace orbvue {

class TMainForm;

struct Pixel {
  int x = 0, y = 0;
  bool ok = false;  // false: at or behind the eye, not drawn
};

class ScenePainter {
 public:
  virtual ~ScenePainter() = default;
  // A face outline through its corners in drawing order (start, neighbour a,
  // opposite, neighbour b); `back` for faces turned away from the viewer.
  virtual void Face(const Pixel corners[4], bool back) = 0;
  // A ball of radius class `radiusClass` and colour code 0..15 centred on (x, y).
  virtual void Ball(int x, int y, int radiusClass, int color) = 0;
  // A molecule or atom number with its top-left corner at (x, y).
  virtual void Label(int x, int y, int number) = 0;
  // A bond line of colour group `group`; `width` is the pen width asked for.
  virtual void Bond(int x1, int y1, int x2, int y2, int group, int width) = 0;
};

enum class WalkMode {
  Render,  // the window's render: decides the fixed slice and counts
  Export,  // the exports: draws what the last render left, changes nothing
};

// Back faces, atoms and bonds far to near, front faces. In Export mode the
// walk covers every record (FullDrawOrder); in Render mode it walks DrawOrder
// as it stands.
void DrawWalk(TMainForm& form, ScenePainter& painter, WalkMode mode);

// The box faces turned away from the viewer (back) or towards it.
void DrawFaces(TMainForm& form, ScenePainter& painter, bool back);

}  // namespace orbvue
