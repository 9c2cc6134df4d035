// --movie: the pictures of a range of scenes piped as raw video into the
// ffmpeg program, which encodes them. Nothing but the movie touches the disk.
#pragma once

#include "cli.h"

namespace orbvue {

class TMainForm;

// Draws scenes c.first, c.first + c.step, ... up to `last` and writes the
// movie c.target; returns the exit status. The movie is written beside its
// target under a temporary name and takes the target's name only once ffmpeg
// has finished, so a failed or interrupted run leaves no broken movie (and an
// older movie of that name stays as it was).
int WriteMovie(TMainForm& form, const CommandLine& c, long last);

}  // namespace orbvue
