// Two walks draw a scene, both by the rules of draw_rules.h:
//   DrawWalk (here): one record at a time in depth order, handing each shape
//     to a ScenePainter. It feeds the metafile and GRA exports, --info and a
//     render without a picture (its counts and fixed slice alone), and is the
//     reference the tests hold the frame to.
//   DrawFrame (frame.h): the window's and the batch modes' pictures, drawn
//     on both cores in passes over the atoms and the bonds, a sort and bands.
// Both leave the same counts and fixed slice; the pictures they lead to are
// compared pixel for pixel in frame_test.cpp.
#pragma once

#include <string>

#include "draw_rules.h"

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

// The form's switches as the rules read them; the fixed slice is decided
// only in Render mode, when the form asks for it.
DrawSwitches DrawSwitchesOf(const TMainForm& form, WalkMode mode);

// Back faces, atoms and bonds far to near, front faces, projected into the
// host's client area. In Export mode the walk covers every record
// (FullDrawOrder); in Render mode it walks DrawOrder as it stands.
void DrawWalk(TMainForm& form, ScenePainter& painter, WalkMode mode);

// The box faces turned away from the viewer (back) or towards it, from the
// region's eight corners and which faces lie behind the molecules, projected
// into W x H pixels.
void DrawFaces(const Camera& cam, const int32_t (*corner)[3], const bool* faceAway, int W, int H,
               ScenePainter& painter, bool back);

}  // namespace orbvue
