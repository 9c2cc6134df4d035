// The viewer's modes without a display: --render, --export, --movie, --info,
// and the steps they share (which scenes, drawing them one after another).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli.h"

class QImage;

namespace orbvue {

class PictureAlpha;
class TMainForm;

// Runs the batch mode `c` asks for; returns the exit status.
int RunBatch(const CommandLine& c, const std::string& programDir);

// The scenes a run draws: first, first + step, ... up to last.
struct SceneRange {
  long first = 0, last = 0, step = 1;
  long Frames() const { return (last - first) / step + 1; }
  long Scene(long i) const { return first + i * step; }
};

// Refuses a scene beyond the open trajectory's last: prints why and gives
// status 1. Nothing for a scene it has, or for -1 (the scene as it is).
std::optional<int> RefuseSceneBeyond(const TMainForm& form, long scene);
// The scenes c.first, c.first + c.step, ... up to c.last, or to the last
// scene when c.last is negative or beyond it. c.first must be a scene.
SceneRange RangeOf(const TMainForm& form, const CommandLine& c);

// Draws `scene` (with alpha into `alpha` when given) and gives its picture,
// or nullptr when the scene cannot be read (its message has been given).
// The picture may be swapped for a buffer to draw the next one into (the
// frame writer hands its written pictures back so).
QImage* DrawScene(TMainForm& form, long scene, PictureAlpha* alpha = nullptr);
// Draws the scenes of `range` in order and hands each picture to `take`
// with its place in the range and its scene, until `take` answers false.
// False when a scene could not be read.
bool DrawScenes(TMainForm& form, const SceneRange& range, PictureAlpha* alpha,
                const std::function<bool(long index, long scene, QImage& picture)>& take);

}  // namespace orbvue
