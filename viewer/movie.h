// --movie: the pictures of a range of scenes piped as raw video into the
// ffmpeg program, which encodes them. Nothing but the movie touches the disk.
#pragma once

#include <string>

#include "batch.h"
#include "cli.h"

namespace orbvue {

class TMainForm;

// Draws the scenes of `range` and writes the movie c.target; returns the
// exit status. The movie is written beside its target under a temporary
// name and takes the target's name only once ffmpeg has finished, so a
// failed or interrupted run leaves no broken movie (and an older movie of
// that name stays as it was).
int WriteMovie(TMainForm& form, const CommandLine& c, const SceneRange& range);

// Whether the movie `target` names needs pictures of even edges: MP4 and
// WebM are yuv420p, which halves the colour resolution; a GIF is not.
bool NeedsEvenEdges(const std::string& target);
// `edge` rounded up to even.
inline int EvenEdge(int edge) { return edge + (edge & 1); }

}  // namespace orbvue
